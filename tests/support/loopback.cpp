#include "support/loopback.h"

#include <boost/asio.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

LoopbackServer::LoopbackServer(bool ipv6) : ipv6_(ipv6) {
    tcp::endpoint ep(ipv6 ? asio::ip::make_address("::1") : asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen(1024);
    port_ = acceptor_.local_endpoint().port();
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start(int threads) {
    accept();
    for (int i = 0; i < std::max(threads, 1); ++i)
        threads_.emplace_back([this] { ioc_.run(); });
}

void LoopbackServer::stop() {
    ioc_.stop();
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
}

QByteArray LoopbackServer::host() const {
    return (ipv6_ ? QByteArray("[::1]:") : QByteArray("127.0.0.1:")) + QByteArray::number(port_);
}

void LoopbackServer::accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
        if (ec)
            return;
        serve(std::move(s));
        accept();
    });
}
