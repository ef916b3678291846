/*
 * Performs HTTPS requests as blocking calls: get() and post() return the whole reply in memory,
 * download() hands the body on in chunks. An Exchange owns the connection while a request is under
 * way and turns Asio's asynchronous operations into waits bounded by a deadline and a stop token.
 * once() takes an idle connection or opens one, sends, reads, then keeps or closes it;
 * downloadOnce() opens its own and closes it. The io_context, the idle list and keepAlive_ are
 * shared without a lock, so calls on one client must not overlap.
 */
#include "core/common/httpsclient.h"

#include "core/common/netutil.h"
#include "core/common/tls.h"

#include <QUrl>
#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <limits>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <optional>
#include <variant>

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct HttpsClient::Io {
    asio::io_context ioc;
};

// The stream is bound to the client's io_context, so a Connection has to be destroyed before that
// io_context is.
struct HttpsClient::Connection {
    Connection(asio::io_context& ioc, ssl::context& ctx, std::string h, uint16_t p)
        : host(std::move(h)), port(p), stream(ioc, ctx) {}
    std::string host;
    uint16_t port;
    ssl::stream<tcp::socket> stream;
    // Bytes received but not yet parsed. They outlive the parser, so what arrived together with an
    // interim reply is still there for the parser of the real one.
    boost::beast::flat_buffer buffer;
    std::optional<http::response_parser<http::string_body>> parser; // of the reply being read
    // Tells once() that a close before the reply may only mean that the server gave up an idle
    // connection.
    bool reused = false;
};

namespace {

const int MaxIdle = 4; // kept-alive connections per client; a worker asks one or two hosts at a time

HttpReply failure(UnknownReason why, QByteArray detail = {}) {
    HttpReply r;
    r.failure = why;
    r.detail = std::move(detail);
    return r;
}

// A reply of an exchange that a server took part in, whatever came of it.
HttpReply reached(HttpReply r) {
    r.reached = true;
    return r;
}

QByteArray text(const boost::system::error_code& ec) { return QByteArray::fromStdString(ec.message()); }

// Other 3xx codes, such as 304, are handed to the caller as ordinary replies.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The reply as the engine keeps it (its url is the caller's to set).
HttpReply replyOf(const http::response<http::string_body>& msg) {
    HttpReply reply;
    reply.status = static_cast<int>(msg.result_int());
    reply.statusText = QByteArray(msg.reason().data(), static_cast<qsizetype>(msg.reason().size()));
    const std::string& body = msg.body();
    reply.body = QByteArray(body.data(), static_cast<qsizetype>(body.size()));
    const auto field = [&](http::field f) {
        const auto it = msg.find(f);
        return it == msg.end() ? QByteArray()
                               : QByteArray(it->value().data(), static_cast<qsizetype>(it->value().size()));
    };
    reply.contentType = field(http::field::content_type);
    if (const QByteArray retry = field(http::field::retry_after); !retry.isEmpty())
        reply.retryAfter = parseRetryAfter(retry, QDateTime::currentDateTimeUtc());
    // The Location travels in `detail`, where get() picks it up. post() follows no redirect, so
    // its caller finds it there.
    if (isRedirect(reply.status))
        reply.detail = field(http::field::location);
    return reply;
}

} // namespace

HttpsClient::HttpsClient(std::shared_ptr<TlsContext> tls, HttpBounds bounds)
    : tls_(std::move(tls)), bounds_(bounds), keepAlive_(bounds.keepAlive), io_(std::make_unique<Io>()) {}

HttpsClient::~HttpsClient() {
    // The idle sockets go first, while their io_context still exists; the run after that lets
    // handlers left in the queue finish. Without restart(), run() would return at once on a
    // stopped io_context.
    idle_.clear();
    io_->ioc.restart();
    io_->ioc.run();
}

namespace {
QString hostOf(const QByteArray& url) { return QUrl::fromEncoded(url, QUrl::StrictMode).host(); }
} // namespace

