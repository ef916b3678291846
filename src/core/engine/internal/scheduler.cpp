#include "core/engine/internal/scheduler.h"
#include "core/common/netutil.h"
#include "core/engine/internal/serverprofile.h"

#include "core/engine/internal/pacecache.h"
#include "core/engine/internal/rdap.h"
#include "core/engine/internal/sharedpace.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// A server's pace as it stands: the shared one, where runs share it (see SharedPaceFile).
template <class S>
const ServerPace& paceOf(S& s, ServerPace::Clock::time_point now) {
    if (s.shared)
        s.shared->read(s.pace, now);
    return s.pace;
}

template <class S, class Change>
void changePace(S& s, ServerPace::Clock::time_point now, Change&& change) {
    if (s.shared)
        s.shared->update(s.pace, now, change);
    else
        change(s.pace);
}

} // namespace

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
            std::optional<double> learned;
            if (request.paceCache && limit.learn)
                learned = request.paceCache->find(key);
            // Runs sharing this machine's address share each server's budget: through a shared pace where
            // they can (see SharedPaceFile), else each takes its share of the address's pace, which it learns
            // counting each of its exchanges for all the runs (see ServerPace::setWeight).
            if (shares() > 1 && !host.isEmpty() && (limit.paced() || limit.learn))
                s.shared = SharedPaceFile::open(request.sharedPaces, key, request.shard);
            if (shares() > 1 && limit.concurrency > 0)
                limit.concurrency = std::max(1, static_cast<int>(std::ceil(limit.concurrency / shares())));
            s.limit = limit.concurrency;
            s.pace = ServerPace(limit, Clock::now());
            if (shares() > 1 && !s.shared)
                s.pace.setWeight(shares());
            if (learned && s.pace.learning())
                s.pace.startAt(*learned, Clock::now());
            // The first run to reach a shared pace starts it; the others take it up as it stands.
            if (s.shared)
                s.shared->update(s.pace, Clock::now(), [](ServerPace&) {});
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
        // DNS first, where it can only save a registry query: not where the run lists expiring names (a
        // delegated name still needs its expiry date).
        if (request.dnsCheck.on && !plan.hosts.empty() && !request.window.listExpiring && !plan.zoneFileKnown) {
            // Name servers are paced by address, across zones and shards, as registries are: the servers the
            // settings give serve every zone from the start; a zone's own are found by its first task
            // (dnsServersFound), and until then its questions wait on a line of the zone's own.
            const QByteArray& given = request.dnsCheck.servers;
            z.dnsServer = dnsServerFor(given.isEmpty() ? "dns-zone:" + plan.zone : dnsKey(given));
            z.dnsOn = true;
        }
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

QByteArray TaskScheduler::dnsKey(const QByteArray& servers) {
    if (servers.isEmpty())
        return "dns:resolver";
    QByteArrayList list = servers.split(',');
    for (QByteArray& server : list)
        server = server.trimmed();
    std::sort(list.begin(), list.end());
    return "dns:" + list.join(',');
}

uint32_t TaskScheduler::dnsServerFor(const QByteArray& key) {
    const auto [it, added] = dnsIndex_.emplace(key, static_cast<uint32_t>(servers_.size()));
    if (!added)
        return it->second;
    Server d;
    d.key = key;
    d.dns = true;
    ServerLimit limit = request_.pacing ? request_.dnsCheck.limit : ServerLimit{};
    if (request_.pacing)
        if (const ServerProfile& profile = request_.profiles->find("dns"); profile.limit)
            limit = *profile.limit;
    // Name servers on this machine or a private network (a mirror of the zones) are the user's own: not paced
    // until they refuse, like such a WHOIS server, whatever the [dns] profile says of public ones.
    if (request_.pacing && key.startsWith("dns:") && key != "dns:resolver") {
        bool local = true;
        for (const QByteArray& server : key.mid(4).split(','))
            local = local && isLocalHost(server);
        if (local)
            limit = LocalLimit;
    }
    // A limit the caller gives for these servers by their key comes first.
    if (const auto given = request_.limits.find(key); request_.pacing && given != request_.limits.end())
        limit = given->second;
    // Shards on one address share each name server's budget, as they share a registry's.
    if (request_.pacing && shares() > 1 && !key.startsWith("dns-zone:")) {
        if (limit.paced() || limit.learn)
            d.shared = SharedPaceFile::open(request_.sharedPaces, key, request_.shard);
    }
    // Half the workers at most: a name server that lets questions time out must not hold up the registries,
    // which are the run's bound.
    const int half = std::max(1, request_.workers / 2);
    d.limit = limit.concurrency > 0 ? std::min(limit.concurrency, half) : half;
    d.pace = ServerPace(limit, Clock::now());
    if (request_.pacing && shares() > 1 && !key.startsWith("dns-zone:") && !d.shared)
        d.pace.setWeight(shares());
    if (d.shared)
        d.shared->update(d.pace, Clock::now(), [](ServerPace&) {});
    d.startRate = d.pace.rate();
    servers_.push_back(std::move(d));
    return it->second;
}

