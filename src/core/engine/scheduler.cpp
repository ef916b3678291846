#include "core/engine/scheduler.h"
#include "core/engine/serverprofile.h"

#include "core/engine/rdap.h"

#include <algorithm>
#include <map>

TaskScheduler::TaskScheduler(const LookupRequest& request, uint32_t seed)
    : request_(request), words_(static_cast<uint32_t>(request.words.size())), random_(seed) {
    std::map<QByteArray, uint32_t> serverIndex;
    const auto serverFor = [&](const QByteArray& host) {
        // RDAP bases on one host are one server.
        const QByteArray key = isRdapHost(host) ? rdapServerHost(host) : host;
        const auto [it, added] = serverIndex.emplace(key, static_cast<uint32_t>(servers_.size()));
        if (added) {
            Server s;
            const ServerLimit limit = host.isEmpty() ? ServerLimit{} : limitFor(host);
            s.limit = limit.concurrency;
            s.pace = ServerPace(limit, Clock::now());
            servers_.push_back(std::move(s));
        }
        return it->second;
    };
    for (const ZonePlan& plan : request.zones) {
        Zone z;
        for (const QByteArray& host : plan.hosts)
            z.servers.push_back(serverFor(host));
        hostCounts_.push_back(static_cast<uint32_t>(plan.hosts.size()));
        // A zone without hosts still gives every name an outcome; its tasks need no server's turn.
        if (z.servers.empty())
            z.servers.push_back(serverFor(QByteArray()));
        zones_.push_back(std::move(z));
    }
    progress_.total = int64_t(words_) * int64_t(zones_.size());
    if (!request.shard.whole() || request.onlyPairs) {
        progress_.total = 0;
        for (uint32_t z = 0; z < zones_.size(); ++z)
            for (uint32_t w = 0; w < words_; ++w)
                progress_.total += wanted(w, z);
    }
    unfinished_ = progress_.total;
    for (uint32_t z = 0; z < zones_.size(); ++z)
        enqueueZone(z);
}

ServerLimit TaskScheduler::limitFor(const QByteArray& host) const {
    if (!request_.pacing)
        return {};
    // The host as the zone files write it, then (for an RDAP base) the server it lives on.
    std::vector<QByteArray> names{host};
    if (isRdapHost(host))
        names.push_back(rdapServerHost(host));
    for (const QByteArray& name : names)
        if (const auto limit = request_.limits.find(name); limit != request_.limits.end())
            return limit->second;
    for (const QByteArray& name : names)
        if (const ServerProfile& profile = request_.profiles->find(name); profile.limit)
            return *profile.limit;
    return isLocalHost(host) ? ServerLimit{} : CarefulLimit;
}

void TaskScheduler::requeue(uint32_t server, const LookupTask& task) {
    // In the order of the time each may start, so that a retry that must wait holds back no other.
    auto& line = servers_[server].retries;
    const auto at = std::upper_bound(line.begin(), line.end(), task.notBefore,
                                     [](Clock::time_point t, const LookupTask& other) { return t < other.notBefore; });
    line.insert(at, task);
}

void TaskScheduler::signal(bool everyone) {
    ++generation_;
    if (waiting_ == 0)
        return;
    if (everyone)
        wake_.notify_all();
    else
        wake_.notify_one();
}

uint32_t TaskScheduler::hostCount(uint32_t zone) const { return hostCounts_[zone]; }

bool TaskScheduler::wanted(uint32_t word, uint32_t zone) const {
    if (request_.shard.whole() && !request_.onlyPairs)
        return true;
    const QByteArray w = request_.words[word];
    const QByteArray& z = request_.zones[zone].zone;
    if (request_.onlyPairs && !request_.onlyPairs(w, z))
        return false;
    return request_.shard.whole() || request_.shard.contains(w + '.' + z);
}

