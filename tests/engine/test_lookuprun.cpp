// The lookup engine on its own: no window, no event loop, no program-wide state.
#include "core/engine/hostcheck.h"
#include "core/engine/internal/selftest.h"
#include "core/engine/internal/serverprofile.h"
#include "core/engine/lookuprun.h"
#include "core/zones/zonefiles.h"
#include "support/fakewhois.h"
#include "support/lookuprequest.h"
#include "support/recordingsink.h"
#include "support/tempdir.h"
#include "support/unresolvable.h"
#include "support/zonefolder.h"

#include <QDate>
#include <QDateTime>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace std::chrono;

namespace {

QByteArray section(const QByteArray& host, const char* status = "Active") { return ZoneFolder::section(host, status); }

// The address of a server that is gone by the time the caller gets it, so connecting is refused at
// once and no bound has to run out.
QByteArray deadHost() {
    FakeWhoisServer gone([](const QByteArray&) { return WhoisBehaviour::reply_(""); });
    return gone.host();
}

// A run with a fixed reference day and bounds short enough for loopback servers.
LookupRequest request(const ZoneFolder& zones, std::vector<QByteArray> words, const std::vector<QByteArray>& zoneNames,
                      int workers = 1) {
    LookupRequest r = requestFor(zones, std::move(words), zoneNames, workers);
    // Expiring names are not listed unless a test sets its own window. The fixed day keeps results
    // the same whatever today's date is.
    r.window = {false, 0, QDate(2005, 8, 1)};
    // A silent server costs 500 ms, the read bound, before the worker moves on. The whole exchange
    // may take 2 s and a reply 1 MB.
    r.bounds = WhoisBounds{milliseconds(2000), milliseconds(500), milliseconds(2000), 1 << 20};
    return r;
}

// Waits, with a deadline, until the condition holds.
template <class F>
bool eventually(F condition, milliseconds limit = seconds(10)) {
    const auto deadline = steady_clock::now() + limit;
    // The condition is tested before the clock, so it is tried at least once, and one that came
    // true during the last sleep still counts.
    while (!condition()) {
        if (steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

} // namespace

TEST(ZonePlans, TheRunsZonesWithTheirActiveHostsInListingOrder) {
    ZoneFolder z;
    // The section without a status takes the one before it in the file. That is b's "Inactive", so
    // only a is left as an active host.
    z.file("com", section("a") + section("b", "Inactive") + "[c]\r\n"); // c carries "Inactive"
    z.file("net", section("n1", "Inactive"));                           // kept without hosts
    z.file("org", "");                                                  // no section: left out
    z.file("info", section("i"));                                       // not in this run
    // The zones are asked for in a different order from the one expected back, which shows that
    // the listing decides the order and not the request.
    const auto plans = readZonePlans(z.path(), {"org", "net", "com"});
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].zone, "com");
    EXPECT_EQ(plans[0].hosts, std::vector<QByteArray>{"a"});
    EXPECT_EQ(plans[1].zone, "net");
    // A zone without active hosts has to stay in the plan, because its pairs still end in an
    // outcome, with NoActiveHost as the reason.
    EXPECT_TRUE(plans[1].hosts.empty());
    // The carried status runs on from file to file within the reading.
    z.file("com", section("a"));
    z.file("net", "[carried]\r\n");
    // Now com ends with an active host, so the section without a status in net is active. In the
    // first reading the carried status was "Inactive" and had the opposite effect.
    EXPECT_EQ(readZonePlans(z.path(), {"com", "net"})[1].hosts, std::vector<QByteArray>{"carried"});
}

TEST(LookupRun, EveryPairEndsInOneOutcomeWithItsVerdict) {
    FakeWhoisServer server([](const QByteArray& q) {
        if (q.startsWith("free"))
            return WhoisBehaviour::reply_("No match for " + q);
        if (q.startsWith("taken"))
            return WhoisBehaviour::reply_("Domain: " + q + "\r\nExpiration Date: 01-jan-2099\r\n");
        return WhoisBehaviour::reply_("Registrar: x"); // says neither
    });
    ZoneFolder z;
    // org has a host, but an inactive one: its three pairs must be reported without any server
    // being asked.
    z.zone("com", {server.host()}).zone("net", {server.host()}).file("org", section("h", "Inactive"));
    RecordingSink sink;
    runToEnd(request(z, {"free1", "taken", "odd"}, {"com", "net", "org"}), sink);
    // One worker and one server: every zone of a word before the next word.
    EXPECT_EQ(server.queries(),
              (std::vector<QByteArray>{"free1.com", "free1.net", "taken.com", "taken.net", "odd.com", "odd.net"}));
    const auto out = sink.byDomain();
    // Three words in three zones make nine pairs. Nine outcomes under nine different domains mean
    // that none is missing and none came twice.
    ASSERT_EQ(sink.count(), 9u);
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out.at("free1.com").verdict, Verdict::Free);
    EXPECT_EQ(out.at("free1.com").server, server.host());
    EXPECT_EQ(out.at("taken.net").verdict, Verdict::Registered);
    EXPECT_EQ(out.at("taken.net").expiry, QDate(2099, 1, 1));
    EXPECT_EQ(out.at("odd.com").verdict, Verdict::Unknown);
    EXPECT_EQ(out.at("odd.com").reason, UnknownReason::UnrecognisedReply);
    for (const char* d : {"free1.org", "taken.org", "odd.org"}) {
        EXPECT_EQ(out.at(d).reason, UnknownReason::NoActiveHost) << d;
        EXPECT_TRUE(out.at(d).server.isEmpty()) << d;
    }
    for (const auto& [domain, o] : out) {
        EXPECT_EQ(o.domain, o.word + "." + o.zone);
        // A reason is given exactly when the verdict is Unknown. Both directions are checked: no
        // unknown without a reason, and no reason beside a decided verdict.
        EXPECT_EQ(o.reason == UnknownReason::None, o.verdict != Verdict::Unknown) << domain.toStdString();
        EXPECT_GT(o.checkedAtMs, 0);
    }
    EXPECT_EQ(sink.workersFinished(), 1);
    EXPECT_EQ(sink.runsFinished(), 1);
    EXPECT_TRUE(sink.completed());
}

