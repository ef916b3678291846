#pragma once

#include <QByteArray>
#include <memory>
#include <stop_token>

class HostClient;
class SelfTestCache;
struct ServerProfile;

// A host's answer about one name as a person reads it: a WHOIS server's text as it came, or an RDAP
// server's status with its JSON indented.
struct HostAnswer {
    QByteArray text;
    bool answered = false; // the host answered at all (any HTTP status counts for RDAP)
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
