/*
 * Tests a WHOIS client, the host-and-port parser and the name resolver against servers run inside
 * the test process. A FakeWhoisServer is given a lambda that picks a scripted behaviour for the
 * query it got, and the client has to turn that behaviour into a reply or an UnknownReason. The
 * resolver tests use a UDP socket that takes questions and stays silent, so a lookup can end only
 * by deadline, by stop, or without DNS. Elapsed times are checked against generous upper limits,
 * not exact values. In the stop tests a second thread first waits until the request has arrived,
 * so that the stop lands in a wait already under way.
 */
#include "core/common/netutil.h"
#include "core/engine/internal/whoisclient.h"
#include "support/fakewhois.h"
#include "support/unresolvable.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;

namespace {
// The 300 ms bounds one wait for data and the 1500 ms the whole exchange, so a reply that starts
// after 800 ms fails on the first, and one that trickles for 10 seconds fails on the second. The
// last value limits the reply to 1048576 bytes.
WhoisBounds shortBounds() { return {milliseconds(2000), milliseconds(300), milliseconds(1500), 1 << 20}; }
} // namespace

TEST(SplitHostPort, Forms) {
    // In the rows with ok false, host and port are fillers that are not compared.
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
        // The default port 43 must show up in the rows that name no port. A bare "::1" is taken
        // whole as a host, so an IPv6 address needs brackets before a port can follow it.
        const auto hp = splitHostPort(c.text, 43);
        ASSERT_EQ(hp.has_value(), c.ok) << c.text;
        if (hp) {
            EXPECT_EQ(hp->host, c.host);
            EXPECT_EQ(hp->port, c.port);
        }
    }
}

TEST(WhoisClient, SendsTheNameWithCrLfAndReadsUntilClose) {
    // The handler sees the query without its line end, while rawRequests() keeps the bytes as
    // received. That is why the echoed reply holds the bare name and the raw request ends in CR
    // LF.
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
    WhoisClient client(shortBounds());
    const QByteArray name("caf\xC3\xA9.com"); // bytes go out as they are
    auto reply = client.WhoIs(server.host(), name);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.reply, "No match for " + name + "\r\n");
    // Fatal on failure, because the next line indexes the first request.
    ASSERT_EQ(server.rawRequests().size(), 1u);
    EXPECT_EQ(server.rawRequests()[0], name + "\r\n");
    // The same client serves the next query.
    EXPECT_TRUE(client.WhoIs(server.host(), "b.com").ok());
}

TEST(WhoisClient, EmptyReplyIsASuccess) {
    // The close is what ends a WHOIS reply, so a connection closed without a byte is a complete,
    // empty answer and not an error.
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
    // Ten bytes past the limit in shortBounds(): 1048586 against 1048576.
    huge.hugeBytes = (1 << 20) + 10;
    WhoisBehaviour drip = WhoisBehaviour::of(WhoisBehaviour::Drip);
    // 100 bytes at 100 ms each take about 10 seconds, against a total bound of 1.5.
    drip.reply = QByteArray(100, 'd');
    drip.dripMs = 100; // every byte within the read bound, the whole far beyond the total bound
    // A reset is not an orderly close, so what arrived before it must not pass for a whole reply.
    WhoisBehaviour reset = WhoisBehaviour::of(WhoisBehaviour::Reset);
    reset.reply = QByteArray(200000, 'r');
    // The text is complete to a reader, but without a close the client can't know that, so it must
    // time out instead of returning "No match".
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
        // A failure carries no partial text, even where bytes had already arrived.
        EXPECT_TRUE(r.reply.isEmpty()) << c.what;
        // Twice the 1500 ms total bound, which leaves room for a slow machine.
        EXPECT_LT(steady_clock::now() - start, milliseconds(3000)) << c.what;
    }
}

TEST(WhoisClient, UnreachableAndMalformedHostsFail) {
    uint16_t closedPort;
    {
        // The server lives only for this block. It supplies a port that was free a moment ago and
        // has no listener once the block ends, so the connect is refused.
        FakeWhoisServer gone([](const QByteArray&) { return WhoisBehaviour::reply_(""); });
        closedPort = gone.port();
    }
    WhoisClient client(shortBounds());
    EXPECT_EQ(client.WhoIs("127.0.0.1:" + QByteArray::number(closedPort), "a.com").failure, UnknownReason::Refused);
    EXPECT_EQ(client.WhoIs(UnresolvableHost, "a.com").failure, UnknownReason::HostNotFound);
    // Text that can't be read as a host and port is reported as ConnectFailed, distinct from a
    // refused connection and from a name that doesn't resolve.
    EXPECT_EQ(client.WhoIs("host:notaport", "a.com").failure, UnknownReason::ConnectFailed);
    EXPECT_EQ(client.WhoIs("", "a.com").failure, UnknownReason::ConnectFailed);
}

TEST(WhoisClient, NameWithALineBreakNeverReachesTheServer) {
    FakeWhoisServer server([](const QByteArray&) { return WhoisBehaviour::reply_("No match"); });
    WhoisClient client(shortBounds());
    // CR LF ends the query line, so a name holding a break would turn into two lines. The last
    // name needs its explicit length of 6: built from the literal alone it would end at the NUL
    // and become a plain "a".
    for (const QByteArray& name :
         {QByteArray("a.com\r\nb.com"), QByteArray("a\n.com"), QByteArray("a\r.com"), QByteArray("a\0.com", 6)})
        EXPECT_EQ(client.WhoIs(server.host(), name).failure, UnknownReason::BadName);
    EXPECT_EQ(server.queryCount(), 0u);
}