HttpReply HttpsClient::get(const QByteArray& url, const QByteArray& accept, std::stop_token stop,
                           const std::vector<QByteArray>& headers) {
    // Fixed once for the whole chain, so redirects do not extend the total time.
    const auto deadline = Clock::now() + bounds_.total;
    QByteArray current = url;
    for (int redirects = 0;; ++redirects) {
        // Compared with the first URL, not with the previous hop: the caller's headers are held
        // back on another host and sent again if a later redirect leads back to the first one.
        const bool sameHost = hostOf(current) == hostOf(url);
        HttpReply reply = once(current, accept, deadline, stop, nullptr, sameHost ? &headers : nullptr);
        if (redirects > 0)
            reply.reached = true; // a redirect came before, so a server answered
        if (!reply.ok() || !isRedirect(reply.status))
            return reply;
        const QByteArray location = reply.detail; // once() leaves the Location header there for a redirect
        if (location.isEmpty()) {
            reply.detail = "redirect without a Location";
            return reply;
        }
        // With maxRedirects at 5, six requests can go out; a redirect in the sixth reply ends the
        // chain.
        if (redirects >= bounds_.maxRedirects)
            return reached(failure(UnknownReason::HttpError,
                                   "more than " + QByteArray::number(bounds_.maxRedirects) + " redirects"));
        const QUrl next = QUrl::fromEncoded(current, QUrl::StrictMode).resolved(QUrl::fromEncoded(location));
        if (next.scheme() != QLatin1String("https"))
            return reached(failure(UnknownReason::HttpError,
                                   "redirect to an address that is not https refused: " + withoutUserInfo(location)));
        current = next.toEncoded();
    }
}

// One request on its way: the connection it goes over and the waits for it. The handlers of the
// connection's operations refer to `ec` and `done` here, so every one of them has run before it goes.
struct HttpsClient::Exchange {
    asio::io_context& ioc;
    const std::stop_token& stop;
    Clock::time_point deadline;
    std::unique_ptr<Connection> conn;
    boost::system::error_code ec;
    bool done = false;
    bool connected = false; // the server took the connection (a TLS failure after it still reached it)

    ~Exchange() { drop(); }

    // The time limit of one step, never past the overall deadline: with 3 s left, a 10 s step gets
    // 3 s.
    Clock::time_point soon(std::chrono::milliseconds d) const { return std::min(Clock::now() + d, deadline); }
    // Waits for the operation under way; false when the time ran out or a stop came first.
    bool wait(Clock::time_point until) { return runUntil(ioc, done, until, stop); }
    // Make a new handler for each operation: making it clears `done`, and a leftover true would
    // end the next wait too early. The handler holds `this`, so the Exchange must not move while
    // an operation is pending. The extra arguments, such as a byte count, are ignored.
    auto completion() {
        done = false;
        return [this](const boost::system::error_code& e, auto&&...) {
            ec = e;
            done = true;
        };
    }
    // Closes the connection and lets every handler still pending on it run.
    void drop() {
        if (!conn)
            return;
        // The order matters: closing makes the pending operations end with an error, run() then
        // calls their handlers, and only after that may the connection they use be destroyed. The
        // first restart() is needed because run() does nothing on a stopped io_context; the second
        // leaves it ready for the next exchange.
        boost::system::error_code ignored;
        conn->stream.lowest_layer().close(ignored);
        ioc.restart();
        ioc.run();
        ioc.restart();
        conn.reset();
    }
    HttpReply fail(UnknownReason why, QByteArray detail = {}) {
        drop();
        return failure(why, std::move(detail));
    }
    HttpReply waitFailure(const char* what) {
        // The connection is dropped before returning, so the buffers that the caller passed to the
        // operation may go out of scope afterwards.
        drop();
        // A stop that comes together with a time-out is reported as Stopped.
        if (stop.stop_requested())
            return failure(UnknownReason::Stopped);
        return failure(UnknownReason::TimedOut, QByteArray("no answer in time while ") + what);
    }
};

HttpReply HttpsClient::post(const QByteArray& url, const Post& post, std::stop_token stop) {
    return once(url, "application/json", Clock::now() + bounds_.total, stop, &post);
}

