/*
 * Sends a form POST to the suggestion service over a fresh TCP connection and returns the reply
 * text. post() resolves the host, connects, writes what requestBytes() builds and lets
 * readResponse() feed a parser. Cookies of the reply pass through keepCookie() into cookies_,
 * which the next requestBytes() sends back. The connect, write and read handlers set ec and done,
 * while runUntil() drives the client's own io_context on the calling thread, so a client serves
 * one post() at a time.
 */
#include "core/suggest/exchange.h"

#include "core/common/netutil.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
const char* const ServicePath = "/d/searchinventory/suggestion/";
} // namespace

SuggestionClient::SuggestionClient(QByteArray host, Bounds bounds)
    : host_(std::move(host)), bounds_(bounds), ioc_(std::make_unique<boost::asio::io_context>()) {}

// Defined here because the header only forward-declares io_context, and unique_ptr needs the full
// type to delete it.
SuggestionClient::~SuggestionClient() = default;

QByteArray SuggestionClient::requestBytes(const QByteArray& body) const {
    const auto hp = splitHostPort(host_, 80);
    // The service's own port needs no mention; another port (a local service, a test) does.
    QByteArray hostHeader = hp ? QByteArray::fromStdString(hp->host) : host_;
    // A colon inside the host means an IPv6 address, which a Host header must bracket: ::1 with
    // port 8080 becomes [::1]:8080.
    if (hp && hp->host.find(':') != std::string::npos)
        hostHeader = '[' + hostHeader + ']';
    if (hp && hp->port != 80)
        hostHeader += ':' + QByteArray::number(hp->port);
    QByteArray r = QByteArray("POST ") + ServicePath + " HTTP/1.0\r\n";
    r += "Connection: keep-alive\r\n";
    r += "Content-Type: application/x-www-form-urlencoded\r\n";
    r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    r += "Host: " + hostHeader + "\r\n";
    r += "Accept: text/html, */*\r\n";
    r += "Referer: http://" + hostHeader + ServicePath + "\r\n";
    r += "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n";
    if (!cookies_.empty()) {
        QByteArray c;
        for (const auto& [name, value] : cookies_)
            c += (c.isEmpty() ? "" : "; ") + name + '=' + value;
        r += "Cookie: " + c + "\r\n";
    }
    r += "\r\n";
    return r + body;
}

