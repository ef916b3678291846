#pragma once

#include "core/suggest/terms.h"

#include <QByteArray>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

// The exchange with the keyword-suggestion service: one form POST per seed word, an HTML page back, the
// suggested terms cut out of it.

// Limits of one exchange: a broken service must not hold a worker or memory for ever.
struct SuggestionBounds {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds read{10000}; // every wait for data
    std::chrono::milliseconds total{30000};
    std::size_t maxBody = 8u << 20;
};

// One worker's HTTP client: a new connection for every exchange, cookies the service set kept and sent
// back on this client's later requests, redirects not followed.
class SuggestionClient {
public:
    using Bounds = SuggestionBounds;
    explicit SuggestionClient(QByteArray host, Bounds bounds = Bounds{});
    ~SuggestionClient();
    SuggestionClient(const SuggestionClient&) = delete;
    SuggestionClient& operator=(const SuggestionClient&) = delete;

    // The request head and body exactly as they go on the wire (for the given cookies).
    QByteArray requestBytes(const QByteArray& body) const;
    const std::vector<std::pair<QByteArray, QByteArray>>& cookies() const { return cookies_; }

    // One exchange. Never fails towards the caller: the reply text is the 2xx body, or what was received
    // of a 2xx body before a failure, or empty. A stop requested through `stop` ends the waits. When the
    // service gave no usable answer, `failure` (if given) says why: "cannot resolve HOST", "cannot connect
    // to HOST: ...", "no reply", "HTTP 503"...; it is left empty otherwise.
    QByteArray post(const QByteArray& body, std::stop_token stop = {}, QByteArray* failure = nullptr);

private:
    void keepCookie(const QByteArray& setCookie);

    QByteArray host_;
    Bounds bounds_;
    std::unique_ptr<boost::asio::io_context> ioc_; // its own, so that the windows never include Boost.Asio
    std::vector<std::pair<QByteArray, QByteArray>> cookies_;
};

// Posts one seed word and returns the reply text.
QByteArray QuerySuggestions(SuggestionClient& client, const QByteArray& word, std::stop_token stop = {},
                            QByteArray* failure = nullptr);
