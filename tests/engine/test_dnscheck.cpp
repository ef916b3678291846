// The DNS step before a registry, against a real authoritative server (NSD) on this machine: a delegated
// name is registered without a registry query; anything else goes to the registry, which alone decides.
#include "core/common/netutil.h"
#include "core/engine/internal/dns.h"
#include "core/engine/internal/dnscheck.h"
#include "core/engine/internal/scheduler.h"
#include "core/engine/internal/serverprofile.h"
#include "core/engine/lookuprun.h"
#include "core/zones/zonefiles.h"
#include "support/fakewhois.h"
#include "support/nsd.h"
#include "support/recordingsink.h"
#include "support/zonefolder.h"

#include <QDate>
#include <gtest/gtest.h>
#include <map>

using namespace std::chrono;

namespace {

// The registry: names starting "taken", "onhold" and "big" are registered; the rest are free.
WhoisBehaviour registry(const QByteArray& query) {
    if (query.startsWith("taken") || query.startsWith("onhold") || query.startsWith("big"))
        return WhoisBehaviour::reply_("Domain Name: " + query.toUpper() +
                                      "\r\nRegistry Expiry Date: 2031-05-01T00:00:00Z\r\n");
    return WhoisBehaviour::reply_("No match for \"" + query.toUpper() + "\".\r\n");
}

struct Ran {
    std::map<QByteArray, Outcome> outcomes;
    RunProgress progress;
};

// A name server that answers answers at once; one that does not is waited for `timeout`. The tests run
// beside others on a busy machine: the time-out is long wherever an answer is expected.
Ran search(const FakeWhoisServer& server, const QByteArray& zone, const std::vector<QByteArray>& words,
           const QByteArray& dnsServers, const QByteArray& resolvers = {}, bool listExpiring = false,
           milliseconds timeout = milliseconds(3000)) {
    ZoneFolder zones;
    zones.zone(QString::fromUtf8(zone), {server.host()});
    RecordingSink sink;
    LookupRequest r;
    r.words = words;
    r.zones = readZonePlans(zones.path(), {zone});
    r.workers = 4;
    r.window = {listExpiring, 30, QDate(2031, 4, 20)};
    r.dnsCheck.on = true;
    r.dnsCheck.servers = dnsServers;
    // Never the system's resolver: nothing leaves this machine.
    r.dnsCheck.resolvers = resolvers.isEmpty() ? dnsServers : resolvers;
    r.dnsCheck.timeout = timeout;
    r.dnsCheck.tries = 1;
    Ran ran;
    {
        LookupRun run(std::move(r), sink);
        run.start();
        EXPECT_TRUE(sink.waitFinished(seconds(60)));
        run.wait();
        ran.progress = run.progress();
    }
    for (const Outcome& o : sink.outcomes())
        ran.outcomes[o.domain] = o;
    return ran;
}

size_t asked(const FakeWhoisServer& server, const QByteArray& domain) {
    size_t n = 0;
    for (const QByteArray& q : server.queries())
        n += q.trimmed() == domain;
    return n;
}

} // namespace

