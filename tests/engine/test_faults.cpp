// Broken servers and bad files: every network path gives the outcome it promises within its bounds,
// and no file makes the program crash or lose what it had.
#include "common/apperror.h"
#include "common/lines.h"
#include "engine/shutdown.h"
#include "engine/thread.h"
#include "settings/config.h"
#include "suggest/exchange.h"
#include "support/fakehttp.h"
#include "support/fakewhois.h"
#include "support/tempdir.h"
#include "zones/zonefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono;

namespace {

class Rows : public LookupOwner {
public:
    void postQueueEmpty(uint64_t) override {}
    void postWorkersDone(uint64_t) override {}
    void addResult(uint64_t, const ResultRow& row) override {
        std::lock_guard<std::mutex> g(lock);
        rows.push_back(row);
    }
    std::mutex lock;
    std::vector<ResultRow> rows;
};

QByteArray section(const QByteArray& host) { return "[" + host + "]\r\nStatus=Active\r\n"; }

uint16_t closedPort() {
    FakeWhoisServer gone([](const QByteArray&) { return WhoisBehaviour::reply_(""); });
    return gone.port();
}

} // namespace

TEST(ServerFaults, LookupWorkerMovesOnToTheNextHostWithinItsBounds) {
    WhoisBehaviour neverClose = WhoisBehaviour::of(WhoisBehaviour::NeverClose);
    neverClose.reply = "No match";
    WhoisBehaviour slowDrip = WhoisBehaviour::of(WhoisBehaviour::Drip);
    slowDrip.reply = "No match for a very long time";
    slowDrip.dripMs = 1500;
    WhoisBehaviour fastDrip = slowDrip;
    fastDrip.dripMs = 150; // each byte in time, the whole past the exchange bound
    WhoisBehaviour reset = WhoisBehaviour::of(WhoisBehaviour::Reset);
    reset.reply = QByteArray(100000, 'r');
    WhoisBehaviour huge = WhoisBehaviour::of(WhoisBehaviour::Huge);
    huge.hugeBytes = 50u << 20;
    const std::vector<std::pair<QByteArray, WhoisBehaviour>> faults = {
        {"silent", WhoisBehaviour::of(WhoisBehaviour::Silent)},
        {"neverclose", neverClose},
        {"slowdrip", slowDrip},
        {"fastdrip", fastDrip},
        {"reset", reset},
        {"huge", huge}};

    TempDir dir;
    QDir(dir.path()).mkdir("zones");
    std::vector<std::unique_ptr<FakeWhoisServer>> servers;
    FakeWhoisServer good([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q); });
    LookupRun run;
    for (const auto& [zone, behaviour] : faults) {
        servers.push_back(std::make_unique<FakeWhoisServer>([b = behaviour](const QByteArray&) { return b; }));
        dir.write("zones/" + zone + ".ini", section(servers.back()->host()) + section(good.host()));
        run.zoneList->Add(zone);
    }
    const QByteArray refused = "127.0.0.1:" + QByteArray::number(closedPort());
    dir.write("zones/refused.ini", section(refused) + section(good.host()));
    dir.write("zones/unresolvable.ini", section("no-such-host.invalid") + section(good.host()));
    FakeWhoisServer v6([](const QByteArray&) { return WhoisBehaviour::reply_("NOT FOUND"); }, true);
    dir.write("zones/v6.ini", section(v6.host()));
    FakeWhoisServer binary([](const QByteArray&) {
        return WhoisBehaviour::reply_(QByteArray("\x00\xff\x01 garbage \x00 No match \xfe", 25));
    });
    dir.write("zones/binary.ini", section(binary.host()));
    FakeWhoisServer empty([](const QByteArray&) { return WhoisBehaviour::of(WhoisBehaviour::CloseEarly); });
    dir.write("zones/empty.ini", section(empty.host()) + section(good.host()));
    for (const char* z : {"refused", "unresolvable", "v6", "binary", "empty"})
        run.zoneList->Add(z);
    run.wordQueue->Add("w");

    Rows owner;
    const auto start = steady_clock::now();
    {
        ListLock<TSafeList<TLookupThread>> lock(*run.threadList);
        run.threadList->AddAndStart(
            new TLookupThread(&owner, run, 1, 0, QDate::currentDate(), dir.file("zones"),
                              WhoisBounds{milliseconds(2000), milliseconds(600), milliseconds(1200), 1 << 20}));
    }
    ASSERT_TRUE(waitForWorkers(seconds(30)));
    QCoreApplication::processEvents();
    EXPECT_LT(steady_clock::now() - start, seconds(12));

    std::set<QByteArray> found;
    for (const auto& r : owner.rows)
        found.insert(r.domain);
    // Every failing first host handed over to the good second one; an empty reply is an answer (no row,
    // no second host); the IPv6 and the binary servers answered themselves.
    EXPECT_EQ(found, (std::set<QByteArray>{"w.binary", "w.fastdrip", "w.huge", "w.neverclose", "w.refused", "w.reset",
                                           "w.silent", "w.slowdrip", "w.unresolvable", "w.v6"}));
    const auto asked = good.queries();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), QByteArray("w.empty")), 0);
}

