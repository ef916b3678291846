// Broken servers and bad files: every network path gives the outcome it promises within its bounds,
// and no file makes the program crash or lose what it had.
#include "core/common/apperror.h"
#include "core/common/lines.h"
#include "core/engine/lookuprun.h"
#include "core/lists/resultrow.h"
#include "core/settings/config.h"
#include "core/suggest/exchange.h"
#include "core/zones/zonefiles.h"
#include "support/fakehttp.h"
#include "support/fakewhois.h"
#include "support/recordingsink.h"
#include "support/tempdir.h"
#include "support/unresolvable.h"
#include "support/zonefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono;

namespace {

QByteArray section(const QByteArray& host) { return ZoneFolder::section(host); }

// Runs one worker over the words and zones of the folder to the end.
void runToEnd(const ZoneFolder& zones, std::vector<QByteArray> words, const std::vector<QByteArray>& zoneNames,
              RecordingSink& sink, WhoisBounds bounds = WhoisBounds::lookup()) {
    // The sink belongs to the caller and must outlive the run, which is destroyed when this helper
    // returns. A failed ASSERT leaves only this helper, so the caller goes on with whatever the
    // sink holds by then.
    LookupRequest request;
    request.words = std::move(words);
    request.zones = readZonePlans(zones.path(), zoneNames);
    // With a single worker the pairs go one after another, so the time a caller measures is the
    // sum over its zones.
    request.workers = 1;
    request.bounds = bounds;
    LookupRun run(std::move(request), sink);
    ASSERT_EQ(run.start(), 1);
    ASSERT_TRUE(sink.waitFinished(seconds(30)));
}

// The port is read while the server still listens. The server is destroyed on return, so a later
// connection to that port on this machine is refused at once instead of timing out.
uint16_t closedPort() {
    FakeWhoisServer gone([](const QByteArray&) { return WhoisBehaviour::reply_(""); });
    return gone.port();
}

} // namespace

