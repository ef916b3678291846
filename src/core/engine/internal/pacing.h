#pragma once

#include "core/engine/serverlimit.h"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

// The pace of one server: its token bucket, and the back-off after it said it is asked too often. All
// times come from the caller, so that the rules can be checked step by step with a made-up clock.
//
// A known limit (a profile's, a registry's published one) is kept: a limit reply (a WHOIS limit text, an
// RDAP 429) halves the rate, empties the bucket and blocks the server for Retry-After (at most five
// minutes) or one interval of the new rate, whichever is longer; the rate the limit came at, less a tenth,
// becomes the ceiling; every later answer brings the rate back up by 5 %, up to the ceiling.
//
// An unknown limit is found while the run goes (ServerLimit::learn), in both directions. Until the first
// limit reply the rate triples every second while answers come, never past twice what the server answered
// over the last second (from the careful start, or not paced at all for this machine's and private servers):
// a climb by the answer would steepen as it goes and be far past the limit when the first limit reply came. A limit
// reply sets the ceiling just under the rate the server answered at lately (what its own limit let through) and the
// rate a little lower; limit replies in the next second (or four intervals) are the excess draining and slow nothing
// further (after the first limit reply, or one that shows the pace far too fast, nothing is sent in that time); while
// no limit reply comes the ceiling creeps up again by 0.5 % a second and the rate follows it, so a server whose limit
// rises, or whose first limit reply came from a burst, is asked faster again. A pace learned in one run can start the
// next (startAt). The rate never falls below one start a minute.
//
// A pace may stand for several runs asking from one address, some out of its sight (shards whose pace is
// kept elsewhere, or nowhere): with a weight of w, each exchange it sees counts w times, as the others ask
// as much, so its rate is the address's and this run takes 1/w of it (setWeight).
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
    // A learning pace starts from what an earlier run learned of the server.
    void startAt(double rate, Clock::time_point now);
    // How many exchanges of the address each one this pace sees stands for (at least 1).
    void setWeight(double weight) { weight_ = std::max(1.0, weight); }
    double weight() const { return weight_; }

    // Whether the pace is being learned, and whether a limit reply has shown where the server's limit is.
    bool learning() const { return learn_; }
    bool limitSeen() const { return learn_ && limitRate_ > 0; }
    // What a learning pace has found: just under the server's limit once a limit reply showed it, else the
    // rate it has risen to.
    double learnedRate() const { return limitSeen() ? ceiling_ : rate_; }

    // Starts a second now allowed; 0 when not paced.
    double rate() const { return rate_; }
    bool paced() const { return rate_ > 0; }
    // Until when a limit reply keeps the server from being asked (in the past once it may be again).
    Clock::time_point blockedUntil() const { return blockedUntil_; }

    static constexpr double FloorRate = 1.0 / 60;
    static constexpr double MaxLearnedRate = 1000;
    static constexpr std::chrono::seconds MaxRetryAfter{300};

private:
    void learnLimit(Clock::time_point now, double& next, double& ceiling);
    void refill(Clock::time_point now);
    // How long after a slow-down a learning pace takes further limit replies as the old excess draining.
    double settleSeconds() const;

    double rate_;    // current
    double ceiling_; // what recovery may reach; 0 while the server is not paced
    bool learn_;
    double limitRate_ = 0;    // learning: the ceiling set at the last limit reply, from which it creeps up
    bool drainFirst_ = false; // learning: the last slow-down waits for the server's excess to drain
    double burst_;
    double tokens_;
    double weight_ = 1;
    Clock::time_point climbedAt_{}; // learning, before the first limit reply: when the rate last rose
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
    // A learning pace's longer memory of answers, to read what a server let through over a second or more
    // (a burst answered at once says nothing of a per-second limit).
    std::array<Clock::time_point, 128> recent_{};
    std::size_t recentCount_ = 0;
    Clock::time_point firstStart_{};
    // Answers a second over the last `window` (or the span of the memory, when it is shorter).
    double answeredRate(Clock::time_point now, Clock::duration window) const;
    // Answers counted after `since` (as far as the memory reaches).
    std::size_t answersSince(Clock::time_point since) const;
    Clock::time_point resumedAt_{}; // learning: when the last drain ends and the server is asked again
};