TEST(DnsPreCheck, OnlyADelegatedNameIsDecidedWithoutTheRegistry) {
    NsdServer& nsd = NsdServer::shared();
    SilentUdp silent;
    struct Case {
        const char* what;
        QByteArray zone, word, servers, resolvers;
        Verdict verdict;
        bool registryAsked;
        QByteArray evidence; // of a verdict DNS gave
    };
    const QByteArray at = nsd.address();
    const std::vector<Case> cases = {
        {"delegated",
         "dnstest",
         "taken",
         at,
         {},
         Verdict::Registered,
         false,
         "delegated in DNS (ns1.example.net, ns2.example.net)"},
        {"not delegated (NXDOMAIN)", "dnstest", "free1", at, {}, Verdict::Free, true, {}},
        {"registered, not delegated", "dnstest", "onhold", at, {}, Verdict::Registered, true, {}},
        {"truncated answer", "dnstest", "big", at, {}, Verdict::Registered, true, {}},
        {"wildcard zone", "wild", "taken", at, {}, Verdict::Registered, true, {}},
        {"wildcard zone, free name", "wild", "free1", at, {}, Verdict::Free, true, {}},
        {"REFUSED (a zone the server does not serve)", "nope", "taken", at, {}, Verdict::Registered, true, {}},
        {"time-out", "dnstest", "taken", silent.address(), silent.address(), Verdict::Registered, true, {}},
        {"time-out, free name", "dnstest", "free1", silent.address(), silent.address(), Verdict::Free, true, {}},
        {"zone's servers silent, the resolver answers", "dnstest", "taken", silent.address(), at, Verdict::Registered,
         false, "delegated in DNS (ns1.example.net, ns2.example.net)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWhoisServer server(registry);
        const QByteArray domain = c.word + '.' + c.zone;
        // Where nothing answers, a short wait; where the resolver answers after the silent servers, a longer one.
        const bool silentFirst = c.servers == silent.address();
        const auto timeout = !silentFirst                      ? milliseconds(3000)
                             : c.resolvers == silent.address() ? milliseconds(300)
                                                               : milliseconds(1000);
        const Ran ran = search(server, c.zone, {c.word}, c.servers, c.resolvers, false, timeout);
        ASSERT_EQ(ran.outcomes.count(domain), 1u);
        const Outcome& o = ran.outcomes.at(domain);
        EXPECT_EQ(o.verdict, c.verdict);
        EXPECT_EQ(asked(server, domain), c.registryAsked ? 1u : 0u);
        EXPECT_EQ(o.byDns, !c.registryAsked);
        EXPECT_EQ(ran.progress.byDns, c.registryAsked ? 0 : 1);
        if (!c.registryAsked) {
            EXPECT_EQ(o.evidence, c.evidence);
            EXPECT_EQ(o.server, "dns");
        }
    }
}

// Many names, most of them delegated: each goes to the registry only when DNS cannot show it registered,
// and a run that lists expiring names asks the registry about every one (a delegated name's expiry date is
// the registry's).
TEST(DnsPreCheck, SavesRegistryQueriesOnlyWhereTheRunDoesNotNeedExpiryDates) {
    NsdServer& nsd = NsdServer::shared();
    FakeWhoisServer server(registry);
    const Ran ran = search(server, "dnstest", {"taken", "free1", "free2", "onhold"}, nsd.address());
    EXPECT_EQ(ran.outcomes.size(), 4u);
    EXPECT_EQ(ran.progress.done, 4);
    EXPECT_EQ(ran.progress.byDns, 1);
    EXPECT_EQ(ran.progress.registered, 2);
    EXPECT_EQ(ran.progress.free, 2);
    EXPECT_EQ(server.queryCount(), 3u);

    FakeWhoisServer expiring(registry);
    const Ran all = search(expiring, "dnstest", {"taken", "free1"}, nsd.address(), {}, true);
    EXPECT_EQ(all.progress.byDns, 0);
    EXPECT_EQ(asked(expiring, "taken.dnstest"), 1u);
    EXPECT_TRUE(all.outcomes.at("taken.dnstest").expiring);
}

// The zones window's view of a zone, and the probe that decides it.
TEST(DnsPreCheck, AZoneIsTestedWithTwoRandomNamesFirst) {
    NsdServer& nsd = NsdServer::shared();
    SilentUdp silent;
    auto dns = DnsService::start({nsd.address(), milliseconds(1000), 1});
    ASSERT_TRUE(dns);
    const struct {
        QByteArray zone, servers, text;
    } cases[] = {
        {"dnstest", nsd.address(), "DNS pre-check on"},
        {"wild", nsd.address(), "DNS pre-check off: a random name answers (wildcard zone)"},
        {"nope", nsd.address(), "DNS pre-check off: its name servers refuse"},
        {"dnstest", silent.address(), "DNS pre-check on, through the resolver"},
        {"nope", "", "DNS pre-check off: no name servers found for the zone"}, // found through the resolver
    };
    for (const auto& c : cases) {
        DnsCheck settings;
        settings.servers = c.servers;
        const auto zone = prepareDnsZone(*dns, settings, c.zone, std::stop_token());
        ASSERT_TRUE(zone.has_value()) << c.zone.constData();
        EXPECT_EQ(dnsCheckText(*zone), c.text) << c.zone.constData();
    }
}

TEST(DnsPreCheck, ServerListsAreAddressesWithPorts) {
    const struct {
        QByteArray given;
        std::optional<QByteArray> read;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1:53"}, {"127.0.0.1:5353, ::1", "127.0.0.1:5353,[::1]:53"},
        {"[::1]:5300", "[::1]:5300"},  {"ns1.example.net", std::nullopt},
        {"127.0.0.1:0", std::nullopt}, {"127.0.0.1:x", std::nullopt},
        {"[::1", std::nullopt},        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDnsServers(c.given), c.read) << c.given.constData();
}

// Answers nobody should send: nothing read past the message, nothing taken for a delegation.
TEST(DnsPreCheck, UnreadableAnswersDecideNothing) {
    const QByteArray header("\x12\x34\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00", 12);
    const QByteArray question("\x01x\x07"
                              "dnstest\x00\x00\x02\x00\x01",
                              15);
    const QByteArray nsRecord =
        QByteArray("\xc0\x0c\x00\x02\x00\x01\x00\x00\x0e\x10\x00\x06", 12) + QByteArray("\x03ns1\xc0\x0e", 6);
    const QByteArray whole = header + question + nsRecord;
    EXPECT_EQ(
        readNsAnswer(reinterpret_cast<const unsigned char*>(whole.constData()), int(whole.size()), "x.dnstest").kind,
        DnsAnswer::Kind::Delegated);
    const QByteArray loop = header + question + QByteArray("\xc0\x1b\x00\x02", 4); // a name pointing at itself
    for (const QByteArray& bad : {whole.left(5), whole.left(whole.size() - 3), loop}) {
        const DnsAnswer a =
            readNsAnswer(reinterpret_cast<const unsigned char*>(bad.constData()), int(bad.size()), "x.dnstest");
        EXPECT_NE(a.kind, DnsAnswer::Kind::Delegated);
    }
}

// Each kind of answer as the real server gives it, read as what it is.
TEST(DnsPreCheck, EachKindOfAnswerIsReadAsWhatItIs) {
    NsdServer& nsd = NsdServer::shared();
    SilentUdp silent;
    auto dns = DnsService::start({nsd.address(), milliseconds(1000), 1});
    ASSERT_TRUE(dns);
    using Kind = DnsAnswer::Kind;
    const struct {
        QByteArray servers, name;
        Kind kind;
    } cases[] = {
        {nsd.address(), "taken.dnstest", Kind::Delegated},     {nsd.address(), "free1.dnstest", Kind::NoSuchName},
        {nsd.address(), "onhold.dnstest", Kind::NoDelegation}, {nsd.address(), "big.dnstest", Kind::Truncated},
        {nsd.address(), "anything.wild", Kind::NoDelegation},  {nsd.address(), "taken.nope", Kind::Refused},
        {silent.address(), "taken.dnstest", Kind::Failed},
    };
    for (const auto& c : cases) {
        const auto a = dns->askNs(c.servers, c.name, false, std::stop_token());
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->kind, c.kind) << c.name.constData();
    }
    // The zone's own name servers through the resolver, with their addresses from the glue.
    EXPECT_EQ(dns->zoneServers("dnstest", std::stop_token()), QByteArray("127.0.0.1:53"));
}