std::variant<HttpsClient::Target, HttpReply> HttpsClient::targetOf(const QByteArray& url) {
    const QUrl parsed = QUrl::fromEncoded(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return failure(UnknownReason::ConnectFailed, "not a valid address: " + withoutUserInfo(url));
    if (parsed.scheme() != QLatin1String("https"))
        return failure(UnknownReason::HttpError, "only https is spoken, the address is " + withoutUserInfo(url));
    if (!parsed.userInfo().isEmpty())
        return failure(UnknownReason::ConnectFailed,
                       "an address with a user name is not asked: " + withoutUserInfo(url));
    Target t;
    // The encoded form gives an international name in ASCII, as name resolution, the TLS server
    // name and the certificate check need it.
    t.host = parsed.host(QUrl::FullyEncoded).toStdString();
    const int portNumber = parsed.port(443);
    if (portNumber < 1 || portNumber > 65535)
        return failure(UnknownReason::ConnectFailed, "not a valid address: " + withoutUserInfo(url));
    t.port = static_cast<uint16_t>(portNumber);
    t.target = parsed.path(QUrl::FullyEncoded).toUtf8();
    if (t.target.isEmpty())
        t.target = "/";
    if (parsed.hasQuery())
        t.target += '?' + parsed.query(QUrl::FullyEncoded).toUtf8();
    return t;
}

HttpReply HttpsClient::once(const QByteArray& url, const QByteArray& accept, Clock::time_point deadline,
                            const std::stop_token& stop, const Post* post, const std::vector<QByteArray>* headers) {
    const auto parsed = targetOf(url);
    if (const auto* bad = std::get_if<HttpReply>(&parsed))
        return *bad;
    const std::string& host = std::get<Target>(parsed).host;
    const uint16_t port = std::get<Target>(parsed).port;
    const QByteArray& target = std::get<Target>(parsed).target;

    // On every return the destructor of x closes the connection if x still holds it. Only
    // keepOrClose() moves one out, so an early return never puts a half-read connection back among
    // the idle ones.
    Exchange x{io_->ioc, stop, deadline, takeIdle(host, port), {}, false};
    // Once a connection is there, whatever comes of the exchange, a server was reached.
    if (!x.conn)
        if (auto failed = open(x, host, port)) {
            failed->reached = x.connected;
            return *failed;
        }
    if (auto failed = send(x, host, port, target, accept, post, headers))
        return reached(*failed);
    const auto read = readReply(x);
    if (const auto* failed = std::get_if<HttpReply>(&read))
        return reached(*failed);
    if (std::get<ReadEnd>(read) == ReadEnd::ClosedBeforeReply) {
        // Read before drop(), which destroys the connection.
        const bool reused = x.conn->reused;
        x.drop();
        // The repeat ends: each round uses up one idle connection, and a newly opened one has
        // `reused` false, so its early close is reported as EmptyReply. The deadline stays the
        // same.
        if (reused)
            return once(url, accept, deadline, stop, post, headers); // the server closed the idle connection
        return reached(failure(UnknownReason::EmptyReply, "the server closed the connection without a reply"));
    }
    HttpReply reply = replyOf(x.conn->parser->get());
    reply.url = url;
    keepOrClose(x);
    return reached(std::move(reply));
}

std::unique_ptr<HttpsClient::Connection> HttpsClient::takeIdle(const std::string& host, uint16_t port) {
    for (auto it = idle_.begin(); it != idle_.end(); ++it)
        if ((*it)->host == host && (*it)->port == port) {
            // Moved out of the list, so that an exchange is the sole owner. Host and port must
            // both match, because the certificate was checked against that host alone.
            auto conn = std::move(*it);
            idle_.erase(it);
            conn->reused = true;
            return conn;
        }
    return nullptr;
}

// Resolves the host, connects and makes the TLS connection, checking the certificate against the host.
std::optional<HttpReply> HttpsClient::open(Exchange& x, const std::string& host, uint16_t port) {
    // Resolving has a time limit of its own. Connecting and the TLS handshake share a second one,
    // started after the name has resolved. Until x.conn is set below, a failure leaves x.connected
    // false, so once() reports that no server was reached.
    const ResolvedHost resolved = resolveHost(host, port, x.soon(bounds_.connect), x.stop);
    if (resolved.failure == ResolveFailure::Stopped)
        return failure(UnknownReason::Stopped);
    if (resolved.failure == ResolveFailure::TimedOut)
        return failure(UnknownReason::TimedOut, "no answer in time while resolving the host name");
    if (resolved.failure != ResolveFailure::None)
        return failure(UnknownReason::HostNotFound, "the host name did not resolve");
    std::vector<tcp::endpoint> endpoints;
    for (const ResolvedHost::Address& a : resolved.addresses) {
        tcp::endpoint e;
        // The address bytes are copied in whole, family and port included, and resize() then tells
        // the endpoint how many of them count, which differs between IPv4 and IPv6.
        std::memcpy(e.data(), &a.storage, a.length);
        e.resize(a.length);
        endpoints.push_back(e);
    }
    x.conn = std::make_unique<Connection>(x.ioc, tls_->context(), host, port);
    // Counted before connecting, so attempts that fail count too.
    ++opened_;
    const auto connectDeadline = x.soon(bounds_.connect);
    // Tries the addresses in turn until one accepts; if none does, the error is that of the last
    // attempt.
    asio::async_connect(x.conn->stream.lowest_layer(), endpoints, x.completion());
    if (!x.wait(connectDeadline))
        return x.waitFailure("connecting");
    if (x.ec)
        return x.fail(x.ec == asio::error::connection_refused ? UnknownReason::Refused : UnknownReason::ConnectFailed,
                      text(x.ec));
    x.connected = true;
    SSL* native = x.conn->stream.native_handle();
    boost::system::error_code notIp;
    // Decides which check applies. A name is set both as the server name sent in the handshake and
    // as the name the certificate must carry. A literal IP is only matched against the
    // certificate's IP entries, since the server name extension is for names. Either has to be set
    // before the handshake starts.
    asio::ip::make_address(host, notIp);
    // Without the name or address to check, any valid certificate would pass: no exchange then.
    const bool checking =
        notIp ? SSL_set_tlsext_host_name(native, host.c_str()) == 1 && SSL_set1_host(native, host.c_str()) == 1
              : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), host.c_str()) == 1;
    if (!checking)
        return x.fail(UnknownReason::TlsFailed, "cannot set the server name to check its certificate against");
    x.conn->stream.async_handshake(ssl::stream_base::client, x.completion());
    if (!x.wait(connectDeadline))
        return x.waitFailure("making the TLS connection");
    if (x.ec) {
        QByteArray why = text(x.ec);
        // The handshake's own error only says that verification failed; the verify result gives
        // the reason, for instance an expired certificate.
        if (const long verify = SSL_get_verify_result(native); verify != X509_V_OK)
            why = X509_verify_cert_error_string(verify);
        return x.fail(UnknownReason::TlsFailed, why);
    }
    return std::nullopt;
}