TEST(ServerFaults, SuggestionExchangeGivesNoTermsWithinItsBounds) {
    const QByteArray page = FakeHttpServer::page({"t"});
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    const FakeHttpServer::Answer answers[] = {
        {"", 0, true},                                                      // silent after accept
        {"HTTP/1.1 200 OK\r\n", 0, false},                                  // closes inside the head
        {"", 0, false},                                                     // closes without data
        {QByteArray("\x00\x01\xff\xfe binary \x00\r\n\r\n", 18), 0, false}, // binary, NULs
        {"HTTP/1.1 500 Oops\r\nContent-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page, 0, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(50u << 20) + "\r\n\r\n" + QByteArray(50 << 20, 'x'),
         0, false}, // 50 MB: over the body limit
    };
    for (const auto& answer : answers) {
        FakeHttpServer server([&](const QByteArray&) { return answer; });
        SuggestionBounds bounds;
        bounds.read = milliseconds(400);
        SuggestionClient c(server.host(), bounds);
        const auto start = steady_clock::now();
        EXPECT_TRUE(ExtractAllTerms(QuerySuggestions(c, "w")).empty()) << answer.raw.left(20).toHex().constData();
        EXPECT_LT(steady_clock::now() - start, seconds(5));
    }
    SuggestionClient unresolvable("no-such-host.invalid");
    EXPECT_TRUE(QuerySuggestions(unresolvable, "w").isEmpty());
}

TEST(BadFiles, WordFilesOfEveryShape) {
    TempDir dir;
    const QByteArray line10mb(10 << 20, 'w');
    struct Case {
        const char* name;
        QByteArray bytes;
        size_t lines;
    } cases[] = {
        {"empty", "", 0},
        {"binary", QByteArray("\x01\x02\xff\xfe\x80", 5), 1},
        {"nul", QByteArray("a\nb\0c\nd", 7), 2},
        {"bom",
         "\xEF\xBB\xBF"
         "a\r\nb",
         2},
        {"crs", "a\rb\rc", 3},
        {"utf8", "caf\xC3\xA9\r\n\xC3\x28\r\n", 2},
        {"long", line10mb, 1},
    };
    for (const Case& c : cases) {
        const auto lines = readWordFile(dir.write(c.name, c.bytes));
        EXPECT_EQ(lines.size(), c.lines) << c.name;
        for (const QByteArray& l : lines)
            EXPECT_FALSE(l.contains('\r') || l.contains('\n')) << c.name; // never a second query line
    }
    EXPECT_EQ(readWordFile(dir.file("long")).front().size(), line10mb.size());
    EXPECT_THROW(readWordFile(dir.path()), AppError); // a folder where a file is expected
}

TEST(BadFiles, ZoneAndSettingsFilesNeverCrashAndKeepDefaults) {
    TempDir dir;
    QDir(dir.path()).mkdir("zones");
    dir.write("zones/bin.ini", QByteArray("\x00[\xff]\r\n=\r\n[[x]]\rStatus=Active\n\x00\x01", 28));
    dir.write("zones/bom.ini", "\xEF\xBB\xBF"
                               "[host]\r\nStatus=Active\r\n");
    dir.write("zones/long.ini", "[" + QByteArray(10 << 20, 'h') + "]\r\nStatus=Active\r\n");
    QDir(dir.path()).mkdir("zones/folder.ini");
    QByteArray carried;
    for (const auto& z : ListZones(dir.file("zones")))
        ReadZoneHosts(dir.file("zones/") + z.fileName, carried); // no crash, whatever comes back
    EXPECT_TRUE(ReadZoneHosts(dir.file("zones/folder.ini"), carried).empty());

    // A zones "folder" that is a file: nothing listed, a save fails cleanly at the first host.
    const QString notAFolder = dir.write("zonesfile", "x");
    EXPECT_TRUE(ListZones(notAFolder).empty());
    EXPECT_THROW(WriteZoneFiles(notAFolder, {{"com", {{"h", true}}}}), AppError);
    EXPECT_EQ(TempDir::read(notAFolder), QByteArray("x"));

    const QString binaryConfig = dir.write("config.ini", QByteArray("\x00\xff\xfe[STool]\r\n\x01", 12));
    const auto read = readSTSettings(binaryConfig);
    EXPECT_TRUE(read.error.isEmpty());
    EXPECT_EQ(read.values.threads, "50");
    EXPECT_EQ(readSTSettings(dir.path()).values.threads, "50"); // a folder named like the file
}

TEST(LineBreaks, AWordHoldingALineBreakNeverReachesAServerAsASecondLine) {
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match " + q); });
    TempDir dir;
    QDir(dir.path()).mkdir("zones");
    dir.write("zones/com.ini", section(server.host()));
    LookupRun run;
    run.zoneList->Add("com");
    for (const QByteArray& w :
         {QByteArray("a\r\nevil"), QByteArray("b\nevil"), QByteArray("c\revil"), QByteArray("ok")})
        run.wordQueue->Add(w);
    Rows owner;
    {
        ListLock<TSafeList<TLookupThread>> lock(*run.threadList);
        run.threadList->AddAndStart(new TLookupThread(&owner, run, 1, 0, QDate::currentDate(), dir.file("zones")));
    }
    ASSERT_TRUE(waitForWorkers(seconds(10)));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.queries(), std::vector<QByteArray>{"ok.com"});
    for (const QByteArray& raw : server.rawRequests())
        EXPECT_EQ(raw.count('\n'), 1);
    // The suggestion tool's words never hold one either.
    EXPECT_EQ(MakeResultWord("two\r\nlines", 0, 0, 0), QByteArray("twolines"));
}
