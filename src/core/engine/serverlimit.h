#pragma once

#include <chrono>

// How hard one server may be asked: at most `concurrency` exchanges at once (0: no limit), and a token
// bucket of `rate` starts a second that holds at most `burst` of them (rate 0: not paced). `minInterval`
// is the older form of a rate: one start per interval, no burst.
struct ServerLimit {
    int concurrency = 0;
    std::chrono::milliseconds minInterval{0};
    double rate = 0;
    double burst = 1;
    // The rate is where to start, not what the server allows: the pace rises while answers come and settles
    // just under the rate at which limit replies start (see ServerPace). Limits a registry publishes, and
    // those in servers.ini, are kept as they are.
    bool learn = false;

    bool paced() const { return rate > 0 || minInterval.count() > 0; }
    // The rate of this limit in starts a second, whichever form it was given in (0: not paced).
    double startsPerSecond() const;
};

// The limit of a server nobody has told us about: two queries a second, three at once, to start with.
// Registries limit per source address and some cut off clients that ask faster; the pace rises from there
// while the server answers.
inline constexpr ServerLimit CarefulLimit{3, std::chrono::milliseconds(0), 2.0, 2.0, true};
// A server on this machine or a private network: not paced, until it says it is asked too often.
inline constexpr ServerLimit LocalLimit{0, std::chrono::milliseconds(0), 0, 1, true};