// Each fault sits as first host of its own zone, mostly with the good server second, so a handover
// shows as a result for that zone. The timing check covers the whole run.
TEST(ServerFaults, LookupWorkerMovesOnToTheNextHostWithinItsBounds) {
    WhoisBehaviour neverClose = WhoisBehaviour::of(WhoisBehaviour::NeverClose);
    neverClose.reply = "No match";
    WhoisBehaviour slowDrip = WhoisBehaviour::of(WhoisBehaviour::Drip);
    // The gap of 1500 ms between bytes is longer than the 600 ms read bound given below, so this
    // one fails on a single read.
    slowDrip.reply = "No match for a very long time";
    slowDrip.dripMs = 1500;
    WhoisBehaviour fastDrip = slowDrip;
    // The text has 29 bytes, so at 150 ms each it needs about 4.3 s. Every read stays under 600
    // ms, and only the 1200 ms bound on the whole exchange can end it.
    fastDrip.dripMs = 150; // each byte in time, the whole past the exchange bound
    WhoisBehaviour reset = WhoisBehaviour::of(WhoisBehaviour::Reset);
    reset.reply = QByteArray(100000, 'r');
    WhoisBehaviour huge = WhoisBehaviour::of(WhoisBehaviour::Huge);
    // That is 52,428,800 bytes against a reply limit of 1,048,576 in the bounds below, so the size
    // limit has to end the exchange.
    huge.hugeBytes = 50u << 20;
    const std::vector<std::pair<QByteArray, WhoisBehaviour>> faults = {
        {"silent", WhoisBehaviour::of(WhoisBehaviour::Silent)},
        {"neverclose", neverClose},
        {"slowdrip", slowDrip},
        {"fastdrip", fastDrip},
        {"reset", reset},
        {"huge", huge}};

    ZoneFolder zones;
    std::vector<QByteArray> zoneNames;
    // The servers must stay up until the run is over. Holding them by pointer lets the vector grow
    // without moving a server that is already listening.
    std::vector<std::unique_ptr<FakeWhoisServer>> servers;
    FakeWhoisServer good([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q); });
    for (const auto& [zone, behaviour] : faults) {
        // The handler keeps its own copy of the behaviour and gives it for any query.
        servers.push_back(std::make_unique<FakeWhoisServer>([b = behaviour](const QByteArray&) { return b; }));
        zones.file(zone, section(servers.back()->host()) + section(good.host()));
        zoneNames.push_back(zone);
    }
    const QByteArray refused = "127.0.0.1:" + QByteArray::number(closedPort());
    zones.file("refused", section(refused) + section(good.host()));
    zones.file("unresolvable", section(UnresolvableHost) + section(good.host()));
    FakeWhoisServer v6([](const QByteArray&) { return WhoisBehaviour::reply_("NOT FOUND"); }, true);
    zones.file("v6", section(v6.host()));
    // The reply's length is given explicitly because it starts with a NUL: built from the bare
    // literal it would be empty and would test the same thing as the "empty" zone.
    FakeWhoisServer binary([](const QByteArray&) {
        return WhoisBehaviour::reply_(QByteArray("\x00\xff\x01 garbage \x00 No match \xfe", 25));
    });
    // There is no second host here, so the outcome can only come from the noise itself.
    zones.file("binary", section(binary.host()));
    FakeWhoisServer empty([](const QByteArray&) { return WhoisBehaviour::of(WhoisBehaviour::CloseEarly); });
    zones.file("empty", section(empty.host()) + section(good.host()));
    for (const char* z : {"refused", "unresolvable", "v6", "binary", "empty"})
        zoneNames.push_back(z);

    RecordingSink sink;
    const auto start = steady_clock::now();
    runToEnd(zones, {"w"}, zoneNames, sink,
             WhoisBounds{milliseconds(2000), milliseconds(600), milliseconds(1200), 1 << 20});
    // Four hosts stall: silent, neverclose, slowdrip and fastdrip. At no more than 1.2 s per
    // exchange they cost under 5 s together, which leaves room for a busy machine but not for a
    // bound that fails to apply.
    EXPECT_LT(steady_clock::now() - start, seconds(12));

    std::set<QByteArray> found;
    for (const auto& o : sink.outcomes())
        if (foundRow(o))
            found.insert(o.domain);
    // The empty reply is an answer that says nothing: unknown, and no second host asked. Binary noise is
    // never read for a verdict, whatever text it holds.
    const auto outcomes = sink.byDomain();
    // This has to stop the test on a mismatch, because at() below throws for a domain that has no
    // outcome.
    ASSERT_EQ(outcomes.size(), zoneNames.size());
    EXPECT_EQ(outcomes.at("w.empty").verdict, Verdict::Unknown);
    EXPECT_EQ(outcomes.at("w.empty").reason, UnknownReason::EmptyReply);
    EXPECT_EQ(outcomes.at("w.binary").reason, UnknownReason::UnrecognisedReply);
    EXPECT_FALSE(outcomes.at("w.binary").reply.isEmpty());  // kept for the user to read
    EXPECT_EQ(outcomes.at("w.silent").server, good.host()); // the host that answered
    // Every failing first host handed over to the good second one; the IPv6 server answered itself.
    EXPECT_EQ(found, (std::set<QByteArray>{"w.fastdrip", "w.huge", "w.neverclose", "w.refused", "w.reset", "w.silent",
                                           "w.slowdrip", "w.unresolvable", "w.v6"}));
    // The good server's own log is the proof that the empty reply ended the lookup: w.empty must
    // not appear there, although that zone lists the good server second.
    const auto asked = good.queries();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), QByteArray("w.empty")), 0);
}

// Whatever the server does, the client must come back with no terms and without hanging. Each
// answer gets a fresh server and client, so one failure cannot affect the next case.
TEST(ServerFaults, SuggestionExchangeGivesNoTermsWithinItsBounds) {
    // A page that does hold a term. It is sent under status 500 below, so the empty result there
    // comes from the status and not from a page without terms.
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
        // Only the read bound is shortened. It is what ends the case where the server accepts and
        // then stays silent with the connection open.
        bounds.read = milliseconds(400);
        SuggestionClient c(server.host(), bounds);
        const auto start = steady_clock::now();
        // The start of the answer is printed as hex because some answers hold NULs and other
        // unprintable bytes.
        EXPECT_TRUE(ExtractAllTerms(QuerySuggestions(c, "w")).empty()) << answer.raw.left(20).toHex().constData();
        EXPECT_LT(steady_clock::now() - start, seconds(5));
    }
    SuggestionClient unresolvable(UnresolvableHost);
    EXPECT_TRUE(QuerySuggestions(unresolvable, "w").isEmpty());
}

