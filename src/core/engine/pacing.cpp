/*
 * Decides when a server may next be asked, using a token bucket whose rate follows the server's
 * answers. The caller asks readyAt, calls started when an exchange begins and reports its end with
 * limited or answered. Limits lower the rate and set a block, later answers raise the rate again,
 * and readyAt weighs both block and tokens. Nothing here sleeps, reads a clock or locks, so
 * threads sharing a pace must hold a lock of their own.
 */
#include "core/engine/pacing.h"

#include <QUrl>
#include <algorithm>
#include <boost/asio/ip/address.hpp>

using namespace std::chrono;

double ServerLimit::startsPerSecond() const {
    if (rate > 0)
        return rate;
    if (minInterval.count() > 0)
        return 1000.0 / static_cast<double>(minInterval.count());
    return 0;
}

// Cuts the text down to a bare host first. One colon means host:port; text with more is taken for
// a bare IPv6 address and stays whole, as cutting at its first colon would ruin it.
bool isLocalHost(const QByteArray& hostText) {
    QString host = QString::fromUtf8(hostText);
    if (host.contains(QLatin1String("://")))
        host = QUrl(host).host();
    else if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.indexOf(QLatin1Char(']')) - 1);
    else if (host.count(QLatin1Char(':')) == 1)
        host = host.left(host.indexOf(QLatin1Char(':')));
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return true;
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(host.toStdString(), ec);
    if (ec)
        return false;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    if (address.is_loopback())
        return true;
    if (address.is_v4()) {
        const auto a = address.to_v4().to_uint();
        return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 || (a >> 16) == 0xA9FE;
    }
    const auto v6 = address.to_v6();
    return v6.is_link_local() || (v6.to_bytes()[0] & 0xfe) == 0xfc;
}

ServerPace::ServerPace(ServerLimit limit, Clock::time_point now)
    : rate_(limit.startsPerSecond()), ceiling_(rate_), burst_(limit.rate > 0 ? std::max(1.0, limit.burst) : 1.0),
      tokens_(burst_), last_(now) {}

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
    // Works out the refill without storing it, as this method is const. With 0.25 tokens at a rate
    // of 0.5, the wait is 0.75 / 0.5 = 1.5 s.
    const double tokens = std::min(burst_, tokens_ + rate_ * duration<double>(std::max(now, last_) - last_).count());
    if (tokens < 1) {
        const auto wait = duration_cast<Clock::duration>(duration<double>((1 - tokens) / rate_));
        at = std::max(at, std::max(now, last_) + wait);
    }
    return at;
}

void ServerPace::started(Clock::time_point now) {
    refill(now);
    if (rate_ > 0)
        tokens_ -= 1;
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

void ServerPace::limited(Clock::time_point now, Clock::time_point startedAt, std::optional<seconds> retryAfter) {
    refill(now);
    if (startedAt >= slowedAt_) {
        double next, ceiling;
        if (rate_ > 0) {
            next = rate_ / 2;
            ceiling = rate_ * 0.9;
        } else {
            // Never paced: the rate it was asked at is too fast. What its own limit let through lately,
            // over a quarter of a second at least (a first burst says little), is a pace it accepts.
            const double asked = starts_.rate(now, 2).value_or(1.0);
            const auto through = answers_.rate(now, 1, std::chrono::milliseconds(250));
            next = through ? *through * 0.9 : asked / 2;
            ceiling = asked * 0.9;
        }
        // Keeps the lower of the old and new ceilings, but at least FloorRate. A limit at 2 a
        // second gives rate 1 and ceiling 1.8; another at 1.8 gives 0.9 and 1.62.
        ceiling_ = std::max(FloorRate, ceiling_ > 0 ? std::min(ceiling_, ceiling) : ceiling);
        rate_ = std::max(FloorRate, next);
        burst_ = 1;
        tokens_ = 0;
        slowedAt_ = now;
    }
    // rate_ is above zero even when the branch was skipped, because an earlier slow-down has then
    // set it to FloorRate or more.
    auto block = duration_cast<Clock::duration>(duration<double>(1 / rate_));
    if (retryAfter)
        block = std::max<Clock::duration>(block, std::min<seconds>(*retryAfter, MaxRetryAfter));
    blockedUntil_ = std::max(blockedUntil_, now + block);
}

void ServerPace::answered(Clock::time_point now) {
    answers_.add(now);
    // An unpaced server stays unpaced. From rate 1 with a ceiling of 1.8, the thirteenth answer in
    // a row reaches the ceiling.
    if (rate_ > 0 && rate_ < ceiling_)
        rate_ = std::min(ceiling_, rate_ * 1.05);
}
