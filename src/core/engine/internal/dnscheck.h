#pragma once

#include "core/engine/internal/dns.h"
#include "core/engine/lookuprun.h"

#include <QByteArray>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>

// How a run asks DNS about one zone's names, found once per run (prepareDnsZone).
struct DnsZone {
    enum class Mode {
        Direct,   // the zone's own name servers, without recursion
        Resolver, // the system resolver (the zone's servers cannot be reached from here)
        Off,      // DNS cannot tell for this zone: every name goes to the registry
    };
    Mode mode = Mode::Off;
    QByteArray servers; // Direct: "address:port,..."
    QByteArray why;     // Off: in a few words, for the zones window and the log
};

// Finds the zone's name servers (NS of `<zone>.` and their addresses through the resolver, or the servers
// the settings give) and asks them about two random labels of 16 letters: both must be unknown to the zone
// (NXDOMAIN), or the zone answers for names nobody registered (a wildcard) and DNS is off for it. Servers
// that do not answer are tried through the resolver with the same rules. Nothing when stopped.
std::optional<DnsZone> prepareDnsZone(DnsService& dns, const DnsCheck& settings, const QByteArray& asciiZone,
                                      std::stop_token stop);

// For the zones window: "DNS pre-check on", "DNS pre-check on, through the resolver", or "DNS pre-check
// off: <why>".
QByteArray dnsCheckText(const DnsZone& zone);

// What DNS said of one name.
struct DnsVerdict {
    bool delegated = false; // registered: evidence says by which name servers
    // The servers refused: their pace slows. (A single time-out does not: it is known a whole time-out late,
    // and reading each as a limit would slow the step far below what the servers allow; a run of them does.)
    bool slowDown = false;
    bool timedOut = false; // no answer in time
    QByteArray evidence;
};
// Nothing when stopped.
std::optional<DnsVerdict> checkDns(DnsService& dns, const DnsZone& zone, const QByteArray& asciiName,
                                   std::stop_token stop);

// The zones of one run as prepareDnsZone found them: the first worker to reach a zone prepares it while
// the others wait.
class DnsZoneBook {
public:
    enum class Turn { Known, Run, Stopped };
    Turn claim(uint32_t zone, std::stop_token stop, DnsZone& found);
    void settle(uint32_t zone, const std::optional<DnsZone>& found);

private:
    std::mutex lock_;
    std::condition_variable_any settled_;
    std::map<uint32_t, std::optional<DnsZone>> zones_; // nothing: under way
};