TEST(BadFiles, WordFilesOfEveryShape) {
    TempDir dir;
    const QByteArray line10mb(10 << 20, 'w');
    // Lone carriage returns break lines too, so "crs" gives three. A final line break adds no
    // empty line: "utf8" ends in one and gives two, its invalid sequence included. In "nul" the
    // pieces between line feeds would be three, yet two are expected, so a NUL is not read as an
    // ordinary character.
    struct Case {
        const char* name;
        // Contents holding a NUL need an explicit length. In "bom" the literal is split because
        // the letter a after the last hex escape would be read as another hex digit.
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
    // This reads the file the loop above wrote and checks that the 10,485,760 bytes come back
    // whole, since a count of one line would also fit a shortened word.
    EXPECT_EQ(readWordFile(dir.file("long")).front().size(), line10mb.size());
    EXPECT_THROW(readWordFile(dir.path()), AppError); // a folder where a file is expected
}

// Damaged input is read as far as it goes, or as nothing, and settings fall back to their
// defaults. Only the save into an impossible place is expected to throw.
TEST(BadFiles, ZoneAndSettingsFilesNeverCrashAndKeepDefaults) {
    TempDir dir;
    QDir(dir.path()).mkdir("zones");
    dir.write("zones/bin.ini", QByteArray("\x00[\xff]\r\n=\r\n[[x]]\rStatus=Active\n\x00\x01", 28));
    dir.write("zones/bom.ini", "\xEF\xBB\xBF"
                               "[host]\r\nStatus=Active\r\n");
    dir.write("zones/long.ini", "[" + QByteArray(10 << 20, 'h') + "]\r\nStatus=Active\r\n");
    // A folder whose name ends like a zone file's, so it can turn up where a file is expected.
    QDir(dir.path()).mkdir("zones/folder.ini");
    // The status carried from one file into the next. The same variable goes through the whole
    // loop, so what a damaged file leaves in it is handed to the following read.
    QByteArray carried;
    for (const auto& z : ListZones(dir.file("zones")))
        ReadZoneHosts(dir.file("zones/") + z.fileName, carried); // no crash, whatever comes back
    EXPECT_TRUE(ReadZoneHosts(dir.file("zones/folder.ini"), carried).empty());

    // A zones "folder" that is a file: nothing listed, a save fails cleanly at the first host.
    const QString notAFolder = dir.write("zonesfile", "x");
    EXPECT_TRUE(ListZones(notAFolder).empty());
    // The failed save must also leave the existing file as it was, which the next line checks by
    // reading its single byte back.
    EXPECT_THROW(WriteZoneFiles(notAFolder, {{"com", {{"h", true}}}}), AppError);
    EXPECT_EQ(TempDir::read(notAFolder), QByteArray("x"));

    const QString binaryConfig = dir.write("config.ini", QByteArray("\x00\xff\xfe[STool]\r\n\x01", 12));
    const auto read = readSTSettings(binaryConfig);
    EXPECT_TRUE(read.error.isEmpty());
    // The file sets no thread count that can be read, so the default of 50 has to appear, and
    // without an error being reported.
    EXPECT_EQ(read.values.threads, "50");
    EXPECT_EQ(readSTSettings(dir.path()).values.threads, "50"); // a folder named like the file
}

// A query is one line, so a word with a break inside would put a second query of its own on the
// connection. Such words must be turned away before anything is sent.
TEST(LineBreaks, AWordHoldingALineBreakNeverReachesAServerAsASecondLine) {
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match " + q); });
    ZoneFolder zones;
    zones.zone("com", {server.host()});
    RecordingSink sink;
    runToEnd(zones, {"a\r\nevil", "b\nevil", "c\revil", "ok"}, {"com"}, sink);
    // Of the four words only the clean one may arrive. The other three still get outcomes, with
    // BadName as the reason.
    EXPECT_EQ(server.queries(), std::vector<QByteArray>{"ok.com"});
    for (const Outcome& o : sink.outcomes()) {
        if (o.word != "ok") {
            EXPECT_EQ(o.reason, UnknownReason::BadName) << o.domain.toStdString();
        }
    }
    // Counted on the raw bytes, since a list of parsed queries might not show a second line. The
    // one line feed allowed is the query's own end.
    for (const QByteArray& raw : server.rawRequests())
        EXPECT_EQ(raw.count('\n'), 1);
    // The suggestion tool's words never hold one either.
    EXPECT_EQ(MakeResultWord("two\r\nlines", 0, 0, 0), QByteArray("twolines"));
}
