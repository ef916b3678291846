// The pace of one server, step by step on a made-up clock: the token bucket, the back-off after a limit
// reply, Retry-After, and the recovery.
#include "core/common/netutil.h"
#include "core/engine/internal/pacecache.h"
#include "core/engine/internal/pacing.h"
#include "core/engine/internal/scheduler.h"
#include "core/engine/internal/serverprofile.h"
#include "core/engine/internal/sharedpace.h"
#include "core/engine/lookuprun.h"
#include "core/zones/zonefiles.h"
#include "support/fakewhois.h"
#include "support/lookuprequest.h"
#include "support/recordingsink.h"
#include "support/serverlimit.h"
#include "support/tempdir.h"
#include "support/zonefolder.h"

#include <QDateTime>
#include <QDir>
#include <atomic>
#include <cmath>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;
using Clock = ServerPace::Clock;

namespace {

const Clock::time_point T0 = Clock::time_point() + hours(1);
Clock::time_point at(double seconds) { return T0 + duration_cast<Clock::duration>(duration<double>(seconds)); }
double offset(Clock::time_point t) { return duration<double>(t - T0).count(); }

} // namespace

TEST(ServerPace, TokenBucketStepByStep) {
    // Two starts a second, a burst of three.
    ServerPace pace(ServerLimit{0, milliseconds(0), 2.0, 3.0}, at(0));
    struct Step {
        double now;
        double expectReadyAt; // before starting
        bool start;
    };
    const std::vector<Step> steps = {
        {0.0, 0.0, true},   {0.0, 0.0, true},   {0.0, 0.0, true}, // the burst
        {0.0, 0.5, false},                                        // empty: one token in half a second
        {0.5, 0.5, true},   {0.5, 1.0, false},  {0.9, 1.0, false},  {1.0, 1.0, true},
        {10.0, 10.0, true}, {10.0, 10.0, true}, {10.0, 10.0, true}, {10.0, 10.5, false}, // refilled to three, no more
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        EXPECT_NEAR(offset(pace.readyAt(at(s.now))), s.expectReadyAt, 1e-6) << "step " << i;
        if (s.start)
            pace.started(at(s.now));
    }
}

TEST(ServerPace, MinIntervalIsOneStartPerInterval) {
    ServerPace pace(ServerLimit{1, milliseconds(80)}, at(0));
    pace.started(at(0));
    EXPECT_NEAR(offset(pace.readyAt(at(0.01))), 0.08, 1e-6);
    EXPECT_DOUBLE_EQ(pace.rate(), 12.5);
}

TEST(ServerPace, UnpacedServerIsNeverHeldUntilItSaysLimit) {
    ServerPace pace({}, at(0));
    for (int i = 0; i < 40; ++i) { // asked at 20 a second
        EXPECT_EQ(pace.readyAt(at(i * 0.05)), at(i * 0.05));
        pace.started(at(i * 0.05));
    }
    EXPECT_FALSE(pace.paced());
    pace.limited(at(2.0), at(1.95), std::nullopt);
    // Half the rate it was asked at (16 starts over the last 0.8 s: 20 a second), blocked for one
    // interval of the new rate.
    ASSERT_TRUE(pace.paced());
    EXPECT_NEAR(pace.rate(), 16 / 0.8 / 2, 0.01);
    EXPECT_NEAR(offset(pace.readyAt(at(2.0))), 2.0 + 1 / pace.rate(), 1e-3);
}

TEST(ServerPace, BackOffHonoursRetryAfterAndRecoversGradually) {
    ServerPace pace(ServerLimit{0, milliseconds(0), 10.0, 1.0}, at(0));
    pace.started(at(0));
    pace.limited(at(0.1), at(0), seconds(7));
    EXPECT_DOUBLE_EQ(pace.rate(), 5.0);
    EXPECT_NEAR(offset(pace.readyAt(at(0.2))), 7.1, 1e-6); // Retry-After, longer than an interval
    // An exchange sent before that slow-down slows nothing further; its Retry-After still holds.
    pace.limited(at(0.15), at(0.05), seconds(8));
    EXPECT_DOUBLE_EQ(pace.rate(), 5.0);
    EXPECT_NEAR(offset(pace.readyAt(at(0.2))), 8.15, 1e-6);
    pace.limited(at(8.2), at(8.2), seconds(100000)); // capped at five minutes
    EXPECT_DOUBLE_EQ(pace.rate(), 2.5);
    EXPECT_NEAR(offset(pace.readyAt(at(8.3))), 8.2 + 300, 1e-6);

    // The ceiling is nine tenths of the rate the last limit came at; each answer gives back 5 %.
    const double ceiling = 5.0 * 0.9;
    pace.answered(at(9));
    EXPECT_NEAR(pace.rate(), 2.5 * 1.05, 1e-9);
    for (int i = 0; i < 200; ++i)
        pace.answered(at(9));
    EXPECT_NEAR(pace.rate(), ceiling, 1e-9);

    // It never falls below one start a minute.
    for (int i = 0; i < 20; ++i)
        pace.limited(at(400 + i), at(400 + i), std::nullopt);
    EXPECT_DOUBLE_EQ(pace.rate(), ServerPace::FloorRate);
}

