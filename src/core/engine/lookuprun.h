#pragma once

#include "core/engine/bounds.h"
#include "core/engine/outcome.h"
#include "core/engine/serverlimit.h"
#include "core/engine/shard.h"
#include "core/engine/wordlist.h"
#include "core/engine/zoneplan.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

class PaceCache;
struct ReservedNames;
struct ServerProfile;
class ServerProfiles;
class TlsContext;

// Asking DNS before a registry: a name delegated in its zone (NS records of its own at the zone's name
// servers) is registered, and costs no registry query. Anything else (no such name, no delegation, a
// refusal, a time-out, a truncated answer) leaves the name to its registry as before: DNS only ever saves a
// query, and never decides free. Used only where the run does not list expiring names. A zone where DNS
// cannot tell (a random name answers: a wildcard) is asked of its registry alone.
class DnsService;

struct DnsCheck {
    bool on = false;
    // "address[:port],...": the name servers asked for every zone, instead of each zone's own (found through
    // the resolver); a local mirror, or the tests' own server.
    QByteArray servers;
    // "address[:port],...": the resolver, instead of /etc/resolv.conf.
    QByteArray resolvers;
    // How long one name server has to answer, and how many times each is asked before the name goes to its
    // registry.
    std::chrono::milliseconds timeout{1000};
    int tries = 2;
    // The pace of each zone's name servers, unless servers.ini sets one in its [dns] section: generous, and
    // slowed by REFUSED answers like any limit reply.
    ServerLimit limit{0, std::chrono::milliseconds(0), 300.0, 30.0, false};
    // The program's DNS service (SearchServices), shared by its searches; absent: the run starts its own with
    // the resolvers, time-out and tries above.
    std::shared_ptr<DnsService> service;
};

// Everything a run needs; the run keeps its own copy.
struct LookupRequest {
    WordList words;
    std::vector<ZonePlan> zones;
    ExpiryWindow window;
    int workers = 100;
    WhoisBounds bounds = WhoisBounds::lookup();
    HttpBounds httpBounds;           // of the exchanges with RDAP hosts
    std::shared_ptr<TlsContext> tls; // what RDAP servers are checked against; absent: the system store
    // Limits by host text as the zone files write it, before the server profiles' and the defaults: a
    // profile's Concurrency/Rate/Burst, or else LocalLimit for this machine and private networks and
    // CarefulLimit for every other server (both learned as the run goes).
    std::map<QByteArray, ServerLimit> limits;
    // Off: every server is asked as fast as the workers go, and an answer is final - no pacing, no
    // back-off, no retry.
    bool pacing = true;
    int limitRetries = 3;   // a name a server refused for asking too often is asked again this many times
    int failureRetries = 2; // a name whose hosts all failed (time-out, refused ...) is asked again so often
    std::chrono::milliseconds failureRetryDelay{1000}; // times the retry's number
    std::optional<uint32_t> seed;                      // of the random first host; absent: the time of day
    Shard shard;                                       // the part of the pairs this run asks; all by default
    // Runs asking the same servers from this machine's address at once, this one included (shards on one
    // machine): registries count per address, so each pace (known, careful or learned) is shared out
    // among them.
    int addressShares = 1;
    // Where such runs keep each server's pace together (SharedPaceFile): they then pace each server as one
    // client, and learn its limit together. Empty, or where a file cannot be opened, each run takes its
    // share of the pace instead, which it learns counting each of its exchanges for all of them.
    QString sharedPaces;
    // How to ask each server and read its replies; servers without a profile (all of them when this is
    // empty) get the generic rules.
    std::shared_ptr<const ServerProfiles> profiles;
    // Each host's self-test (see SelfTest) before its answers count; off, every answer counts as the rules
    // read it. Passed tests are kept for a day in `selfTestCache` (a file; empty: not kept).
    bool selfTests = false;
    QString selfTestCache;
    // The DNS step (see DnsCheck): off by default here; the window and the batch command turn it on.
    DnsCheck dnsCheck;
    // Where the paces learned of servers without a known limit are kept between runs (read when the run is
    // made, written when it ends); none: every run starts from the careful default.
    std::shared_ptr<PaceCache> paceCache;
    // When set, only the pairs it accepts are asked (a retry of some names, say).
    std::function<bool(const QByteArray& word, const QByteArray& zone)> onlyPairs;
};