TEST(LookupRun, ExpiringInsideTheWindowAndUnreadableDates) {
    FakeWhoisServer server([](const QByteArray& q) {
        if (q.startsWith("soon"))
            return WhoisBehaviour::reply_("Expiration Date: 10-aug-2005\r\n");
        if (q.startsWith("late"))
            return WhoisBehaviour::reply_("Expiration Date: 10-aug-2006\r\n");
        return WhoisBehaviour::reply_("Expiration Date: in August\r\n");
    });
    ZoneFolder z;
    z.zone("com", {server.host()});
    auto r = request(z, {"soon", "late", "bad"}, {"com"});
    // The window is 30 days from 1 August 2005. 10 August 2005 is 9 days away and inside it; 10
    // August 2006 is 374 days away and outside.
    r.window = {true, 30, QDate(2005, 8, 1)};
    RecordingSink sink;
    runToEnd(std::move(r), sink);
    const auto out = sink.byDomain();
    EXPECT_TRUE(out.at("soon.com").expiring);
    // The date is also kept as the server wrote it, beside the parsed one.
    EXPECT_EQ(out.at("soon.com").expiryText, "10-aug-2005");
    EXPECT_FALSE(out.at("late.com").expiring);
    EXPECT_EQ(out.at("late.com").expiry, QDate(2006, 8, 10));
    EXPECT_EQ(out.at("bad.com").verdict, Verdict::Registered); // registered, its date unreadable
    // An unreadable date leaves the expiry empty instead of filling in a made-up day, and it does
    // not undo the registered verdict.
    EXPECT_FALSE(out.at("bad.com").expiry.has_value());
}

