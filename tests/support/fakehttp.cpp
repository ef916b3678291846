/*
 * Answers a connection with one raw response picked by a callback. serve() wraps the socket in a
 * Conn, whose read() collects bytes until the request is complete, records them, asks the
 * responder and, after a timer, writes the answer and closes. The pending handlers hold a
 * shared_ptr to the Conn, which is what keeps it alive. The record of requests is shared between
 * the connections and requests(), so both sides take Impl's lock. ok() and page() build bytes for
 * a responder to return.
 */
#include "support/fakehttp.h"

#include <boost/asio.hpp>
#include <mutex>
#include <thread>

namespace asio = boost::asio;
using asio::ip::tcp;

struct FakeHttpServer::Impl {
    asio::io_context& ioc;
    std::function<Answer(const QByteArray&)> responder;
    mutable std::mutex lock;
    std::vector<QByteArray> requests;

    struct Conn : std::enable_shared_from_this<Conn> {
        Impl* server;
        tcp::socket socket;
        asio::steady_timer timer;
        QByteArray in;
        std::array<char, 4096> buf{};
        Answer answer;
        Conn(Impl* s, tcp::socket sock) : server(s), socket(std::move(sock)), timer(s->ioc) {}

        void read() {
            auto self = shared_from_this();
            // One read brings at most 4096 bytes, so the handler calls read() again until the
            // request is whole. A client that leaves earlier ends the chain, and nothing is
            // recorded.
            socket.async_read_some(asio::buffer(buf), [self](boost::system::error_code ec, std::size_t n) {
                if (ec)
                    return;
                self->in.append(self->buf.data(), static_cast<qsizetype>(n));
                const qsizetype headEnd = self->in.indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return self->read();
                qsizetype length = 0;
                // Header names ignore case, so the search runs on a lower-case copy; its offsets
                // also fit the original. A match past headEnd belongs to the body and does not
                // count.
                const qsizetype cl = self->in.toLower().indexOf("content-length:");
                if (cl >= 0 && cl < headEnd)
                    length = self->in.mid(cl + 15, self->in.indexOf("\r\n", cl) - cl - 15).trimmed().toLongLong();
                // The 4 is the blank line's "\r\n\r\n": with headEnd 60 and a length of 12, 76
                // bytes must be in.
                if (self->in.size() < headEnd + 4 + length)
                    return self->read();
                {
                    std::lock_guard<std::mutex> g(self->server->lock);
                    self->server->requests.push_back(self->in);
                }
                // The lock is released by now, so a responder may call requests() without
                // deadlock. The answer is stored in the Conn because async_write refers to its
                // bytes without copying them.
                self->answer = self->server->responder(self->in);
                // The silent flag alone decides this: an empty raw without it writes nothing and
                // closes.
                if (self->answer.silent)
                    return self->hold();
                self->timer.expires_after(std::chrono::milliseconds(self->answer.delayMs));
                self->timer.async_wait([self](boost::system::error_code e) {
                    if (e)
                        return;
                    asio::async_write(
                        self->socket,
                        asio::buffer(self->answer.raw.constData(), static_cast<size_t>(self->answer.raw.size())),
                        [self](boost::system::error_code, std::size_t) {
                            boost::system::error_code ignored;
                            self->socket.shutdown(tcp::socket::shutdown_both, ignored);
                            self->socket.close(ignored);
                        });
                });
            });
        }
        // Reads and discards whatever comes. The pending read keeps the Conn, and so the socket,
        // alive until the client closes or the read fails.
        void hold() {
            auto self = shared_from_this();
            socket.async_read_some(asio::buffer(buf), [self](boost::system::error_code ec, std::size_t) {
                if (!ec)
                    self->hold();
            });
        }
    };
};

FakeHttpServer::FakeHttpServer(std::function<Answer(const QByteArray&)> responder)
    : impl_(new Impl{io(), std::move(responder), {}, {}}) {
    // Started once impl_ is set, since serve() passes it to the connections.
    start();
}

// Stopped here because impl_, which the connections use through a raw pointer, is destroyed before
// the base class destructor runs.
FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::serve(tcp::socket socket) { std::make_shared<Impl::Conn>(impl_.get(), std::move(socket))->read(); }

std::vector<QByteArray> FakeHttpServer::requests() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->requests;
}

// The extra headers sit directly before the blank line, so they must end with "\r\n" themselves;
// when they are empty the blank line follows Content-Length.
FakeHttpServer::Answer FakeHttpServer::ok(const QByteArray& body, const QByteArray& headers) {
    return {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\n" + headers + "\r\n" + body,
            0, false};
}

QByteArray FakeHttpServer::page(const std::vector<QByteArray>& terms) {
    QByteArray html = "<html><body><table>";
    for (const QByteArray& t : terms)
        html += "<tr><td><a href=\"#\"><font face=arial size=1 color=#000000>" + t + "</font></a></td></tr>\n";
    return html + "</table></body></html>";
}
