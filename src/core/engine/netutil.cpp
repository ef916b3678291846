/*
 * Reads host texts into a host and a port, and lets a blocking caller drive an io_context under a
 * deadline and a stop token.
 */
#include "engine/netutil.h"

#include <algorithm>

std::optional<HostPort> splitHostPort(const QByteArray& text, uint16_t defaultPort) {
    auto parsePort = [](const QByteArray& p) -> std::optional<uint16_t> {
        // At most five digits, so v peaks at 99999 and cannot overflow before the range check;
        // "00043" passes as 43.
        if (p.isEmpty() || p.size() > 5)
            return std::nullopt;
        int v = 0;
        for (char c : p) {
            if (c < '0' || c > '9')
                return std::nullopt;
            v = v * 10 + (c - '0');
        }
        if (v < 1 || v > 65535)
            return std::nullopt;
        return static_cast<uint16_t>(v);
    };
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return std::nullopt;
        // For "[::1]:4343" close is 4: three characters from index 1 give "::1", and rest is
        // ":4343".
        HostPort hp{text.mid(1, close - 1).toStdString(), defaultPort};
        const QByteArray rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return std::nullopt;
            auto port = parsePort(rest.mid(1));
            if (!port)
                return std::nullopt;
            hp.port = *port;
        }
        return hp;
    }
    if (text.count(':') == 1) {
        const qsizetype colon = text.indexOf(':');
        auto port = parsePort(text.mid(colon + 1));
        if (!port || colon == 0)
            return std::nullopt;
        return HostPort{text.left(colon).toStdString(), *port};
    }
    return HostPort{text.toStdString(), defaultPort};
}

bool runUntil(boost::asio::io_context& ioc, const bool& done, std::chrono::steady_clock::time_point deadline,
              std::stop_token stop) {
    using namespace std::chrono;
    // Tested before the stop and the deadline, so a handler that finishes in the last slice still
    // counts as success.
    while (!done) {
        if (stop.stop_requested())
            return false;
        const auto now = steady_clock::now();
        if (now >= deadline)
            return false;
        // A context that ran out of work stays stopped, and run_one_for would then return at once
        // without running handlers posted since.
        if (ioc.stopped())
            ioc.restart();
        ioc.run_one_for(std::min<steady_clock::duration>(deadline - now, milliseconds(100)));
    }
    return true;
}