struct RunProgress {
    int64_t total = 0; // (name, zone) pairs of the run (of its shard)
    int64_t asked = 0; // pairs whose first exchange has started
    int64_t done = 0;  // pairs with an outcome
    int64_t free = 0;
    int64_t registered = 0; // expiring ones included
    int64_t expiring = 0;
    int64_t dropping = 0; // registered, in the redemption period or pending delete (counted in registered too)
    int64_t unknown = 0;
    int64_t byDns = 0;   // registered verdicts DNS gave (counted in registered too), without a registry query
    int64_t retried = 0; // exchanges asked again after a limit reply or a failure
    int workersLive = 0;
    int64_t exchanges = 0;        // exchanges tried with a server
    int64_t exchangesReached = 0; // of them, those whose server took the connection
    // Every exchange failed before a server took it: the network, not the servers, is the likely fault.
    bool reachedNoServer() const { return exchanges > 0 && exchangesReached == 0; }
    // The seconds the paced servers need at least for what is left of their work (their queue divided by
    // their rate); 0 when no server with work is paced.
    double paceBoundSeconds = 0;
};

// One server of a run as it stands (LookupRun::servers): what it has done and has left, how fast it may be
// asked, and what holds it. A copy: it shares nothing with the run.
struct ServerState {
    using Clock = std::chrono::steady_clock;
    enum class State {
        Idle,           // nothing left to ask it
        Asking,         // asked as fast as its pace and the workers go
        Paced,          // its work waits for its pace's next turn
        BackingOff,     // it said it is asked too often: slower, and not asked until `until`
        Slow,           // an exchange has waited far longer than its usual (a server answering drop by drop)
        TimingOut,      // its latest exchanges got no answer (time-outs, refused connections)
        CircuitOpen,    // taken out after failing again and again: one probe tells whether it is back
        Dead,           // the probe failed too: its names get "server not answering" without asking
        SelfTestFailed, // its answers do not count: its names go to their zones' next host
    };
    QByteArray server;             // the host text (the host of an RDAP base; "dns:..." for name servers)
    std::vector<QByteArray> zones; // whose names it is asked about
    bool dns = false;              // name servers of the DNS step, not a registry
    int64_t done = 0;              // names whose outcome it gave
    int64_t waiting = 0;           // names still to ask it, the zones' words not yet asked included
    int inFlight = 0;              // exchanges under way
    int concurrency = 0;           // exchanges it may have under way at once; 0: no limit
    double pace = 0;               // starts a second it may take now; 0: not paced
    bool learned = false;          // the pace is learned as the run goes, not one the settings give
    State state = State::Idle;
    Clock::time_point until{}; // BackingOff: when it may be asked again
    double slowestSeconds = 0; // the age of the oldest exchange under way
    double usualSeconds = 0;   // how long its exchanges have taken lately; 0 before the first ended
};

// Where a run's outcomes go. Called on the run's worker threads, one call at a time per worker; an
// implementation that shares state between calls guards it. Every outcome of a run comes before its
// runFinished, which is called once and is the last call into the sink: once it has begun, no worker
// touches the sink again, so a front end may let the sink go as soon as runFinished has told it.
class OutcomeSink {
public:
    virtual ~OutcomeSink() = default;
    // The outcome is the sink's to keep: its texts share no buffer with the run.
    virtual void outcome(Outcome outcome) = 0;
    // A worker found no more work and ends; `workersLeft` still run after it.
    virtual void workerFinished(int workersLeft) { (void)workersLeft; }
    // The last worker has ended: every pair has its outcome, or the run was stopped.
    virtual void runFinished(bool completed) { (void)completed; }
    // Something about the run the user should know that belongs to no one outcome (a host whose server
    // profile misreads its free reply), once. From any worker.
    virtual void notice(const QByteArray& text) { (void)text; }
};

