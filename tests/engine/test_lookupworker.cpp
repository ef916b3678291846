/*
 * Runs lookup workers against fake whois servers on this machine and checks which hosts they ask,
 * in what order, and what they report back. Each test writes zone files, in which a section is a
 * host and its status, into a temporary folder, fills the run's word queue and zone list, and then
 * starts workers that report to a recording owner. The zone files and the zone list must be ready
 * before a worker is constructed, because its zone table can be read without the thread ever
 * starting. Most tests leave filling, starting and waiting to one helper; those on the zone table
 * and on stopping build their workers themselves.
 */
#include "engine/shutdown.h"
#include "engine/thread.h"
#include "support/fakewhois.h"
#include "support/tempdir.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono;

namespace {

// Stands in for the window: records rows and posts.
class RecordingOwner : public LookupOwner {
public:
    // The posts may come from several workers at once; atomic counters take them without the lock
    // that guards the rows.
    void postQueueEmpty(uint64_t) override { ++queueEmpty; }
    void postWorkersDone(uint64_t) override { ++workersDone; }
    void addResult(uint64_t, const ResultRow& row) override {
        std::lock_guard<std::mutex> g(lock);
        rows.push_back(row);
    }
    // Returns a copy made under the lock, so a test can compare or walk the rows without holding
    // it.
    std::vector<ResultRow> rowsCopy() {
        std::lock_guard<std::mutex> g(lock);
        return rows;
    }
    std::atomic<int> queueEmpty{0}, workersDone{0};
    std::mutex lock;
    std::vector<ResultRow> rows;
};

QByteArray section(const QByteArray& host, const char* status = "Active") {
    return "[" + host + "]\r\nStatus=" + status + "\r\n";
}

// Members are destroyed in reverse order: the run, then the owner, then the folder. Workers are
// given the owner and the run, so they must have ended before this object goes.
struct SearchRun {
    TempDir dir;
    RecordingOwner owner;
    LookupRun run;

    SearchRun() { QDir(dir.path()).mkdir("zones"); }
    QString zones() const { return dir.file("zones"); }
    void zone(const QString& name, const QByteArray& content) { dir.write("zones/" + name + ".ini", content); }

    // Starts n workers the way the window does and waits for the end of the run.
    void go(const std::vector<QByteArray>& words, const std::vector<QByteArray>& zoneNames, int n = 1, int mode = 1,
            int days = 0) {
        for (const auto& w : words)
            run.wordQueue->Add(w);
        for (const auto& z : zoneNames)
            run.zoneList->Add(z);
        {
            // Held over the whole loop, so another holder of this lock sees all n workers or none
            // of them. The tests with several workers expect one workersDone for the batch.
            ListLock<TSafeList<TLookupThread>> lock(*run.threadList);
            for (int i = 0; i < n; ++i) {
                // The fixed date stands for today, which keeps the expiry test independent of the
                // real clock.
                EXPECT_TRUE(run.threadList->AddAndStart(new TLookupThread(
                    &owner, run, mode, days, QDate(2005, 8, 1), zones(),
                    WhoisBounds{milliseconds(2000), milliseconds(500), milliseconds(2000), 1 << 20})));
            }
        }
        EXPECT_TRUE(waitForWorkers(seconds(60)));
        QCoreApplication::processEvents(); // the ended workers delete themselves
    }
};

} // namespace

TEST(LookupWorker, ZoneTableHasTheRunsZonesWithTheirActiveHosts) {
    SearchRun r;
    r.zone("com", section("a") + section("b", "Inactive") + "[c]\r\n"); // c carries "Inactive"
    r.zone("net", section("n1", "Inactive"));                           // kept without hosts
    r.zone("org", "");                                                  // no section: left out
    r.zone("info", section("i"));                                       // not in this run
    r.run.zoneList->Add("com");
    r.run.zoneList->Add("net");
    r.run.zoneList->Add("org");
    // Never started: constructing the worker is enough to fill the table.
    TLookupThread w(&r.owner, r.run, 1, 0, QDate(2005, 8, 1), r.zones());
    ASSERT_EQ(w.zoneTable().size(), 2u);
    EXPECT_EQ(w.zoneTable()[0].zone, "com");
    EXPECT_EQ(w.zoneTable()[0].hosts, std::vector<QByteArray>{"a"});
    EXPECT_EQ(w.zoneTable()[1].zone, "net");
    EXPECT_TRUE(w.zoneTable()[1].hosts.empty());
    // The carried status runs on from file to file within the pass.
    r.zone("com", section("a"));
    // The file for com now ends on a's Active, so this section without a Status line counts as
    // active. In the first pass com ended on an inactive section.
    r.zone("net", "[carried]\r\n");
    TLookupThread w2(&r.owner, r.run, 1, 0, QDate(2005, 8, 1), r.zones());
    EXPECT_EQ(w2.zoneTable()[1].hosts, std::vector<QByteArray>{"carried"});
}

