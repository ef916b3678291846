#pragma once

#include "core/engine/serverlimit.h"

#include <QByteArray>
#include <array>
#include <chrono>
#include <optional>

// Whether a host text names this machine or a private network (127.0.0.0/8, 10/8, 172.16/12, 192.168/16,
// 169.254/16, ::1, fc00::/7, fe80::/10, "localhost"), for a WHOIS host or the host of an RDAP base URL.
// Such servers are the user's own and are not paced unless a limit is set for them.
bool isLocalHost(const QByteArray& hostText);

// The pace of one server: its token bucket, and the back-off after it said it is asked too often. All
// times come from the caller, so that the rules can be checked step by step with a made-up clock.
//
// Back-off: a limit reply (a WHOIS limit text, an RDAP 429) halves the rate (an unpaced server gets nine
// tenths of the rate it has been answering at lately, which is what its own limit let through, or half
// the rate it was asked at when it has not answered yet), empties the bucket and blocks the server for
// Retry-After (at most five minutes) or one interval of the new rate, whichever is longer. The rate the
// limit came at, less a tenth, becomes the ceiling. Every later answer that is not a limit brings the rate
// back up by 5 %, up to the ceiling. The rate never falls below one start a minute.
class ServerPace {
public:
    using Clock = std::chrono::steady_clock;

    explicit ServerPace(ServerLimit limit = {}, Clock::time_point now = {});

    // When the next exchange may start: `now` when it may start at once.
    Clock::time_point readyAt(Clock::time_point now) const;
    // An exchange starts: it takes a token.
    void started(Clock::time_point now);
    // The server answered an exchange started at `startedAt` with a limit. One that started before the last
    // slow-down was sent at the old pace and slows nothing further (its Retry-After still holds).
    void limited(Clock::time_point now, Clock::time_point startedAt, std::optional<std::chrono::seconds> retryAfter);
    // An answer that was not a limit.
    void answered(Clock::time_point now);

    // Starts a second now allowed; 0 when not paced.
    double rate() const { return rate_; }
    bool paced() const { return rate_ > 0; }

    static constexpr double FloorRate = 1.0 / 60;
    static constexpr std::chrono::seconds MaxRetryAfter{300};

private:
    void refill(Clock::time_point now);

    double rate_;    // current
    double ceiling_; // what recovery may reach; 0 while the server is not paced
    double burst_;
    double tokens_;
    Clock::time_point last_;
    Clock::time_point blockedUntil_{};
    Clock::time_point slowedAt_ = Clock::time_point::min();
    // The latest starts, for the rate an unpaced server was being asked at when it first said "limit".
    struct Ring {
        std::array<Clock::time_point, 16> times{};
        std::size_t count = 0;
        void add(Clock::time_point t) { times[count++ % times.size()] = t; }
        // Events a second over the ring's span up to `now` (at least `shortest`); nothing with fewer than
        // `least` events.
        std::optional<double> rate(Clock::time_point now, std::size_t least, Clock::duration shortest = {}) const;
    };
    Ring starts_, answers_;
};