void TaskScheduler::enqueueZone(uint32_t zone) {
    Zone& z = zones_[zone];
    while (z.cursor < words_ && !wanted(z.cursor, zone))
        ++z.cursor;
    if (z.cursor >= words_)
        return;
    const uint32_t h = hostCount(zone);
    uint32_t first = 0;
    if (h >= 2) {
        // Positions 1..h, where a draw of 0 counts as 1: the last host is never the first asked.
        uint32_t s = std::uniform_int_distribution<uint32_t>(0, h - 1)(random_);
        if (s == 0)
            s = 1;
        first = s - 1;
    }
    z.firstHost = first;
    servers_[z.servers[first]].waitingZones.push_back(zone);
}

std::optional<LookupTask> TaskScheduler::next(std::stop_token stop) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (stopping_ || stop.stop_requested() || unfinished_ == 0)
            return std::nullopt;
        auto wakeAt = Clock::time_point::max();
        if (!paused_) {
            const auto now = Clock::now();
            size_t best = servers_.size();
            const size_t n = servers_.size();
            bool anyWork = false;
            for (size_t k = 0; k < n; ++k) {
                const size_t i = (rotate_ + k) % n;
                const Server& s = servers_[i];
                if (!s.hasWork())
                    continue;
                anyWork = true;
                if (s.limit > 0 && s.active >= s.limit)
                    continue;
                if (const auto ready = s.pace.readyAt(now); ready > now) {
                    wakeAt = std::min(wakeAt, ready);
                    continue;
                }
                if (s.waitingZones.empty() && s.retries.front().notBefore > now) {
                    wakeAt = std::min(wakeAt, s.retries.front().notBefore);
                    continue;
                }
                if (best == n || s.active < servers_[best].active)
                    best = i;
            }
            // Nothing left to start: the exchanges under way belong to workers that take their own retries.
            if (!anyWork)
                return std::nullopt;
            if (best < n) {
                rotate_ = best + 1;
                Server& s = servers_[best];
                LookupTask task;
                if (!s.retries.empty() && s.retries.front().notBefore <= now) {
                    task = s.retries.front();
                    s.retries.pop_front();
                } else {
                    const uint32_t zone = s.waitingZones.front();
                    s.waitingZones.pop_front();
                    Zone& z = zones_[zone];
                    task = {z.cursor, zone, z.firstHost};
                    ++z.cursor;
                    ++progress_.asked;
                    enqueueZone(zone);
                }
                ++s.active;
                s.pace.started(now);
                task.startedAt = now;
                return task;
            }
        }
        // Nothing may start now: wait for an exchange to end, a pause to lift, a stop, or the moment a
        // paced server may be asked again.
        const uint64_t seen = generation_;
        const auto changed = [&] { return generation_ != seen || stopping_; };
        ++waiting_;
        if (wakeAt == Clock::time_point::max())
            wake_.wait(guard, changed);
        else
            wake_.wait_until(guard, wakeAt, changed);
        --waiting_;
    }
}

bool TaskScheduler::finish(LookupTask& task, Attempt attempt, std::optional<std::chrono::seconds> retryAfter,
                           Verdict verdict, bool expiring) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t server = serverOf(task);
    --servers_[server].active;
    const auto now = Clock::now();
    if (request_.pacing && attempt == Attempt::Limited) {
        servers_[server].pace.limited(now, task.startedAt, retryAfter);
        if (task.limitRetries < request_.limitRetries) {
            ++task.limitRetries;
            task.notBefore = now;
            requeue(server, task);
            ++progress_.retried;
            signal(false);
            return false;
        }
    } else if (request_.pacing && attempt == Attempt::Answered) {
        servers_[server].pace.answered(now);
    }
    if (attempt == Attempt::Failed || attempt == Attempt::FailedForGood) {
        if (task.host + 1 < hostCount(task.zone)) {
            ++task.host;
            task.notBefore = now;
            requeue(serverOf(task), task);
            signal(false);
            return false;
        }
        if (attempt == Attempt::Failed && request_.pacing && task.failureRetries < request_.failureRetries) {
            ++task.failureRetries;
            task.notBefore = now + request_.failureRetryDelay * task.failureRetries;
            requeue(server, task);
            ++progress_.retried;
            signal(false);
            return false;
        }
    }
    ++progress_.done;
    switch (verdict) {
    case Verdict::Free:
        ++progress_.free;
        break;
    case Verdict::Registered:
        ++progress_.registered;
        if (expiring)
            ++progress_.expiring;
        break;
    case Verdict::Dropping:
        ++progress_.registered; // still registered, for a few days more
        ++progress_.dropping;
        break;
    case Verdict::Unknown:
        ++progress_.unknown;
        break;
    }
    signal(--unfinished_ == 0);
    return true;
}