TEST(LookupWorker, EveryZoneOfAWordBeforeTheNextWordAndRowsForFreeNames) {
    FakeWhoisServer server([](const QByteArray& q) {
        return q.startsWith("free") ? WhoisBehaviour::reply_("No match for " + q)
                                    : WhoisBehaviour::reply_("Registrar: x");
    });
    SearchRun r;
    r.zone("com", section(server.host()));
    r.zone("net", section(server.host()));
    // One worker makes the order of the queries certain, so the whole list can be compared.
    r.go({"free1", "taken", "free2"}, {"com", "net"});
    EXPECT_EQ(server.queries(),
              (std::vector<QByteArray>{"free1.com", "free1.net", "taken.com", "taken.net", "free2.com", "free2.net"}));
    EXPECT_EQ(r.owner.rowsCopy(), (std::vector<ResultRow>{{"free1.com", "Free", "", "com"},
                                                          {"free1.net", "Free", "", "net"},
                                                          {"free2.com", "Free", "", "com"},
                                                          {"free2.net", "Free", "", "net"}}));
    EXPECT_EQ(r.owner.queueEmpty.load(), 1);
    EXPECT_EQ(r.owner.workersDone.load(), 1);
    EXPECT_EQ(r.run.threadList->LiveCount(), 0);
    EXPECT_EQ(r.run.threadList->Get(0), nullptr); // its entry emptied, the list keeps its length
}

TEST(LookupWorker, ExpiringNamesInModeTwoAndUnreadableDatesGiveNoRow) {
    FakeWhoisServer server([](const QByteArray& q) {
        if (q.startsWith("soon"))
            return WhoisBehaviour::reply_("Expiration Date: 10-aug-2005\r\n");
        if (q.startsWith("bad"))
            return WhoisBehaviour::reply_("Expiration Date: 10-Aug-2005\r\n");
        return WhoisBehaviour::reply_("No match");
    });
    SearchRun r;
    r.zone("com", section(server.host()));
    // Mode 2 with 30 days, counted from 1 August 2005: 10 August is 9 days ahead, so "soon" gives
    // a Busy row. The date for "bad" differs only in its capital A, and that name gives no row.
    // Free names are still reported in this mode.
    r.go({"soon", "bad", "free"}, {"com"}, 1, 2, 30);
    EXPECT_EQ(r.owner.rowsCopy(),
              (std::vector<ResultRow>{{"soon.com", "Busy", "10-aug-2005", "com"}, {"free.com", "Free", "", "com"}}));
}

TEST(LookupWorker, HostOrder) {
    auto noMatch = [](const QByteArray&) { return WhoisBehaviour::reply_("No match"); };
    FakeWhoisServer h1(noMatch), h2(noMatch), h3(noMatch);
    std::vector<QByteArray> words;
    for (int i = 0; i < 60; ++i)
        words.push_back("w" + QByteArray::number(i));
    {
        SearchRun r; // two hosts: always host 1 first
        r.zone("com", section(h1.host()) + section(h2.host()));
        r.go(words, {"com"});
        EXPECT_EQ(h1.queryCount(), 60u);
        EXPECT_EQ(h2.queryCount(), 0u);
    }
    {
        SearchRun r; // three hosts: host 3 is never the first one tried
        r.zone("com", section(h1.host()) + section(h2.host()) + section(h3.host()));
        r.go(words, {"com"}, 4);
        // The counters run on from the first block: 60 queries from there plus 60 here, one for
        // each word, as the first host asked always answers.
        EXPECT_EQ(h1.queryCount() + h2.queryCount(), 120u);
        EXPECT_EQ(h3.queryCount(), 0u);
        // Host 1 came in with 60, so this asks only that it was tried first for at least one word
        // here; the split itself is left to chance.
        EXPECT_GT(h1.queryCount(), 60u); // host 1 takes both draws 0 and 1
    }
}

