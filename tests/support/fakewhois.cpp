/*
 * Plays a WHOIS server whose replies can be slow, partial, endless or absent. serve() makes a Conn
 * that reads one query line, records it, asks the responder and lets respond() choose how the
 * bytes go out. A Conn has one operation pending at a time, each handler starting the next, so its
 * own state needs no lock even with several server threads. The recorded queries are shared by the
 * connections and guarded by Impl's lock. The handlers' shared_ptr keeps a Conn alive, and it goes
 * away when its chain ends.
 */
#include "support/fakewhois.h"

#include <algorithm>
#include <boost/asio.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

struct FakeWhoisServer::Impl {
    asio::io_context& ioc;
    std::function<WhoisBehaviour(const QByteArray&)> responder;
    mutable std::mutex lock;
    std::vector<QByteArray> queries;
    std::vector<QByteArray> raw;

    struct Conn : std::enable_shared_from_this<Conn> {
        Impl* server;
        tcp::socket socket;
        asio::steady_timer timer;
        asio::streambuf in;
        QByteArray out;
        std::size_t sent = 0;
        WhoisBehaviour b;
        Conn(Impl* s, tcp::socket sock) : server(s), socket(std::move(sock)), timer(s->ioc) {}

        void start() {
            auto self = shared_from_this();
            // One query is read per connection. If the client closes before sending CR LF, nothing
            // is recorded and the responder is not called.
            asio::async_read_until(socket, in, "\r\n", [self](boost::system::error_code ec, std::size_t n) {
                if (ec)
                    return;
                // n counts up to and including the line end, while the buffer may hold more, so
                // just n bytes are copied: "example.com\r\n" gives 13, and the query is the first
                // 11.
                std::string all(asio::buffers_begin(self->in.data()), asio::buffers_begin(self->in.data()) + n);
                QByteArray raw = QByteArray::fromStdString(all);
                QByteArray query = raw.left(raw.size() - 2);
                {
                    // Both lists grow under one lock, so an index means the same request in
                    // queries() and rawRequests().
                    std::lock_guard<std::mutex> g(self->server->lock);
                    self->server->queries.push_back(query);
                    self->server->raw.push_back(raw);
                }
                // Called without the lock, so the responder may ask for queryCount() or queries().
                self->b = self->server->responder(query);
                self->respond();
            });
        }

        void respond() {
            auto self = shared_from_this();
            // Silent and CloseEarly are settled at once and ignore delayMs. The other kinds fill
            // `out` and go through the timer, which then picks the way of sending.
            switch (b.kind) {
            case WhoisBehaviour::Silent:
                holdOpen();
                return;
            case WhoisBehaviour::CloseEarly:
                socket.close();
                return;
            case WhoisBehaviour::Huge:
                out = QByteArray(static_cast<qsizetype>(b.hugeBytes), 'x');
                break;
            default:
                out = b.reply;
            }
            timer.expires_after(std::chrono::milliseconds(b.delayMs));
            timer.async_wait([self](boost::system::error_code ec) {
                if (ec)
                    return;
                if (self->b.kind == WhoisBehaviour::Drip)
                    self->drip();
                else if (self->b.kind == WhoisBehaviour::Reset)
                    self->resetHalfway();
                else
                    self->sendAll();
            });
        }

        // Keeps a read pending, which keeps the Conn and its socket alive; incoming bytes are
        // thrown away. It ends when the client closes or the read fails.
        void holdOpen() {
            auto self = shared_from_this();
            socket.async_read_some(asio::buffer(&dummy, 1), [self](boost::system::error_code ec, std::size_t) {
                if (!ec)
                    self->holdOpen();
            });
        }
        // A member because the read writes into it after holdOpen() has returned.
        char dummy = 0;

        void sendAll() {
            auto self = shared_from_this();
            // The buffer points into `out` without copying it, so `out` must not change until the
            // write is done.
            asio::async_write(socket, asio::buffer(out.constData(), static_cast<size_t>(out.size())),
                              [self](boost::system::error_code ec, std::size_t) {
                                  if (ec)
                                      return;
                                  if (self->b.kind == WhoisBehaviour::NeverClose)
                                      self->holdOpen();
                                  else {
                                      boost::system::error_code ignored;
                                      self->socket.shutdown(tcp::socket::shutdown_both, ignored);
                                      self->socket.close(ignored);
                                  }
                              });
        }

        void resetHalfway() {
            auto self = shared_from_this();
            // Rounded down: 5 of 11 bytes are sent, and for a one-byte reply none are.
            const auto half = static_cast<size_t>(out.size() / 2);
            asio::async_write(socket, asio::buffer(out.constData(), half),
                              [self](boost::system::error_code, std::size_t) {
                                  boost::system::error_code ignored;
                                  // Linger with a zero timeout makes close() send a TCP reset
                                  // instead of an orderly end. A shutdown before it would announce
                                  // a normal end to the client first.
                                  self->socket.set_option(asio::socket_base::linger(true, 0), ignored);
                                  self->socket.close(ignored);
                              });
        }

        // Sends the byte at `sent`, waits dripMs and calls itself again. With "abc" and 1500 ms
        // the bytes leave at about 0, 1500 and 3000 ms, and the close follows at 4500. An empty
        // reply closes at once.
        void drip() {
            auto self = shared_from_this();
            if (sent >= static_cast<size_t>(out.size())) {
                boost::system::error_code ignored;
                socket.close(ignored);
                return;
            }
            asio::async_write(socket, asio::buffer(out.constData() + sent, 1),
                              [self](boost::system::error_code ec, std::size_t) {
                                  if (ec)
                                      return;
                                  ++self->sent;
                                  self->timer.expires_after(std::chrono::milliseconds(self->b.dripMs));
                                  self->timer.async_wait([self](boost::system::error_code e) {
                                      if (!e)
                                          self->drip();
                                  });
                              });
        }
    };
};

FakeWhoisServer::FakeWhoisServer(std::function<WhoisBehaviour(const QByteArray&)> responder, bool ipv6, int threads)
    : LoopbackServer(ipv6), impl_(new Impl{io(), std::move(responder), {}, {}, {}}) {
    // Follows the creation of impl_, which serve() needs as soon as a client connects.
    start(threads);
}

// Must come before the members go: connections reach impl_ through a raw pointer, and the base
// class destructor would run too late.
FakeWhoisServer::~FakeWhoisServer() { stop(); }

void FakeWhoisServer::serve(tcp::socket socket) {
    std::make_shared<Impl::Conn>(impl_.get(), std::move(socket))->start();
}

std::vector<QByteArray> FakeWhoisServer::queries() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->queries;
}

std::size_t FakeWhoisServer::queryCount() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->queries.size();
}

std::vector<QByteArray> FakeWhoisServer::rawRequests() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->raw;
}