// The zone's name servers are paced like a registry: a REFUSED answer slows them as a limit reply would,
// and a name DNS could not settle waits in its registry's line.
TEST(DnsPreCheck, ARefusalSlowsTheNameServers) {
    ZoneFolder zones;
    zones.zone("org", {"whois.example.org"});
    LookupRequest request;
    std::vector<QByteArray> words;
    for (int i = 0; i < 600; ++i)
        words.push_back("w" + QByteArray::number(i));
    request.words = std::move(words);
    request.zones = readZonePlans(zones.path(), {"org"});
    request.profiles = std::make_shared<const ServerProfiles>();
    request.dnsCheck.on = true;
    TaskScheduler scheduler(request, 1);
    // 600 names for name servers asked 300 times a second.
    EXPECT_NEAR(scheduler.progress().paceBoundSeconds, 2.0, 0.01);
    auto task = scheduler.next(std::stop_token());
    ASSERT_TRUE(task && task->dns);
    EXPECT_FALSE(scheduler.dnsChecked(*task, false, true));
    EXPECT_FALSE(task->dns);
    EXPECT_NEAR(scheduler.progress().paceBoundSeconds, 599.0 / 150, 0.01);
    // A delegated one is done, counted as DNS's.
    auto next = scheduler.next(std::stop_token());
    ASSERT_TRUE(next.has_value());
    EXPECT_FALSE(next->dns) << "the name passed on comes first";
    auto another = scheduler.next(std::stop_token());
    ASSERT_TRUE(another && another->dns);
    EXPECT_TRUE(scheduler.dnsChecked(*another, true, false));
    EXPECT_EQ(scheduler.progress().byDns, 1);
    EXPECT_EQ(scheduler.progress().registered, 1);
}

