#pragma once

#include "core/engine/outcome.h"

#include <QByteArray>
#include <chrono>
#include <cstddef>
#include <stop_token>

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

// A reply, or why there is none.
struct WhoisResult {
    QByteArray reply;
    UnknownReason failure = UnknownReason::None;
    bool ok() const { return failure == UnknownReason::None; }
};

// The exchange of RFC 3912: connect to the host (TCP port 43 unless the host text carries one), send the
// name byte for byte followed by CR LF, read until the server closes, disconnect. Blocking; one thread per
// client. A name holding CR, LF or NUL would smuggle a second query line to the server and is refused.
// A stop requested through `stop` ends every wait within 100 ms.
class WhoisClient {
public:
    explicit WhoisClient(WhoisBounds bounds = WhoisBounds::lookup()) : bounds_(bounds) {}
    WhoisClient(const WhoisClient&) = delete;
    WhoisClient& operator=(const WhoisClient&) = delete;

    WhoisResult WhoIs(const QByteArray& host, const QByteArray& name, std::stop_token stop = {});

private:
    WhoisBounds bounds_;
};
