#pragma once

#include "core/engine/bounds.h"
#include "core/engine/outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

class TlsContext;

// What a GET came to: a status with its body, or why there is none.
struct HttpReply {
    UnknownReason failure = UnknownReason::None;
    QByteArray detail; // what went wrong, in words, when it did ("certificate verify failed" ...)
    int status = 0;
    QByteArray statusText; // the status line's reason phrase, as the server wrote it ("Not Found")
    QByteArray body;
    QByteArray contentType;
    std::optional<std::chrono::seconds> retryAfter; // from a Retry-After header, in seconds or as a date
    QByteArray url;                                 // the URL that gave the reply, after redirects
    bool reached = false;                           // a server took the connection, whatever came of the exchange then
    bool ok() const { return failure == UnknownReason::None; }
};

// A blocking HTTPS client for one thread. Every peer is verified against the client's trust (chain and
// host name; SNI is sent for a host name), plain http is never spoken, and a redirect is followed at most
// `maxRedirects` times, never to plain http. Connections are kept alive per host and port and used again
// by later requests of the same client; one that the server closed in between is opened afresh once.
// A stop requested through `stop` ends every wait within 100 ms.
class HttpsClient {
public:
    HttpsClient(std::shared_ptr<TlsContext> tls, HttpBounds bounds = {});
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    // `headers` ("Name: value" each) go to the address asked and to redirects on the same host only: a
    // credential is never handed to another host.
    HttpReply get(const QByteArray& url, const QByteArray& accept, std::stop_token stop = {},
                  const std::vector<QByteArray>& headers = {});

    // A GET whose body goes to `write` as it comes rather than into memory (a file of gigabytes): no bound on
    // its size or its whole time, only on each wait (bounds' read). Redirects as get(). `write` returning
    // false ends the download, as does `head` (given the reply's status and headers before any byte of the
    // body). The reply's body is empty; `bytes` says what was written.
    struct Download {
        HttpReply reply;
        int64_t bytes = 0;
        std::optional<int64_t> contentLength;
        QByteArray contentRange; // "bytes 100-999/1000" of a 206
        QByteArray lastModified;
        QByteArray etag;
        bool complete = false; // the body came whole
    };
    Download download(const QByteArray& url, const std::vector<QByteArray>& headers,
                      const std::function<bool(const Download& head)>& head,
                      const std::function<bool(const char*, size_t)>& write, std::stop_token stop = {});

    // A POST of `body`, with `headers` ("Name: value" each) besides the client's own. A redirect is not
    // followed (the body would have to go again to an address nobody chose): its status is the reply.
    struct Post {
        QByteArray contentType;
        QByteArray body;
        std::vector<QByteArray> headers;
    };
    HttpReply post(const QByteArray& url, const Post& post, std::stop_token stop = {});

    void setKeepAlive(bool on) { keepAlive_ = on; }
    // Connections this client has opened (TLS handshakes made), for tests and benchmarks.
    int connectionsOpened() const { return opened_; }

    struct Connection;

private:
    struct Exchange;
    enum class ReadEnd { Reply, ClosedBeforeReply };

    // One request without following redirects: the steps below, in order.
    HttpReply once(const QByteArray& url, const QByteArray& accept, std::chrono::steady_clock::time_point deadline,
                   const std::stop_token& stop, const Post* post = nullptr,
                   const std::vector<QByteArray>* headers = nullptr);
    Download downloadOnce(const QByteArray& url, const std::vector<QByteArray>& headers,
                          const std::function<bool(const Download&)>& head,
                          const std::function<bool(const char*, size_t)>& write, const std::stop_token& stop);
    struct Target {
        std::string host;
        uint16_t port = 443;
        QByteArray target;
    };
    static std::variant<Target, HttpReply> targetOf(const QByteArray& url);
    std::unique_ptr<Connection> takeIdle(const std::string& host, uint16_t port);
    std::optional<HttpReply> open(Exchange& x, const std::string& host, uint16_t port);
    std::optional<HttpReply> send(Exchange& x, const std::string& host, uint16_t port, const QByteArray& target,
                                  const QByteArray& accept, const Post* post,
                                  const std::vector<QByteArray>* headers = nullptr);
    std::variant<ReadEnd, HttpReply> readReply(Exchange& x);
    void keepOrClose(Exchange& x);

    std::shared_ptr<TlsContext> tls_;
    HttpBounds bounds_;
    bool keepAlive_;
    int opened_ = 0;
    struct Io;
    std::unique_ptr<Io> io_;
    std::vector<std::unique_ptr<Connection>> idle_; // kept-alive connections, at most a few
};

// `url` without the user name and password it may carry ("https://bob:pw@host/x" is "https://host/x"), for
// any text that shows an address: a URL's user information is never shown. Any text is taken, a malformed
// address or one without a scheme included.
QByteArray withoutUserInfo(const QByteArray& url);

// Seconds from a Retry-After value: a number of seconds, or an HTTP date (counted from `now`). Nothing
// for anything else; never negative, and at most a day.
std::optional<std::chrono::seconds> parseRetryAfter(const QByteArray& value, const QDateTime& now);