TEST(LookupRun, HostOrder) {
    auto noMatch = [](const QByteArray&) { return WhoisBehaviour::reply_("No match"); };
    // The three servers are shared by both blocks below and their counts are not reset, so the
    // second block's numbers include the first block's 60 queries.
    FakeWhoisServer h1(noMatch), h2(noMatch), h3(noMatch);
    {
        ZoneFolder z; // two hosts: always host 1 first
        z.zone("com", {h1.host(), h2.host()});
        RecordingSink sink;
        runToEnd(request(z, numbered("w", 60), {"com"}), sink);
        EXPECT_EQ(h1.queryCount(), 60u);
        EXPECT_EQ(h2.queryCount(), 0u);
    }
    {
        ZoneFolder z; // three hosts: host 3 is never the first one tried
        z.zone("com", {h1.host(), h2.host(), h3.host()});
        RecordingSink sink;
        runToEnd(request(z, numbered("w", 60), {"com"}, 4), sink);
        // 60 queries from the first block and 60 from this one. With host 3 at zero, each new name
        // was answered by host 1 or host 2, with one query each.
        EXPECT_EQ(h1.queryCount() + h2.queryCount(), 120u);
        EXPECT_EQ(h3.queryCount(), 0u);
        // Host 1 already stood at 60, so anything above that was asked in this block.
        EXPECT_GT(h1.queryCount(), 60u); // host 1 takes both draws 0 and 1
    }
}

TEST(LookupRun, FailedHostsMoveOnAndTheLastFailureIsTheReason) {
    const QByteArray dead = deadHost();
    FakeWhoisServer good([](const QByteArray&) { return WhoisBehaviour::reply_("No match"); });
    FakeWhoisServer silent([](const QByteArray&) { return WhoisBehaviour::of(WhoisBehaviour::Silent); });
    ZoneFolder z;
    z.zone("com", {dead, good.host()});   // host 1 refuses, host 2 answers
    z.zone("net", {dead, silent.host()}); // every host fails: the last one's failure counts
    z.zone("org", {UnresolvableHost});    // never connects
    RecordingSink sink;
    runToEnd(request(z, {"x"}, {"com", "net", "org"}), sink);
    const auto out = sink.byDomain();
    EXPECT_EQ(out.at("x.com").verdict, Verdict::Free);
    EXPECT_EQ(out.at("x.com").server, good.host());
    // The refusal by the first host is forgotten: reason and server both come from the silent one,
    // which was tried last.
    EXPECT_EQ(out.at("x.net").reason, UnknownReason::TimedOut);
    EXPECT_EQ(out.at("x.net").server, silent.host());
    EXPECT_EQ(out.at("x.org").reason, UnknownReason::HostNotFound);
    EXPECT_EQ(sink.count(), 3u);
}