std::optional<HttpReply> HttpsClient::send(Exchange& x, const std::string& host, uint16_t port,
                                           const QByteArray& target, const QByteArray& accept, const Post* post,
                                           const std::vector<QByteArray>* headers) {
    QByteArray hostHeader = QByteArray::fromStdString(host);
    // targetOf() gives an IPv6 host without its brackets, but the header needs them to set the
    // port apart: "::1" with port 8443 becomes "[::1]:8443".
    if (host.find(':') != std::string::npos)
        hostHeader = '[' + hostHeader + ']';
    if (port != 443)
        hostHeader += ':' + QByteArray::number(port);
    QByteArray request = (post ? "POST " : "GET ") + target + " HTTP/1.1\r\nHost: " + hostHeader +
                         "\r\nAccept: " + accept + "\r\nUser-Agent: Taliscope/" + QByteArray(TALISCOPE_VERSION_TEXT) +
                         "\r\nConnection: " + (keepAlive_ ? "keep-alive" : "close") + "\r\n";
    if (headers)
        for (const QByteArray& h : *headers)
            if (!h.contains('\r') && !h.contains('\n'))
                request += h + "\r\n";
    if (post) {
        request += "Content-Type: " + post->contentType +
                   "\r\nContent-Length: " + QByteArray::number(post->body.size()) + "\r\n";
        for (const QByteArray& h : post->headers)
            request += h + "\r\n";
        request += "\r\n" + post->body;
    } else {
        request += "\r\n";
    }
    // Asio does not copy the request bytes, so `request` has to live until the handler has run. It
    // does: either the wait saw the write finish, or waitFailure() dropped the connection first.
    asio::async_write(x.conn->stream, asio::buffer(request.constData(), static_cast<size_t>(request.size())),
                      x.completion());
    if (!x.wait(x.soon(bounds_.read)))
        return x.waitFailure("sending the request");
    // A write error is not returned here. It stays in x.ec, where readReply() takes it for a
    // connection closed before the reply, so that once() can try again if the connection was a
    // reused one.
    return std::nullopt;
}

