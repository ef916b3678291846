#pragma once

#include "support/tempdir.h"

#include <QByteArray>
#include <map>
#include <sys/types.h>

// A real authoritative name server (NSD, from Debian) on a loopback port, serving the zones it is given; it
// answers REFUSED for every other zone. Started in its own process; stopped when this object goes (or, should
// the test process die, by the kernel). Start one per test program: it takes a moment to come up.
class NsdServer {
public:
    // Zone name (no trailing dot) -> the records of the zone file after its $ORIGIN and $TTL lines; a SOA
    // and the zone's own NS (ns1.<zone>, at 127.0.0.1) are added.
    // Without `rateLimited` the server answers every question (NSD's response rate limiting off), as a local
    // mirror of the zones would.
    // With `transferKey` ("NAME:ALGORITHM:SECRET", as --tsig takes it) every zone is given by zone transfer
    // (AXFR) to 127.0.0.1 signed with that key, and to nobody without it.
    explicit NsdServer(const std::map<QByteArray, QByteArray>& zones, bool rateLimited = true,
                       const QByteArray& transferKey = {});
    ~NsdServer();
    NsdServer(const NsdServer&) = delete;
    NsdServer& operator=(const NsdServer&) = delete;

    // "127.0.0.1:port", as the DNS settings take it.
    QByteArray address() const;
    int port() const { return port_; }

    // The server the tests of one program share: zones "dnstest" (taken: delegated to ns1/ns2.example.net;
    // big: delegated to so many servers the answer does not fit a datagram; onhold: no delegation) and
    // "wild" (a wildcard: every name answers).
    static NsdServer& shared();

private:
    void start(const std::map<QByteArray, QByteArray>& zones);
    TempDir dir_;
    bool rateLimited_ = true;
    QByteArray transferKey_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A UDP port on this machine that takes every datagram and answers none: a name server that times out.
class SilentUdp {
public:
    SilentUdp();
    ~SilentUdp();
    QByteArray address() const;

private:
    int fd_ = -1;
    int port_ = 0;
};
