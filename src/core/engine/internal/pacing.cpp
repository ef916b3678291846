#include "core/engine/internal/pacing.h"

#include <QUrl>
#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cmath>

using namespace std::chrono;

double ServerLimit::startsPerSecond() const {
    if (rate > 0)
        return rate;
    if (minInterval.count() > 0)
        return 1000.0 / static_cast<double>(minInterval.count());
    return 0;
}

ServerPace::ServerPace(ServerLimit limit, Clock::time_point now)
    : rate_(limit.startsPerSecond()), ceiling_(limit.learn ? 0 : rate_), learn_(limit.learn),
      burst_(limit.rate > 0 ? std::max(1.0, limit.burst) : 1.0), tokens_(burst_), last_(now) {}

void ServerPace::startAt(double rate, Clock::time_point now) {
    if (!learn_ || rate <= 0)
        return;
    refill(now);
    rate_ = std::clamp(rate, FloorRate, MaxLearnedRate);
    limitRate_ = ceiling_ = rate_;
    slowedAt_ = now; // the ceiling creeps up from here
    burst_ = std::max(1.0, std::min(burst_, rate_));
    tokens_ = std::min(tokens_, burst_);
}

void ServerPace::refill(Clock::time_point now) {
    if (now > last_) {
        if (rate_ > 0)
            tokens_ = std::min(burst_, tokens_ + rate_ * duration<double>(now - last_).count());
        last_ = now;
    }
}

ServerPace::Clock::time_point ServerPace::readyAt(Clock::time_point now) const {
    auto at = std::max(now, blockedUntil_);
    if (rate_ <= 0)
        return at;
    const double tokens = std::min(burst_, tokens_ + rate_ * duration<double>(std::max(now, last_) - last_).count());
    if (tokens < 1) {
        const auto wait = duration_cast<Clock::duration>(duration<double>((1 - tokens) / rate_));
        at = std::max(at, std::max(now, last_) + wait);
    }
    return at;
}

void ServerPace::started(Clock::time_point now) {
    refill(now);
    if (firstStart_ == Clock::time_point{})
        firstStart_ = climbedAt_ = now;
    if (rate_ > 0)
        tokens_ -= weight_;
    starts_.add(now);
}

std::optional<double> ServerPace::Ring::rate(Clock::time_point now, std::size_t least, Clock::duration shortest) const {
    const std::size_t n = std::min(count, times.size());
    if (n < least)
        return std::nullopt;
    // The ring is full once it has wrapped: its oldest entry is then the next to be overwritten.
    const auto oldest = count >= times.size() ? times[count % times.size()] : times[0];
    const double span = duration<double>(std::max(now - oldest, shortest)).count();
    return span > 0 ? std::optional(static_cast<double>(n) / span) : std::nullopt;
}

// A limit reply to a learning pace: what the server's own limit let through over the last second or more is
// where its limit is; just under it is the ceiling, a little lower the rate, so that the exchanges under way
// do not meet the limit again.
void ServerPace::learnLimit(Clock::time_point now, double& next, double& ceiling) {
    // Over a second or more, but never longer than the server has been asked.
    auto window = duration_cast<Clock::duration>(duration<double>(settleSeconds()));
    if (firstStart_ != Clock::time_point{})
        window = std::min(window, std::max<Clock::duration>(now - firstStart_, milliseconds(50)));
    const double through = answeredRate(now, window) * weight_;
    // A limit reply before any answer was counted (the first exchanges refused at once) measures
    // nothing: the pace they were asked at, halved, for now, and the limit is learned from the next
    // limit reply. Taken for the limit, the guess would hold the pace near it for good, since a found
    // limit is only probed upwards half a percent a second.
    const bool measured = through > 0 || limitRate_ > 0;
    double at = through;
    if (through <= 0)
        at = std::max(
            FloorRate,
            measured ? (rate_ > 0 ? rate_ : 2.0) / 2
                     : std::min(MaxLearnedRate, starts_.rate(now, 2, milliseconds(250)).value_or(2.0) * weight_) / 2);
    // A probe just past a limit found before: the pace it ran at is the better measure (the answers
    // counted include the moments the server was already refusing). Not the end of the first climb,
    // which triples each second and is well past the limit by the time the server says so.
    if (limitRate_ > 0 && rate_ > 0 && through > 0 && rate_ <= 1.5 * through)
        at = std::max(at, rate_ * 0.97);
    ceiling = at * 0.97;
    next = at * 0.9;
    // The first limit reply ends a climb whose excess the server may still be counting, and so does
    // one that shows the pace far too fast: nothing goes to the server while that drains. The others
    // end a gentle probe, and the lower pace is enough.
    drainFirst_ = limitRate_ <= 0 || next < 0.8 * rate_;
    if (measured) {
        limitRate_ = std::max(FloorRate, ceiling);
        ceiling_ = limitRate_;
    }
}

