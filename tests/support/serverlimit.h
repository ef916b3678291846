#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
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

// A fake server's limiter that counts every query, the refused ones too, as many registries do: a query
// beyond `perSecond` in the last second is refused (and counts against the next). Safe to call from the
// server's threads.
class SlidingWindowLimit {
public:
    explicit SlidingWindowLimit(std::size_t perSecond) : perSecond_(perSecond) {}
    bool allow() {
        const std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        while (!times_.empty() && now - times_.front() >= std::chrono::seconds(1))
            times_.pop_front();
        times_.push_back(now);
        return times_.size() <= perSecond_;
    }

private:
    std::mutex mutex_;
    const std::size_t perSecond_;
    std::deque<std::chrono::steady_clock::time_point> times_;
};