TEST(WhoisClient, AStopEndsEveryWaitAtOnce) {
    FakeWhoisServer server([](const QByteArray&) { return WhoisBehaviour::of(WhoisBehaviour::Silent); });
    // With every bound at 10 seconds, a return within 2 seconds can only come from the stop.
    WhoisClient client(WhoisBounds{seconds(10), seconds(10), seconds(10), 1 << 20});
    std::stop_source stop;
    std::thread stopper([&] {
        // Waits until the server has counted the query, so the stop meets a client waiting for its
        // reply and not one that has yet to connect.
        while (server.queryCount() == 0)
            std::this_thread::yield();
        stop.request_stop();
    });
    const auto start = steady_clock::now();
    EXPECT_EQ(client.WhoIs(server.host(), "a.com", stop.get_token()).failure, UnknownReason::Stopped);
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    // Joined before the locals the thread refers to go away; destroying a joinable std::thread
    // would end the program.
    stopper.join();
}

namespace {

// A name server that never answers: a UDP socket on loopback that nobody reads. What reached it stays queued.
struct SilentNameServer {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    SilentNameServer() {
        // The zeroed address leaves the port at 0, which asks the kernel for a free one;
        // getsockname then tells which. If a call fails, port stays 0 and the test can see it.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
    }
    ~SilentNameServer() { ::close(fd); }
    QByteArray servers() const { return "127.0.0.1:" + QByteArray::number(port); }
    // Whether a question came within the time.
    bool asked(milliseconds within) const {
        // Polling doesn't take the datagram out of the queue, so asked() keeps answering true
        // until someone drains the socket. A time of 0 looks without waiting.
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(within.count())) == 1;
    }
};

// Linux lists one directory per live thread of the process here.
size_t threadCount() {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

uint16_t portOf(const ResolvedHost::Address& a) {
    return ntohs(a.family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(a.storage).sin6_port
                                      : reinterpret_cast<const sockaddr_in&>(a.storage).sin_port);
}

} // namespace

// A name server that never answers ends the wait at the deadline or at a stop, on the calling thread: no
// lookup is left running behind (the system's resolver could not be interrupted, and was left to finish on a
// thread of its own, holding a thread for every abandoned lookup).
TEST(ResolveHost, ANameServerThatNeverAnswersEndsAtTheDeadlineOrAStopLeavingNoThread) {
    SilentNameServer silent;
    ASSERT_NE(silent.port, 0);
    // Taken before the first lookup, as the baseline for both later counts.
    const size_t threads = threadCount();

    auto start = steady_clock::now();
    EXPECT_EQ(resolveHost("whois.silent.example", 43, start + milliseconds(300), {}, silent.servers()).failure,
              ResolveFailure::TimedOut);
    EXPECT_LT(steady_clock::now() - start, seconds(10)); // the deadline ended it (promptness is bench material)
    EXPECT_TRUE(silent.asked(milliseconds(0))) << "the question went to the given server";
    EXPECT_EQ(threadCount(), threads);

    char drain[512];
    // The first lookup's questions are still queued and would make asked() true at once, stopping
    // the second lookup before it had begun. MSG_DONTWAIT makes recv fail on the empty queue,
    // which ends the loop.
    while (::recv(silent.fd, drain, sizeof drain, MSG_DONTWAIT) > 0)
        ;
    std::stop_source stop;
    std::thread stopper([&] {
        while (!silent.asked(milliseconds(100))) // the question is under way before the stop
            ;
        stop.request_stop();
    });
    start = steady_clock::now();
    EXPECT_EQ(resolveHost("rdap.silent.example", 443, start + seconds(30), stop.get_token(), silent.servers()).failure,
              ResolveFailure::Stopped);
    EXPECT_LT(steady_clock::now() - start, seconds(10)); // the stop ended it, not the 30-second deadline
    // The helper thread would itself be counted, so it has to end before the threads are compared.
    stopper.join();
    EXPECT_EQ(threadCount(), threads);
}

// Address literals and names of the hosts file resolve without a name server (the silent one would time
// them out); a name DNS cannot carry is never asked.
TEST(ResolveHost, LiteralsAndTheHostsFileNeedNoNameServer) {
    SilentNameServer silent;
    const auto soon = steady_clock::now() + seconds(20);
    for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
        const ResolvedHost r = resolveHost(host, 4343, soon, {}, silent.servers());
        EXPECT_EQ(r.failure, ResolveFailure::None) << host;
        ASSERT_FALSE(r.addresses.empty()) << host;
        EXPECT_EQ(portOf(r.addresses[0]), 4343) << host;
        // "localhost" has no colon, so its first address is expected to be IPv4.
        EXPECT_EQ(r.addresses[0].family, QByteArray(host).contains(':') ? AF_INET6 : AF_INET) << host;
    }
    // With a silent name server, HostNotFound and not TimedOut shows that the answer was reached
    // without asking.
    EXPECT_EQ(resolveHost(UnresolvableHost, 43, soon, {}, silent.servers()).failure, ResolveFailure::HostNotFound);
    // The empty label between the dots has no form in a DNS question.
    EXPECT_EQ(resolveHost("a..b", 43, soon, {}, silent.servers()).failure, ResolveFailure::HostNotFound);
    // Nothing reads the socket in this test, so this one look covers all the lookups above.
    EXPECT_FALSE(silent.asked(milliseconds(0)));
}
