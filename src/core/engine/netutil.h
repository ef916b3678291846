#pragma once

#include <QByteArray>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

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