class TaskScheduler;
class WorkerPool;
class SelfTestCache;
class SelfTestBook;
struct SelfTest;
class HostClient;
class DnsZoneBook;
struct DnsVerdict;
struct LookupTask;
enum class Attempt;

// One search run: its workers take (name, zone) tasks from a scheduler that keeps a queue per server, ask
// the zone's WHOIS or RDAP host and hand every outcome to the sink. It owns its threads; destroying it cancels what is
// under way and joins them (within a tenth of a second of the network waits noticing). No state is shared with any
// other run.
class LookupRun {
public:
    LookupRun(LookupRequest request, OutcomeSink& sink);
    ~LookupRun();
    LookupRun(const LookupRun&) = delete;
    LookupRun& operator=(const LookupRun&) = delete;

    // Starts the workers; returns how many the system granted. A run the system granted no worker ends at
    // once: the sink's runFinished(false) comes before start returns.
    int start();
    // Workers finish the exchange they are in and wait.
    void pause();
    void resume();
    // No new exchange starts; the ones under way end and report. Returns at once.
    void stop();
    // As stop, and exchanges under way are abandoned without an outcome.
    void cancel();
    // Waits for every worker to end.
    void wait();

    RunProgress progress() const;
    // Every server of the run with the zones it serves, in the order the zones first name them.
    std::vector<ServerState> servers() const;
    // The zones where DNS could not tell and every name went to the registry, with why, as found so far.
    std::vector<std::pair<QByteArray, QByteArray>> dnsOffZones() const;
    const LookupRequest& request() const { return request_; }

private:
    void work(std::stop_token stop);
    // Asks the task's host about the outcome's name, after the host's self-test; what the scheduler is to
    // make of it goes into `attempt` and `retryAfter`. False when the run was cancelled meanwhile.
    bool ask(HostClient& client, LookupTask& task, std::stop_token stop, Outcome& o, Attempt& attempt,
             std::optional<std::chrono::seconds>& retryAfter);
    // The host's self-test before the task's question: kept, or made now (`testedNow`). Ask: `test` holds it.
    // Done: the task ends without its question (its outcome and `attempt` set). Cancelled: the run was.
    enum class TestStep { Ask, Done, Cancelled };
    TestStep selfTestFor(HostClient& client, LookupTask& task, std::stop_token stop, Outcome& o, Attempt& attempt,
                         SelfTest& test, bool& testedNow);
    void count(bool asked, bool reached);
    // The task's DNS step: the zone prepared by the first worker to reach it, then the name asked. Nothing
    // when the run was cancelled meanwhile.
    std::optional<DnsVerdict> askDns(const LookupTask& task, const QByteArray& domain, std::stop_token stop);

    const LookupRequest request_;
    // The profile of every host of every zone, found once rather than on every lookup.
    std::vector<std::vector<const ServerProfile*>> profiles_;
    // The names registries keep: the profiles' table, or the built-in one without profiles.
    const ReservedNames* reserved_ = nullptr;
    std::unique_ptr<SelfTestCache> selfTestCache_;
    std::unique_ptr<SelfTestBook> selfTests_; // null when the run tests no host
    std::shared_ptr<DnsService> dns_;         // null without the DNS step
    std::unique_ptr<DnsZoneBook> dnsZones_;
    mutable std::mutex dnsOffLock_;
    std::vector<std::pair<QByteArray, QByteArray>> dnsOff_;
    OutcomeSink& sink_;
    std::unique_ptr<TaskScheduler> scheduler_;
    std::unique_ptr<WorkerPool> pool_;
    // Workers not yet out of the sink; the one that brings it to 0 says runFinished.
    std::atomic<int> inSink_{0};
    mutable std::mutex selfTestFailedLock_;
    std::vector<QByteArray> selfTestFailed_; // hosts whose self-test failed
    std::atomic<int64_t> exchanges_{0};
    std::atomic<int64_t> exchangesReached_{0};
};