void ServerPace::limited(Clock::time_point now, Clock::time_point startedAt, std::optional<seconds> retryAfter) {
    refill(now);
    // A learning pace lets the server's own window drain before it reads another limit reply as news:
    // a registry that counts refused queries too goes on refusing for a while after the client slowed
    // down, and slowing down again for each such reply would spiral far below the server's limit.
    const bool settling =
        learn_ && limitRate_ > 0 && now - slowedAt_ < duration_cast<Clock::duration>(duration<double>(settleSeconds()));
    // A refusal of the very first questions after a drain, before the server answered any of them: its window
    // still holds the excess it refused just before the drain (the exchanges that were under way then). The
    // second it was read over was the drain itself, nearly empty, and would make the limit a few queries a
    // second; it measures nothing, and the server is given another drain instead. (A burst of questions let
    // go at once, as after a host's self-test, leaves many such refusals right at the drain's end.)
    const bool undrained = learn_ && limitRate_ > 0 && drainFirst_ && startedAt >= resumedAt_ &&
                           startedAt - resumedAt_ < milliseconds(100) && answersSince(resumedAt_) < 3;
    if (undrained && startedAt >= slowedAt_ && !settling) {
        slowedAt_ = now;
        tokens_ = 0;
        resumedAt_ = now + duration_cast<Clock::duration>(duration<double>(settleSeconds()));
        blockedUntil_ = std::max(blockedUntil_, resumedAt_);
        return;
    }
    if (startedAt >= slowedAt_ && !settling) {
        double next, ceiling;
        if (learn_) {
            learnLimit(now, next, ceiling);
        } else if (rate_ > 0) {
            next = rate_ / 2;
            ceiling = rate_ * 0.9;
        } else {
            // Never paced: the rate it was asked at is too fast. What its own limit let through lately,
            // over a quarter of a second at least (a first burst says little), is a pace it accepts.
            const double asked = starts_.rate(now, 2).value_or(1.0) * weight_;
            const auto through = answers_.rate(now, 1, std::chrono::milliseconds(250));
            next = through ? *through * weight_ * 0.9 : asked / 2;
            ceiling = asked * 0.9;
        }
        if (!learn_)
            ceiling_ = std::max(FloorRate, ceiling_ > 0 ? std::min(ceiling_, ceiling) : ceiling);
        rate_ = std::max(FloorRate, next);
        burst_ = 1;
        tokens_ = 0;
        slowedAt_ = now;
    }
    auto block = duration_cast<Clock::duration>(duration<double>(weight_ / rate_)); // one interval of this run's own
    // Learning: while the server's window drains, nothing more goes to it.
    if (learn_ && drainFirst_)
        block = std::max(block, slowedAt_ + duration_cast<Clock::duration>(duration<double>(settleSeconds())) - now);
    if (retryAfter)
        block = std::max<Clock::duration>(block, std::min<seconds>(*retryAfter, MaxRetryAfter));
    blockedUntil_ = std::max(blockedUntil_, now + block);
    if (learn_ && drainFirst_)
        resumedAt_ = blockedUntil_;
}

std::size_t ServerPace::answersSince(Clock::time_point since) const {
    const std::size_t kept = std::min(recentCount_, recent_.size());
    std::size_t n = 0;
    while (n < kept && recent_[(recentCount_ - 1 - n) % recent_.size()] > since)
        ++n;
    return n;
}

double ServerPace::settleSeconds() const { return std::max(1.0, rate_ > 0 ? 4 / rate_ : 1.0); }

double ServerPace::answeredRate(Clock::time_point now, Clock::duration window) const {
    const std::size_t kept = std::min(recentCount_, recent_.size());
    if (kept == 0)
        return 0;
    std::size_t inWindow = 0;
    Clock::time_point oldest = now;
    for (std::size_t i = 0; i < kept; ++i) {
        const auto t = recent_[(recentCount_ - 1 - i) % recent_.size()];
        if (now - t > window)
            break;
        ++inWindow;
        oldest = t;
    }
    // The memory holds less than the window: the rate over what it holds.
    if (inWindow == recent_.size())
        return static_cast<double>(inWindow) / std::max(duration<double>(now - oldest).count(), 1e-3);
    return static_cast<double>(inWindow) / duration<double>(window).count();
}

void ServerPace::answered(Clock::time_point now) {
    answers_.add(now);
    if (learn_)
        recent_[recentCount_++ % recent_.size()] = now;
    if (learn_) {
        if (rate_ <= 0)
            return; // not paced until the server says it is asked too often
        if (limitRate_ <= 0) {
            // No limit met yet: three times as fast each second, and no faster than twice what the server showed
            // it answers (a server answering slowly has shown nothing of what it allows).
            if (climbedAt_ == Clock::time_point{})
                climbedAt_ = now;
            const double since = duration<double>(std::max(now - climbedAt_, Clock::duration{})).count();
            climbedAt_ = now;
            const double shown = 2 * answeredRate(now, seconds(1)) * weight_;
            rate_ = std::min({MaxLearnedRate, rate_ * std::pow(3.0, since), std::max(rate_, shown)});
            return;
        }
        // Probing: the ceiling creeps up 0.5 % a second since the last limit reply; the rate follows it.
        const double quiet = duration<double>(now - slowedAt_).count();
        ceiling_ = std::min(MaxLearnedRate, limitRate_ * (1 + 0.005 * std::max(0.0, quiet)));
        rate_ = std::min(ceiling_, rate_ * 1.05);
        return;
    }
    if (rate_ > 0 && rate_ < ceiling_)
        rate_ = std::min(ceiling_, rate_ * 1.05);
}
