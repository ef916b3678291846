#pragma once

#include <QByteArray>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/socket.h>
#include <vector>

struct HostPort {
    std::string host;
    uint16_t port = 0;
};

// Splits a host text that may carry a port: "host", "host:port", "[v6]", "[v6]:port", or a bare IPv6
// literal (more than one ':'), which takes the default port. A malformed port gives nothing.
std::optional<HostPort> splitHostPort(const QByteArray& text, uint16_t defaultPort);

// Runs an io_context one handler at a time until `done` is set, the deadline passes or a stop is requested
// (noticed within 100 ms). Returns whether `done` was set. Used by the blocking network clients, each of
// which owns its io_context and is used by one thread only.
bool runUntil(boost::asio::io_context& ioc, const bool& done, std::chrono::steady_clock::time_point deadline,
              std::stop_token stop = {});

// The addresses of a host, in the order the resolver gives them.
enum class ResolveFailure { None, HostNotFound, TimedOut, Stopped };

struct ResolvedHost {
    struct Address {
        sockaddr_storage storage{};
        socklen_t length = 0;
        int family = 0;
    };
    std::vector<Address> addresses;
    ResolveFailure failure = ResolveFailure::None; // set when there are no addresses

    void add(const sockaddr* address, socklen_t length, int family);
};

// Resolves a host name (or takes an address literal) for TCP on the calling thread, through c-ares: the
// hosts file first (localhost), then the name servers of /etc/resolv.conf, or `servers` when given
// ("address[:port],..." as parseDnsServers gives it). Within the deadline and a stop request (noticed within
// 100 ms); a lookup given up is ended there, its sockets closed. TimedOut also when the name servers' own
// tries ran out.
ResolvedHost resolveHost(const std::string& host, uint16_t port, std::chrono::steady_clock::time_point deadline,
                         std::stop_token stop = {}, const QByteArray& servers = {});

// Whether a host text names this machine or a private network (127.0.0.0/8, 10/8, 172.16/12, 192.168/16,
// 169.254/16, ::1, fc00::/7, fe80::/10, "localhost"), for a WHOIS host or the host of an RDAP base URL.
// Such servers are the user's own and are not paced unless a limit is set for them.
bool isLocalHost(const QByteArray& hostText);

// "address[:port],..." with IP addresses (an IPv6 one in brackets when it has a port), as c-ares takes it;
// nothing when an entry is not an address or its port is not one.
std::optional<QByteArray> parseDnsServers(const QByteArray& text);
