#include "core/common/netutil.h"
#include "core/engine/internal/whoisclient.h"
#include "support/fakewhois.h"
#include "support/unresolvable.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace std::chrono;

namespace {
WhoisBounds shortBounds() { return {milliseconds(2000), milliseconds(300), milliseconds(1500), 1 << 20}; }
} // namespace

TEST(SplitHostPort, Forms) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"whois.example.com", true, "whois.example.com", 43},
        {"127.0.0.1:4343", true, "127.0.0.1", 4343},
        {"[::1]:4343", true, "::1", 4343},
        {"[::1]", true, "::1", 43},
        {"::1", true, "::1", 43},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:70000", false, "", 0},
        {"host:4x", false, "", 0},
        {"[::1]x", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        const auto hp = splitHostPort(c.text, 43);
        ASSERT_EQ(hp.has_value(), c.ok) << c.text;
        if (hp) {
            EXPECT_EQ(hp->host, c.host);
            EXPECT_EQ(hp->port, c.port);
        }
    }
}

TEST(WhoisClient, SendsTheNameWithCrLfAndReadsUntilClose) {
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
    WhoisClient client(shortBounds());
    const QByteArray name("caf\xC3\xA9.com"); // bytes go out as they are
    auto reply = client.WhoIs(server.host(), name);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.reply, "No match for " + name + "\r\n");
    ASSERT_EQ(server.rawRequests().size(), 1u);
    EXPECT_EQ(server.rawRequests()[0], name + "\r\n");
    // The same client serves the next query.
    EXPECT_TRUE(client.WhoIs(server.host(), "b.com").ok());
}

TEST(WhoisClient, EmptyReplyIsASuccess) {
    FakeWhoisServer server([](const QByteArray&) { return WhoisBehaviour::of(WhoisBehaviour::CloseEarly); });
    WhoisClient client(shortBounds());
    auto reply = client.WhoIs(server.host(), "a.com");
    ASSERT_TRUE(reply.ok());
    EXPECT_TRUE(reply.reply.isEmpty());
}

TEST(WhoisClient, IPv6Literal) {
    FakeWhoisServer server([](const QByteArray&) { return WhoisBehaviour::reply_("NOT FOUND"); }, true);
    WhoisClient client(shortBounds());
    EXPECT_EQ(client.WhoIs(server.host(), "a.com").reply, QByteArray("NOT FOUND"));
}

TEST(WhoisClient, FailuresWithinTheirBounds) {
    struct Case {
        const char* what;
        WhoisBehaviour behaviour;
        UnknownReason reason;
    };
    WhoisBehaviour huge = WhoisBehaviour::of(WhoisBehaviour::Huge);
    huge.hugeBytes = (1 << 20) + 10;
    WhoisBehaviour drip = WhoisBehaviour::of(WhoisBehaviour::Drip);
    drip.reply = QByteArray(100, 'd');
    drip.dripMs = 100; // every byte within the read bound, the whole far beyond the total bound
    WhoisBehaviour reset = WhoisBehaviour::of(WhoisBehaviour::Reset);
    reset.reply = QByteArray(200000, 'r');
    WhoisBehaviour neverClose = WhoisBehaviour::of(WhoisBehaviour::NeverClose);
    neverClose.reply = "No match";
    const Case cases[] = {
        {"silent", WhoisBehaviour::of(WhoisBehaviour::Silent), UnknownReason::TimedOut},
        {"never closes", neverClose, UnknownReason::TimedOut},
        {"too large", huge, UnknownReason::ReplyTooLarge},
        {"drips", drip, UnknownReason::TimedOut},
        {"reset", reset, UnknownReason::Refused},
        {"late", WhoisBehaviour::reply_("No match", 800), UnknownReason::TimedOut},
    };
    for (const Case& c : cases) {
        FakeWhoisServer server([&](const QByteArray&) { return c.behaviour; });
        WhoisClient client(shortBounds());
        const auto start = steady_clock::now();
        const WhoisResult r = client.WhoIs(server.host(), "a.com");
        EXPECT_EQ(r.failure, c.reason) << c.what;
        EXPECT_TRUE(r.reply.isEmpty()) << c.what;
        EXPECT_LT(steady_clock::now() - start, milliseconds(3000)) << c.what;
    }
}