TEST(ServerLimits, LocalHostsAreTheUsersOwn) {
    for (const char* local :
         {"127.0.0.1:4343", "localhost", "LOCALHOST:43", "[::1]:43", "::1", "10.1.2.3", "172.20.0.1", "192.168.1.1",
          "169.254.0.9", "fd00::1", "https://127.0.0.1:8443/rdap/", "https://[::1]:8443/", "https://localhost/rdap/"})
        EXPECT_TRUE(isLocalHost(local)) << local;
    for (const char* remote : {"whois.verisign-grs.com", "8.8.8.8", "172.32.0.1", "192.169.0.1",
                               "https://rdap.verisign.com/com/v1/", "2001:db8::1", "localhost.example.com"})
        EXPECT_FALSE(isLocalHost(remote)) << remote;
}

// One server limits, the other does not: the limited one slows down on its own until it stops refusing,
// every name ends judged, and the other server's names go at full speed meanwhile.
TEST(Fleet, ALimitingServerSlowsAloneAndEveryNameIsJudged) {
    ServerSideLimit limit(100, 5);
    std::atomic<int> refusals{0};
    FakeWhoisServer strict([&](const QByteArray&) {
        if (!limit.allow()) {
            ++refusals;
            return WhoisBehaviour::reply_("WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS\r\n");
        }
        return WhoisBehaviour::reply_("Domain not found.\r\n");
    });
    FakeWhoisServer easy([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n", 5); });
    ZoneFolder zones;
    zones.zone("org", {strict.host()}).zone("com", {easy.host()});
    RecordingSink sink;
    LookupRun run(requestFor(zones, numbered("w", 150), {"org", "com"}, 20), sink);
    run.start();
    ASSERT_TRUE(sink.waitFinished(seconds(60)));

    const auto outcomes = sink.outcomes();
    ASSERT_EQ(outcomes.size(), 300u);
    int lastEasy = 0, strictDone = 0, strictAtLastEasy = 0;
    for (const Outcome& o : outcomes) {
        EXPECT_EQ(o.verdict, Verdict::Free) << o.domain.constData() << " " << reasonName(o.reason);
        if (o.zone == "org")
            ++strictDone;
        else
            ++lastEasy, strictAtLastEasy = strictDone;
    }
    EXPECT_EQ(lastEasy, 150);
    // The easy server's names were all in while most of the strict server's were still to come.
    EXPECT_LT(strictAtLastEasy, 100);
    EXPECT_GT(refusals.load(), 0);
    EXPECT_GT(run.progress().retried, 0);
}

// A limit reply before any answer was counted (the first exchanges refused at once) says nothing of the
// server's limit: the pace slows for now, and the limit is learned from a later reply, once answers came.
// Taken for the limit, the guess of one a second held a server that allows a hundred near it for minutes.
TEST(ServerPace, ALimitReplyBeforeAnyAnswerLearnsNoLimit) {
    ServerPace pace(LocalLimit, at(0));
    ASSERT_TRUE(pace.learning());
    for (int i = 0; i < 20; ++i)
        pace.started(at(i * 0.0001));
    pace.limited(at(0.003), at(0.002), std::nullopt);
    EXPECT_FALSE(pace.limitSeen());
    // About half the pace it was asked at (over a quarter second at least), far from the old guess of one.
    EXPECT_GT(pace.rate(), 10.0);
    EXPECT_LT(pace.rate(), 20 / 0.25);
    for (int i = 0; i < 16; ++i) {
        pace.started(at(2 + i / 40.0));
        pace.answered(at(2 + i / 40.0));
    }
    pace.limited(at(2.4), at(2.39), std::nullopt);
    ASSERT_TRUE(pace.limitSeen()); // from what the server answered over the last second: 16
    EXPECT_NEAR(pace.learnedRate(), 16 * 0.97, 0.5);
}

// A burst let go at once (the questions that waited for a host's self-test) has many exchanges under way at
// the first limit reply; the server counts their refusals too, so the first questions after the drain meet
// a window that is still full. That refusal, before anything after the drain was answered, is no measure:
// read over the drain's empty second it made a 60-a-second server's limit four a second. The server gets
// another drain instead, and the limit is learned from what it lets through after that.
TEST(ServerPace, ARefusalRightAfterTheDrainIsNoMeasure) {
    ServerPace pace(LocalLimit, at(0));
    // 60 answered in the first 60 ms, then "limit".
    for (int i = 0; i < 60; ++i) {
        pace.started(at(i * 0.001));
        pace.answered(at(i * 0.001));
    }
    pace.limited(at(0.061), at(0.06), std::nullopt);
    ASSERT_TRUE(pace.limitSeen());
    const double rate = pace.rate(), ceiling = pace.learnedRate();
    const double resumed = offset(pace.readyAt(at(0.061)));
    EXPECT_GE(resumed, 1.0) << "a drain of a second first";
    // The first question after the drain is refused at once.
    pace.started(at(resumed));
    pace.limited(at(resumed + 0.002), at(resumed), std::nullopt);
    EXPECT_DOUBLE_EQ(pace.rate(), rate) << "not read as the server's limit";
    EXPECT_DOUBLE_EQ(pace.learnedRate(), ceiling);
    const double again = offset(pace.readyAt(at(resumed + 0.002)));
    EXPECT_GE(again, resumed + 1.0) << "another drain";
    // After it, the server lets 60 through in its second, then says "limit": that is its limit.
    for (int i = 0; i < 60; ++i) {
        pace.started(at(again + i / 60.0));
        pace.answered(at(again + i / 60.0));
    }
    pace.limited(at(again + 1.0), at(again + 0.999), std::nullopt);
    EXPECT_NEAR(pace.learnedRate(), 60 * 0.97, 3.0);
}

// A limit nobody published is found while the run goes, in both directions: the pace rises while answers
// come, settles just under the rate the server answered at when it said "limit", and creeps up again
// while it says nothing; a known limit is kept as it is.
TEST(ServerPace, AnUnknownLimitIsFoundInBothDirections) {
    ServerPace pace(CarefulLimit, at(0));
    ASSERT_TRUE(pace.learning());
    EXPECT_DOUBLE_EQ(pace.rate(), 2.0);
    for (int i = 0; i < 30; ++i)
        pace.answered(at(i * 0.1));
    EXPECT_GT(pace.rate(), 2.0); // no limit met yet: it rises (see TheFirstClimbIsShortAndOvershootsLittle)
    EXPECT_FALSE(pace.limitSeen());

    // The server answers 40 a second, then says "limit".
    for (int i = 0; i < 16; ++i) {
        pace.started(at(10 + i / 40.0));
        pace.answered(at(10 + i / 40.0));
    }
    pace.limited(at(10.4), at(10.39), std::nullopt);
    ASSERT_TRUE(pace.limitSeen());
    EXPECT_NEAR(pace.rate(), 40 * 0.9, 1.0);
    EXPECT_NEAR(pace.learnedRate(), 40 * 0.97, 1.0);
    // Quiet for ten seconds: the ceiling has crept up 5 %, and the rate follows it.
    const double ceiling = pace.learnedRate();
    for (int i = 0; i < 20; ++i)
        pace.answered(at(20.4 + i * 0.001));
    EXPECT_NEAR(pace.learnedRate(), ceiling * 1.05, 0.05);
    EXPECT_NEAR(pace.rate(), pace.learnedRate(), 1e-9);

    // A pace an earlier run learned is where the next starts.
    ServerPace next(CarefulLimit, at(0));
    next.startAt(25, at(0));
    EXPECT_DOUBLE_EQ(next.rate(), 25);
    EXPECT_DOUBLE_EQ(next.learnedRate(), 25);
    // A limit written down never rises.
    ServerPace known(ServerLimit{0, milliseconds(0), 10.0, 1.0}, at(0));
    for (int i = 0; i < 100; ++i)
        known.answered(at(i * 0.1));
    EXPECT_DOUBLE_EQ(known.rate(), 10.0);
    known.startAt(50, at(0));
    EXPECT_DOUBLE_EQ(known.rate(), 10.0);
}

// The first climb of an unknown limit, against a server that counts every query (the refused ones too) and
// refuses past its limit in the last second, on a made-up clock: each query answered 5 ms after it starts,
// four at once at most (two shards, each with two of the careful three), a refused name asked again. `weight` is how
// many runs on the address this pace stands for, the others (out of its sight) asking as much as it does.
struct Climb {
    double seconds = 0; // until every name was answered
    int refused = 0;
    double learned = 0;
};

Climb climb(int names, int limit, double weight) {
    ServerPace pace(CarefulLimit, at(0));
    pace.setWeight(weight);
    std::deque<double> window; // the server's: every query of the address in the last second
    struct Flight {
        double startedAt, answerAt;
        bool refused;
    };
    std::deque<Flight> flights;
    Climb c;
    int answered = 0;
    double t = 0;
    for (; answered < names && t < 600; t += 0.0005) {
        while (!flights.empty() && flights.front().answerAt <= t) {
            const Flight f = flights.front();
            flights.pop_front();
            if (f.refused) {
                ++c.refused;
                pace.limited(at(t), at(f.startedAt), std::nullopt);
            } else {
                ++answered;
                pace.answered(at(t));
            }
        }
        while (flights.size() < 4 && answered + int(flights.size()) < names && pace.readyAt(at(t)) <= at(t)) {
            pace.started(at(t));
            while (!window.empty() && t - window.front() >= 1)
                window.pop_front();
            // The others on the address ask as much, at the same moments.
            for (int i = 0; i < int(weight); ++i)
                window.push_back(t);
            flights.push_back({t, t + 0.005, window.size() > std::size_t(limit)});
        }
    }
    c.seconds = t;
    c.learned = pace.learnedRate();
    return c;
}

// A short run meets the limit soon after it starts: the climb to it is timed (three times as fast each second)
// rather than by the answer, which made a climb that took ten seconds from the careful start and was far
// past the limit, and steepening, when the first limit reply came. Short and long runs end near the bound
// with under 1 % of their queries refused, alone or as one of two shards that each count their exchanges
// for both and learn the address's pace.
TEST(ServerPace, TheFirstClimbIsShortAndOvershootsLittle) {
    struct Case {
        int names, limit;
        double weight;
    };
    for (const Case k : {Case{1000, 40, 1}, Case{500, 40, 2}, Case{4000, 40, 1}, Case{2000, 40, 2}}) {
        const Climb c = climb(k.names, k.limit, k.weight);
        const double bound = k.names * k.weight / k.limit;
        EXPECT_LT(c.seconds, 1.2 * bound) << k.names << " names, weight " << k.weight;
        EXPECT_LT(c.refused, k.names / 100) << k.names << " names, weight " << k.weight;
        EXPECT_NEAR(c.learned, k.limit, 0.1 * k.limit) << "the address's pace, not a shard's";
    }
    // A server that answers slowly has shown nothing of what it allows: the pace stays within twice what
    // it answered over the last second, however long the answers keep coming.
    ServerPace slow(CarefulLimit, at(0));
    for (int i = 0; i < 60; ++i) {
        slow.started(at(i * 1.5));
        slow.answered(at(i * 1.5 + 1.4));
    }
    EXPECT_LE(slow.rate(), 2.0 + 1e-9);
}

// A pace that stands for two shards on one address, the other out of its sight: each exchange takes two of
// the address's tokens, and the bound of what is left counts them so.
TEST(ServerPace, AWeightedPaceTakesItsShare) {
    ServerPace pace(ServerLimit{0, milliseconds(0), 20.0, 4.0}, at(0));
    pace.setWeight(2);
    pace.started(at(0));
    pace.started(at(0));
    EXPECT_EQ(pace.readyAt(at(0)), at(0) + duration_cast<Clock::duration>(duration<double>(0.05)));
    pace.started(at(0.05));
    EXPECT_NEAR(offset(pace.readyAt(at(0.05))), 0.15, 1e-6) << "two tokens an exchange: ten a second";
}

// Learned paces are kept a week by server; this machine's servers only when asked (a bench's), never a
// pace out of range.
TEST(PaceCache, KeepsLearnedPacesForAWeek) {
    TempDir dir;
    const QString path = dir.file("cache/paces.tsv");
    PaceCache(path).keep({{"whois.example.org", 38.5}, {"127.0.0.1:4343", 12.0}});
    EXPECT_EQ(PaceCache(path).find("whois.example.org"), 38.5);
    EXPECT_FALSE(PaceCache(path).find("127.0.0.1:4343"));
    PaceCache(path, true).keep({{"127.0.0.1:4343", 12.0}});
    EXPECT_EQ(PaceCache(path).find("127.0.0.1:4343"), 12.0);
    EXPECT_EQ(PaceCache(path).find("whois.example.org"), 38.5) << "the others are kept";
    const int64_t old = QDateTime::currentMSecsSinceEpoch() - PaceCache::LifetimeMs - 1000;
    dir.write("cache/paces.tsv", "whois.old.example\t" + QByteArray::number(old) + "\t20\nwhois.bad.example\t" +
                                     QByteArray::number(old + 2000) + "\t-3\n");
    EXPECT_FALSE(PaceCache(path).find("whois.old.example"));
    EXPECT_FALSE(PaceCache(path).find("whois.bad.example"));
}

// A server whose limit is unknown, refusing past 100 queries a second and counting the refused ones too:
// the run finds the pace, judges every name, and keeps the pace for the next run.
TEST(Fleet, AnUnknownLimitIsFoundAndKept) {
    SlidingWindowLimit limit(100);
    std::atomic<int> refusals{0};
    FakeWhoisServer strict([&](const QByteArray& q) {
        if (!limit.allow()) {
            ++refusals;
            return WhoisBehaviour::reply_("WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS\r\n");
        }
        return WhoisBehaviour::reply_("No match for " + q + "\r\n");
    });
    ZoneFolder zones;
    zones.zone("org", {strict.host()});
    TempDir dir;
    auto cache = std::make_shared<PaceCache>(dir.file("paces.tsv"), true);
    RecordingSink sink;
    LookupRequest request = requestFor(zones, numbered("w", 400), {"org"}, 20);
    request.paceCache = cache;
    LookupRun run(std::move(request), sink);
    run.start();
    ASSERT_TRUE(sink.waitFinished(seconds(60)));
    run.wait();
    ASSERT_EQ(sink.count(), 400u);
    for (const Outcome& o : sink.outcomes())
        EXPECT_EQ(o.verdict, Verdict::Free) << o.domain.constData() << " " << reasonName(o.reason);
    EXPECT_GT(refusals.load(), 0);
    const auto kept = PaceCache(dir.file("paces.tsv")).find(strict.host());
    ASSERT_TRUE(kept.has_value());
    EXPECT_GT(*kept, 30.0);
    EXPECT_LT(*kept, 200.0);
}

// Dead servers: after failed exchanges in a row a host is taken out. Its names go to the zone's next host
// at once; with none left, once its exchanges under way have failed too, its remaining names are
// `server not answering` without waiting out a time-out each, and never asked again at the end of the run.
TEST(Breaker, ADeadHostIsTakenOutAndItsNamesMoveOnOrEnd) {
    FakeWhoisServer silent([](const QByteArray&) { return WhoisBehaviour::of(WhoisBehaviour::Silent); });
    FakeWhoisServer alone([](const QByteArray&) { return WhoisBehaviour::of(WhoisBehaviour::Silent); });
    FakeWhoisServer good([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
    ZoneFolder zones;
    zones.zone("two", {silent.host(), good.host()}).zone("one", {alone.host()});
    RecordingSink sink;
    LookupRequest request = requestFor(zones, numbered("w", 40), {"two", "one"}, 8);
    request.bounds = WhoisBounds{milliseconds(1000), milliseconds(400), milliseconds(400), 1 << 20};
    request.failureRetryDelay = milliseconds(10);
    LookupRun run(std::move(request), sink);
    run.start();
    ASSERT_TRUE(sink.waitFinished(seconds(60)));
    run.wait();
    ASSERT_EQ(sink.count(), 80u);
    int notAnswering = 0;
    for (const Outcome& o : sink.outcomes()) {
        if (o.zone == "two") {
            EXPECT_EQ(o.verdict, Verdict::Free) << o.domain.constData();
            EXPECT_EQ(o.server, good.host());
        } else {
            EXPECT_EQ(o.verdict, Verdict::Unknown);
            EXPECT_TRUE(o.reason == UnknownReason::TimedOut || o.reason == UnknownReason::ServerNotAnswering)
                << reasonName(o.reason);
            notAnswering += o.reason == UnknownReason::ServerNotAnswering;
        }
    }
    // Without the breaker each of the 40 names would wait out three time-outs at each silent host.
    EXPECT_LE(silent.queryCount(), size_t(TaskScheduler::BreakerFailures + 8));
    EXPECT_LE(alone.queryCount(), size_t(TaskScheduler::BreakerFailures + 8));
    EXPECT_GE(notAnswering, 40 - TaskScheduler::BreakerFailures - 8);
}

// Shards on one address share each server's pace: two of them each ask at half of it.
TEST(ServerLimits, ShardsOnOneAddressShareEachPace) {
    ZoneFolder zones;
    zones.zone("org", {"whois.example.org"});
    for (const int shares : {1, 2}) {
        LookupRequest request = requestFor(zones, numbered("w", 20), {"org"});
        request.profiles = std::make_shared<const ServerProfiles>();
        request.limits["whois.example.org"] = ServerLimit{4, milliseconds(0), 20.0, 4.0};
        request.addressShares = shares;
        const TaskScheduler scheduler(request, 1);
        // 20 names at 20 a second alone, at 10 a second as one of two.
        EXPECT_NEAR(scheduler.progress().paceBoundSeconds, shares == 1 ? 1.0 : 2.0, 1e-9) << shares;
    }
}

// Where shards can keep each pace in the runtime folder, they pace each server as one client: each takes
// the whole pace (not a share), and a start by one is a token the other no longer has.
TEST(SharedPaces, ShardsOnOneAddressSpendOneBudget) {
    TempDir runtime;
    const QString folder = runtime.file("paces");
    const ServerLimit limit{0, milliseconds(0), 20.0, 4.0};
    {
        ServerPace own(limit, at(0)), other(limit, at(0));
        auto a = SharedPaceFile::open(folder, "whois.example.org");
        auto b = SharedPaceFile::open(folder, "whois.example.org");
        auto elsewhere = SharedPaceFile::open(folder, "whois.example.net");
        ASSERT_TRUE(a && b && elsewhere);
        for (int i = 0; i < 4; ++i)
            a->update(own, at(0), [](ServerPace& p) { p.started(at(0)); });
        // The burst is spent for both: the next start is one interval away for the other shard too.
        b->read(other, at(0));
        EXPECT_NEAR(offset(other.readyAt(at(0))), 0.05, 1e-6);
        // A limit reply the other meets slows the first.
        b->update(other, at(0.01), [](ServerPace& p) { p.limited(at(0.01), at(0), std::nullopt); });
        a->read(own, at(0.02));
        EXPECT_NEAR(own.rate(), 10.0, 1e-9);
        // A run that read the clock a moment before another wrote still takes up what it wrote.
        a->update(own, at(0.03), [](ServerPace& p) { p.started(at(0.03)); });
        b->read(other, at(0.025));
        EXPECT_GT(other.readyAt(at(0.025)), at(0.1));
        // Another server's pace is its own.
        ServerPace third(limit, at(0));
        elsewhere->read(third, at(0.02));
        EXPECT_EQ(third.readyAt(at(0.02)), at(0.02));
        // Ten minutes without a change: the pace in the file is stale, and the next run starts afresh.
        ServerPace later(limit, at(700));
        b->read(later, at(700));
        EXPECT_EQ(later.rate(), 20.0);
        EXPECT_EQ(later.readyAt(at(700)), at(700));
    }
    // A folder that cannot be made: each run paces on its own.
    QFile plain(runtime.file("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(SharedPaceFile::open(runtime.file("plain/paces"), "whois.example.org"), nullptr);
    EXPECT_EQ(SharedPaceFile::open(QString(), "whois.example.org"), nullptr);

    // Through the scheduler: with the folder each shard has the whole pace, without it half.
    ZoneFolder zones;
    zones.zone("org", {"whois.example.org"});
    for (const bool shared : {true, false}) {
        LookupRequest request = requestFor(zones, numbered("w", 20), {"org"});
        request.profiles = std::make_shared<const ServerProfiles>();
        request.limits["whois.example.org"] = ServerLimit{4, milliseconds(0), 20.0, 4.0};
        request.addressShares = 2;
        request.sharedPaces = shared ? runtime.file("run") : QString();
        const TaskScheduler scheduler(request, 1);
        EXPECT_NEAR(scheduler.progress().paceBoundSeconds, shared ? 1.0 : 2.0, 1e-9) << shared;
    }
    EXPECT_EQ(QDir(runtime.file("run")).entryList(QDir::Files).size(), 1);
}

// The file lists the shards that use it. A shard of the search it has never seen asks from elsewhere on the
// address (a pod of its own behind the same NAT address, with a temporary folder of its own): each exchange
// here then counts for it too. Once every shard is here they pace as one client, and a shard that ended, or
// whose process is gone, leaves the pace to the others.
TEST(SharedPaces, AShardAloneTakesItsPartUntilTheOthersJoin) {
    TempDir runtime;
    const QString folder = runtime.file("paces");
    const ServerLimit limit{0, milliseconds(0), 20.0, 1.0};
    ServerPace own(limit, at(0));
    auto a = SharedPaceFile::open(folder, "whois.example.org", Shard{0, 2});
    ASSERT_TRUE(a);
    a->update(own, at(0), [](ServerPace& p) { p.started(at(0)); });
    EXPECT_DOUBLE_EQ(own.weight(), 2.0);
    EXPECT_NEAR(offset(own.readyAt(at(0))), 0.1, 1e-6) << "two tokens: shard 1 asks as much elsewhere";
    {
        ServerPace other(limit, at(0));
        auto b = SharedPaceFile::open(folder, "whois.example.org", Shard{1, 2});
        b->update(other, at(1), [](ServerPace& p) { p.started(at(1)); });
        EXPECT_DOUBLE_EQ(other.weight(), 1.0);
        EXPECT_NEAR(offset(other.readyAt(at(1))), 1.05, 1e-6) << "one client: one token";
        a->read(own, at(1));
        EXPECT_DOUBLE_EQ(own.weight(), 1.0);
    }
    // Shard 1 ended: shard 0 has the address to itself, and does not take it for a shard elsewhere.
    a->update(own, at(2), [](ServerPace& p) { p.started(at(2)); });
    EXPECT_DOUBLE_EQ(own.weight(), 1.0);

    // A shard of a search of three whose process is gone without ending (killed) asks no more either; the
    // third, never seen, is elsewhere.
    const pid_t child = fork();
    if (child == 0) {
        ServerPace p(limit, at(3));
        auto c = SharedPaceFile::open(folder, "whois.example.net", Shard{1, 3});
        if (c)
            c->update(p, at(3), [](ServerPace&) {});
        _exit(c ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ServerPace mine(limit, at(4));
    auto d = SharedPaceFile::open(folder, "whois.example.net", Shard{0, 3});
    d->update(mine, at(4), [](ServerPace&) {});
    EXPECT_DOUBLE_EQ(mine.weight(), 2.0);
}

// Without a runtime folder (cron, containers, ssh host cmd) the shards of one machine share paces in a
// folder of the user's own in the temporary folder: made private, and refused where it is a link, open to
// others or someone else's (anyone may make a folder there first).
TEST(SharedPaces, WithoutARuntimeFolderAPrivateFolderOfTheUsersOwn) {
    TempDir tmp;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"), tmpdir = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const QString base = tmp.file(QStringLiteral("taliscope-%1").arg(::geteuid()));
    const QByteArray path = QFile::encodeName(base);
    EXPECT_EQ(SharedPaceFile::defaultFolder(), base + "/paces");
    struct stat st {};
    ASSERT_EQ(::lstat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(SharedPaceFile::open(SharedPaceFile::defaultFolder(), "whois.example.org"));
    EXPECT_EQ(SharedPaceFile::defaultFolder(), base + "/paces") << "found again";

    ASSERT_EQ(::chmod(path.constData(), 0755), 0);
    EXPECT_EQ(SharedPaceFile::defaultFolder(), QString()) << "open to others";
    ASSERT_TRUE(QDir(base).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(tmp.file("elsewhere")));
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.file("elsewhere")).constData(), 0700), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(tmp.file("elsewhere")).constData(), path.constData()), 0);
    EXPECT_EQ(SharedPaceFile::defaultFolder(), QString()) << "a link";
    ASSERT_EQ(::unlink(path.constData()), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
        ASSERT_EQ(::chown(path.constData(), 4242, 4242), 0);
        EXPECT_EQ(SharedPaceFile::defaultFolder(), QString()) << "someone else's";
    }

    qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(SharedPaceFile::defaultFolder(), QStringLiteral("/run/user/4242/taliscope/paces"));
    for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", runtime}, std::pair{"TMPDIR", tmpdir}})
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
}

// A shard that finds no folder to share the pace in still learns the server's limit (counting each of its
// exchanges for all the shards) and keeps it for the next run, rather than asking at its share of the careful
// start for good.
TEST(SharedPaces, AShardWithoutASharedPaceStillLearns) {
    ZoneFolder zones;
    zones.zone("org", {"whois.example.org"});
    LookupRequest request = requestFor(zones, numbered("w", 40), {"org"});
    request.profiles = std::make_shared<const ServerProfiles>();
    request.limits["whois.example.org"] = ServerLimit{0, milliseconds(0), 1000.0, 10.0, true};
    request.addressShares = 2;
    TaskScheduler scheduler(request, 1);
    for (int i = 0; i < 4; ++i) {
        auto task = scheduler.next(std::stop_token());
        ASSERT_TRUE(task);
        scheduler.finish(*task, Attempt::Answered, std::nullopt, Verdict::Free, false);
    }
    auto task = scheduler.next(std::stop_token());
    ASSERT_TRUE(task);
    scheduler.finish(*task, Attempt::Limited, std::nullopt, Verdict::Unknown, false);
    EXPECT_EQ(scheduler.learnedPaces().count("whois.example.org"), 1u);
}

namespace {

ServerState only(const TaskScheduler& scheduler) {
    const std::vector<ServerState> servers = scheduler.servers();
    EXPECT_EQ(servers.size(), 1u);
    return servers.empty() ? ServerState{} : servers.front();
}

} // namespace

// The view of a server follows what the scheduler does with it: its queue and its exchanges under way, its pace
// set or learned, waiting for its pace, backing off after a limit reply.
TEST(ServerView, APacedServerShowsItsQueuePaceAndBackOff) {
    using State = ServerState::State;
    ZoneFolder zones;
    zones.zone("org", {"whois.example.org"}).zone("info", {"whois.example.org"});
    LookupRequest request = requestFor(zones, numbered("w", 10), {"org", "info"});
    request.profiles = std::make_shared<const ServerProfiles>();
    request.limits["whois.example.org"] = ServerLimit{3, milliseconds(0), 2.0, 1.0};
    TaskScheduler scheduler(request, 1);
    ServerState s = only(scheduler);
    EXPECT_EQ(s.server, "whois.example.org");
    EXPECT_EQ(s.zones, (std::vector<QByteArray>{"info", "org"})); // in the order of the plans
    EXPECT_EQ(s.waiting, 20);
    EXPECT_EQ(s.inFlight, 0);
    EXPECT_EQ(s.concurrency, 3);
    EXPECT_DOUBLE_EQ(s.pace, 2.0);
    EXPECT_FALSE(s.learned);
    EXPECT_EQ(s.state, State::Asking);

    std::stop_source stop;
    auto task = scheduler.next(stop.get_token());
    ASSERT_TRUE(task);
    s = only(scheduler);
    EXPECT_EQ(s.waiting, 19);
    EXPECT_EQ(s.inFlight, 1);
    EXPECT_EQ(s.state, State::Paced) << "its one token is spent";
    EXPECT_TRUE(scheduler.finish(*task, Attempt::Answered, std::nullopt, Verdict::Free, false));
    s = only(scheduler);
    EXPECT_EQ(s.done, 1);
    EXPECT_EQ(s.inFlight, 0);
    EXPECT_GT(s.usualSeconds, 0.0);

    task = scheduler.next(stop.get_token());
    ASSERT_TRUE(task);
    EXPECT_FALSE(scheduler.finish(*task, Attempt::Limited, seconds(30), Verdict::Unknown, false));
    s = only(scheduler);
    EXPECT_EQ(s.state, State::BackingOff);
    EXPECT_EQ(s.waiting, 19) << "the limited name waits in its line again";
    EXPECT_GT(s.until, Clock::now() + seconds(25)) << "its Retry-After holds";
    EXPECT_DOUBLE_EQ(s.pace, 1.0) << "halved";

    // A learned pace says so.
    request.limits.clear();
    EXPECT_TRUE(only(TaskScheduler(request, 1)).learned);
}

// A server whose exchange under way is far older than its usual is slow; failed exchanges show it timing out,
// then taken out by the breaker, then for dead once its probe failed too.
TEST(ServerView, ASlowThenFailingServerShowsEachStep) {
    using State = ServerState::State;
    ZoneFolder zones;
    zones.zone("org", {"whois.example.org"});
    LookupRequest request = requestFor(zones, numbered("w", 20), {"org"});
    request.profiles = std::make_shared<const ServerProfiles>();
    request.limits["whois.example.org"] = ServerLimit{0, milliseconds(0), 0, 1.0};
    TaskScheduler scheduler(request, 1);
    std::stop_source stop;
    auto task = scheduler.next(stop.get_token());
    ASSERT_TRUE(task);
    EXPECT_EQ(only(scheduler).state, State::Asking);
    ServerState s;
    const auto deadline = Clock::now() + seconds(10);
    while ((s = only(scheduler)).state != State::Slow && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(s.state, State::Slow);
    EXPECT_GE(s.slowestSeconds, TaskScheduler::SlowExchangeSeconds);
    EXPECT_TRUE(scheduler.finish(*task, Attempt::Answered, std::nullopt, Verdict::Free, false));
    s = only(scheduler);
    EXPECT_EQ(s.state, State::Asking);
    EXPECT_GE(s.usualSeconds, TaskScheduler::SlowExchangeSeconds);

    for (int i = 0; i < TaskScheduler::BreakerFailures; ++i) {
        task = scheduler.next(stop.get_token());
        ASSERT_TRUE(task);
        EXPECT_FALSE(scheduler.finish(*task, Attempt::Failed, std::nullopt, Verdict::Unknown, false));
        if (i + 1 < TaskScheduler::BreakerFailures) {
            EXPECT_EQ(only(scheduler).state, State::TimingOut) << i;
        }
    }
    EXPECT_EQ(only(scheduler).state, State::CircuitOpen);
    task = scheduler.next(stop.get_token());
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->probe);
    scheduler.finish(*task, Attempt::Failed, std::nullopt, Verdict::Unknown, false);
    EXPECT_EQ(only(scheduler).state, State::Dead);
}
