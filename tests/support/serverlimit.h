#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>

// A fake server's own limiter, as registries keep one per client: a token bucket of `rate` queries a
// second holding at most `burst`. Safe to call from the server's threads.
class ServerSideLimit {
public:
    ServerSideLimit(double rate, double burst) : rate_(rate), burst_(burst), tokens_(burst) {}
    // Whether one more query may be answered now (it takes a token).
    bool allow() {
        const std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        tokens_ = std::min(burst_, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
        last_ = now;
        if (tokens_ < 1)
            return false;
        tokens_ -= 1;
        return true;
    }

private:
    std::mutex mutex_;
    double rate_, burst_, tokens_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};