TEST(WhoisClient, UnreachableAndMalformedHostsFail) {
    uint16_t closedPort;
    {
        FakeWhoisServer gone([](const QByteArray&) { return WhoisBehaviour::reply_(""); });
        closedPort = gone.port();
    }
    WhoisClient client(shortBounds());
    EXPECT_EQ(client.WhoIs("127.0.0.1:" + QByteArray::number(closedPort), "a.com").failure, UnknownReason::Refused);
    EXPECT_EQ(client.WhoIs(UnresolvableHost, "a.com").failure, UnknownReason::HostNotFound);
    EXPECT_EQ(client.WhoIs("host:notaport", "a.com").failure, UnknownReason::ConnectFailed);
    EXPECT_EQ(client.WhoIs("", "a.com").failure, UnknownReason::ConnectFailed);
}

TEST(WhoisClient, NameWithALineBreakNeverReachesTheServer) {
    FakeWhoisServer server([](const QByteArray&) { return WhoisBehaviour::reply_("No match"); });
    WhoisClient client(shortBounds());
    for (const QByteArray& name :
         {QByteArray("a.com\r\nb.com"), QByteArray("a\n.com"), QByteArray("a\r.com"), QByteArray("a\0.com", 6)})
        EXPECT_EQ(client.WhoIs(server.host(), name).failure, UnknownReason::BadName);
    EXPECT_EQ(server.queryCount(), 0u);
}

TEST(WhoisClient, AStopEndsEveryWaitAtOnce) {
    FakeWhoisServer server([](const QByteArray&) { return WhoisBehaviour::of(WhoisBehaviour::Silent); });
    WhoisClient client(WhoisBounds{seconds(10), seconds(10), seconds(10), 1 << 20});
    std::stop_source stop;
    std::thread stopper([&] {
        while (server.queryCount() == 0)
            std::this_thread::yield();
        stop.request_stop();
    });
    const auto start = steady_clock::now();
    EXPECT_EQ(client.WhoIs(server.host(), "a.com", stop.get_token()).failure, UnknownReason::Stopped);
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    stopper.join();
}

// The system's resolver cannot be interrupted: with a silent name server a Stop waited seconds for it.
// A resolver that answers only when released stands for that server here.
TEST(ResolveHost, StopAndTheDeadlineEndTheWaitForAResolverThatDoesNotAnswer) {
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const BlockingResolver hanging = [gate](const std::string&, const std::string&) {
        std::unique_lock g(gate->lock);
        gate->opened.wait(g, [&] { return gate->open; });
        return ResolvedHost{{}, ResolveFailure::HostNotFound};
    };
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(200));
        stop.request_stop();
    });
    auto start = steady_clock::now();
    EXPECT_EQ(resolveHostWith(hanging, "whois.example", 43, start + seconds(30), stop.get_token()).failure,
              ResolveFailure::Stopped);
    // The stop ended it, not the 30-second deadline (how promptly is bench material, not a test's).
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    stopper.join();

    start = steady_clock::now();
    EXPECT_EQ(resolveHostWith(hanging, "whois.example", 43, start + milliseconds(300)).failure,
              ResolveFailure::TimedOut);
    EXPECT_LT(steady_clock::now() - start, seconds(10)); // the deadline ended it: the resolution never ends
    {
        const std::lock_guard g(gate->lock); // the abandoned resolutions end by themselves
        gate->open = true;
    }
    gate->opened.notify_all();

    // An answer in time is the answer; an address literal needs no resolver at all.
    const auto found = resolveHostWith(
        [](const std::string&, const std::string&) {
            return ResolvedHost{{ResolvedHost::Address{}}, ResolveFailure::None};
        },
        "whois.example", 43, steady_clock::now() + seconds(5));
    EXPECT_EQ(found.failure, ResolveFailure::None);
    EXPECT_EQ(found.addresses.size(), 1u);
    EXPECT_EQ(resolveHost("127.0.0.1", 43, steady_clock::now()).addresses.size(), 1u);
    EXPECT_EQ(resolveHost("::1", 43, steady_clock::now()).addresses.size(), 1u);
}
