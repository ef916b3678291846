#pragma once

#include "support/loopback.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What the fake WHOIS server does with one query.
struct WhoisBehaviour {
    enum Kind {
        Reply,      // wait delayMs, send `reply`, close
        Silent,     // accept, read, send nothing, never close (until the server stops)
        CloseEarly, // close without sending anything
        Reset,      // send half of `reply`, then reset the connection
        NeverClose, // send `reply`, keep the connection open
        Drip,       // send `reply` one byte every dripMs, then close
        Huge,       // send hugeBytes bytes of 'x', then close
    };
    Kind kind = Reply;
    QByteArray reply;
    int delayMs = 0;
    int dripMs = 1500;
    std::size_t hugeBytes = 0;

    static WhoisBehaviour reply_(QByteArray text, int delay = 0) {
        WhoisBehaviour b;
        b.reply = std::move(text);
        b.delayMs = delay;
        return b;
    }
    static WhoisBehaviour of(Kind k) {
        WhoisBehaviour b;
        b.kind = k;
        return b;
    }
};

// A loopback WHOIS server, served by one thread (or more for benchmarks, where one thread would be the
// limit; the responder must then be safe to call from several threads). Each query line (without CR LF) is
// recorded; the responder decides what happens to it.
class FakeWhoisServer : public LoopbackServer {
public:
    explicit FakeWhoisServer(std::function<WhoisBehaviour(const QByteArray& query)> responder, bool ipv6 = false,
                             int threads = 1);
    ~FakeWhoisServer() override;
    std::vector<QByteArray> queries() const;
    std::size_t queryCount() const;
    // Raw bytes of every request received, line end included.
    std::vector<QByteArray> rawRequests() const;

    struct Impl;

protected:
    void serve(boost::asio::ip::tcp::socket socket) override;

private:
    std::unique_ptr<Impl> impl_;
};
