#pragma once

#include <QByteArray>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <thread>
#include <vector>

// The base of every fake server the tests start: a listening socket on 127.0.0.1 (or ::1) with an
// ephemeral port, served by one thread or more, and stopped and joined by stop(), which every derived
// destructor calls first so that no connection outlives what it uses. A derived server decides what a
// connection gets in serve().
class LoopbackServer {
public:
    virtual ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }
    // "127.0.0.1:port" (or "[::1]:port").
    QByteArray host() const;

protected:
    explicit LoopbackServer(bool ipv6 = false);
    // Starts accepting, served by this many threads (a connection's steps follow one another, so several
    // threads may run them without a strand; serve() must then be safe to call from several threads).
    void start(int threads = 1);
    void stop();
    boost::asio::io_context& io() { return ioc_; }
    virtual void serve(boost::asio::ip::tcp::socket socket) = 0;

private:
    void accept();

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_{ioc_};
    std::vector<std::thread> threads_;
    uint16_t port_ = 0;
    bool ipv6_;
};
