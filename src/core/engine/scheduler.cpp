#include "core/engine/scheduler.h"
#include "core/engine/serverprofile.h"

#include "core/engine/pacecache.h"
#include "core/engine/rdap.h"

#include <algorithm>
#include <cmath>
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
            s.key = key;
            ServerLimit limit = host.isEmpty() ? ServerLimit{} : limitFor(host);
            // A pace an earlier run learned of this server is where this one starts. Shards sharing an
            // address take their share of it and keep it: several runs learning one server's limit at once
            // would each read the others' excess as their own.
            std::optional<double> learned;
            if (request.paceCache && limit.learn)
                learned = request.paceCache->find(key);
            if (shares() > 1 && limit.learn) {
                limit.learn = false;
                if (learned)
                    limit.rate = *learned / shares(), limit.minInterval = {}, limit.burst = 1;
            }
            s.limit = limit.concurrency;
            s.pace = ServerPace(limit, Clock::now());
            if (learned && s.pace.learning())
                s.pace.startAt(*learned, Clock::now());
            s.startRate = s.pace.rate();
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
    ServerLimit limit = isLocalHost(host) ? LocalLimit : CarefulLimit;
    // The host as the zone files write it, then (for an RDAP base) the server it lives on.
    std::vector<QByteArray> names{host};
    if (isRdapHost(host))
        names.push_back(rdapServerHost(host));
    bool found = false;
    for (const QByteArray& name : names)
        if (const auto given = request_.limits.find(name); !found && given != request_.limits.end())
            limit = given->second, found = true;
    for (const QByteArray& name : names)
        if (const ServerProfile& profile = request_.profiles->find(name); !found && profile.limit)
            limit = *profile.limit, found = true;
    // Runs sharing this machine's address share each server's pace.
    if (const double n = shares(); n > 1 && limit.paced()) {
        limit.rate = limit.startsPerSecond() / n;
        limit.minInterval = {};
        limit.burst = std::max(1.0, limit.burst / n);
        if (limit.concurrency > 0)
            limit.concurrency = std::max(1, static_cast<int>(std::ceil(limit.concurrency / n)));
    }
    return limit;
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
    while (first + 1 < h && servers_[z.servers[first]].open)
        ++first; // a host taken out is passed over while the zone has another
    z.firstHost = first;
    servers_[z.servers[first]].waitingZones.push_back(zone);
}

std::optional<LookupTask> TaskScheduler::takeFrom(Server& s, Clock::time_point now, Clock::time_point& wakeAt) {
    const bool retryReady = !s.retries.empty() && (s.dead || s.retries.front().notBefore <= now);
    const bool lastOnly = s.retries.empty() && s.waitingZones.empty(); // only the deferred ones are left
    const bool deferredReady = lastOnly && !s.deferred.empty() && (s.dead || s.deferred.front().notBefore <= now);
    LookupTask task;
    if (retryReady) {
        task = s.retries.front();
        s.retries.pop_front();
    } else if (!s.waitingZones.empty()) {
        const uint32_t zone = s.waitingZones.front();
        s.waitingZones.pop_front();
        Zone& z = zones_[zone];
        task = {z.cursor, zone, z.firstHost};
        ++z.cursor;
        ++progress_.asked;
        enqueueZone(zone);
    } else if (deferredReady) {
        task = s.deferred.front();
        s.deferred.pop_front();
    } else {
        const auto& line = lastOnly ? s.deferred : s.retries;
        if (!line.empty())
            wakeAt = std::min(wakeAt, line.front().notBefore);
        return std::nullopt;
    }
    return task;
}