void TaskScheduler::abandon(const LookupTask& task) {
    std::lock_guard<std::mutex> guard(lock_);
    --servers_[serverOf(task)].active;
    signal(false);
}

bool TaskScheduler::takeTurn(LookupTask& task, std::stop_token stop) {
    std::unique_lock<std::mutex> guard(lock_);
    ServerPace& pace = servers_[serverOf(task)].pace;
    for (;;) {
        if (stopping_ || stop.stop_requested())
            return false;
        const auto now = Clock::now();
        const auto ready = pace.readyAt(now);
        if (ready <= now) {
            pace.started(now);
            task.startedAt = now;
            return true;
        }
        // Woken by a stop, or at the latest every tenth of a second to see a stop request.
        const uint64_t seen = generation_;
        ++waiting_;
        wake_.wait_until(guard, std::min(ready, now + std::chrono::milliseconds(100)),
                         [&] { return generation_ != seen || stopping_; });
        --waiting_;
    }
}

void TaskScheduler::exchangeEnded(const LookupTask& task, bool limited,
                                  std::optional<std::chrono::seconds> retryAfter) {
    if (!request_.pacing)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    ServerPace& pace = servers_[serverOf(task)].pace;
    const auto now = Clock::now();
    if (limited)
        pace.limited(now, task.startedAt, retryAfter);
    else
        pace.answered(now);
}

void TaskScheduler::pause() {
    std::lock_guard<std::mutex> guard(lock_);
    paused_ = true;
}

void TaskScheduler::resume() {
    std::lock_guard<std::mutex> guard(lock_);
    paused_ = false;
    signal(true);
}

void TaskScheduler::stop() {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    signal(true);
}

bool TaskScheduler::stopping() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stopping_;
}

void TaskScheduler::workerStarted() {
    std::lock_guard<std::mutex> guard(lock_);
    ++progress_.workersLive;
}

int TaskScheduler::workerEnded() {
    std::lock_guard<std::mutex> guard(lock_);
    return --progress_.workersLive;
}

RunProgress TaskScheduler::progress() const {
    std::lock_guard<std::mutex> guard(lock_);
    RunProgress p = progress_;
    // What each server has left: its line of retries and, for every zone whose next task starts there,
    // the zone's words not yet asked (in the share of pairs the shard or filter leaves).
    const double pairs = double(words_) * double(zones_.size());
    const double share = pairs > 0 ? double(progress_.total) / pairs : 0;
    std::vector<double> left(servers_.size());
    for (size_t i = 0; i < servers_.size(); ++i)
        left[i] = double(servers_[i].retries.size() + size_t(servers_[i].active));
    for (const Zone& z : zones_)
        left[z.servers[z.firstHost]] += double(words_ - std::min(z.cursor, words_)) * share;
    for (size_t i = 0; i < servers_.size(); ++i)
        if (servers_[i].pace.paced() && left[i] > 0)
            p.paceBoundSeconds = std::max(p.paceBoundSeconds, left[i] / servers_[i].pace.rate());
    return p;
}
