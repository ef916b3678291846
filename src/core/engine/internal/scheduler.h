#pragma once

#include "core/engine/internal/pacing.h"
#include "core/engine/lookuprun.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <vector>

// One (name, zone) pair on its way: the word and zone by index, and the host of the zone it is to ask now.
struct LookupTask {
    uint32_t word = 0;
    uint32_t zone = 0;
    uint32_t host = 0;
    uint8_t limitRetries = 0;   // times asked again after a limit reply
    uint8_t failureRetries = 0; // times asked again after every host failed
    std::chrono::steady_clock::time_point notBefore{};
    std::chrono::steady_clock::time_point startedAt{}; // of the exchange under way
    bool hostDown = false; // the host is taken for dead: not to be asked (see TaskScheduler)
    // The last exchange failed at once, before any wait (the host name did not resolve): the breaker,
    // which spares the run its time-outs, does not count it, and the name keeps that reason.
    bool failedAtOnce = false;
    bool dns = false;   // its first step: whether DNS shows the name delegated (see TaskScheduler::dnsChecked)
    bool probe = false; // the one exchange a server taken out gets, to tell whether it is back
};

// How one exchange of a task went, for the task's next step and its server's pace.
enum class Attempt {
    Answered,      // a verdict, or a reply that gives none; final
    Failed,        // no answer (time-out, refused, 5xx ...): the next host, or later the same one
    FailedForGood, // no answer, and none to be had here by asking again (a certificate failed): the next host
    Limited,       // asked too often: the server slows down and the task waits in its line again
};

// Hands tasks to the workers of one run, server by server. Each server (a host text, shared by every zone
// that names it) has its own waiting line, its limit on exchanges at once and its pace (see ServerPace); a worker takes
// the next task of the eligible server with the fewest exchanges under way, so a slow or strict server holds back only
// its own tasks. Tasks are made lazily, zone by zone in word order, so a million words cost no memory here.
//
// Host order within a zone: the first host asked is chosen at random among the zone's hosts, where a draw
// of the first position counts as the second (so with two or more hosts the last is never asked first);
// after a failure the task moves on to the following hosts in file order, up to the last.
//
// Dead hosts (circuit breaker): after BreakerFailures failed exchanges in a row (time-outs, refused or
// failed connections) a server is taken out. Its tasks that have a next host in their zone move there at
// once; the others wait while its exchanges under way end, each a probe: one that gets an answer puts the
// server back, one more failure takes it for dead, and then its remaining tasks are handed out marked
// hostDown, for the worker to give `server not answering` without asking. With no exchange under way, one
// task goes as the probe. A name asked again after every host failed waits until its server has nothing
// else to do (the end of the run), not in line with new names.
class SharedPaceFile;

class TaskScheduler {
public:
    using Clock = std::chrono::steady_clock;

    TaskScheduler(const LookupRequest& request, uint32_t seed);

    // The next task to run, waiting while the run is paused or every server with work is at its limit.
    // Nothing when no task is left to start (the exchanges under way take their own retries), or on a stop
    // (a stop request through `stop` is seen at the next wake-up; stop() wakes everyone at once).
    std::optional<LookupTask> next(std::stop_token stop);

    // The exchange of a task ended. A failed task moves on to its zone's next host, or when it has tried
    // the last one waits to be asked there again (failureRetries times); a limited one slows its server
    // and waits in its line again (limitRetries times). Then false is returned. Otherwise the task is done
    // (the outcome's verdict is counted) and true is returned.
    bool finish(LookupTask& task, Attempt attempt, std::optional<std::chrono::seconds> retryAfter, Verdict verdict,
                bool expiring);
    // The exchange was abandoned (the run is cancelled): the task ends without an outcome.
    void abandon(const LookupTask& task);

    // The pace learned of each server whose limit was not known, by server, where it moved from its start:
    // for the next run to start at (PaceCache).
    std::map<QByteArray, double> learnedPaces() const;

    static constexpr int BreakerFailures = 5;
    // The view of the servers calls a server slow when an exchange under way is this old and four times its
    // usual, and says it backs off for a while after each limit reply.
    static constexpr double SlowExchangeSeconds = 2.0;
    static constexpr std::chrono::seconds BackOffShown{5};

    // A task that asks its server more than once (a host's self-test before the name) waits for the
    // server's pace before each further exchange, as a new task would; false on a stop. The exchange's
    // start goes into task.startedAt.
    bool takeTurn(LookupTask& task, std::stop_token stop);
    // Such an exchange ended, answered or with a limit reply: the server's pace learns it.
    void exchangeEnded(const LookupTask& task, bool limited, std::optional<std::chrono::seconds> retryAfter);

    // A task's DNS step ended: a delegated name is done (registered, counted as a verdict DNS gave; true is
    // returned); any other answer hands it to its zone's registry (false). A REFUSED answer slows the name
    // servers as a limit reply slows a registry, and so does every DnsTimeoutRun-th time-out in a row.
    bool dnsChecked(LookupTask& task, bool delegated, bool slowDown, bool timedOut = false);
    static constexpr int DnsTimeoutRun = 3;
    // The zone's name servers were found ("address:port,..."; empty: asked through the resolver): its DNS
    // questions are paced from now on with those of every zone on the same servers (see dnsKey).
    void dnsServersFound(uint32_t zone, const QByteArray& servers);
    // DNS cannot tell for this zone (a wildcard, servers not answering): its names go to the registry.
    void dnsOff(uint32_t zone);
    // How many names DNS has handed to registries and they have not yet taken, before the step takes no
    // more: DNS answers far faster than registries, and the names waiting cost memory.
    static constexpr size_t DnsBacklog = 4096;

