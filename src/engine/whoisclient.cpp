/*
 * Asks a WHOIS server one question over TCP and returns the raw reply, or nothing when a step
 * fails. The call resolves the host, connects, writes the name as one line and reads until the
 * server closes. Each asynchronous step raises a shared flag that runUntil waits for, within its
 * own limit and the total one. Later calls use the same io context, so every exit after the
 * connect begins goes through finish.
 */
#include "engine/whoisclient.h"

#include "engine/netutil.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <array>

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::optional<QByteArray> WhoisClient::WhoIs(const QByteArray& host, const QByteArray& name) {
    // A line break inside the name would end the query early and send the rest as a second line.
    if (name.contains('\r') || name.contains('\n') || name.contains('\0'))
        return std::nullopt;
    const auto hp = splitHostPort(host, 43);
    if (!hp)
        return std::nullopt;

    const auto start = Clock::now();
    const auto totalDeadline = start + bounds_.total;
    // The earlier limit wins: with a total of 10 s and a step limit of 5 s, a step begun at 8 s
    // gets 2 s.
    const auto soon = [&](std::chrono::milliseconds d) { return std::min(Clock::now() + d, totalDeadline); };

    boost::system::error_code ec;
    tcp::resolver resolver(ioc_);
    auto endpoints = resolver.resolve(hp->host, std::to_string(hp->port), ec);
    if (ec)
        return std::nullopt;

    tcp::socket socket(ioc_);
    // Closing the socket completes every pending operation at once; running the context empty afterwards
    // leaves nothing of this exchange behind for the next one.
    auto finish = [&]() {
        // Pending handlers write to locals of this call, so they must have run before it returns.
        boost::system::error_code ignored;
        socket.close(ignored);
        ioc_.restart();
        ioc_.run();
        ioc_.restart();
    };

    bool done = false;
    asio::async_connect(socket, endpoints, [&](const boost::system::error_code& e, const tcp::endpoint&) {
        ec = e;
        done = true;
    });
    if (!runUntil(ioc_, done, soon(bounds_.connect)) || ec) {
        finish();
        return std::nullopt;
    }

    const QByteArray line = name + "\r\n";
    done = false;
    asio::async_write(socket, asio::buffer(line.constData(), static_cast<size_t>(line.size())),
                      [&](const boost::system::error_code& e, std::size_t) {
                          ec = e;
                          done = true;
                      });
    if (!runUntil(ioc_, done, soon(bounds_.read)) || ec) {
        finish();
        return std::nullopt;
    }

    QByteArray reply;
    std::array<char, 16384> buf;
    for (;;) {
        done = false;
        std::size_t got = 0;
        socket.async_read_some(asio::buffer(buf), [&](const boost::system::error_code& e, std::size_t n) {
            ec = e;
            got = n;
            done = true;
        });
        if (!runUntil(ioc_, done, soon(bounds_.read))) {
            finish();
            return std::nullopt;
        }
        reply.append(buf.data(), static_cast<qsizetype>(got));
        // A reply of exactly maxReply bytes passes; one byte more drops the whole reply.
        if (static_cast<std::size_t>(reply.size()) > bounds_.maxReply) {
            finish();
            return std::nullopt;
        }
        if (ec == asio::error::eof)
            break;
        if (ec) {
            finish();
            return std::nullopt;
        }
    }
    finish();
    return reply;
}