void TaskScheduler::dnsServersFound(uint32_t zone, const QByteArray& servers) {
    std::lock_guard<std::mutex> guard(lock_);
    Zone& z = zones_[zone];
    if (!z.dnsOn || !request_.dnsCheck.servers.isEmpty())
        return;
    const uint32_t from = z.dnsServer;
    const uint32_t to = dnsServerFor(dnsKey(servers));
    if (to == from)
        return;
    // The zone's own line held this zone alone: what is under way there and its place in line move along.
    Server& old = servers_[from];
    servers_[to].active += old.active;
    old.active = 0;
    z.dnsServer = to;
    if (const auto it = std::find(old.waitingZones.begin(), old.waitingZones.end(), zone);
        it != old.waitingZones.end()) {
        old.waitingZones.erase(it);
        servers_[to].waitingZones.push_back(zone);
    }
    signal(true);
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
    servers_[z.dnsOn ? z.dnsServer : z.servers[first]].waitingZones.push_back(zone);
}

bool TaskScheduler::backlogged(const Server& s) const {
    if (!s.dns || s.waitingZones.empty())
        return false;
    const Zone& z = zones_[s.waitingZones.front()];
    return servers_[z.servers[z.firstHost]].retries.size() >= DnsBacklog;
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
        task.dns = s.dns;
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

// Whether a live server may start a task now: under its limit of exchanges (one probe at a time while it is
// taken out, once its exchanges under way have ended), its pace ready, and a task of its due. When not, the
// moment it may is folded into `wakeAt`.
bool TaskScheduler::mayStart(Server& s, Clock::time_point now, Clock::time_point& wakeAt) {
    const int limit = s.open ? 1 : s.limit;
    if (limit > 0 && s.active >= limit)
        return false;
    if (const auto ready = paceOf(s, now).readyAt(now); ready > now) {
        wakeAt = std::min(wakeAt, ready);
        return false;
    }
    const bool startable = (!s.retries.empty() && s.retries.front().notBefore <= now) ||
                           (!s.waitingZones.empty() && !backlogged(s)) ||
                           (s.retries.empty() && !s.deferred.empty() && s.deferred.front().notBefore <= now);
    if (!startable) {
        const auto& line = s.retries.empty() ? s.deferred : s.retries;
        if (!line.empty())
            wakeAt = std::min(wakeAt, line.front().notBefore);
    }
    return startable;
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
                    Server& s = servers_[i];
                    if (!s.hasWork())
                        continue;
                    anyWork = true;
                    if ((pass == 0) != s.dead)
                        continue;
                    if (!s.dead && !mayStart(s, now, wakeAt))
                        continue;
                    if (best == n || s.active < servers_[best].active)
                        best = i;
                }
                if (best == n)
                    continue;
                rotate_ = best + 1;
                Server& s = servers_[best];
                // A pace shared with other runs: its turn is taken at once with the look at it, or another run
                // may have taken it since.
                if (!s.dead && s.shared && !takeSharedTurn(s, now, wakeAt))
                    continue;
                auto task = takeFrom(s, now, wakeAt);
                if (!task)
                    continue;
                ++s.active;
                if (s.dead)
                    task->hostDown = true; // no exchange: it takes no turn at the server
                else if (!s.shared)
                    s.pace.started(now);
                task->startedAt = now;
                task->probe = s.open;
                s.inFlight.insert(now);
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
        if (!s.dns && s.pace.learning() && s.pace.rate() > 0 && (s.pace.limitSeen() || s.pace.rate() != s.startRate))
            paces[s.key] = s.pace.learnedRate();
    return paces;
}

// The circuit breaker: failed exchanges in a row take the server out; while it is out, an exchange that fails
// takes it for dead and one that gets an answer puts it back.
void TaskScheduler::trip(uint32_t server, const LookupTask& task, Attempt attempt) {
    Server& srv = servers_[server];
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
}