// A name the registry keeps is never free, whatever its server says, and is never asked: the built-in
// labels in every generic zone, and what a profiles file adds or puts in their place.
TEST(LookupRun, ReservedNamesAreNeverAskedNorFree) {
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q); });
    ZoneFolder z;
    z.zone("shop", {server.host()}).zone("com", {server.host()}).zone("de", {server.host()});
    // Runs the same four words in three zones with the given profiles and reduces each outcome to
    // "free" or the name of its reason, so the built-in list and a file's list can be compared
    // directly. A null pointer stands for a run without a profiles file.
    const auto reasons = [&](const std::shared_ptr<const ServerProfiles>& profiles) {
        LookupRequest r = request(z, {"nic", "WWW", "example", "mine"}, {"shop", "com", "de"}, 2);
        r.profiles = profiles;
        RecordingSink sink;
        runToEnd(std::move(r), sink);
        std::map<QByteArray, QByteArray> out;
        for (const auto& [domain, o] : sink.byDomain())
            out[domain] = o.verdict == Verdict::Free
                              ? QByteArray("free")
                              : QByteArray(reasonName(o.reason).data(), qsizetype(reasonName(o.reason).size()));
        return out;
    };
    // "WWW" is written in capitals on purpose: the label is matched without regard to case, while
    // the domain in the outcome keeps the user's spelling.
    const std::map<QByteArray, QByteArray> builtIn = reasons(nullptr);
    for (const char* kept : {"nic.shop", "WWW.shop", "example.shop", "nic.com", "WWW.com", "example.com"})
        EXPECT_EQ(builtIn.at(kept), "reserved name") << kept;
    for (const char* free : {"mine.shop", "mine.com", "nic.de", "WWW.de", "example.de", "mine.de"})
        EXPECT_EQ(builtIn.at(free), "free") << free; // a country's registry keeps its own list
    for (const QByteArray& q : server.queries())
        EXPECT_TRUE(q.endsWith(".de") || q.startsWith("mine.")) << q.constData();

    // The Generic entry replaces the built-in labels, so nic and mine are reserved in shop and com
    // while WWW and example become free there. The DE entry gives that zone a list of its own with
    // the one label, matched without regard to case.
    const auto table = std::make_shared<const ServerProfiles>(
        ServerProfiles::parse("[Reserved Names]\r\nGeneric=nic | mine\r\nDE=Example\r\n"));
    const std::map<QByteArray, QByteArray> own = reasons(table);
    for (const char* kept : {"nic.shop", "mine.shop", "nic.com", "mine.com", "example.de"})
        EXPECT_EQ(own.at(kept), "reserved name") << kept;
    for (const char* free : {"WWW.shop", "example.shop", "nic.de", "mine.de"})
        EXPECT_EQ(own.at(free), "free") << free;
    EXPECT_EQ(table->size(), 0u); // the section is no server's
}

// An empty run must still end properly. Each of the three workers finds nothing to do and reports
// its end, and the run reports its own once.
TEST(LookupRun, NoWordsAsksNothingAndEveryWorkerEnds) {
    FakeWhoisServer server([](const QByteArray&) { return WhoisBehaviour::reply_("No match"); });
    ZoneFolder z;
    z.zone("com", {server.host()});
    RecordingSink sink;
    runToEnd(request(z, {}, {"com"}, 3), sink);
    EXPECT_EQ(server.queryCount(), 0u);
    EXPECT_EQ(sink.workersFinished(), 3);
    EXPECT_EQ(sink.runsFinished(), 1);
}

// runFinished is the sink's last call: a front end lets the sink go once it has been told, so no worker may
// still be inside workerFinished then.
TEST(LookupRun, RunFinishedComesAfterEveryWorkerHasLeftTheSink) {
    // A sink whose workers linger inside workerFinished, so that a run announcing its end too
    // early is caught with some of them still there.
    class SlowToLeave : public RecordingSink {
    public:
        void workerFinished(int left) override {
            ++inside;
            // Only workers that are not the last one sleep. The last call returns quickly, so a
            // run that went by the count alone would call runFinished while the others are still
            // sleeping here.
            if (left > 0)
                std::this_thread::sleep_for(milliseconds(100));
            RecordingSink::workerFinished(left);
            --inside;
        }
        void runFinished(bool completed) override {
            // Taken before the base class is told, because that call lets the waiting test go on
            // and read the value.
            insideAtEnd = inside.load();
            RecordingSink::runFinished(completed);
        }
        // Atomic because several workers enter and leave at the same time.
        std::atomic<int> inside{0};
        // Starts at a value no count can have, so the check for zero cannot pass if runFinished
        // was never called.
        int insideAtEnd = -1;
    };
    ZoneFolder z;
    // With no host to ask, the single pair is settled without the network and the four workers
    // reach their end at nearly the same moment.
    z.zone("com", {});
    SlowToLeave sink;
    LookupRun run(request(z, {"only"}, {"com"}, 4), sink);
    ASSERT_EQ(run.start(), 4);
    ASSERT_TRUE(sink.waitFinished(seconds(30)));
    EXPECT_EQ(sink.insideAtEnd, 0);
    EXPECT_EQ(sink.workersFinished(), 4);
}