// Name servers are paced by address, across zones and shards, as registries are: zones on the same servers
// share one pace, shards on one address share it out, this machine's servers stay unpaced whatever [dns]
// says, and a run of time-outs slows the pace as a refusal does.
TEST(DnsPreCheck, NameServersArePacedByAddressAcrossZonesAndShards) {
    ZoneFolder zones;
    zones.zone("org", {"whois.example.org"}).zone("net", {"whois.example.net"}).zone("info", {"whois.example.info"});
    std::vector<QByteArray> words;
    for (int i = 0; i < 600; ++i)
        words.push_back("w" + QByteArray::number(i));
    const auto request = [&](const QByteArray& servers) {
        LookupRequest r;
        r.words = words;
        r.zones = readZonePlans(zones.path(), {"org", "net", "info"});
        r.profiles = std::make_shared<const ServerProfiles>();
        r.dnsCheck.on = true;
        r.dnsCheck.servers = servers;
        for (const char* registry : {"whois.example.org", "whois.example.net", "whois.example.info"})
            r.limits[registry] = ServerLimit{}; // the registries take what DNS passes on at once
        return r;
    };
    // 1,800 names on one set of public name servers asked 300 times a second, however they were named.
    EXPECT_NEAR(TaskScheduler(request("192.0.2.1:53,192.0.2.2:53"), 1).progress().paceBoundSeconds, 6.0, 0.01);
    {
        const LookupRequest own = request({}); // the scheduler keeps a reference to its request
        TaskScheduler found(own, 1);
        EXPECT_NEAR(found.progress().paceBoundSeconds, 2.0, 0.01) << "each zone alone until its servers are known";
        for (uint32_t zone = 0; zone < 3; ++zone)
            found.dnsServersFound(zone, zone == 1 ? "192.0.2.2:53,192.0.2.1:53" : "192.0.2.1:53,192.0.2.2:53");
        EXPECT_NEAR(found.progress().paceBoundSeconds, 6.0, 0.01);
    }
    {
        // Two shards on one address without a shared pace file: each takes half the pace for its half.
        LookupRequest shard = request("192.0.2.1:53");
        shard.shard = Shard{0, 2};
        shard.addressShares = 2;
        TaskScheduler half(shard, 1);
        const RunProgress p = half.progress();
        EXPECT_NEAR(p.paceBoundSeconds, double(p.total) / 150, 0.01);
    }
    {
        // The user's own mirror: unpaced, though the profiles give public name servers a pace.
        LookupRequest mirror = request("127.0.0.1:5353");
        mirror.profiles = std::make_shared<const ServerProfiles>(ServerProfiles::parse("[dns]\nRate=20\nBurst=1\n"));
        EXPECT_EQ(TaskScheduler(mirror, 1).progress().paceBoundSeconds, 0.0);
        LookupRequest publicServers = request("192.0.2.1:53");
        publicServers.profiles = mirror.profiles;
        EXPECT_NEAR(TaskScheduler(publicServers, 1).progress().paceBoundSeconds, 1800.0 / 20, 0.01);
    }
    {
        // Time-outs: every third in a row slows the pace; one alone does not.
        const LookupRequest given = request("192.0.2.1:53");
        TaskScheduler timing(given, 1);
        double bound = timing.progress().paceBoundSeconds;
        for (int i = 1; i <= 3 * TaskScheduler::DnsTimeoutRun; ++i) {
            auto task = timing.next(std::stop_token());
            while (task && !task->dns) { // names passed on to their registries
                EXPECT_TRUE(timing.finish(*task, Attempt::Answered, std::nullopt, Verdict::Free, false));
                task = timing.next(std::stop_token());
            }
            ASSERT_TRUE(task.has_value()) << i;
            EXPECT_FALSE(timing.dnsChecked(*task, false, false, true));
            const double now = timing.progress().paceBoundSeconds;
            if (i % TaskScheduler::DnsTimeoutRun == 0) {
                EXPECT_GT(now, 1.8 * bound) << "slowed at time-out " << i;
            } else {
                EXPECT_LT(now, 1.01 * bound) << "not slowed at time-out " << i;
            }
            bound = now;
        }
    }
}
