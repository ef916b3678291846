#include "core/engine/lookuprun.h"

#include "core/common/workerpool.h"
#include "core/engine/domainname.h"
#include "core/engine/internal/dnscheck.h"
#include "core/engine/internal/hostclient.h"
#include "core/engine/internal/pacecache.h"
#include "core/engine/internal/scheduler.h"
#include "core/engine/internal/selftest.h"
#include "core/engine/internal/serverprofile.h"

#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <future>

namespace {

// A copy with a buffer of its own. Outcomes cross to other threads; sharing a buffer with the request would
// hand its reference count between threads inside the Qt library, where the thread checker cannot follow.
// (Words come out of the word list as copies already.)
QByteArray own(const QByteArray& b) { return QByteArray(b.constData(), b.size()); }

uint32_t seedOf(const LookupRequest& r) {
    if (r.seed)
        return *r.seed;
    return static_cast<uint32_t>(QTime::currentTime().msecsSinceStartOfDay());
}

// The request as the run keeps it: without profiles, every server gets the generic rules.
LookupRequest completed(LookupRequest r) {
    if (!r.profiles)
        r.profiles = std::make_shared<const ServerProfiles>();
    return r;
}

} // namespace

LookupRun::LookupRun(LookupRequest request, OutcomeSink& sink)
    : request_(completed(std::move(request))), sink_(sink),
      scheduler_(std::make_unique<TaskScheduler>(request_, seedOf(request_))), pool_(std::make_unique<WorkerPool>()) {
    for (const ZonePlan& plan : request_.zones) {
        std::vector<const ServerProfile*> hosts;
        for (const QByteArray& host : plan.hosts)
            hosts.push_back(&request_.profiles->find(host));
        profiles_.push_back(std::move(hosts));
    }
    reserved_ = &request_.profiles->reserved();
    if (request_.selfTests) {
        selfTestCache_ = std::make_unique<SelfTestCache>(request_.selfTestCache);
        selfTests_ = std::make_unique<SelfTestBook>(selfTestCache_.get());
    }
    if (request_.dnsCheck.on) {
        DnsService::Settings settings;
        settings.resolvers = request_.dnsCheck.resolvers;
        settings.timeout = request_.dnsCheck.timeout;
        settings.tries = request_.dnsCheck.tries;
        dns_ = request_.dnsCheck.service ? request_.dnsCheck.service : DnsService::start(settings);
        dnsZones_ = std::make_unique<DnsZoneBook>();
        // Without DNS every name goes to its registry, as without the step.
        if (!dns_)
            for (uint32_t z = 0; z < request_.zones.size(); ++z)
                scheduler_->dnsOff(z);
    }
}

LookupRun::~LookupRun() {
    cancel();
    wait();
}

int LookupRun::start() {
    const int wanted = std::max(request_.workers, 0);
    // The workers wait until every granted one is counted in, so the first to end never believes it is the
    // last, and a refused thread is never counted.
    std::promise<void> counted;
    std::shared_future<void> go = counted.get_future().share();
    const int started = pool_->start(wanted, [this, go](std::stop_token stop, int) {
        go.wait();
        work(stop);
    });
    for (int i = 0; i < started; ++i)
        scheduler_->workerStarted();
    inSink_.store(started);
    counted.set_value();
    if (started == 0)
        sink_.runFinished(false); // no worker will ever say so
    return started;
}

void LookupRun::pause() { scheduler_->pause(); }
void LookupRun::resume() { scheduler_->resume(); }
void LookupRun::stop() { scheduler_->stop(); }

void LookupRun::cancel() {
    scheduler_->stop();
    pool_->requestStop();
}

void LookupRun::wait() { pool_->join(); }

RunProgress LookupRun::progress() const {
    RunProgress p = scheduler_->progress();
    p.exchanges = exchanges_.load(std::memory_order_acquire);
    p.exchangesReached = exchangesReached_.load(std::memory_order_acquire);
    return p;
}

std::vector<ServerState> LookupRun::servers() const {
    std::vector<ServerState> servers = scheduler_->servers();
    std::lock_guard<std::mutex> guard(selfTestFailedLock_);
    for (ServerState& s : servers)
        if (std::find(selfTestFailed_.begin(), selfTestFailed_.end(), s.server) != selfTestFailed_.end())
            s.state = ServerState::State::SelfTestFailed;
    return servers;
}

void LookupRun::count(bool asked, bool reached) {
    // Reached is counted first, so no one reading the two counts sees an exchange that reached its server
    // without it.
    if (reached)
        exchangesReached_.fetch_add(1, std::memory_order_release);
    if (asked)
        exchanges_.fetch_add(1, std::memory_order_release);
}