TEST(LookupRun, ManyWorkersGiveEveryPairExactlyOnce) {
    FakeWhoisServer a([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q); });
    FakeWhoisServer b([](const QByteArray& q) { return WhoisBehaviour::reply_("Expiration Date: 01-jan-2099\n" + q); });
    ZoneFolder z;
    z.zone("com", {a.host()}).zone("net", {b.host()});
    RecordingSink sink;
    LookupRun run(request(z, numbered("w", 2000), {"com", "net"}, 50), sink);
    EXPECT_EQ(run.start(), 50);
    ASSERT_TRUE(sink.waitFinished(seconds(60)));
    EXPECT_EQ(sink.count(), 4000u);
    // The count alone could hide a pair done twice in place of one left out. 4000 different
    // domains rule that out, and the servers' 4000 queries show that no name was asked twice.
    EXPECT_EQ(sink.byDomain().size(), 4000u);
    EXPECT_EQ(a.queryCount() + b.queryCount(), 4000u);
    const RunProgress p = run.progress();
    EXPECT_EQ(p.total, 4000);
    EXPECT_EQ(p.done, 4000);
    EXPECT_EQ(p.free, 2000);
    EXPECT_EQ(p.registered, 2000);
    EXPECT_EQ(p.unknown, 0);
    EXPECT_EQ(sink.workersFinished(), 50);
    EXPECT_EQ(sink.runsFinished(), 1);
}

TEST(LookupRun, PauseHoldsNewLookupsAndResumeCarriesOn) {
    // Each reply takes 20 ms, so 200 names need about 2 s with two workers. The pause after ten
    // outcomes therefore falls well inside the run.
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match " + q, 20); });
    ZoneFolder z;
    z.zone("com", {server.host()});
    RecordingSink sink;
    LookupRun run(request(z, numbered("w", 200), {"com"}, 2), sink);
    run.start();
    ASSERT_TRUE(sink.waitOutcomes(10, seconds(10)));
    run.pause();
    // The lookups under way finish; then nothing more is asked while paused.
    ASSERT_TRUE(eventually([&] { return run.progress().done == run.progress().asked; }));
    const size_t asked = server.queryCount();
    std::this_thread::sleep_for(milliseconds(300)); // a stretch in which nothing may happen
    EXPECT_EQ(server.queryCount(), asked);
    // Makes sure the pause came before the work ran out, as otherwise the still count would prove
    // nothing.
    EXPECT_LT(asked, 200u);
    run.resume();
    ASSERT_TRUE(sink.waitFinished(seconds(30)));
    EXPECT_EQ(sink.count(), 200u);
    // Exactly 200 after resuming: the pause lost no name and had none asked again.
    EXPECT_EQ(server.queryCount(), 200u);
}

TEST(LookupRun, StopLetsTheLookupsUnderWayReportAndStartsNoOther) {
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match " + q, 300); });
    ZoneFolder z;
    z.zone("com", {server.host()});
    RecordingSink sink;
    LookupRun run(request(z, numbered("w", 100), {"com"}, 5), sink);
    run.start();
    // All five workers must have their query at the server before the stop. The 300 ms reply delay
    // then leaves time to stop while those five are still waiting for their answers.
    ASSERT_TRUE(eventually([&] { return server.queryCount() >= 5; }));
    run.stop();
    ASSERT_TRUE(sink.waitFinished(seconds(10)));
    EXPECT_EQ(sink.count(), 5u); // the five under way
    EXPECT_EQ(server.queryCount(), 5u);
    EXPECT_FALSE(sink.completed());
    // After a stop the workers' ends are not reported one by one. The run's end still is, since
    // waitFinished returned above, but as not completed.
    EXPECT_EQ(sink.workersFinished(), 0);
}