std::optional<LookupTask> TaskScheduler::next(std::stop_token stop) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (stopping_ || stop.stop_requested() || unfinished_ == 0)
            return std::nullopt;
        auto wakeAt = Clock::time_point::max();
        if (!paused_) {
            const auto now = Clock::now();
            const size_t n = servers_.size();
            bool anyWork = false;
            for (size_t pass = 0; pass < 2; ++pass) {
                // First a dead server's tasks, which cost no exchange; then the eligible server with the
                // fewest exchanges under way.
                size_t best = n;
                for (size_t k = 0; k < n; ++k) {
                    const size_t i = (rotate_ + k) % n;
                    const Server& s = servers_[i];
                    if (!s.hasWork())
                        continue;
                    anyWork = true;
                    if ((pass == 0) != s.dead)
                        continue;
                    if (!s.dead) {
                        // Taken out: one probe at a time, once its exchanges under way have ended.
                        const int limit = s.open ? 1 : s.limit;
                        if (limit > 0 && s.active >= limit)
                            continue;
                        if (const auto ready = s.pace.readyAt(now); ready > now) {
                            wakeAt = std::min(wakeAt, ready);
                            continue;
                        }
                        const bool startable =
                            (!s.retries.empty() && s.retries.front().notBefore <= now) || !s.waitingZones.empty() ||
                            (s.retries.empty() && !s.deferred.empty() && s.deferred.front().notBefore <= now);
                        if (!startable) {
                            const auto& line = s.retries.empty() ? s.deferred : s.retries;
                            wakeAt = std::min(wakeAt, line.front().notBefore);
                            continue;
                        }
                    }
                    if (best == n || s.active < servers_[best].active)
                        best = i;
                }
                if (best == n)
                    continue;
                rotate_ = best + 1;
                Server& s = servers_[best];
                auto task = takeFrom(s, now, wakeAt);
                if (!task)
                    continue;
                ++s.active;
                if (s.dead)
                    task->hostDown = true; // no exchange: it takes no turn at the server
                else
                    s.pace.started(now);
                task->startedAt = now;
                return task;
            }
            // Nothing left to start: the exchanges under way belong to workers that take their own retries.
            if (!anyWork)
                return std::nullopt;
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

void TaskScheduler::skipDownHosts(LookupTask& task) const {
    while (task.host + 1 < hostCount(task.zone) && servers_[serverOf(task)].open)
        ++task.host;
}

void TaskScheduler::moveOffServer(uint32_t server) {
    Server& s = servers_[server];
    std::deque<uint32_t> zones;
    zones.swap(s.waitingZones);
    for (const uint32_t zone : zones) {
        Zone& z = zones_[zone];
        uint32_t first = z.firstHost;
        while (first + 1 < hostCount(zone) && servers_[z.servers[first]].open)
            ++first;
        z.firstHost = first;
        servers_[z.servers[first]].waitingZones.push_back(zone);
    }
    for (std::deque<LookupTask>* line : {&s.retries, &s.deferred}) {
        std::deque<LookupTask> tasks;
        tasks.swap(*line);
        for (LookupTask& task : tasks) {
            skipDownHosts(task);
            const uint32_t to = serverOf(task);
            if (to == server)
                line->push_back(task); // no other host: it waits for the probe
            else
                requeue(to, task);
        }
    }
}

std::map<QByteArray, double> TaskScheduler::learnedPaces() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::map<QByteArray, double> paces;
    for (const Server& s : servers_)
        if (s.pace.learning() && s.pace.rate() > 0 && (s.pace.limitSeen() || s.pace.rate() != s.startRate))
            paces[s.key] = s.pace.learnedRate();
    return paces;
}

bool TaskScheduler::finish(LookupTask& task, Attempt attempt, std::optional<std::chrono::seconds> retryAfter,
                           Verdict verdict, bool expiring) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t server = serverOf(task);
    Server& srv = servers_[server];
    --srv.active;
    const auto now = Clock::now();
    // The circuit breaker: failed exchanges in a row take the server out; while it is out, an exchange
    // that fails takes it for dead and one that gets an answer puts it back.
    if (attempt == Attempt::Failed && !task.hostDown && !task.failedAtOnce) {
        ++srv.failStreak;
        if (srv.open) {
            srv.dead = true;
            signal(true);
        } else if (srv.failStreak >= BreakerFailures) {
            srv.open = true;
            moveOffServer(server);
            signal(true);
        }
    } else if (attempt == Attempt::Answered || attempt == Attempt::Limited) {
        srv.failStreak = 0;
        if (srv.open) {
            srv.open = srv.dead = false;
            signal(true);
        }
    }
    if (request_.pacing && attempt == Attempt::Limited) {
        srv.pace.limited(now, task.startedAt, retryAfter);
        if (task.limitRetries < request_.limitRetries) {
            ++task.limitRetries;
            task.notBefore = now;
            requeue(server, task);
            ++progress_.retried;
            signal(false);
            return false;
        }
    } else if (request_.pacing && attempt == Attempt::Answered) {
        srv.pace.answered(now);
    }
    if (attempt == Attempt::Failed || attempt == Attempt::FailedForGood) {
        if (task.host + 1 < hostCount(task.zone)) {
            ++task.host;
            skipDownHosts(task);
            task.notBefore = now;
            task.hostDown = false;
            requeue(serverOf(task), task);
            signal(false);
            return false;
        }
        // Every host failed: asked again at the end of the run, unless the host is dead.
        if (attempt == Attempt::Failed && request_.pacing && !task.hostDown && !srv.dead &&
            task.failureRetries < request_.failureRetries) {
            ++task.failureRetries;
            task.notBefore = now + request_.failureRetryDelay * task.failureRetries;
            srv.deferred.push_back(task);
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
        left[i] = double(servers_[i].retries.size() + servers_[i].deferred.size() + size_t(servers_[i].active));
    for (const Zone& z : zones_)
        left[z.servers[z.firstHost]] += double(words_ - std::min(z.cursor, words_)) * share;
    for (size_t i = 0; i < servers_.size(); ++i)
        if (servers_[i].pace.paced() && left[i] > 0)
            p.paceBoundSeconds = std::max(p.paceBoundSeconds, left[i] / servers_[i].pace.rate());
    return p;
}
