#pragma once

#include "core/engine/bounds.h"
#include "core/engine/outcome.h"

#include <QByteArray>
#include <chrono>
#include <cstddef>
#include <stop_token>

// A reply, or why there is none.
struct WhoisResult {
    QByteArray reply;
    UnknownReason failure = UnknownReason::None;
    bool reached = false; // the server took the connection, whatever came of the exchange then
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
