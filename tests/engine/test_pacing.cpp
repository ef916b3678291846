// The pace of one server, step by step on a made-up clock: the token bucket, the back-off after a limit
// reply, Retry-After, and the recovery.
#include "core/engine/lookuprun.h"
#include "core/engine/pacing.h"
#include "core/zones/zonefiles.h"
#include "support/fakewhois.h"
#include "support/recordingsink.h"
#include "support/serverlimit.h"
#include "support/zonefolder.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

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
    LookupRequest request;
    std::vector<QByteArray> words;
    for (int i = 0; i < 150; ++i)
        words.push_back("w" + QByteArray::number(i));
    request.words = std::move(words);
    request.zones = readZonePlans(zones.path(), {"org", "com"});
    request.workers = 20;
    LookupRun run(std::move(request), sink);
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
