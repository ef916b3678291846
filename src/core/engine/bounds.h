#pragma once

#include <chrono>
#include <cstddef>

// Limits of one WHOIS exchange. A hostile or broken server must not hold a thread or memory for ever, so
// besides the wait for each piece of data there is a bound on connecting, on the whole exchange and on
// the size of the reply.
struct WhoisBounds {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds read{2000}; // every wait for data
    std::chrono::milliseconds total{30000};
    std::size_t maxReply = 1 << 20;

    static WhoisBounds lookup() { return {}; }
    // The detail window and the host check: 10 s for everything.
    static WhoisBounds interactive() {
        using std::chrono::milliseconds;
        return {milliseconds(10000), milliseconds(10000), milliseconds(10000), 1 << 20};
    }
};

// Limits of one HTTPS exchange, redirects included: a broken or hostile server must not hold a worker or
// memory for ever.
struct HttpBounds {
    std::chrono::milliseconds connect{10000}; // name resolution, TCP and the TLS handshake
    std::chrono::milliseconds read{10000};    // every wait for data
    std::chrono::milliseconds total{30000};
    std::size_t maxBody = 4u << 20;
    int maxRedirects = 3;
    bool keepAlive = true; // off: every request on a new connection, closed after its reply
};

// The detail window and the host check: 10 s for everything.
inline HttpBounds interactiveHttpBounds() {
    using std::chrono::milliseconds;
    return {milliseconds(10000), milliseconds(10000), milliseconds(10000), 4u << 20, 3};
}