TEST(LookupRun, DestroyingARunMidExchangeJoinsPromptly) {
    FakeWhoisServer server([](const QByteArray&) { return WhoisBehaviour::of(WhoisBehaviour::Silent); });
    ZoneFolder z;
    z.zone("com", {server.host()});
    RecordingSink sink;
    auto r = request(z, numbered("w", 100), {"com"}, 30);
    // The bounds are long on purpose: with the usual 500 ms the exchanges would time out by
    // themselves, and a quick join would prove nothing.
    r.bounds = WhoisBounds{seconds(10), seconds(10), seconds(30), 1 << 20};
    // Held by pointer so that the test picks the moment of destruction and can time it. The sink
    // was declared earlier and outlives the run, which still calls it while being destroyed.
    auto run = std::make_unique<LookupRun>(std::move(r), sink);
    run->start();
    // 30 queries from 30 workers, none of them answered, mean that each worker is inside an
    // exchange.
    ASSERT_TRUE(eventually([&] { return server.queryCount() >= 30; }));
    const auto start = steady_clock::now();
    run.reset();
    EXPECT_LT(steady_clock::now() - start, seconds(8)) << "joined without waiting out the 10-second read bound";
    EXPECT_EQ(sink.count(), 0u); // abandoned exchanges give no outcome
    // Destruction alone still gives the sink its one runFinished, with completed false.
    EXPECT_EQ(sink.runsFinished(), 1);
    EXPECT_FALSE(sink.completed());
}

// The runs differ in words, zone, server and verdict, so an outcome that reached the wrong sink
// would show in the loops at the end.
TEST(LookupRun, TwoRunsInOneProcessKeepToThemselves) {
    FakeWhoisServer one([](const QByteArray& q) { return WhoisBehaviour::reply_("No match " + q, 2); });
    FakeWhoisServer two([](const QByteArray& q) { return WhoisBehaviour::reply_("Expiration: 01-jan-2099\n" + q, 2); });
    ZoneFolder z;
    z.zone("com", {one.host()}).zone("net", {two.host()});
    RecordingSink sinkA, sinkB;
    LookupRun a(request(z, numbered("a", 300), {"com"}, 8), sinkA);
    LookupRun b(request(z, numbered("b", 200), {"net"}, 8), sinkB);
    a.start();
    b.start();
    ASSERT_TRUE(sinkA.waitFinished(seconds(30)));
    ASSERT_TRUE(sinkB.waitFinished(seconds(30)));
    EXPECT_EQ(sinkA.count(), 300u);
    EXPECT_EQ(sinkB.count(), 200u);
    for (const Outcome& o : sinkA.outcomes())
        EXPECT_TRUE(o.zone == "com" && o.verdict == Verdict::Free);
    for (const Outcome& o : sinkB.outcomes())
        EXPECT_TRUE(o.zone == "net" && o.verdict == Verdict::Registered);
}

TEST(LookupRun, ASlowServerHoldsBackOnlyItsOwnZone) {
    // Were workers to wait on this server in turn with the other, its 300 names at 1.5 s each over
    // 8 workers would take about 56 s, far beyond the 20 s allowed below.
    FakeWhoisServer slow([](const QByteArray& q) { return WhoisBehaviour::reply_("No match " + q, 1500); });
    FakeWhoisServer fast([](const QByteArray& q) { return WhoisBehaviour::reply_("No match " + q); });
    ZoneFolder z;
    z.zone("slow", {slow.host()}).zone("fast", {fast.host()});
    RecordingSink sink;
    LookupRun run(request(z, numbered("w", 300), {"slow", "fast"}, 8), sink);
    run.start();
    // Every fast name is judged while the slow server has answered only its first few.
    ASSERT_TRUE(sink.waitOutcomes(300, seconds(20)));
    size_t fastDone = 0;
    for (const Outcome& o : sink.outcomes())
        fastDone += o.zone == "fast";
    EXPECT_EQ(fastDone, 300u);
    EXPECT_LT(slow.queryCount(), 30u);
    // More than 270 slow names have not been asked yet. The test has what it needs, so the run is
    // ended without them.
    run.cancel();
}