// Reads the reply into the connection's parser. An interim reply (1xx: 100 Continue, 103 Early Hints) is
// followed by the real one on the same connection, each read by a parser of its own; taking it for the
// answer would leave the real answer unread for the next name. A server that sends nothing but interim
// replies runs out the read time-out.
std::variant<HttpsClient::ReadEnd, HttpReply> HttpsClient::readReply(Exchange& x) {
    auto& parser = x.conn->parser;
    bool closedEarly = bool(x.ec); // a kept connection the server closed shows here or at the first read
    for (;;) {
        // A parser handles one message only, so each round needs a new one, with its limits set
        // again.
        parser.emplace();
        parser->body_limit(bounds_.maxBody);
        parser->header_limit(64 * 1024);
        while (!closedEarly && !parser->is_done()) {
            // Reads one piece at a time, so the read time-out starts again with each piece that
            // arrives, while the overall deadline still holds.
            http::async_read_some(x.conn->stream, x.conn->buffer, *parser, x.completion());
            if (!x.wait(x.soon(bounds_.read)))
                return x.waitFailure("reading the reply");
            const boost::system::error_code ec = x.ec;
            if (!ec)
                continue;
            const bool eof =
                ec == http::error::end_of_stream || ec == asio::error::eof || ec == ssl::error::stream_truncated;
            if (eof && parser->is_header_done()) {
                // A body that runs until the server closes.
                boost::system::error_code eofEc;
                // put_eof() accepts the end only if the reply gave no length and no chunks. A
                // reply that announced 100 bytes and brought 40 gives an error here and is
                // reported as cut.
                parser->put_eof(eofEc);
                if (eofEc)
                    return x.fail(UnknownReason::Refused, "the connection ended inside the reply");
                break;
            }
            if (ec == http::error::body_limit)
                return x.fail(UnknownReason::ReplyTooLarge);
            if (ec == http::error::header_limit)
                return x.fail(UnknownReason::ReplyTooLarge, "the reply's header is too large");
            if (eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe) {
                // Part of a reply proves that the server did answer, so this must not count as a
                // close before the reply, which once() may answer by sending the request again.
                if (parser->got_some())
                    break; // handled below: the reply is cut
                closedEarly = true;
                break;
            }
            if (ec.category() == http::make_error_code(http::error::bad_version).category())
                return x.fail(UnknownReason::UnrecognisedReply, "not an HTTP reply: " + text(ec));
            if (ec.category() == asio::error::get_ssl_category())
                return x.fail(UnknownReason::TlsFailed, text(ec));
            return x.fail(UnknownReason::Refused, text(ec));
        }
        if (closedEarly)
            return ReadEnd::ClosedBeforeReply;
        if (!parser->is_done())
            return x.fail(UnknownReason::Refused, "the connection ended inside the reply");
        const unsigned status = parser->get().result_int();
        if (status < 100 || status >= 200)
            return ReadEnd::Reply;
        if (status == 101) // a switch to another protocol, which is never asked for
            return x.fail(UnknownReason::UnrecognisedReply, "the server switched protocols (101)");
    }
}

// Keeps the connection for the next question when the server allows it. Bytes after the reply belong to
// no question of ours: such a connection is never asked again.
void HttpsClient::keepOrClose(Exchange& x) {
    // All three must hold: this client keeps connections, the reply allows it, and nothing is left
    // in the buffer.
    if (!keepAlive_ || !x.conn->parser->get().keep_alive() || x.conn->buffer.size() != 0) {
        x.drop();
        return;
    }
    x.conn->reused = false;
    // The parser holds the finished reply. once() has copied it with replyOf() before, so it can
    // go while the connection waits.
    x.conn->parser.reset();
    if (static_cast<int>(idle_.size()) >= MaxIdle) {
        std::swap(x.conn, idle_.front());
        idle_.erase(idle_.begin());
        x.drop(); // the oldest
    } else {
        // Kept connections join at the back, so the front one has waited longest.
        idle_.push_back(std::move(x.conn));
    }
}