LookupRun::TestStep LookupRun::selfTestFor(HostClient& client, LookupTask& task, std::stop_token stop, Outcome& o,
                                           Attempt& attempt, SelfTest& test, bool& testedNow) {
    const ZonePlan& plan = request_.zones[task.zone];
    const QByteArray& host = plan.hosts[task.host];
    SelfTestBook::Failure unanswered;
    const SelfTestBook::Turn turn =
        selfTests_->claim(host, stop, task.startedAt, task.probe || task.failureRetries > 0, test, unanswered);
    if (turn == SelfTestBook::Turn::Stopped)
        return TestStep::Cancelled;
    if (turn == SelfTestBook::Turn::Known)
        return TestStep::Ask;
    if (turn == SelfTestBook::Turn::Unreachable) {
        // The test it waited for got no answer: so would its own exchange. It fails as that would, and
        // counts toward the host's circuit breaker.
        o.reason = unanswered.reason;
        task.failedAtOnce = unanswered.reason == UnknownReason::HostNotFound;
        attempt = unanswered.worthRetrying ? Attempt::Failed : Attempt::FailedForGood;
        return TestStep::Done;
    }
    if (scheduler_->stopping()) {
        selfTests_->settleUnanswered(host, std::nullopt);
        return TestStep::Cancelled;
    }
    // A test made again after the host said it is asked too often waits for its turn at the slower pace from
    // its first question, and gives up at the first limit reply: the name waits, not the worker.
    const bool again = turn == SelfTestBook::Turn::Retest;
    SelfTestPacing pacing{[&] { return scheduler_->takeTurn(task, stop); },
                          [&](bool limited, std::optional<std::chrono::seconds> after) {
                              scheduler_->exchangeEnded(task, limited, after);
                          },
                          request_.pacing && !again ? request_.limitRetries : 0};
    pacing.waitFirst = again;
    const SelfTestRun run = runSelfTest(client, host, plan.zone, *profiles_[task.zone][task.host], pacing, stop);
    for (int i = 0; i < run.asked; ++i)
        count(true, i < run.reached);
    if (run.end == SelfTestRun::End::Stopped) {
        selfTests_->settleUnanswered(host, std::nullopt); // the next to reach the host tests it
        return TestStep::Cancelled;
    }
    if (run.end == SelfTestRun::End::HostFailed) {
        // The host gave no answer: the question goes where an unanswered one goes, and counts toward the
        // host's circuit breaker like any failed exchange.
        selfTests_->settleUnanswered(host, SelfTestBook::Failure{run.failure, run.worthRetrying});
        o.reason = run.failure;
        task.failedAtOnce = run.failure == UnknownReason::HostNotFound;
        attempt = run.worthRetrying ? Attempt::Failed : Attempt::FailedForGood;
        return TestStep::Done;
    }
    if (run.result.state == SelfTest::State::Unfinished) {
        // Asked too often: the name waits for a later turn like any limited one, and the host is tested
        // again then, at the pace its limit replies slowed.
        selfTests_->settleUnfinished(host);
        o.reason = UnknownReason::RateLimited;
        o.evidence = run.result.describe();
        attempt = Attempt::Limited;
        return TestStep::Done;
    }
    test = run.result;
    selfTests_->settle(host, test);
    testedNow = true;
    if (!test.learnedMisread.isEmpty())
        sink_.notice("zone " + plan.zone + ": " + host + " - " + test.describe() +
                     "; a fault of its server profile: names with that very reply are free, the others as the rules "
                     "read them");
    return TestStep::Ask;
}

bool LookupRun::ask(HostClient& client, LookupTask& task, std::stop_token stop, Outcome& o, Attempt& attempt,
                    std::optional<std::chrono::seconds>& retryAfter) {
    const ZonePlan& plan = request_.zones[task.zone];
    const QByteArray& host = plan.hosts[task.host];
    const ServerProfile& profile = *profiles_[task.zone][task.host];
    o.server = own(host);
    task.failedAtOnce = false;
    SelfTest test;
    bool testedNow = false;
    if (selfTests_)
        switch (selfTestFor(client, task, stop, o, attempt, test, testedNow)) {
        case TestStep::Cancelled:
            return false;
        case TestStep::Done:
            return true;
        case TestStep::Ask:
            break;
        }
    if (test.failed()) {
        // None of its answers counts; the zone's next host may do better.
        {
            std::lock_guard<std::mutex> guard(selfTestFailedLock_);
            if (std::find(selfTestFailed_.begin(), selfTestFailed_.end(), host) == selfTestFailed_.end())
                selfTestFailed_.push_back(own(host));
        }
        o.reason = UnknownReason::SelfTestFailed;
        o.evidence = test.describe();
        attempt = Attempt::FailedForGood;
        return true;
    }
    // The test took the task's turn at the server; the name waits for another.
    if (testedNow && !scheduler_->takeTurn(task, stop))
        return false;
    const HostLookup r = client.lookup(host, profile, request_.window, stop, o, &test);
    if (r.stopped)
        return false;
    count(r.asked, r.reached);
    task.failedAtOnce = o.reason == UnknownReason::HostNotFound;
    if (r.tryNextHost)
        attempt = r.worthRetrying ? Attempt::Failed : Attempt::FailedForGood;
    else if (o.reason == UnknownReason::RateLimited)
        attempt = Attempt::Limited;
    retryAfter = r.retryAfter;
    return true;
}