void SuggestionClient::keepCookie(const QByteArray& setCookie) {
    // The pair ends at the first semicolon: "id=7; Path=/" gives id and 7, and attributes such as
    // a path or an expiry have no effect here.
    const QByteArray pair = setCookie.left(setCookie.indexOf(';') < 0 ? setCookie.size() : setCookie.indexOf(';'));
    const qsizetype eq = pair.indexOf('=');
    // Drops a text without an equals sign (-1) and one with an empty name (0).
    if (eq <= 0)
        return;
    const QByteArray name = pair.left(eq).trimmed(), value = pair.mid(eq + 1).trimmed();
    // Name and value go unescaped into a request header, where a line break would end the Cookie
    // line and start another.
    if (name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n'))
        return;
    for (auto& c : cookies_)
        if (c.first == name) {
            c.second = value;
            return;
        }
    cookies_.emplace_back(name, value);
}

namespace {

// Reads the response into `parser` until it is whole, the server closes after the header (a body that runs
// until the close) or the exchange fails; true when it failed, with the error in `ec`.
bool readResponse(tcp::socket& socket, asio::io_context& ioc, http::response_parser<http::string_body>& parser,
                  const std::function<Clock::time_point()>& deadline, std::stop_token stop,
                  boost::system::error_code& ec) {
    boost::beast::flat_buffer buffer;
    while (!parser.is_done()) {
        bool done = false;
        http::async_read_some(socket, buffer, parser, [&](const boost::system::error_code& e, std::size_t) {
            ec = e;
            done = true;
        });
        // The deadline is asked anew for each read, so a reply that keeps sending data is bounded
        // by the total, not by a single read limit.
        if (!runUntil(ioc, done, deadline(), stop))
            return true;
        if (ec == http::error::end_of_stream && parser.is_header_done()) {
            // The body runs until the server closes.
            boost::system::error_code eofEc;
            // put_eof() completes a body that declared no length, but reports an error when a
            // Content-Length promised more bytes than came.
            parser.put_eof(eofEc);
            return bool(eofEc);
        }
        if (ec)
            return true;
    }
    return false;
}

} // namespace

QByteArray SuggestionClient::post(const QByteArray& body, std::stop_token stop, QByteArray* failure) {
    const auto fail = [&](const QByteArray& why) {
        // A stop is the caller's own wish, so it is not reported as a failure of the service.
        if (failure && !stop.stop_requested())
            *failure = why;
        return QByteArray();
    };
    const auto hp = splitHostPort(host_, 80);
    if (!hp)
        return fail("the service address " + host_ + " is no host or host:port");
    const auto totalDeadline = Clock::now() + bounds_.total;
    // With the default bounds, a wait that begins 25 s into the exchange gets the 5 s left of the
    // total instead of 10 s.
    const auto soon = [&](std::chrono::milliseconds d) { return std::min(Clock::now() + d, totalDeadline); };

    boost::system::error_code ec;
    tcp::resolver resolver(*ioc_);
    auto endpoints = resolver.resolve(hp->host, std::to_string(hp->port), ec);
    if (ec)
        return fail("cannot resolve " + host_);
    tcp::socket socket(*ioc_);
    auto finish = [&] {
        boost::system::error_code ignored;
        // Closing the socket makes a pending connect or write complete with an error, and run()
        // then calls its handler while the locals it writes to still exist. restart() comes first
        // because a stopped context returns from run() at once, and again last to ready the
        // context for the next post().
        socket.close(ignored);
        ioc_->restart();
        ioc_->run();
        ioc_->restart();
    };

    bool done = false;
    asio::async_connect(socket, endpoints, [&](const boost::system::error_code& e, const tcp::endpoint&) {
        ec = e;
        done = true;
    });
    if (!runUntil(*ioc_, done, soon(bounds_.connect), stop) || ec) {
        finish();
        return fail("cannot connect to " + host_ + ": " + (ec ? QByteArray::fromStdString(ec.message()) : "time-out"));
    }

    // Held in a local because asio::buffer() refers to these bytes without copying them, so they
    // must last until the write ends.
    const QByteArray request = requestBytes(body);
    done = false;
    asio::async_write(socket, asio::buffer(request.constData(), static_cast<size_t>(request.size())),
                      [&](const boost::system::error_code& e, std::size_t) {
                          ec = e;
                          done = true;
                      });
    if (!runUntil(*ioc_, done, soon(bounds_.read), stop) || ec) {
        finish();
        return fail("the request could not be sent to " + host_);
    }

    http::response_parser<http::string_body> parser;
    parser.body_limit(bounds_.maxBody);
    parser.header_limit(64 * 1024);
    const bool failed = readResponse(
        socket, *ioc_, parser, [&] { return soon(bounds_.read); }, stop, ec);
    finish();
    if (!parser.is_header_done())
        return fail("no reply from " + host_);
    const auto& msg = parser.get();
    // Cookies are taken before the status is judged, so one set by an error or redirect reply is
    // kept too.
    for (const auto& field : msg.base())
        if (field.name() == http::field::set_cookie)
            keepCookie(QByteArray(field.value().data(), static_cast<qsizetype>(field.value().size())));
    const unsigned status = msg.result_int();
    if (status < 200 || status > 299)
        return fail(host_ + " answered HTTP " + QByteArray::number(status));
    // A body over the limit is a failed exchange: nothing of it is used.
    if (failed && ec == http::error::body_limit)
        return fail(host_ + " sent a reply over the size limit");
    const std::string& b = msg.body();
    return QByteArray(b.data(), static_cast<qsizetype>(b.size()));
}

QByteArray QuerySuggestions(SuggestionClient& client, const QByteArray& word, std::stop_token stop,
                            QByteArray* failure) {
    return client.post(BuildQueryBody(word), std::move(stop), failure);
}