// Accepts both forms of the header, seconds or an HTTP date, and limits the result to one day:
// "120" gives 120 s, "100000" gives 86400 s, and a date already past gives 0. A negative number or
// unreadable text gives nullopt.
std::optional<std::chrono::seconds> parseRetryAfter(const QByteArray& value, const QDateTime& now) {
    const QByteArray v = value.trimmed();
    const auto capped = [](qint64 s) { return std::chrono::seconds(std::clamp<qint64>(s, 0, 86400)); };
    bool number = false;
    const qint64 seconds = v.toLongLong(&number);
    if (number)
        return seconds < 0 ? std::nullopt : std::optional(capped(seconds));
    // An HTTP date ends in "GMT", which Qt's reader of RFC 2822 dates does not take for a zone.
    QString date = QString::fromLatin1(v);
    if (date.endsWith(QLatin1String(" GMT")))
        date = date.chopped(4) + QLatin1String(" +0000");
    const QDateTime when = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    return capped(now.secsTo(when));
}

namespace {

// A download's status and the headers it goes by.
void takeHead(const http::response<http::buffer_body>& fields, const QByteArray& url, HttpsClient::Download& d) {
    d.reply = reached(HttpReply{});
    d.reply.status = static_cast<int>(fields.result_int());
    d.reply.url = url;
    const auto field = [&](http::field f) {
        const auto it = fields.find(f);
        return it == fields.end() ? QByteArray() : QByteArray(it->value().data(), qsizetype(it->value().size()));
    };
    d.reply.contentType = field(http::field::content_type);
    d.contentRange = field(http::field::content_range);
    d.lastModified = field(http::field::last_modified);
    d.etag = field(http::field::etag);
    // Stays unset when the server gives no length; bodyRunsToClose() depends on the difference.
    if (const QByteArray length = field(http::field::content_length); !length.isEmpty())
        d.contentLength = length.toLongLong();
    if (isRedirect(d.reply.status))
        d.reply.detail = field(http::field::location);
}

// The server closed the connection where a body without a length or chunks ends: it is whole.
bool bodyRunsToClose(const boost::system::error_code& ec, const HttpsClient::Download& d,
                     http::response_parser<http::buffer_body>& parser) {
    // With a length or with chunks the body marks its own end, so a close before that end means it
    // was cut. The false returned then makes downloadOnce() report the failure.
    if ((ec != http::error::end_of_stream && ec != asio::error::eof && ec != ssl::error::stream_truncated) ||
        d.contentLength || parser.chunked())
        return false;
    boost::system::error_code eofEc;
    parser.put_eof(eofEc);
    return true;
}

} // namespace

HttpsClient::Download HttpsClient::download(const QByteArray& url, const std::vector<QByteArray>& headers,
                                            const std::function<bool(const Download&)>& head,
                                            const std::function<bool(const char*, size_t)>& write,
                                            std::stop_token stop) {
    QByteArray current = url;
    for (int redirects = 0;; ++redirects) {
        const bool sameHost = hostOf(current) == hostOf(url);
        // A credential goes to the host it was meant for; a Range goes everywhere.
        std::vector<QByteArray> sent;
        for (const QByteArray& h : headers)
            if (sameHost || !h.toLower().startsWith("authorization:"))
                sent.push_back(h);
        Download d = downloadOnce(current, sent, head, write, stop);
        // Redirect replies are handled before `head` or `write` is called, so the caller's
        // functions only see the final reply.
        if (!d.reply.ok() || !isRedirect(d.reply.status))
            return d;
        const QByteArray location = d.reply.detail;
        if (location.isEmpty() || redirects >= bounds_.maxRedirects) {
            d.reply =
                reached(failure(UnknownReason::HttpError, location.isEmpty() ? QByteArray("redirect without a Location")
                                                                             : QByteArray("too many redirects")));
            return d;
        }
        const QUrl next = QUrl::fromEncoded(current, QUrl::StrictMode).resolved(QUrl::fromEncoded(location));
        if (next.scheme() != QLatin1String("https")) {
            d.reply = reached(failure(UnknownReason::HttpError, "redirect to an address that is not https refused: " +
                                                                    withoutUserInfo(location)));
            return d;
        }
        current = next.toEncoded();
    }
}