std::optional<DnsVerdict> LookupRun::askDns(const LookupTask& task, const QByteArray& domain, std::stop_token stop) {
    DnsZone zone;
    switch (dnsZones_->claim(task.zone, stop, zone)) {
    case DnsZoneBook::Turn::Stopped:
        return std::nullopt;
    case DnsZoneBook::Turn::Run: {
        const auto ascii = asciiDomain(request_.zones[task.zone].zone);
        std::optional<DnsZone> found = DnsZone{DnsZone::Mode::Off, {}, "not a domain name"};
        if (ascii)
            found = prepareDnsZone(*dns_, request_.dnsCheck, *ascii, stop);
        dnsZones_->settle(task.zone, found);
        if (!found)
            return std::nullopt;
        zone = *found;
        if (zone.mode == DnsZone::Mode::Off) {
            std::lock_guard<std::mutex> guard(dnsOffLock_);
            dnsOff_.emplace_back(own(request_.zones[task.zone].zone), zone.why);
            scheduler_->dnsOff(task.zone);
        } else {
            scheduler_->dnsServersFound(task.zone, zone.mode == DnsZone::Mode::Direct ? zone.servers : QByteArray());
        }
        break;
    }
    case DnsZoneBook::Turn::Known:
        break;
    }
    const auto ascii = asciiDomain(domain);
    if (zone.mode == DnsZone::Mode::Off || !ascii)
        return DnsVerdict{};
    return checkDns(*dns_, zone, *ascii, stop);
}

std::vector<std::pair<QByteArray, QByteArray>> LookupRun::dnsOffZones() const {
    std::lock_guard<std::mutex> guard(dnsOffLock_);
    return dnsOff_;
}

void LookupRun::work(std::stop_token stop) {
    HostClient client(request_.bounds, request_.httpBounds, request_.tls);
    bool cancelled = false;
    while (auto task = scheduler_->next(stop)) {
        const ZonePlan& plan = request_.zones[task->zone];
        Outcome o;
        o.word = request_.words[task->word]; // a copy of its own
        o.zone = own(plan.zone);
        o.domain = o.word + '.' + o.zone;
        Attempt attempt = Attempt::Answered;
        std::optional<std::chrono::seconds> retryAfter;
        if (task->dns) {
            const auto v = askDns(*task, o.domain, stop);
            if (!v) {
                scheduler_->abandon(*task);
                cancelled = true;
                break;
            }
            if (!scheduler_->dnsChecked(*task, v->delegated, v->slowDown, v->timedOut))
                continue; // on to the registry
            o.verdict = Verdict::Registered;
            o.server = "dns";
            o.byDns = true;
            o.evidence = v->evidence;
            o.checkedAtMs = QDateTime::currentMSecsSinceEpoch();
            sink_.outcome(std::move(o));
            continue;
        }
        if (plan.hosts.empty()) {
            o.reason = UnknownReason::NoActiveHost;
        } else if (reserved_->contains(o.word, plan)) {
            o.reason = UnknownReason::ReservedName; // whatever a server would say, nobody can have it
            o.evidence = "reserved list";
        } else if (task->hostDown) {
            // Taken for dead after failing again and again: not waited for once more.
            o.server = own(plan.hosts[task->host]);
            o.reason = UnknownReason::ServerNotAnswering;
            attempt = Attempt::FailedForGood;
        } else if (!ask(client, *task, stop, o, attempt, retryAfter)) {
            scheduler_->abandon(*task);
            cancelled = true;
            break;
        }
        if (!scheduler_->finish(*task, attempt, retryAfter, o.verdict, o.expiring))
            continue; // on to the zone's next host, or asked again later
        o.checkedAtMs = QDateTime::currentMSecsSinceEpoch();
        sink_.outcome(std::move(o));
    }
    const bool stopped = cancelled || stop.stop_requested() || scheduler_->stopping();
    const int left = scheduler_->workerEnded();
    if (!stopped)
        sink_.workerFinished(left);
    // The last worker to end may not be the last to leave the sink: another may still be inside its
    // workerFinished. The last to leave says runFinished, so it is the sink's last call.
    if (inSink_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // What was learned of the servers' limits starts the next run.
        if (request_.paceCache && request_.pacing)
            request_.paceCache->keep(scheduler_->learnedPaces());
        const RunProgress p = scheduler_->progress();
        sink_.runFinished(p.done == p.total);
    }
}
