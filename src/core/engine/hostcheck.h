#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <stop_token>

class DnsService;
class HostClient;
class SelfTestCache;
class ServerProfiles;
struct ServerProfile;

// A host's answer about one name as a person reads it: a WHOIS server's text as it came, or an RDAP
// server's status with its JSON indented.
struct HostAnswer {
    QByteArray text;
    bool answered = false; // the host answered at all (any HTTP status counts for RDAP)
    QByteArray failure;    // why it did not ("time-out", "connection refused: ..."), when it did not
};

// One question at a time to a host, for the windows (the detail window, the zones window's host check),
// within 10 s for everything. An RDAP connection is kept for the next question. Used by one thread at a
// time.
class HostCheck {
public:
    HostCheck();
    ~HostCheck();
    HostCheck(const HostCheck&) = delete;
    HostCheck& operator=(const HostCheck&) = delete;

    HostAnswer ask(const QByteArray& host, const QByteArray& domain, std::stop_token stop = {});
    // The host's self-test for `zone`, as a run would make it ("self-test passed", "self-test failed: ...");
    // a host that does not answer gives the reason it did not ("self-test not made: time-out"). Its three
    // questions keep the server's pace (its profile's, or the careful one of an unknown public server). A
    // test kept in `cache` from the last day is shown without asking, and a passed one is kept there for
    // the runs.
    QByteArray selfTest(const QByteArray& host, const QByteArray& zone, const ServerProfile& profile,
                        SelfTestCache* cache = nullptr, std::stop_token stop = {});

private:
    std::unique_ptr<HostClient> client_;
};

// What the zones window shows beside its hosts and zones, as a run would find it: each host's self-test
// (HostCheck::selfTest) with the server profiles and the day cache of passed tests, both read once for the
// whole check; and each zone's DNS step. One for each check of the window; thread-safe.
class ZoneServerChecks {
public:
    // `dns`: the program's DNS service (none: the DNS step is not shown); `dnsServers`: the name servers the
    // settings give for every zone.
    ZoneServerChecks(const QString& serversFile, const QString& selfTestCache, std::shared_ptr<DnsService> dns,
                     QByteArray dnsServers);
    ~ZoneServerChecks();
    ZoneServerChecks(const ZoneServerChecks&) = delete;
    ZoneServerChecks& operator=(const ZoneServerChecks&) = delete;

    QByteArray selfTest(const QByteArray& host, const QByteArray& zone, std::stop_token stop = {});
    // "DNS pre-check on", "DNS pre-check on, through the resolver" or "DNS pre-check off: <why>".
    QByteArray dnsStep(const QByteArray& zone, std::stop_token stop = {});

private:
    std::shared_ptr<const ServerProfiles> profiles_;
    std::unique_ptr<SelfTestCache> cache_;
    std::shared_ptr<DnsService> dns_;
    QByteArray dnsServers_;
};
