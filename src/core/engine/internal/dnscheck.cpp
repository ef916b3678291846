/*
 * Decides through DNS whether names of a zone are registered. A zone is prepared first: two random
 * names show whether its own servers, the resolver or neither can be relied on, and that choice
 * travels in a DnsZone to every later check of a name. The workers share a book in which one
 * prepares a zone while the others wait. Whoever is told to run must settle the zone afterwards,
 * even with nothing, or the waiters stay blocked until they are stopped.
 */
#include "core/engine/internal/dnscheck.h"

#include <QRandomGenerator>

namespace {

// The bound is exclusive, so 0 to 25 give 'a' to 'z'. With 26^16 possible labels, hitting a
// registered name by chance is practically ruled out.
QByteArray randomLabel() {
    QByteArray label(16, 'a');
    for (char& c : label)
        c = static_cast<char>('a' + QRandomGenerator::global()->bounded(26));
    return label;
}

using Kind = DnsAnswer::Kind;

// What two names nobody registered say of a zone's servers: nothing wrong (nullopt), or why DNS cannot
// tell there; `silent` when they did not answer at all.
std::optional<QByteArray> judgeProbe(const DnsAnswer& a, bool& silent) {
    switch (a.kind) {
    case Kind::NoSuchName:
        return std::nullopt;
    case Kind::Delegated:
        return QByteArray("a random name is delegated");
    case Kind::NoDelegation:
        return QByteArray("a random name answers (wildcard zone)");
    case Kind::Refused:
        return QByteArray("its name servers refuse");
    case Kind::Truncated:
        return QByteArray("its name servers' answers are truncated");
    case Kind::Failed:
        // Only silence sets the flag, which sends the caller on to the resolver; the other reasons
        // end the probing.
        silent = true;
        return QByteArray("its name servers do not answer");
    }
    return QByteArray("its name servers do not answer");
}

} // namespace

std::optional<DnsZone> prepareDnsZone(DnsService& dns, const DnsCheck& settings, const QByteArray& asciiZone,
                                      std::stop_token stop) {
    DnsZone zone;
    QByteArray servers = settings.servers;
    if (servers.isEmpty()) {
        const auto found = dns.zoneServers(asciiZone, stop);
        if (!found)
            return std::nullopt;
        servers = *found;
        // A zone DNS knows no name servers for (one of the user's own making, say) cannot tell anything.
        if (servers.isEmpty()) {
            // The mode stays Off, its default.
            zone.why = "no name servers found for the zone";
            return zone;
        }
    }
    const QByteArray probes[2] = {randomLabel() + '.' + asciiZone, randomLabel() + '.' + asciiZone};
    // Each way of asking in turn: the zone's servers, then the resolver.
    for (const bool direct : {true, false}) {
        bool silent = false;
        std::optional<QByteArray> why;
        for (const QByteArray& probe : probes) {
            // An empty server list goes with asking the resolver.
            const auto a = dns.askNs(direct ? servers : QByteArray(), probe, !direct, stop);
            if (!a)
                return std::nullopt;
            // One bad answer is enough: if the first name is unknown but the second is delegated,
            // this way of asking is rejected.
            if ((why = judgeProbe(*a, silent)))
                break;
        }
        if (!why) {
            zone.mode = direct ? DnsZone::Mode::Direct : DnsZone::Mode::Resolver;
            zone.servers = direct ? servers : QByteArray();
            return zone;
        }
        zone.why = *why;
        if (!silent)
            break; // the zone itself cannot tell; the resolver would say the same
    }
    zone.mode = DnsZone::Mode::Off;
    return zone;
}

QByteArray dnsCheckText(const DnsZone& zone) {
    switch (zone.mode) {
    case DnsZone::Mode::Direct:
        return "DNS pre-check on";
    case DnsZone::Mode::Resolver:
        return "DNS pre-check on, through the resolver";
    case DnsZone::Mode::Off:
        break;
    }
    return "DNS pre-check off: " + zone.why;
}

std::optional<DnsVerdict> checkDns(DnsService& dns, const DnsZone& zone, const QByteArray& asciiName,
                                   std::stop_token stop) {
    DnsVerdict v;
    // An empty verdict, not nullopt, which callers read as stopped.
    if (zone.mode == DnsZone::Mode::Off)
        return v;
    const bool direct = zone.mode == DnsZone::Mode::Direct;
    const auto a = dns.askNs(direct ? zone.servers : QByteArray(), asciiName, !direct, stop);
    if (!a)
        return std::nullopt;
    v.slowDown = a->kind == Kind::Refused;
    v.timedOut = a->kind == Kind::Failed && a->timedOut;
    if (a->kind == Kind::Delegated) {
        v.delegated = true;
        QByteArray list;
        // Keeps the evidence short: of six servers, four are listed, followed by ", ...".
        const size_t shown = std::min<size_t>(a->nameServers.size(), 4);
        for (size_t i = 0; i < shown; ++i)
            list += (i ? ", " : "") + a->nameServers[i];
        if (a->nameServers.size() > shown)
            list += ", ...";
        v.evidence = "delegated in DNS (" + list + ")";
    }
    return v;
}

DnsZoneBook::Turn DnsZoneBook::claim(uint32_t zone, std::stop_token stop, DnsZone& found) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        const auto it = zones_.find(zone);
        if (it == zones_.end()) {
            // The empty entry, made under the lock, marks the zone as under way, so the next
            // worker waits instead of preparing it too.
            zones_[zone] = std::nullopt;
            return Turn::Run;
        }
        if (it->second) {
            found = *it->second;
            return Turn::Known;
        }
        // The zone is looked up afresh because settling may have erased its entry. After an
        // erasure the loop runs again, and the first waiter to get the lock takes over the
        // preparation. False comes back only on a stop with the zone still unsettled.
        if (!settled_.wait(guard, stop, [&] {
                const auto now = zones_.find(zone);
                return now == zones_.end() || now->second.has_value();
            }))
            return Turn::Stopped;
    }
}

void DnsZoneBook::settle(uint32_t zone, const std::optional<DnsZone>& found) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (found)
            zones_[zone] = *found;
        else
            zones_.erase(zone);
    }
    // Waiters for different zones share this condition, so waking just one could reach the wrong
    // worker.
    settled_.notify_all();
}