HttpsClient::Download HttpsClient::downloadOnce(const QByteArray& url, const std::vector<QByteArray>& headers,
                                                const std::function<bool(const Download&)>& head,
                                                const std::function<bool(const char*, size_t)>& write,
                                                const std::stop_token& stop) {
    // Works on a new connection, never an idle one, so there is no repeat as in once(): a close
    // before the reply is a failure. Every step still has its own time limit, although the whole
    // has none.
    Download d;
    const auto parsed = targetOf(url);
    if (const auto* bad = std::get_if<HttpReply>(&parsed)) {
        d.reply = *bad;
        return d;
    }
    const Target& t = std::get<Target>(parsed);
    // No bound on the whole: a zone file takes what it takes, as long as bytes keep coming.
    Exchange x{io_->ioc, stop, Clock::time_point::max(), nullptr, {}, false};
    if (auto failed = open(x, t.host, t.port)) {
        failed->reached = x.connected;
        d.reply = *failed;
        return d;
    }
    const bool keep = keepAlive_;
    keepAlive_ = false; // the connection is not kept: its bytes after the body are nobody's
    auto sent = send(x, t.host, t.port, t.target, "*/*", nullptr, &headers);
    keepAlive_ = keep;
    if (sent) {
        d.reply = reached(*sent);
        return d;
    }
    // The parser, and the chunk below, are destroyed before x is, so no read may still be pending
    // on any return. Each path sees to it: the wait has finished, or waitFailure() has dropped the
    // connection.
    http::response_parser<http::buffer_body> parser;
    // No limit, said as the largest one: this Beast takes an absent limit for a limit of nothing.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.header_limit(64 * 1024);
    // The header is read by itself, so that `head` can refuse the download before any of the body
    // is passed on.
    http::async_read_header(x.conn->stream, x.conn->buffer, parser, x.completion());
    if (!x.wait(x.soon(bounds_.read))) {
        d.reply = reached(x.waitFailure("reading the reply"));
        return d;
    }
    if (x.ec) {
        d.reply = reached(x.fail(UnknownReason::Refused, text(x.ec)));
        return d;
    }
    takeHead(parser.get(), url, d);
    // For any other status, redirects and errors included, the body is not read and `head` is not
    // called; the caller gets the status and headers with `complete` unset.
    if (d.reply.status != 200 && d.reply.status != 206) {
        x.drop();
        return d;
    }
    if (head && !head(d)) {
        x.drop();
        d.reply = reached(failure(UnknownReason::Stopped, "the download was not taken"));
        return d;
    }
    std::vector<char> chunk(256 * 1024);
    while (!parser.is_done()) {
        // The parser moves both values forward as it fills the chunk, so they are set anew for
        // every read.
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        http::async_read(x.conn->stream, x.conn->buffer, parser, x.completion());
        if (!x.wait(x.soon(bounds_.read))) {
            d.reply = reached(x.waitFailure("reading the download"));
            return d;
        }
        // body().size now holds the room left: 262144 minus 200000 left means 62144 bytes arrived.
        // They are written before the error is looked at, because the last bytes can come together
        // with the end of the connection.
        const size_t got = chunk.size() - parser.get().body().size;
        if (got > 0) {
            if (!write(chunk.data(), got)) {
                x.drop();
                d.reply = reached(failure(UnknownReason::Stopped, "the download could not be written"));
                return d;
            }
            d.bytes += int64_t(got);
        }
        const boost::system::error_code ec = x.ec;
        // need_buffer only says that the chunk is full; the next round empties it for reuse.
        if (!ec || ec == http::error::need_buffer)
            continue;
        if (bodyRunsToClose(ec, d, parser))
            break;
        d.reply = reached(x.fail(UnknownReason::Refused, "the connection ended inside the download: " + text(ec)));
        return d;
    }
    // The only place that sets this, so a caller can tell a whole body from a cut one even though
    // `bytes` counts both.
    d.complete = true;
    x.drop();
    return d;
}

QByteArray withoutUserInfo(const QByteArray& url) {
    // The authority starts after "scheme://", or at the start of a text without one.
    qsizetype first = url.size();
    for (const char c : {'/', '?', '#', '@'})
        if (const qsizetype at = url.indexOf(c); at >= 0)
            first = std::min(first, at);
    const qsizetype scheme = url.indexOf("://");
    const qsizetype start = scheme >= 0 && scheme < first ? scheme + 3 : 0;
    qsizetype end = start;
    while (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#')
        ++end;
    // The last '@' is the one before the host, as a password may contain another. An empty
    // authority is left out because lastIndexOf() takes -1 as "from the end" and would search the
    // whole text.
    const qsizetype at = end > start ? url.lastIndexOf('@', end - 1) : -1;
    return at < start ? url : url.left(start) + url.mid(at + 1);
}