    void pause();
    void resume();
    void stop();
    bool stopping() const;

    // Workers count themselves in and out; workerEnded returns how many still run.
    void workerStarted();
    int workerEnded();

    RunProgress progress() const;
    // Each server as it stands, under the lock: a copy (see ServerState).
    std::vector<ServerState> servers() const;

private:
    struct Server {
        QByteArray key; // the host text, or the host of an RDAP base
        int active = 0;
        int limit = 0;
        ServerPace pace; // where runs share it, a copy of the shared pace as last seen
        std::shared_ptr<SharedPaceFile> shared;
        double startRate = 0;
        std::deque<LookupTask> retries;    // tasks asked again, by the time they may start
        std::deque<uint32_t> waitingZones; // zones whose next new task starts here
        std::deque<LookupTask> deferred;   // tasks whose hosts all failed, asked again once nothing else is left
        int failStreak = 0;                // failed exchanges in a row
        bool open = false;                 // taken out: waiting for a probe
        bool dead = false;                 // the probe failed too
        bool dns = false;                  // name servers of the DNS step, not a registry
        // For the run's view of its servers only, never for a decision: the starts of the exchanges under
        // way, the names done, how long exchanges took lately and when the last limit reply came.
        std::multiset<Clock::time_point> inFlight;
        int64_t done = 0;
        double usualSeconds = 0;
        Clock::time_point limitedAt{};
        bool hasWork() const { return !retries.empty() || !waitingZones.empty() || !deferred.empty(); }
    };
    struct Zone {
        std::vector<uint32_t> servers; // per host; one pseudo server for a zone without hosts
        uint32_t cursor = 0;           // the next word
        uint32_t firstHost = 0;        // the host of the next new task
        uint32_t dnsServer = 0;        // of its DNS step, where dnsOn
        bool dnsOn = false;
    };

    void enqueueZone(uint32_t zone);
    // The exchange of a task the server started has ended (for the view of the servers).
    void landed(Server& s, const LookupTask& task, Clock::time_point now);
    // What each server has left (its lines, its exchanges under way and the words its zones have not yet asked).
    std::vector<double> leftLocked() const;
    ServerState stateOf(const Server& s, double left, Clock::time_point now) const;
    void requeue(uint32_t server, const LookupTask& task);
    // Past the hosts taken out, where the zone has more: the host the task is to ask.
    void skipDownHosts(LookupTask& task) const;
    // A server was taken out: its tasks that have a next host move on.
    void moveOffServer(uint32_t server);
    // The task the server may start now, if any (taken from its lines), or when it may.
    std::optional<LookupTask> takeFrom(Server& s, Clock::time_point now, Clock::time_point& wakeAt);
    ServerLimit limitFor(const QByteArray& host) const;
    // The pace key of a set of name servers: "dns:" and the addresses sorted, so that zones on the same
    // servers (or shards of one search) share one pace; "dns:resolver" for the resolver.
    static QByteArray dnsKey(const QByteArray& servers);
    // The DNS line of `key`, made on first use with the [dns] profile's pace (this machine's and private
    // servers unpaced until they refuse) shared out among the run's shards.
    uint32_t dnsServerFor(const QByteArray& key);
    void dnsOffLocked(uint32_t zone);
    double shares() const { return std::max(1, request_.addressShares); }
    // Something changed that a waiting worker should look at: an exchange ended, a pause lifted, a stop.
    void signal(bool everyone);
    uint32_t serverOf(const LookupTask& task) const {
        return task.dns ? zones_[task.zone].dnsServer : zones_[task.zone].servers[task.host];
    }
    bool mayStart(Server& s, Clock::time_point now, Clock::time_point& wakeAt);
    void trip(uint32_t server, const LookupTask& task, Attempt attempt);
    // Takes a turn of a pace shared with other runs, if one is free now; else says in `wakeAt` when one is.
    bool takeSharedTurn(Server& s, Clock::time_point now, Clock::time_point& wakeAt);
    // A DNS step whose registry has as many names waiting as it should.
    bool backlogged(const Server& s) const;
    uint32_t hostCount(uint32_t zone) const;

    // Whether the run asks this pair: in its shard, and accepted by its pair filter.
    bool wanted(uint32_t word, uint32_t zone) const;

    const LookupRequest& request_;
    const uint32_t words_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    int waiting_ = 0; // workers asleep in next()
    std::vector<Server> servers_;
    std::map<QByteArray, uint32_t> dnsIndex_; // DNS lines by key
    std::vector<Zone> zones_;
    std::vector<uint32_t> hostCounts_;
    std::mt19937 random_;
    size_t rotate_ = 0;
    uint64_t generation_ = 0;
    bool paused_ = false;
    bool stopping_ = false;
    int64_t unfinished_ = 0;
    RunProgress progress_;
};