bool TaskScheduler::finish(LookupTask& task, Attempt attempt, std::optional<std::chrono::seconds> retryAfter,
                           Verdict verdict, bool expiring) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t server = serverOf(task);
    Server& srv = servers_[server];
    --srv.active;
    const auto now = Clock::now();
    landed(srv, task, now);
    if (attempt == Attempt::Limited)
        srv.limitedAt = now;
    trip(server, task, attempt);
    if (request_.pacing && attempt == Attempt::Limited) {
        changePace(srv, now, [&](ServerPace& pace) { pace.limited(now, task.startedAt, retryAfter); });
        if (task.limitRetries < request_.limitRetries) {
            ++task.limitRetries;
            task.notBefore = now;
            requeue(server, task);
            ++progress_.retried;
            signal(false);
            return false;
        }
    } else if (request_.pacing && attempt == Attempt::Answered) {
        changePace(srv, now, [&](ServerPace& pace) { pace.answered(now); });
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
    ++srv.done;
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
    Server& srv = servers_[serverOf(task)];
    --srv.active;
    landed(srv, task, Clock::now());
    signal(false);
}

bool TaskScheduler::takeTurn(LookupTask& task, std::stop_token stop) {
    std::unique_lock<std::mutex> guard(lock_);
    Server& srv = servers_[serverOf(task)];
    for (;;) {
        if (stopping_ || stop.stop_requested())
            return false;
        const auto now = Clock::now();
        auto ready = Clock::time_point::max();
        const bool taken = srv.shared ? takeSharedTurn(srv, now, ready) : srv.pace.readyAt(now) <= now;
        if (taken) {
            if (!srv.shared)
                srv.pace.started(now);
            if (const auto it = srv.inFlight.find(task.startedAt); it != srv.inFlight.end())
                srv.inFlight.erase(it);
            srv.inFlight.insert(now);
            task.startedAt = now;
            return true;
        }
        if (!srv.shared)
            ready = srv.pace.readyAt(now);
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
    Server& srv = servers_[serverOf(task)];
    const auto now = Clock::now();
    if (limited)
        srv.limitedAt = now;
    changePace(srv, now, [&](ServerPace& pace) {
        if (limited)
            pace.limited(now, task.startedAt, retryAfter);
        else
            pace.answered(now);
    });
}

bool TaskScheduler::takeSharedTurn(Server& s, Clock::time_point now, Clock::time_point& wakeAt) {
    bool taken = false;
    s.shared->update(s.pace, now, [&](ServerPace& pace) {
        const auto ready = pace.readyAt(now);
        if (ready <= now) {
            pace.started(now);
            taken = true;
        } else {
            wakeAt = std::min(wakeAt, ready);
        }
    });
    return taken;
}

bool TaskScheduler::dnsChecked(LookupTask& task, bool delegated, bool slowDown, bool timedOut) {
    std::lock_guard<std::mutex> guard(lock_);
    Server& d = servers_[serverOf(task)];
    --d.active;
    const auto now = Clock::now();
    landed(d, task, now);
    // Name servers drop what exceeds their limit rather than refuse it: one time-out says little (it comes a
    // whole time-out late), a run of them says the pace is too fast.
    bool slow = slowDown;
    d.failStreak = timedOut ? d.failStreak + 1 : 0;
    if (timedOut && d.failStreak % DnsTimeoutRun == 0)
        slow = true;
    if (request_.pacing)
        changePace(d, now, [&](ServerPace& pace) {
            if (slow)
                pace.limited(now, task.startedAt, std::nullopt);
            else if (!timedOut)
                pace.answered(now);
        });
    if (delegated) {
        ++d.done;
        ++progress_.done;
        ++progress_.registered;
        ++progress_.byDns;
        signal(--unfinished_ == 0);
        return true;
    }
    task.dns = false;
    skipDownHosts(task);
    task.notBefore = now;
    requeue(serverOf(task), task);
    signal(false);
    return false;
}

void TaskScheduler::dnsOff(uint32_t zone) {
    std::lock_guard<std::mutex> guard(lock_);
    dnsOffLocked(zone);
}

void TaskScheduler::dnsOffLocked(uint32_t zone) {
    Zone& z = zones_[zone];
    if (!z.dnsOn)
        return;
    z.dnsOn = false;
    auto& line = servers_[z.dnsServer].waitingZones;
    if (const auto it = std::find(line.begin(), line.end(), zone); it != line.end()) {
        line.erase(it);
        servers_[z.servers[z.firstHost]].waitingZones.push_back(zone);
    }
    signal(true);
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

std::vector<double> TaskScheduler::leftLocked() const {
    // What each server has left: its line of retries and, for every zone whose next task starts there,
    // the zone's words not yet asked (in the share of pairs the shard or filter leaves).
    const double pairs = double(words_) * double(zones_.size());
    const double share = pairs > 0 ? double(progress_.total) / pairs : 0;
    std::vector<double> left(servers_.size());
    for (size_t i = 0; i < servers_.size(); ++i)
        left[i] = double(servers_[i].retries.size() + servers_[i].deferred.size() + size_t(servers_[i].active));
    // A zone's words not yet asked wait for its DNS step first, where it has one (most never reach the
    // registry); those DNS passed on wait in the registry's line.
    for (const Zone& z : zones_)
        left[z.dnsOn ? z.dnsServer : z.servers[z.firstHost]] += double(words_ - std::min(z.cursor, words_)) * share;
    return left;
}

RunProgress TaskScheduler::progress() const {
    std::lock_guard<std::mutex> guard(lock_);
    RunProgress p = progress_;
    const std::vector<double> left = leftLocked();
    for (size_t i = 0; i < servers_.size(); ++i)
        if (servers_[i].pace.paced() && left[i] > 0)
            p.paceBoundSeconds =
                std::max(p.paceBoundSeconds, left[i] * servers_[i].pace.weight() / servers_[i].pace.rate());
    return p;
}

void TaskScheduler::landed(Server& s, const LookupTask& task, Clock::time_point now) {
    if (const auto it = s.inFlight.find(task.startedAt); it != s.inFlight.end())
        s.inFlight.erase(it);
    if (task.hostDown)
        return; // asked nothing
    // A moving average over the last ten exchanges or so: what "usual" means for this server lately.
    const double took = std::chrono::duration<double>(now - task.startedAt).count();
    s.usualSeconds = s.usualSeconds > 0 ? 0.9 * s.usualSeconds + 0.1 * took : took;
}

ServerState TaskScheduler::stateOf(const Server& s, double left, Clock::time_point now) const {
    using State = ServerState::State;
    ServerState v;
    v.server = QByteArray(s.key.constData(), s.key.size());
    v.dns = s.dns;
    v.done = s.done;
    v.inFlight = s.active;
    v.concurrency = s.open ? 1 : s.limit;
    v.waiting = std::max<int64_t>(0, std::llround(left) - s.active);
    v.pace = s.pace.paced() ? s.pace.rate() / s.pace.weight() : 0;
    v.learned = s.pace.learning();
    v.usualSeconds = s.usualSeconds;
    if (!s.inFlight.empty())
        v.slowestSeconds = std::chrono::duration<double>(now - *s.inFlight.begin()).count();
    const bool stalled = v.slowestSeconds > std::max(SlowExchangeSeconds, 4 * s.usualSeconds);
    if (s.dead)
        v.state = State::Dead;
    else if (s.open)
        v.state = State::CircuitOpen;
    else if (left <= 0 && s.active == 0)
        v.state = State::Idle;
    else if (s.failStreak > 0)
        v.state = State::TimingOut;
    else if (stalled)
        v.state = State::Slow;
    else if (s.pace.blockedUntil() > now || (s.limitedAt != Clock::time_point{} && now - s.limitedAt < BackOffShown)) {
        v.state = State::BackingOff;
        v.until = std::max(s.pace.blockedUntil(), now);
    } else if (s.pace.paced() && s.pace.readyAt(now) > now)
        v.state = State::Paced;
    else
        v.state = State::Asking;
    return v;
}

std::vector<ServerState> TaskScheduler::servers() const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto now = Clock::now();
    const std::vector<double> left = leftLocked();
    std::vector<ServerState> out;
    out.reserve(servers_.size());
    for (size_t i = 0; i < servers_.size(); ++i)
        out.push_back(stateOf(servers_[i], left[i], now));
    // Zone by zone, so a zone a server serves twice (two of its hosts) comes twice in a row. Copies with buffers
    // of their own: the view goes to another thread.
    const auto serves = [&](uint32_t server, const QByteArray& zone) {
        std::vector<QByteArray>& zones = out[server].zones;
        if (zones.empty() || zones.back() != zone)
            zones.emplace_back(zone.constData(), zone.size());
    };
    for (size_t z = 0; z < zones_.size(); ++z) {
        const QByteArray& zone = request_.zones[z].zone;
        for (const uint32_t server : zones_[z].servers)
            serves(server, zone);
        if (zones_[z].dnsOn)
            serves(zones_[z].dnsServer, zone);
    }
    // The line of zones without hosts asks nobody; a zone's first line of DNS questions, before its name
    // servers were found, is of no interest once it is empty.
    std::erase_if(out, [](const ServerState& s) {
        return s.server.isEmpty() || (s.zones.empty() && s.done == 0 && s.state == ServerState::State::Idle);
    });
    return out;
}