TEST(LookupRun, AServerLimitSpacesItsExchanges) {
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match " + q); });
    ZoneFolder z;
    z.zone("com", {server.host()});
    // As many workers as words, so a shortage of workers cannot be what spaces the queries out.
    auto r = request(z, numbered("w", 6), {"com"}, 6);
    // The limit is filed under the host exactly as the zone file names it, port included.
    r.limits[server.host()] = ServerLimit{1, milliseconds(80)};
    RecordingSink sink;
    const auto start = steady_clock::now();
    runToEnd(std::move(r), sink);
    // Six starts at least 80 ms apart take at least 400 ms, however many workers wait.
    EXPECT_GE(steady_clock::now() - start, milliseconds(400));
    EXPECT_EQ(sink.count(), 6u);
}

TEST(WordList, OneBufferEachWordOnceInItsOrder) {
    // Holds an empty word, two spellings that differ only in case, and a word with a NUL inside,
    // which needs its explicit length of 3.
    WordList words{"b", "a", "", "b", "Word", "word", "a", QByteArray("x\0y", 3)};
    words.removeDuplicates();
    EXPECT_EQ(words.toVector(),
              (std::vector<QByteArray>{"b", "a", "", "Word", "word", QByteArray("x\0y", 3)})); // exact comparison
    // Positions count after the removal: the second b is gone, so "Word" has moved from 4 to 3.
    EXPECT_EQ(words.view(3), QByteArrayView("Word"));
    EXPECT_EQ(words[5].size(), 3);
    WordList empty;
    empty.removeDuplicates();
    EXPECT_TRUE(empty.empty());
}

// The zones window's check of a host makes the run's self-test: its questions keep the server's pace, and
// a test the day cache holds is shown without asking.
TEST(HostCheckSelfTest, KeepsThePaceAndTheDayCache) {
    // Behaves like a working registry: names starting "nic." are registered and all others are
    // free, so the self-test can see both kinds of reply.
    FakeWhoisServer server([](const QByteArray& q) {
        return q.startsWith("nic.") ? WhoisBehaviour::reply_("Domain Name: " + q + "\r\n")
                                    : WhoisBehaviour::reply_("No match for " + q + "\r\n");
    });
    ServerProfile profile;
    // Five questions a second with a burst of one lets the first go at once and each later one 200
    // ms after the one before.
    profile.limit = ServerLimit{0, std::chrono::milliseconds(0), 5.0, 1.0}; // one question each 200 ms
    HostCheck check;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check.selfTest(server.host(), "com", profile), "self-test passed");
    // Three questions have two gaps between them, so 400 ms in all. The limit of 390 allows for
    // timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(390));
    EXPECT_EQ(server.queryCount(), 3u);

    TempDir dir;
    SelfTestCache cache(dir.file("selftests.tsv"));
    SelfTest kept;
    // The age of a kept test counts from this time, so it has to be the present for the entry to
    // be used.
    kept.testedAtMs = QDateTime::currentMSecsSinceEpoch();
    // A learned free reply changes the text shown: the check below expects "free reply learned"
    // where the test above passed without it.
    kept.learnedFree = "$NAME: nothing here\n";
    cache.keep("whois.example.se", kept);
    // Kept a day: shown as it was, and this host (which does not exist) is never asked.
    EXPECT_EQ(check.selfTest("whois.example.se", "se", ServerProfile{}, &cache),
              "self-test passed, free reply learned");
}