TEST(LookupWorker, FailedHostsMoveOnAndAllFailingGivesNoRow) {
    uint16_t closedPort;
    {
        // Started only to obtain a port; once the block ends nothing listens there, so connecting
        // to it fails.
        FakeWhoisServer gone([](const QByteArray&) { return WhoisBehaviour::reply_(""); });
        closedPort = gone.port();
    }
    const QByteArray dead = "127.0.0.1:" + QByteArray::number(closedPort);
    FakeWhoisServer good([](const QByteArray&) { return WhoisBehaviour::reply_("No match"); });
    SearchRun r;
    // With two hosts the first is always tried first, so the dead one is certain to be met before
    // the good one.
    r.zone("com", section(dead) + section(good.host())); // host 1 fails, host 2 answers
    r.zone("net", section(dead) + section(dead));        // every host fails
    // Comes after the zone that fails entirely, to show that the worker goes on to the word's next
    // zone.
    r.zone("org", section(good.host()));
    r.go({"x"}, {"com", "net", "org"});
    EXPECT_EQ(r.owner.rowsCopy(), (std::vector<ResultRow>{{"x.com", "Free", "", "com"}, {"x.org", "Free", "", "org"}}));
}

TEST(LookupWorker, EmptyQueueAtStartAsksNothing) {
    FakeWhoisServer server([](const QByteArray&) { return WhoisBehaviour::reply_("No match"); });
    SearchRun r;
    r.zone("com", section(server.host()));
    r.go({}, {"com"}, 3);
    EXPECT_EQ(server.queryCount(), 0u);
    // Every worker posts that it found the queue empty, but the end of the run is posted once for
    // all three.
    EXPECT_EQ(r.owner.queueEmpty.load(), 3);
    EXPECT_EQ(r.owner.workersDone.load(), 1);
}

TEST(LookupWorker, ManyWorkersTakeEveryWordOnce) {
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q); });
    SearchRun r;
    r.zone("com", section(server.host()));
    std::vector<QByteArray> words;
    for (int i = 0; i < 2000; ++i)
        words.push_back("w" + QByteArray::number(i));
    r.go(words, {"com"}, 50);
    auto rows = r.owner.rowsCopy();
    ASSERT_EQ(rows.size(), 2000u);
    std::set<QByteArray> seen;
    for (const auto& row : rows)
        seen.insert(row.domain);
    // Needed beside the row count: one word lost and another taken twice would still give 2000
    // rows, but only 1999 different names.
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(r.owner.workersDone.load(), 1);
    EXPECT_EQ(r.owner.queueEmpty.load(), 50);
}

TEST(LookupWorker, StoppedWorkersEndWithoutSigningOut) {
    FakeWhoisServer server([](const QByteArray&) { return WhoisBehaviour::reply_("No match", 100); });
    SearchRun r;
    r.zone("com", section(server.host()));
    for (int i = 0; i < 100; ++i)
        r.run.wordQueue->Add("w" + QByteArray::number(i));
    r.run.zoneList->Add("com");
    {
        ListLock<TSafeList<TLookupThread>> lock(*r.run.threadList);
        for (int i = 0; i < 4; ++i) {
            r.run.threadList->AddAndStart(new TLookupThread(&r.owner, r.run, 1, 0, QDate(2005, 8, 1), r.zones()));
        }
        // Still under the lock taken before the workers started, and each entry must still be
        // filled, as it is dereferenced unchecked.
        for (int i = 0; i < 4; ++i)
            r.run.threadList->Get(i)->Stopped.store(1);
    }
    EXPECT_TRUE(waitForWorkers(seconds(10)));
    EXPECT_EQ(r.owner.workersDone.load(), 0);
    // The wait above succeeded with four entries still in the list, so the end of the threads
    // can't be read from LiveCount.
    EXPECT_EQ(r.run.threadList->LiveCount(), 4); // nobody signed out
    // Fewer than 20 of the 100 words were taken, so the workers stopped early instead of draining
    // the queue.
    EXPECT_GT(r.run.wordQueue->Count(), 80);
    // Done while r still exists, since the workers were given its owner and its run.
    QCoreApplication::processEvents();
}
