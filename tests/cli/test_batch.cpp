// taliscope-batch end to end: the built command against loopback WHOIS servers.
#include "core/engine/shard.h"
#include "core/lists/exports.h"
#include "core/session/journal.h"
#include "core/store/verdictstore.h"
#include "support/fakerdap.h"
#include "support/fakewhois.h"
#include "support/nsd.h"
#include "support/tempdir.h"
#include "support/unresolvable.h"
#include "support/zonefolder.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <sqlite3.h>
#include <unistd.h>

using namespace std::chrono;

namespace {

struct Result {
    int exitCode = -1;
    QByteArray out, err;
};

// Searches run without self-tests unless asked: the fake servers of most tests answer every unknown name
// alike, which a self-test rightly fails. They run without the DNS step unless the test gives its own name
// servers.
Result runBatch(const QStringList& args, const QByteArray& input = {}, const QProcessEnvironment& env = {},
                bool selfTests = false) {
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    QStringList extra;
    const bool search = args.value(0) != QStringLiteral("watch");
    if (search && !selfTests && args.contains("--words") && !args.contains("--no-self-test"))
        extra << "--no-self-test";
    // No test asks DNS outside this machine: a test of the DNS step names its own name servers.
    if (search && args.contains("--words") && !args.contains("--dns-servers") && !args.contains("--no-dns-check"))
        extra << "--no-dns-check";
    p.start(QStringLiteral(TALISCOPE_BATCH), args + extra);
    EXPECT_TRUE(p.waitForStarted());
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// Replaces the checked_at field (ISO 8601 UTC) by a fixed text, after checking its form.
QByteArray withoutTimes(QByteArray out) {
    static const QRegularExpression when(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"));
    QString text = QString::fromUtf8(out);
    text.replace(when, QStringLiteral("TIME"));
    return text.toUtf8();
}

// The lines of an output, the header first and the records sorted (workers finish in any order).
std::vector<QByteArray> sortedLines(const QByteArray& out) {
    QList<QByteArray> lines = out.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    std::vector<QByteArray> v(lines.begin(), lines.end());
    if (v.size() > 1)
        std::sort(v.begin() + 1, v.end());
    return v;
}

// Each search row of a store: "ended N" with its outcome count, or "open".
std::vector<QByteArray> storedSearches(const QString& store) {
    std::vector<QByteArray> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(store).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT ended_at, outcomes FROM searches ORDER BY id", -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW)
        rows.push_back(sqlite3_column_type(s, 0) == SQLITE_NULL
                           ? QByteArray("open")
                           : "ended " + QByteArray::number(qint64(sqlite3_column_int64(s, 1))));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

class Batch : public ::testing::Test {
protected:
    Batch()
        : server([](const QByteArray& q) {
              if (q.startsWith("free") || q.startsWith("a,b") || q.startsWith("tab\t") || q.startsWith("q\""))
                  return WhoisBehaviour::reply_("No match for " + q + "\r\n");
              if (q.startsWith("soon"))
                  return WhoisBehaviour::reply_(
                      "Domain: " + q + "\r\nExpiration Date: " +
                      QDate::currentDate().addDays(3).toString("dd-MMM-yyyy").toLower().toLatin1() + "\r\n");
              if (q.startsWith("taken"))
                  return WhoisBehaviour::reply_("Domain: " + q + "\r\nExpiration Date: 14-feb-2099\r\n");
              return WhoisBehaviour::reply_("Registrar: somebody\r\n"); // says neither
          }) {
        zones.zone("com", {server.host()}).zone("net", {server.host()});
    }
    QStringList args(const QString& words, const QStringList& more = {}) const {
        return QStringList{"--words", words, "--zones-dir", zones.path(), "--threads", "4"} + more;
    }
    QString wordsFile(const QByteArray& text) { return files.write("words.txt", text); }

    FakeWhoisServer server;
    ZoneFolder zones;
    TempDir files;
};

} // namespace

TEST_F(Batch, CsvHasTheDocumentedColumnsAndOneRecordPerNameAndZone) {
    const QString words = wordsFile("free1\r\ntaken\r\nodd\r\n\r\nfree1\r\na,b\r\n");
    const Result r = runBatch(args(words, {"--zones", "com,net"}));
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString(); // "odd" could not be judged
    const QByteArray s = QByteArray(server.host());
    // "a,b" cannot be a name: never asked, whatever the server would say of it.
    EXPECT_EQ(sortedLines(withoutTimes(r.out)),
              (std::vector<QByteArray>{
                  "name,zone,outcome,reason,expiry,server,checked_at,evidence\r",
                  "\"a,b.com\",com,unknown,bad name,,,TIME,\r",
                  "\"a,b.net\",net,unknown,bad name,,,TIME,\r",
                  "free1.com,com,free,,," + s + ",TIME,whois: No match for free1.com\r",
                  "free1.net,net,free,,," + s + ",TIME,whois: No match for free1.net\r",
                  "odd.com,com,unknown,unrecognised reply,," + s + ",TIME,reply: Registrar: somebody\r",
                  "odd.net,net,unknown,unrecognised reply,," + s + ",TIME,reply: Registrar: somebody\r",
                  "taken.com,com,registered,,2099-02-14," + s + ",TIME,expiry line: Expiration Date\r",
                  "taken.net,net,registered,,2099-02-14," + s + ",TIME,expiry line: Expiration Date\r",
              }));
    EXPECT_EQ(server.queryCount(), 6u); // the repeated word, the blank line and "a,b" are asked nothing
}

// By default a server is tested first. This one says the same of nic.com as of two random names, so none
// of its answers counts, even where it would have said free; --no-self-test trusts it as before.
TEST_F(Batch, AServerThatFailsItsSelfTestJudgesNothing) {
    const QString words = wordsFile("free1\ntaken\n");
    const Result r = runBatch(args(words, {"--zones", "com", "--format", "tsv"}), {}, {}, true);
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    const QByteArray why = "self-test failed: nic.com gets the random names' reply";
    const QByteArray s = QByteArray(server.host());
    EXPECT_EQ(sortedLines(withoutTimes(r.out)), (std::vector<QByteArray>{
                                                    "name\tzone\toutcome\treason\texpiry\tserver\tchecked_at\tevidence",
                                                    "free1.com\tcom\tunknown\t" + why + "\t\t" + s + "\tTIME\t" + why,
                                                    "taken.com\tcom\tunknown\t" + why + "\t\t" + s + "\tTIME\t" + why,
                                                }));
    EXPECT_EQ(server.queryCount(), 3u) << "the test's three questions, and no name";
    const Result trusted = runBatch(args(words, {"--zones", "com", "--format", "tsv", "--no-self-test"}));
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err.toStdString();
    EXPECT_EQ(server.queryCount(), 5u);
}

// A server whose free reply the rules read as registered (it repeats the name with a status of its own) is a
// fault of the rules, not of the server: the command says so on standard error, naming the zone and the
// evidence that misled the rules, and the zone is still judged, free names by that very reply.
TEST(BatchSelfTest, AFreeReplyTheRulesMisreadIsSaidAndTheZoneStillJudged) {
    FakeWhoisServer server([](const QByteArray& q) {
        if (q.startsWith("taken") || q.startsWith("nic."))
            return WhoisBehaviour::reply_("Domain: " + q + "\r\nStatus: active\r\nExpiration Date: 14-feb-2099\r\n");
        return WhoisBehaviour::reply_("Domain: " + q + "\r\nStatus: not delegated\r\n");
    });
    ZoneFolder zones;
    zones.zone("test", {server.host()});
    TempDir files;
    const QString words = files.write("words.txt", "wanted\ntaken\n");
    const Result r = runBatch(
        {"--words", words, "--zones-dir", zones.path(), "--zones", "test", "--format", "tsv", "--threads", "2"}, {}, {},
        true);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("taliscope-batch: zone test: " + QByteArray(server.host()) +
                               " - self-test passed, free reply learned: the profile reads it as registered (whois: "
                               "Domain: "))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("a fault of its server profile")) << r.err.toStdString();
    const QByteArray s = QByteArray(server.host());
    EXPECT_EQ(sortedLines(withoutTimes(r.out)),
              (std::vector<QByteArray>{
                  "name\tzone\toutcome\treason\texpiry\tserver\tchecked_at\tevidence",
                  "taken.test\ttest\tregistered\t\t2099-02-14\t" + s + "\tTIME\texpiry line: Expiration Date",
                  "wanted.test\ttest\tfree\t\t\t" + s + "\tTIME\tlearned free reply",
              }));
}

// Anyone on the path of a port-43 exchange can put terminal controls in a reply: an OSC 52 clipboard write,
// BEL, a CSI as a C1 control, DEL. None reaches the terminal raw through csv, tsv or a notice on standard
// error; jsonl writes them as escapes.
TEST(BatchControls, TheControlsOfARepliesReachNoTerminalRaw) {
    const QByteArray controls = "\x1b]52;c;aGk=\x07\xc2\x9b"
                                "2J\x7f";
    std::atomic<bool> misread = false; // a free reply the rules read as registered, which a notice quotes
    FakeWhoisServer server([&](const QByteArray& q) {
        if (q.startsWith("taken") || q.startsWith("nic."))
            return WhoisBehaviour::reply_("Domain: " + q + "\r\nStatus: active\r\nExpiration Date: 14-feb-2099\r\n");
        if (misread)
            return WhoisBehaviour::reply_("Domain: " + q + " " + controls + "\r\nStatus: not delegated\r\n");
        return WhoisBehaviour::reply_("No match for " + q + ". " + controls + "\r\n");
    });
    ZoneFolder zones;
    zones.zone("test", {server.host()});
    TempDir files;
    const QStringList search{"--words",     files.write("words.txt", "free1\n"),
                             "--zones-dir", zones.path(),
                             "--zones",     "test",
                             "--threads",   "1",
                             "--progress"};
    const QByteArray replaced = "\xEF\xBF\xBD]52;c;aGk=\xEF\xBF\xBD\xEF\xBF\xBD"
                                "2J\xEF\xBF\xBD";
    const auto raw = [](const QByteArray& text) {
        return text.contains('\x1b') || text.contains('\x07') || text.contains("\xc2\x9b") || text.contains('\x7f');
    };
    const struct {
        const char* format;
        QByteArray written;
    } cases[] = {
        {"csv", "whois: No match for free1.test. " + replaced + "\r\n"},
        {"tsv", "whois: No match for free1.test. " + replaced + "\n"},
        {"jsonl", "whois: No match for free1.test. \\u001b]52;c;aGk=\\u0007\\u009b2J\\u007f\"}\n"},
    };
    for (const auto& c : cases) {
        const Result r = runBatch(search + QStringList{"--format", c.format});
        EXPECT_EQ(r.exitCode, 0) << c.format << ": " << r.err.toStdString();
        EXPECT_FALSE(raw(r.out)) << c.format << ": " << r.out.toStdString();
        EXPECT_TRUE(r.out.endsWith(c.written)) << c.format << ": " << r.out.toStdString();
    }
    misread = true;
    const Result r = runBatch(search, {}, {}, true);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(raw(r.err)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(".test " + replaced + ")")) << r.err.toStdString();
}

TEST_F(Batch, WordsInOtherScriptsAreAskedAsALabelsAndBadOnesNeverSent) {
    const QString words = wordsFile("free-münchen\nFREE-MÜNCHEN\nfree-pаypal\n\x1b[2J☃\nxn--free-3ya\n");
    const Result r = runBatch(args(words, {"--zones", "com"}));
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString(); // the fixture's server judges no xn-- name
    EXPECT_TRUE(r.err.contains("skipped word 'free-pаypal': mixes scripts\n")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("skipped word '?[2J☃': not a domain name label\n")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("2 word(s) skipped\n"));
    std::vector<QByteArray> asked = server.queries();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked,
              (std::vector<QByteArray>{"xn--free-3ya.com", "xn--free-mnchen-yhb.com"})); // the upper-case one once
    EXPECT_TRUE(r.out.contains("\nxn--free-mnchen-yhb.com,com,unknown,")) << r.out.toStdString(); // names as asked
}

// The names a store holds, each once, sorted.
std::vector<QByteArray> storedNames(const QString& store) {
    std::vector<QByteArray> names;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(store).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT DISTINCT name FROM verdicts ORDER BY name", -1, &s, nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return names;
}

// A name has no letter case: words, imported records and watched names that differ only in it are one name,
// asked once and kept once, as words in other scripts are.
TEST_F(Batch, WordsThatDifferOnlyInLetterCaseAreOneName) {
    const QString store = files.file("verdicts.sqlite");
    const Result r = runBatch(args(wordsFile("free1\nFree1\nFREE1\ntaken\nTAKEN\n"),
                                   {"--zones", "com", "--store", store, "--format", "tsv"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<QByteArray> asked = server.queries();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<QByteArray>{"free1.com", "taken.com"}));
    const std::vector<QByteArray> lines = sortedLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith("free1.com\tcom\tfree\t") && lines[2].startsWith("taken.com\tcom\tregistered\t"))
        << r.out.toStdString();
    EXPECT_EQ(storedNames(store), (std::vector<QByteArray>{"free1.com", "taken.com"}));

    const QByteArray record = R"({"name":"%1","zone":"com","outcome":"free","checked_at":"2026-12-0%2T10:00:00Z"})";
    const QString shard =
        files.write("shard.jsonl", QByteArray(record).replace("%1", "TWO.com").replace("%2", "1") + "\n" +
                                       QByteArray(record).replace("%1", "two.com").replace("%2", "2") + "\n" +
                                       QByteArray(record).replace("%1", "Free1.COM").replace("%2", "3") + "\n");
    const Result in = runBatch({"--import", shard, "--store", store});
    EXPECT_EQ(in.exitCode, 0) << in.err.toStdString();
    EXPECT_EQ(storedNames(store), (std::vector<QByteArray>{"free1.com", "taken.com", "two.com"}));

    const Result w = runBatch(
        {"watch", "add", "Alpha.com", "ALPHA.COM", "alpha.com", "--zones-dir", zones.path(), "--store", store});
    EXPECT_EQ(w.exitCode, 0) << w.err.toStdString();
    EXPECT_TRUE(w.err.contains("1 name(s) added to the watch list, 1 watched")) << w.err.toStdString();
}

TEST_F(Batch, TsvJsonlAndTheExpiringWindow) {
    const QString words = wordsFile("soon\r\ntab\tx\r\nq\"x\r\ntaken\r\n");
    const QByteArray s = QByteArray(server.host());
    const QString soonDate = QDate::currentDate().addDays(3).toString(Qt::ISODate);

    const Result tsv = runBatch(args(words, {"--zones", "com", "--format", "tsv", "--expiring", "10"}));
    EXPECT_EQ(tsv.exitCode, 2) << tsv.err.toStdString(); // two words that cannot be names
    EXPECT_EQ(
        sortedLines(withoutTimes(tsv.out)),
        (std::vector<QByteArray>{
            "name\tzone\toutcome\treason\texpiry\tserver\tchecked_at\tevidence",
            "q\"x.com\tcom\tunknown\tbad name\t\t\tTIME\t",
            "soon.com\tcom\texpiring\t\t" + soonDate.toLatin1() + "\t" + s + "\tTIME\texpiry line: Expiration Date",
            "tab\\tx.com\tcom\tunknown\tbad name\t\t\tTIME\t",
            "taken.com\tcom\tregistered\t\t2099-02-14\t" + s + "\tTIME\texpiry line: Expiration Date",
        }));

    const Result json = runBatch(args(words, {"--zones", "com", "--format", "jsonl"}));
    EXPECT_EQ(json.exitCode, 2);
    std::vector<QByteArray> lines = sortedLines(withoutTimes(json.out));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<QByteArray>{
                  "{\"name\":\"q\\\"x.com\",\"zone\":\"com\",\"outcome\":\"unknown\",\"reason\":\"bad name\","
                  "\"expiry\":\"\",\"server\":\"\",\"checked_at\":\"TIME\",\"evidence\":\"\"}",
                  // Without --expiring nothing is "expiring".
                  "{\"name\":\"soon.com\",\"zone\":\"com\",\"outcome\":\"registered\",\"reason\":\"\",\"expiry\":\"" +
                      soonDate.toLatin1() + "\",\"server\":\"" + s +
                      "\",\"checked_at\":\"TIME\",\"evidence\":\"expiry line: Expiration Date\"}",
                  "{\"name\":\"tab\\tx.com\",\"zone\":\"com\",\"outcome\":\"unknown\",\"reason\":\"bad name\","
                  "\"expiry\":\"\",\"server\":\"\",\"checked_at\":\"TIME\",\"evidence\":\"\"}",
                  "{\"name\":\"taken.com\",\"zone\":\"com\",\"outcome\":\"registered\",\"reason\":\"\",\"expiry\":"
                  "\"2099-02-14\",\"server\":\"" +
                      s + "\",\"checked_at\":\"TIME\",\"evidence\":\"expiry line: Expiration Date\"}",
              }));
}

TEST_F(Batch, TxtAndXlsxHoldTheFoundRecordsAsTheWindowWritesThem) {
    const QString words = wordsFile("free1\r\nsoon\r\ntaken\r\n");
    const QString soonText = QDate::currentDate().addDays(3).toString("dd-MMM-yyyy").toLower();
    const QString txt = files.file("out.txt");
    const Result r = runBatch(args(words, {"--zones", "com", "--format", "txt", "--expiring", "10", "--output", txt}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    const auto pad = [](const QByteArray& v) { return v.leftJustified(26, ' '); };
    EXPECT_EQ(sortedLines(TempDir::read(txt)),
              (std::vector<QByteArray>{
                  QByteArray(TxtHeader) + "\r",
                  pad("free1.com") + ' ' + pad("Free") + ' ' + pad("") + ' ' + pad("com") + "\r",
                  pad("soon.com") + ' ' + pad("Busy") + ' ' + pad(soonText.toLatin1()) + ' ' + pad("com") + "\r",
              }));

    const QString xlsx = files.file("out.xlsx");
    const Result x =
        runBatch(args(words, {"--zones", "com", "--format", "xlsx", "--expiring", "10", "--output", xlsx}));
    EXPECT_EQ(x.exitCode, 0) << x.err.toStdString();
    QProcess unzip;
    unzip.start("unzip", {"-p", xlsx, "xl/worksheets/sheet1.xml"});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    const QByteArray sheet = unzip.readAllStandardOutput();
    for (const char* text : {"Domain", "Expiration Date", "free1.com", "soon.com"})
        EXPECT_TRUE(sheet.contains(text)) << text;
    EXPECT_FALSE(sheet.contains("taken.com")); // registered, outside the window: no found record
    EXPECT_EQ(sheet.count("<row "), 3);
}

TEST_F(Batch, BadInputIsRefusedWithAMessageNamingIt) {
    const QString words = wordsFile("free1\r\n");
    const QString file = files.write("plain-file", "x");
    struct Case {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"--words", files.file("missing.txt"), "--zones", "com", "--zones-dir", zones.path()}, "missing.txt"},
        {{"--words", files.path(), "--zones", "com", "--zones-dir", zones.path()}, "cannot read words file"},
        {{"--words", words, "--zones", "com,nosuch", "--zones-dir", zones.path()}, "unknown zone 'nosuch'"},
        {{"--words", words, "--zones", "com", "--zones-dir", files.file("nowhere")}, "does not exist"},
        {{"--words", words, "--zones", "com", "--zones-dir", file}, "is not a folder"},
        {{"--words", words, "--zones", "com", "--zones-dir", zones.path(), "--threads", "0"}, "--threads"},
        {{"--words", words, "--zones", "com", "--zones-dir", zones.path(), "--threads", "1001"}, "--threads"},
        {{"--words", words, "--zones", "com", "--zones-dir", zones.path(), "--threads", "x"}, "--threads"},
        {{"--words", words, "--zones", "com", "--zones-dir", zones.path(), "--output", files.file("no/such/out.csv")},
         "no/such/out.csv"},
        {{"--words", words, "--zones", "com", "--zones-dir", zones.path(), "--format", "xml"}, "--format"},
        {{"--words", words, "--zones", "com", "--zones-dir", zones.path(), "--format", "xlsx"}, "--output"},
        {{"--words", words, "--zones", "com", "--zones-dir", zones.path(), "--shard", "4/4"}, "--shard"},
        {{"--words", words, "--zones", "com", "--zones-dir", zones.path(), "--shard", "0/2", "--shared-address",
          "--own-address"},
         "--own-address"},
        {{"--words", words, "--zones", "com", "--zones-dir", zones.path(), "--expiring", "-1"}, "--expiring"},
        {{"--words", words, "--zones-dir", zones.path()}, "--zones"},
        {{"--words", words, "--zones", "com", "--all-zones", "--zones-dir", zones.path()}, "--zones"},
        {{"--zones", "com", "--zones-dir", zones.path()}, "--words"},
        {{"--words", words, "--zones", "com", "--zones-dir", zones.path(), "--bogus"}, "bogus"},
    };
    for (const Case& c : cases) {
        const Result r = runBatch(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_TRUE(r.err.contains(c.message)) << c.message << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << c.message;
    }
    EXPECT_EQ(server.queryCount(), 0u); // no run started
}

// An output that is one of the files the command reads or keeps would destroy it (a store left no database,
// a journal no resume can read): it is refused before anything is written, whatever path names it.
TEST_F(Batch, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
    const QString words = wordsFile("free1\ntaken\n");
    const QString store = files.file("verdicts.sqlite");
    const QString journal = files.file("run.journal");
    const QString servers = files.write("servers.ini", "[" + server.host() + "]\r\nQuery=$NAME\r\n");
    const QString shardOut = files.file("shard.jsonl");
    ASSERT_EQ(runBatch(args(words, {"--zones", "com", "--store", store, "--resume", journal, "--format", "jsonl",
                                    "--output", shardOut}))
                  .exitCode,
              0);
    const QString zoneFile = zones.path() + "/com.ini";
    const QString storeLink = files.file("link.sqlite");
    ASSERT_TRUE(QFile::link(store, storeLink));
    const QString wordsHardLink = files.file("hard.txt");
    ASSERT_EQ(::link(QFile::encodeName(words).constData(), QFile::encodeName(wordsHardLink).constData()), 0);
    files.write("sub/keep", "");
    const QString fresh = files.file("fresh.sqlite"), freshOtherwise = files.file("sub/../fresh.sqlite");
    const QString danglingLink = files.file("dangling.csv");
    ASSERT_TRUE(QFile::link(fresh, danglingLink));
    const size_t asked = server.queryCount();
    const QStringList search = args(words, {"--zones", "com", "--servers", servers});
    struct Case {
        QStringList args;
        QString output, input; // the output as given, and the input it is
    } cases[] = {
        {search + QStringList{"--store", store, "--output", store}, store, store},
        {search + QStringList{"--store", store, "--output", storeLink}, storeLink, store},
        {search + QStringList{"--store", store, "--output", store + "-wal", "--format", "tsv"}, store + "-wal",
         store + "-wal"},
        {search + QStringList{"--output", words}, words, words},
        {search + QStringList{"--output", wordsHardLink, "--format", "xlsx"}, wordsHardLink, words},
        {search + QStringList{"--resume", journal, "--output", journal}, journal, journal},
        {search + QStringList{"--output", zoneFile}, zoneFile, zoneFile},
        {search + QStringList{"--output", servers}, servers, servers},
        // Neither file is there yet: the same path, spelt another way or through a link, is the same file.
        {search + QStringList{"--store", fresh, "--output", freshOtherwise}, freshOtherwise, fresh},
        {search + QStringList{"--store", fresh, "--output", danglingLink}, danglingLink, fresh},
        {{"--import", shardOut, "--store", store, "--output", shardOut}, shardOut, shardOut},
    };
    for (const Case& c : cases) {
        const bool existed = QFileInfo::exists(c.input);
        const QByteArray before = existed ? TempDir::read(c.input) : QByteArray();
        const Result r = runBatch(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.output.toStdString();
        EXPECT_TRUE(r.err.contains(("the output '" + c.output + "' is the same file as").toUtf8()) &&
                    r.err.contains(("'" + c.input + "'").toUtf8()))
            << r.err.toStdString();
        EXPECT_EQ(QFileInfo::exists(c.input), existed) << c.input.toStdString();
        if (existed) {
            EXPECT_EQ(TempDir::read(c.input), before) << c.input.toStdString();
        }
    }
    // Standard output appended to the store is the store as well.
    QProcess appended;
    appended.setStandardOutputFile(store, QIODevice::Append);
    appended.start(QStringLiteral(TALISCOPE_BATCH),
                   search + QStringList{"--store", store, "--no-self-test", "--no-dns-check"});
    ASSERT_TRUE(appended.waitForFinished(30000));
    EXPECT_EQ(appended.exitCode(), 1);
    EXPECT_TRUE(appended.readAllStandardError().contains("standard output is the same file as the store of verdicts"));
    EXPECT_EQ(server.queryCount(), asked) << "no search started";
    // The store is whole: its verdicts are taken up as before.
    const Result reused = runBatch(args(words, {"--zones", "com", "--store", store}));
    EXPECT_EQ(reused.exitCode, 0) << reused.err.toStdString();
    EXPECT_EQ(server.queryCount(), asked + 1) << "only the free name is asked again";
}

template <size_t N>
QByteArray bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1); // NUL bytes included
}

// A NUL byte would end the word list where it stands (the words after it never asked, without a word said):
// the search and watch add refuse the file, naming the line. A byte-order mark is no part of the first word.
TEST_F(Batch, ANulInTheWordsIsRefusedNamingItsLineAndAByteOrderMarkIsSkipped) {
    const struct {
        QByteArray text;
        const char* line;
    } cases[] = {
        {bytes("alpha\nbr\0avo\ncharlie\n"), "line 2"},
        {bytes("alpha\r\nbravo\r\n\0charlie\r\n"), "line 3"},
        {bytes("alpha\rbravo\r\rch\0"), "line 4"},
        {bytes("\xEF\xBB\xBF\0alpha\n"), "line 1"},
    };
    const QString store = files.file("watch.sqlite");
    for (const auto& c : cases) {
        const QString words = wordsFile(c.text);
        const QByteArray message = "words file '" + words.toUtf8() + "' " + c.line + " holds a NUL byte";
        const Result r = runBatch(args(words, {"--zones", "com"}));
        EXPECT_EQ(r.exitCode, 1) << c.line;
        EXPECT_TRUE(r.err.contains(message)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        const Result w = runBatch(
            {"watch", "add", "--words", words, "--zones", "com", "--zones-dir", zones.path(), "--store", store});
        EXPECT_EQ(w.exitCode, 1) << c.line;
        EXPECT_TRUE(w.err.contains(message)) << w.err.toStdString();
    }
    const Result piped = runBatch({"--words", "-", "--zones", "com", "--zones-dir", zones.path()}, cases[0].text);
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_TRUE(piped.err.contains("standard input line 2 holds a NUL byte")) << piped.err.toStdString();
    EXPECT_EQ(server.queryCount(), 0u);

    const QString marked = wordsFile("\xEF\xBB\xBF"
                                     "free1\nfree2\n");
    const Result r = runBatch(args(marked, {"--zones", "com", "--format", "tsv"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<QByteArray> lines = sortedLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith("free1.com\tcom\tfree\t")) << lines[1].toStdString();
    const std::vector<QByteArray> asked = server.queries();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "free1.com"), asked.end()) << "asked without the mark";
    const Result w =
        runBatch({"watch", "add", "--words", marked, "--zones", "com", "--zones-dir", zones.path(), "--store", store});
    EXPECT_EQ(w.exitCode, 0) << w.err.toStdString();
    const Result listed = runBatch({"watch", "list", "--zones-dir", zones.path(), "--store", store});
    EXPECT_TRUE(listed.out.contains("\nfree1.com,")) << listed.out.toStdString();
}

TEST_F(Batch, StandardInputAllZonesHelpAndVersion) {
    const Result r = runBatch({"--words", "-", "--all-zones", "--zones-dir", zones.path(), "--quiet"}, "free1\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(sortedLines(r.out).size(), 3u); // header, com, net
    EXPECT_TRUE(r.err.isEmpty());
    const Result help = runBatch({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--words", "--zones", "--all-zones", "--zones-dir", "--threads", "--expiring",
                               "--format", "--output", "--shard", "--progress", "--quiet"})
        EXPECT_TRUE(help.out.contains(option)) << option;
    const Result version = runBatch({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("taliscope-batch ")) << version.out.toStdString();
}

TEST_F(Batch, ProgressOnRequestCountsEveryOutcome) {
    const QString words = wordsFile("free1\r\ntaken\r\nodd\r\n");
    const Result r = runBatch(args(words, {"--zones", "com", "--progress"}));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("3/3 names")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("free 1  registered 1  expiring 0  unknown 1")) << r.err.toStdString();
}

// A dripping server holds the run: after the summary, whose time left is known, a line for each server that
// still has work says so, with its state; the server that is through has no line.
TEST_F(Batch, ProgressNamesTheServerHoldingTheRun) {
    FakeWhoisServer drip([](const QByteArray&) {
        WhoisBehaviour b = WhoisBehaviour::of(WhoisBehaviour::Drip);
        b.reply = "No match\r\n";
        b.dripMs = 700;
        return b;
    });
    zones.zone("org", {drip.host()});
    const QString words = wordsFile("free1\nfree2\n");
    const Result r = runBatch(args(words, {"--zones", "com,org", "--progress"}));
    const QStringList lines = QString::fromUtf8(r.err).split('\n');
    qsizetype summary = -1;
    for (qsizetype i = 0; i + 1 < lines.size() && summary < 0; ++i)
        if (lines[i].startsWith("2/4 names"))
            summary = i;
    ASSERT_GE(summary, 0) << r.err.toStdString();
    EXPECT_FALSE(lines[summary].contains("ETA --:--:--")) << r.err.toStdString();
    const QString held = lines[summary + 1];
    EXPECT_TRUE(held.startsWith("  " + QString::fromUtf8(drip.host()) +
                                ": 0 done, 0 waiting, 2 under way, not paced, "
                                "slow: an answer under way for "))
        << r.err.toStdString();
    EXPECT_TRUE(held.endsWith("; holds the run")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(server.host() + ":")) << "through: " << r.err.toStdString();
    EXPECT_TRUE(lines.last().isEmpty() && lines[lines.size() - 2].startsWith("4/4 names")) << "none has work left";
}

TEST_F(Batch, RdapHostsAreAskedLikeWhoisHosts) {
    FakeRdapServer rdap([](const QByteArray& target) {
        if (target.endsWith("/taken.info"))
            return RdapBehaviour::answer(200, rdapDomainJson("taken.info", "2099-02-14T04:00:00.000Z"));
        if (target.endsWith("/odd.info"))
            return RdapBehaviour::answer(503);
        if (target.endsWith("/gone.info"))
            return RdapBehaviour::answer(
                200, R"({"objectClassName":"domain","ldhName":"gone.info","status":["pending delete"],)"
                     R"("events":[{"eventAction":"deletion","eventDate":"2099-01-03T00:00:00Z"}]})");
        return RdapBehaviour::answer(404);
    });
    zones.zone("info", {rdap.base()});
    const QString words = wordsFile("taken\nfree1\nodd\ngone\n");
    // The command checks certificates against the system store; the test's authority stands in for it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SSL_CERT_FILE", files.write("ca.pem", FakeRdapServer::sharedPki().caPem));
    const Result r = runBatch(args(words, {"--zones", "info", "--quiet"}), {}, env);
    EXPECT_EQ(r.exitCode, 2) << r.err.constData(); // one unknown
    const QByteArray s = rdap.base();
    EXPECT_EQ(sortedLines(withoutTimes(r.out)),
              (std::vector<QByteArray>{
                  "name,zone,outcome,reason,expiry,server,checked_at,evidence\r",
                  "free1.info,info,free,,," + s + ",TIME,rdap 404 Not Found\r",
                  "gone.info,info,dropping,pending delete,2099-01-03," + s + ",TIME,rdap 200 status pending delete\r",
                  "odd.info,info,unknown,http error,," + s + ",TIME,rdap 503\r",
                  "taken.info,info,registered,,2099-02-14," + s + ",TIME,rdap 200 status client transfer prohibited\r",
              }));
    // Without the authority the same servers are not trusted: nothing is judged, nothing is sent.
    const std::size_t asked = rdap.requestCount();
    const Result refused = runBatch(args(words, {"--zones", "info", "--quiet"}));
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out.count("tls failure"), 4);
    EXPECT_EQ(rdap.requestCount(), asked);
    EXPECT_FALSE(refused.err.contains("no server could be reached")) << "the server took the connection";
}

// A run that reached no server at all says so in one line, WHOIS and RDAP hosts alike; a run that reached
// some says nothing more.
TEST_F(Batch, ARunThatReachesNoServerSaysSo) {
    zones.zone("org", {UnresolvableHost}).zone("info", {QByteArray("https://") + UnresolvableHost + "/"});
    const QString words = wordsFile("free1\ntaken\n");
    const Result none = runBatch(args(words, {"--zones", "org,info", "--quiet"}));
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err, "taliscope-batch: no server could be reached - check the network connection\n");
    EXPECT_EQ(none.out.count(",unknown,host not found,"), 4) << none.out.constData();
    const Result some = runBatch(args(words, {"--zones", "com,org", "--quiet"}));
    EXPECT_EQ(some.exitCode, 2) << some.err.constData();
    EXPECT_EQ(some.out.count(",unknown,host not found,"), 2);
    EXPECT_TRUE(some.err.isEmpty()) << some.err.constData();
}

// SIGINT and SIGTERM end the run at once, and every outcome finished by then is in the output, with a store
// as without one: the store's writer thread, started before the run, must never take the signal (its default
// action would end the process), and the store gets every finished verdict and an ended search.
TEST(BatchSignals, StopWritesEveryFinishedOutcome) {
    FakeWhoisServer server([](const QByteArray& q) {
        return q.startsWith("slow") ? WhoisBehaviour::of(WhoisBehaviour::Silent)
                                    : WhoisBehaviour::reply_("No match for " + q);
    });
    ZoneFolder zones;
    zones.zone("com", {server.host()});
    TempDir files;
    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text += "fast" + QByteArray::number(i) + "\n";
    for (int i = 0; i < 5; ++i)
        text += "slow" + QByteArray::number(i) + "\n";
    const QString words = files.write("words.txt", text);
    for (const bool stored : {false, true})
        for (const auto& [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
            SCOPED_TRACE(QStringLiteral("signal %1%2").arg(signal).arg(stored ? " with a store" : "").toStdString());
            const size_t before = server.queryCount();
            const QString tag = QString::number(signal) + (stored ? "s" : "");
            const QString out = files.file("out" + tag + ".csv");
            const QString store = files.file("verdicts" + tag + ".sqlite");
            // One worker: when the first slow name is asked, every fast one before it has its outcome (with
            // more, a fast name's answer could still be on its way when the signal comes).
            QStringList args{"--words",   words, "--zones",  "com", "--zones-dir",    zones.path(),
                             "--threads", "1",   "--output", out,   "--no-self-test", "--no-dns-check"};
            if (stored)
                args << "--store" << store;
            QProcess p;
            p.start(QStringLiteral(TALISCOPE_BATCH), args);
            ASSERT_TRUE(p.waitForStarted());
            // Every fast name has been answered; the first slow one waits for ever.
            const auto deadline = steady_clock::now() + seconds(30);
            while (server.queryCount() < before + 201 && steady_clock::now() < deadline)
                p.waitForFinished(10);
            ASSERT_EQ(server.queryCount(), before + 201);
            ::kill(static_cast<pid_t>(p.processId()), signal);
            ASSERT_TRUE(p.waitForFinished(10000));
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
            EXPECT_EQ(p.exitCode(), code);
            const std::vector<QByteArray> lines = sortedLines(TempDir::read(out));
            ASSERT_EQ(lines.size(), 201u); // the header and every fast name, each once
            std::set<QByteArray> names;
            for (size_t i = 1; i < lines.size(); ++i) {
                EXPECT_TRUE(lines[i].startsWith("fast") && lines[i].contains("Z,") && lines[i].endsWith("\r"))
                    << lines[i].toStdString();
                names.insert(lines[i].left(lines[i].indexOf(',')));
            }
            EXPECT_EQ(names.size(), 200u);
            if (stored) {
                const auto kept = VerdictStore::open(store);
                EXPECT_EQ(kept->verdictCount(), 200);
                EXPECT_EQ(storedSearches(store), (std::vector<QByteArray>{"ended 200"}));
            }
        }
}

// watch run takes SIGTERM (systemd stops the timer's service with it) as the search does: it ends at once,
// with its exit status, and the names it could not check stay due.
TEST(BatchSignals, WatchRunStopsOnSigterm) {
    FakeWhoisServer server([](const QByteArray&) { return WhoisBehaviour::of(WhoisBehaviour::Silent); });
    ZoneFolder zones;
    zones.zone("com", {server.host()});
    TempDir files;
    const QString store = files.file("watch.sqlite");
    const QStringList where{"--zones-dir", zones.path(), "--store", store};
    ASSERT_EQ(runBatch(QStringList{"watch", "add", "wanted.com"} + where).exitCode, 0);
    QProcess p;
    p.start(QStringLiteral(TALISCOPE_BATCH), QStringList{"watch", "run", "--no-self-test"} + where);
    ASSERT_TRUE(p.waitForStarted());
    const auto deadline = steady_clock::now() + seconds(30);
    while (server.queryCount() == 0 && steady_clock::now() < deadline)
        p.waitForFinished(10);
    ASSERT_EQ(server.queryCount(), 1u);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 143);
    const Result listed = runBatch(QStringList{"watch", "list"} + where);
    EXPECT_TRUE(listed.out.contains(",now,")) << "still due: " << listed.out.constData();
}

// A run killed outright loses the verdicts its store had queued but not written; the resumed run puts the
// journal's outcomes the store lacks into it (none twice) and ends the killed run's search.
TEST(BatchResume, TheStoreGetsWhatTheKilledRunJudged) {
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n", 5); },
                           false, 2);
    ZoneFolder zones;
    zones.zone("com", {server.host()});
    TempDir files;
    QByteArray text;
    for (int i = 0; i < 400; ++i)
        text += "w" + QByteArray::number(i) + "\n";
    const QString words = files.write("words.txt", text);
    const QString journal = files.file("run.journal");
    const QString store = files.file("verdicts.sqlite");
    const QStringList common{"--no-self-test",
                             "--no-dns-check",
                             "--words",
                             words,
                             "--zones-dir",
                             zones.path(),
                             "--zones",
                             "com",
                             "--quiet",
                             "--store",
                             store,
                             "--resume",
                             journal,
                             "--threads",
                             "4",
                             "--output",
                             files.file("out.csv")};
    QProcess first;
    first.start(QStringLiteral(TALISCOPE_BATCH), common);
    ASSERT_TRUE(first.waitForStarted());
    for (int i = 0; i < 1000 && TempDir::read(journal).count('\n') < 150; ++i)
        QThread::msleep(10);
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    first.waitForFinished();
    const auto judged = readJournal(journal);
    ASSERT_TRUE(judged);
    ASSERT_GE(judged->outcomes.size(), 140u);

    const Result resumed = runBatch(common);
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err.constData();
    const auto kept = VerdictStore::open(store);
    EXPECT_EQ(kept->verdictCount(), 400) << "every pair once: the killed run's and the resumed run's";
    for (const Outcome& o : judged->outcomes)
        EXPECT_EQ(kept->history(o.domain).size(), 1u) << o.domain.constData();
    // Both searches ended; between them they hold every verdict.
    const std::vector<QByteArray> searches = storedSearches(store);
    ASSERT_EQ(searches.size(), 2u);
    int64_t total = 0;
    for (const QByteArray& row : searches) {
        EXPECT_TRUE(row.startsWith("ended ")) << row.constData();
        total += row.mid(6).toLongLong();
    }
    EXPECT_EQ(total, 400);
}

TEST(BatchShards, PartsAreStableAndParsed) {
    // The same name lands in the same part on every machine and in every version.
    EXPECT_EQ(Shard::hash("example.com"), 0x576846634e2714c6ull);
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"0/1", true},  {"3/4", true}, {"4/4", false}, {"-1/4", false},  {"1/0", false},
                 {"a/4", false}, {"1/", false}, {"/4", false},  {"1/4/5", false}, {" 1/4", false}};
    for (const Case& c : cases)
        EXPECT_EQ(Shard::parse(c.text).has_value(), c.ok) << c.text;
}

// Four shards through GNU parallel cover a single run's pairs exactly once between them.
TEST(BatchShards, FourShardsThroughGnuParallelEqualOneRun) {
    FakeWhoisServer server([](const QByteArray& q) {
        return q.contains('7') ? WhoisBehaviour::reply_("Expiration Date: 01-jan-2099\n")
                               : WhoisBehaviour::reply_("No match for " + q);
    });
    ZoneFolder zones;
    zones.zone("com", {server.host()}).zone("net", {server.host()}).zone("org", {server.host()});
    TempDir files;
    QByteArray text;
    for (int i = 0; i < 300; ++i)
        text += "w" + QByteArray::number(i) + "\n";
    const QString words = files.write("words.txt", text);
    const QStringList common{"--words",    words,       "--all-zones", "--zones-dir",
                             zones.path(), "--threads", "8",           "--no-self-test"};

    const auto records = [](const QByteArray& csv) {
        std::vector<QByteArray> lines = sortedLines(csv);
        std::vector<QByteArray> out;
        for (size_t i = 1; i < lines.size(); ++i)  // without the header
            out.push_back(withoutTimes(lines[i])); // without checked_at
        std::sort(out.begin(), out.end());
        return out;
    };
    const Result single = runBatch(common + QStringList{"--output", files.file("single.csv")});
    ASSERT_EQ(single.exitCode, 0) << single.err.toStdString();
    const auto whole = records(TempDir::read(files.file("single.csv")));
    ASSERT_EQ(whole.size(), 900u);

    QProcess parallel;
    parallel.start("parallel",
                   QStringList{"--will-cite", "--halt", "now,fail=1", "-j", "4", TALISCOPE_BATCH} + common +
                       QStringList{"--shard", "{}/4", "--output", files.file("part{}.csv"), ":::", "0", "1", "2", "3"});
    ASSERT_TRUE(parallel.waitForFinished(120000));
    ASSERT_EQ(parallel.exitCode(), 0) << parallel.readAllStandardError().toStdString();
    QStringList parts;
    for (int k = 0; k < 4; ++k) {
        parts << files.file(QStringLiteral("part%1.csv").arg(k));
        EXPECT_GT(records(TempDir::read(parts.back())).size(), 150u) << k; // each part takes its share
    }
    // Joined the documented way.
    QProcess merge;
    merge.start(QStringLiteral(TALISCOPE_SOURCE_DIR "/deploy/kubernetes/merge-parts.sh"),
                QStringList{files.file("all.csv")} + parts);
    ASSERT_TRUE(merge.waitForFinished(10000));
    ASSERT_EQ(merge.exitCode(), 0) << merge.readAllStandardError().toStdString();
    const QByteArray all = TempDir::read(files.file("all.csv"));
    EXPECT_TRUE(all.startsWith("name,zone,outcome,reason,expiry,server,checked_at,evidence\r\n"));
    const auto joined = records(all);
    EXPECT_EQ(std::adjacent_find(joined.begin(), joined.end()), joined.end()); // no pair twice
    EXPECT_EQ(joined, whole);
}

// The server profiles shape the query and the reading: DENIC's query form, a limit text of its own.
TEST(BatchProfiles, QueryFormAndTextsOfTheServersProfile) {
    FakeWhoisServer server([](const QByteArray& q) {
        if (q.contains("slow"))
            return WhoisBehaviour::reply_("% Slow down: too many lookups\r\n");
        return WhoisBehaviour::reply_("Domain: " + q.mid(q.lastIndexOf(' ') + 1) + "\r\nStatus: free\r\n");
    });
    ZoneFolder zones;
    zones.zone("de", {server.host()});
    TempDir files;
    const QString words = files.write("words.txt", "frei\nslow\n");
    const QString profiles =
        files.write("servers.ini", "[" + server.host() + "]\r\nQuery=-T dn,ace $NAME\r\nLimit=% Slow down\r\n");
    const Result r = runBatch(
        {"--words", words, "--zones", "de", "--zones-dir", zones.path(), "--servers", profiles, "--threads", "1"});
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    const auto lines = sortedLines(withoutTimes(r.out));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].startsWith("frei.de,de,free,,,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("slow.de,de,unknown,rate limited,,")) << lines[2].toStdString();
    // The limit text slows the server and the name is asked again, three times, before it is given up.
    EXPECT_EQ(server.queries(), (std::vector<QByteArray>{"-T dn,ace frei.de", "-T dn,ace slow.de", "-T dn,ace slow.de",
                                                         "-T dn,ace slow.de", "-T dn,ace slow.de"}));
}

// A run killed outright carries on from its journal with the same command line: together they ask every
// name once (bar the few under way at the kill) and give the outcomes of one uninterrupted run.
TEST(BatchResume, AfterSigkillTheJournalAndTheResumedRunEqualOneRun) {
    std::mutex lock;
    std::map<QByteArray, int> asked;
    FakeWhoisServer server(
        [&](const QByteArray& q) {
            {
                const std::lock_guard g(lock);
                ++asked[q];
            }
            const int n = q.mid(1, q.indexOf('.') - 1).toInt();
            if (n % 3 == 0)
                return WhoisBehaviour::reply_("Domain: " + q + "\r\nExpiration Date: 14-feb-2099\r\n", 10);
            return WhoisBehaviour::reply_("No match for " + q + "\r\n", 10);
        },
        false, 2);
    ZoneFolder zones;
    zones.zone("com", {server.host()}).zone("net", {server.host()});
    TempDir files;
    QByteArray text;
    for (int i = 0; i < 300; ++i)
        text += "w" + QByteArray::number(i) + "\n";
    const QString words = files.write("words.txt", text);
    const QString journal = files.file("run.journal");
    const QStringList common{"--no-self-test", "--words",   words, "--zones-dir", zones.path(), "--zones",
                             "com,net",        "--threads", "4",   "--quiet",     "--format",   "tsv"};

    QProcess first;
    first.start(QStringLiteral(TALISCOPE_BATCH), common + QStringList{"--resume", journal});
    ASSERT_TRUE(first.waitForStarted());
    // Killed once a good part is in the journal.
    for (int i = 0; i < 1000 && TempDir::read(journal).count('\n') < 200; ++i)
        QThread::msleep(10);
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    first.waitForFinished();
    const auto before = readJournal(journal);
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->finished);
    ASSERT_GE(before->outcomes.size(), 150u);
    ASSERT_LT(before->outcomes.size(), 600u);

    const Result resumed = runBatch(common + QStringList{"--resume", journal});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err.constData();
    const auto after = readJournal(journal);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->finished);
    // Nothing the journal had before the kill was asked again; the names under way at the kill at most twice.
    for (const Outcome& o : before->outcomes)
        EXPECT_EQ(asked.at(o.domain), 1) << o.domain.constData();
    int twice = 0;
    for (const auto& [name, times] : asked) {
        EXPECT_LE(times, 2) << name.constData();
        twice += times == 2;
    }
    EXPECT_LE(twice, 4);

    const Result single = runBatch(common);
    ASSERT_EQ(single.exitCode, 0);
    const auto verdicts = [](const std::vector<Outcome>& outcomes) {
        std::set<QByteArray> v;
        for (const Outcome& o : outcomes)
            v.insert(o.domain + ' ' + QByteArray(verdictName(o.verdict).data()) + ' ' +
                     (o.expiry ? o.expiry->toString(Qt::ISODate).toLatin1() : QByteArray()));
        return v;
    };
    EXPECT_EQ(after->outcomes.size(), 600u); // each pair once
    std::vector<Outcome> fromSingle;
    for (const QByteArray& line : sortedLines(single.out)) {
        const QList<QByteArray> f = line.split('\t');
        if (f[0] == "name")
            continue;
        Outcome o;
        o.domain = f[0];
        o.verdict = f[2] == "free" ? Verdict::Free : Verdict::Registered;
        if (!f[4].isEmpty())
            o.expiry = QDate::fromString(QString::fromLatin1(f[4]), Qt::ISODate);
        fromSingle.push_back(o);
    }
    EXPECT_EQ(verdicts(after->outcomes), verdicts(fromSingle));
    // The resumed run's output holds the whole search too, the journal's part first.
    EXPECT_EQ(sortedLines(withoutTimes(resumed.out)), sortedLines(withoutTimes(single.out)));
}

TEST(BatchResume, ADamagedJournalIsReadAroundWithANote) {
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
    ZoneFolder zones;
    zones.zone("com", {server.host()});
    TempDir files;
    const QString words = files.write("words.txt", "a\nb\nc\nd\n");
    const QString journal = files.write("run.journal", "# Taliscope journal 1\n# zones: com\n# expiring: off\n"
                                                       "# words: w\n"
                                                       "a.com\tcom\tfree\t\t\t\tsrv\t2026-12-16T09:00:00.000Z\t\n"
                                                       "b.com\tcom\tmaybe\t\t\t\tsrv\t2026-12-16T09:00:00.000Z\t\n"
                                                       "c.com\tcom\tfree\t\t\t\tsrv\t2026-12-16T09:00:00.000Z\t\n"
                                                       "d.com\tcom\tfr");
    const QStringList common{"--words", words, "--zones-dir", zones.path(), "--zones", "com", "--quiet"};
    EXPECT_FALSE(journalEnded(journal));
    const Result r = runBatch(common + QStringList{"--resume", journal});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.err.contains("line 6 is damaged and was skipped")) << r.err.constData();
    EXPECT_TRUE(r.err.contains("line 8 is cut off and was skipped")) << r.err.constData();
    auto queries = server.queries();
    std::sort(queries.begin(), queries.end());
    EXPECT_EQ(queries, (std::vector<QByteArray>{"b.com", "d.com"}));
    EXPECT_EQ(r.out.count("\n"), 5); // the header and all four names
    const auto j = readJournal(journal);
    ASSERT_TRUE(j);
    EXPECT_TRUE(j->finished);
    EXPECT_TRUE(journalEnded(journal));
    EXPECT_EQ(j->outcomes.size(), 4u); // the cut-off line is gone, b and d are in
    EXPECT_EQ(j->notes.size(), 1);     // the damaged one stays, and is read around again

    // A journal of another search is refused, not mixed in.
    const Result other = runBatch(QStringList{"--words", words, "--zones-dir", zones.path(), "--zones", "com",
                                              "--expiring", "30", "--quiet", "--resume", journal});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_TRUE(other.err.contains("is of a search of free names only, not of names expiring within 30 days"))
        << other.err.constData();
}

// A journal is only ever taken up by the search it belongs to: before, the outcomes of a journal of shard
// 0/2 over a.txt went into the output of shard 1/2 over b.txt, and the output was emptied even when the
// journal was refused.
TEST(BatchResume, AJournalOfAnotherSearchIsRefusedAndTheOutputKept) {
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
    ZoneFolder zones;
    zones.zone("test", {server.host()});
    TempDir files;
    const QString a = files.write("a.txt", "alpha\nbeta\ngamma\ndelta\n");
    const QString b = files.write("b.txt", "one\ntwo\nthree\n");
    const QString journal = files.file("run.journal");
    const QString output = files.write("out.tsv", "earlier output\n");
    const auto run = [&](const QString& words, const QString& shard) {
        return runBatch({"--words", words, "--zones-dir", zones.path(), "--zones", "test", "--quiet", "--format", "tsv",
                         "--shard", shard, "--resume", journal, "--output", output});
    };
    ASSERT_EQ(run(a, "0/2").exitCode, 0);
    const QByteArray journalBefore = TempDir::read(journal);
    const QByteArray outputBefore = TempDir::read(output);

    const Result otherShard = run(a, "1/2");
    EXPECT_EQ(otherShard.exitCode, 1);
    EXPECT_TRUE(otherShard.err.contains("is of shard 0/2, not 1/2")) << otherShard.err.constData();
    const Result otherWords = run(b, "0/2");
    EXPECT_EQ(otherWords.exitCode, 1);
    EXPECT_TRUE(otherWords.err.contains("is of a search of other words")) << otherWords.err.constData();
    EXPECT_EQ(TempDir::read(journal), journalBefore);
    EXPECT_EQ(TempDir::read(output), outputBefore);

    // The same search again: every outcome carried, nothing asked, and "# finished" once.
    const size_t asked = server.queryCount();
    EXPECT_EQ(run(a, "0/2").exitCode, 0);
    EXPECT_EQ(server.queryCount(), asked);
    EXPECT_EQ(sortedLines(TempDir::read(output)), sortedLines(outputBefore));
    EXPECT_EQ(TempDir::read(journal).count("# finished"), 1);

    // A journal of an earlier version (no shard, no digest) still carries only this run's pairs.
    QByteArray foreign = "# Taliscope journal 1\n# zones: test\n# expiring: off\n# words: w\n"
                         "gamma.test\ttest\tfree\t\t\t\tsrv\t2026-12-16T09:00:00.000Z\t\n"
                         "zulu.test\ttest\tfree\t\t\t\tsrv\t2026-12-16T09:00:00.000Z\t\n";
    QFile::remove(journal);
    files.write("run.journal", foreign);
    const Result old = runBatch({"--words", b, "--zones-dir", zones.path(), "--zones", "test", "--quiet", "--format",
                                 "tsv", "--resume", journal});
    EXPECT_EQ(old.exitCode, 0) << old.err.constData();
    EXPECT_FALSE(old.out.contains("gamma")) << old.out.constData();
    EXPECT_FALSE(old.out.contains("zulu")) << old.out.constData();
    EXPECT_EQ(old.out.count('\n'), 4); // the header and b.txt's three names
}

// Two runs on one journal wrote over each other's lines; the second is refused at once.
TEST(BatchResume, ASecondRunOnTheSameJournalIsRefused) {
    FakeWhoisServer slow([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n", 200); });
    ZoneFolder zones;
    zones.zone("test", {slow.host()});
    TempDir files;
    QByteArray text;
    for (int i = 0; i < 40; ++i)
        text += "w" + QByteArray::number(i) + "\n";
    const QString words = files.write("words.txt", text);
    const QString journal = files.file("run.journal");
    const QStringList args{"--no-self-test", "--words", words,     "--zones-dir", zones.path(), "--zones",  "test",
                           "--threads",      "2",       "--quiet", "--format",    "tsv",        "--resume", journal};
    QProcess first;
    first.start(QStringLiteral(TALISCOPE_BATCH), args);
    ASSERT_TRUE(first.waitForStarted());
    for (int i = 0; i < 1000 && TempDir::read(journal).count('\n') < 6; ++i)
        QThread::msleep(10);
    const Result second = runBatch(args);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.err.contains("is in use by another run")) << second.err.constData();
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0);
    const auto j = readJournal(journal);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->outcomes.size(), 40u);
    EXPECT_TRUE(j->notes.isEmpty());
}

// Input the word list or the pacing cannot hold is bad input with a message, never an abort or a hang.
TEST(BatchInput, TooLargeOrTooSlowIsRefusedWithAMessage) {
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
    ZoneFolder zones;
    zones.zone("test", {server.host()});
    TempDir files;
    // A sparse file larger than a word list holds: nothing of it is read.
    const QString huge = files.file("huge.txt");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(5) << 30));
    }
    const Result tooLarge = runBatch({"--words", huge, "--zones-dir", zones.path(), "--zones", "test", "--quiet"});
    EXPECT_EQ(tooLarge.exitCode, 1);
    EXPECT_TRUE(tooLarge.err.contains("is larger than the 4095 MiB a word list can hold")) << tooLarge.err.constData();

    const QString words = files.write("words.txt", "a\n");
    const QString servers = files.write("servers.ini", "[whois.x]\r\nConcurrency=2\r\nRate=1e-12\r\n");
    const Result tiny =
        runBatch({"--words", words, "--zones-dir", zones.path(), "--zones", "test", "--quiet", "--servers", servers});
    EXPECT_EQ(tiny.exitCode, 1);
    EXPECT_TRUE(tiny.err.contains("servers.ini line 3: Rate=1e-12 is not a number")) << tiny.err.constData();
    EXPECT_EQ(server.queryCount(), 0u);
}

// The system granting fewer threads than asked: before, the refused ones were counted out after the
// granted ones could have finished, the run never ended, and Ctrl-C could not end it either. An
// address-space limit makes thread stacks refused here as a process limit does for a user.
TEST(BatchThreads, FewerThanAskedStillEnd) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit leaves";
#else
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
    ZoneFolder zones;
    zones.zone("test", {server.host()});
    TempDir files;
    const QString words = files.write("words.txt", "a\nb\nc\nd\ne\nf\ng\nh\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MALLOC_ARENA_MAX", "1");
    for (int i = 0; i < 20; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("prlimit",
                {"--as=" + QString::number(300 << 20), QStringLiteral(TALISCOPE_BATCH), "--words", words, "--zones-dir",
                 zones.path(), "--zones", "test", "--threads", "200", "--quiet", "--no-self-test"});
        ASSERT_TRUE(p.waitForStarted());
        const bool ended = p.waitForFinished(20000);
        if (!ended)
            p.kill(), p.waitForFinished();
        ASSERT_TRUE(ended) << "run " << i << " hung";
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        EXPECT_EQ(p.readAllStandardOutput().count('\n'), 9); // the header and every name
    }
#endif
}

// The DNS step: a name its zone's name servers (here NSD on this machine) show delegated is registered
// without a registry query, and the progress counts it; a list of name servers that is not one is a usage
// error.
TEST_F(Batch, ADelegatedNameCostsTheRegistryNothing) {
    NsdServer& nsd = NsdServer::shared();
    zones.zone("dnstest", {server.host()});
    const QString words = wordsFile("taken\nfree1\n");
    const Result r =
        runBatch(args(words, {"--zones", "dnstest", "--format", "tsv", "--dns-servers", nsd.address(), "--progress"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto lines = sortedLines(withoutTimes(r.out));
    ASSERT_EQ(lines.size(), 3u) << r.out.toStdString();
    EXPECT_EQ(lines[1],
              "free1.dnstest\tdnstest\tfree\t\t\t" + server.host() + "\tTIME\twhois: No match for free1.dnstest");
    EXPECT_EQ(lines[2], "taken.dnstest\tdnstest\tregistered\t\t\tdns\tTIME\tdelegated in DNS (ns1.example.net, "
                        "ns2.example.net)");
    EXPECT_EQ(server.queries(), std::vector<QByteArray>{"free1.dnstest"});
    EXPECT_TRUE(r.err.contains("by DNS 1")) << r.err.toStdString();

    const Result off = runBatch(args(words, {"--zones", "dnstest", "--no-dns-check", "--quiet"}));
    EXPECT_EQ(off.exitCode, 0) << off.err.toStdString();
    EXPECT_EQ(server.queryCount(), 3u) << "without the step the registry is asked about both";

    const Result bad = runBatch(args(words, {"--zones", "dnstest", "--dns-servers", "ns1.example.net"}));
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains("--dns-servers needs ADDRESS[:PORT]")) << bad.err.toStdString();
    EXPECT_EQ(server.queryCount(), 3u);
}

// --store keeps every verdict and takes up the fresh registered ones; --import brings shard outputs together.
TEST_F(Batch, TheStoreTakesUpFreshVerdictsAndImportsShardOutputs) {
    const QString words = wordsFile("taken1\nfree1\n");
    const QString store = files.file("verdicts.sqlite");
    const QByteArray s = QByteArray(server.host());
    const Result first = runBatch(args(words, {"--zones", "com", "--store", store}));
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_EQ(sortedLines(withoutTimes(first.out)),
              (std::vector<QByteArray>{
                  "name,zone,outcome,reason,expiry,server,checked_at,evidence,previous\r",
                  "free1.com,com,free,,," + s + ",TIME,whois: No match for free1.com,\r",
                  "taken1.com,com,registered,,2099-02-14," + s + ",TIME,expiry line: Expiration Date,\r",
              }));
    const size_t asked = server.queryCount();
    const Result second = runBatch(args(words, {"--zones", "com", "--store", store, "--progress"}));
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(server.queryCount(), asked + 1) << "only the free name is asked again";
    const QByteArray today = QDate::currentDate().toString(Qt::ISODate).toLatin1();
    EXPECT_EQ(sortedLines(withoutTimes(second.out)),
              (std::vector<QByteArray>{
                  "name,zone,outcome,reason,expiry,server,checked_at,evidence,previous\r",
                  "free1.com,com,free,,," + s + ",TIME,whois: No match for free1.com,free\r",
                  "taken1.com,com,registered,,2099-02-14," + s + ",TIME,\"from the store, checked " + today + "\",\r",
              }));
    EXPECT_TRUE(second.err.contains("1/1 names") && second.err.contains("from the store 1"))
        << second.err.toStdString();
    EXPECT_EQ(runBatch(args(words, {"--zones", "com", "--store", store, "--max-age", "0"})).exitCode, 0);
    EXPECT_EQ(server.queryCount(), asked + 3) << "--max-age 0 asks everything";

    // Two shards' jsonl outputs into one store, twice: the second import adds nothing.
    const QString more = files.write("more.txt", "free1\nfree2\nfree3\ntaken1\ntaken2\n");
    QStringList outputs;
    for (const char* shard : {"0/2", "1/2"}) {
        outputs << files.file(QStringLiteral("shard%1.jsonl").arg(outputs.size()));
        const Result r = runBatch(
            args(more, {"--zones", "com,net", "--format", "jsonl", "--shard", shard, "--output", outputs.back()}));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    const QString joined = files.file("joined.sqlite");
    const Result in = runBatch({"--import", outputs[0], "--import", outputs[1], "--store", joined});
    EXPECT_EQ(in.exitCode, 0) << in.err.toStdString();
    const Result again = runBatch({"--import", outputs[0], "--import", outputs[1], "--store", joined});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    const QRegularExpression counts(QStringLiteral("(\\d+) records, (\\d+) new"));
    int64_t records = 0, added = 0, addedAgain = 0;
    for (auto it = counts.globalMatch(QString::fromUtf8(in.err)); it.hasNext();) {
        const auto m = it.next();
        records += m.captured(1).toLongLong();
        added += m.captured(2).toLongLong();
    }
    for (auto it = counts.globalMatch(QString::fromUtf8(again.err)); it.hasNext();)
        addedAgain += it.next().captured(2).toLongLong();
    EXPECT_EQ(records, 10) << in.err.toStdString(); // 5 words in 2 zones, split between the shards
    EXPECT_EQ(added, 10);
    EXPECT_EQ(addedAgain, 0) << again.err.toStdString();
    // The imported verdicts are taken up like any others.
    const size_t before = server.queryCount();
    const Result reused = runBatch(args(more, {"--zones", "com,net", "--store", joined}));
    EXPECT_EQ(reused.exitCode, 0);
    EXPECT_EQ(server.queryCount(), before + 6) << "the three free names in two zones";

    // A file with a line that is no record adds nothing and names the line.
    const QString bad = files.write("bad.jsonl", "{\"name\":\"x.com\",\"zone\":\"com\",\"outcome\":\"free\","
                                                 "\"checked_at\":\"2026-12-01T10:00:00Z\"}\nnot json\n");
    const Result refused = runBatch({"--import", bad, "--store", joined});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("bad.jsonl' line 2")) << refused.err.toStdString();
    // So does a record checked in the future: it would stand as every later check's previous one.
    const QString ahead = files.write("ahead.jsonl", "{\"name\":\"free1.com\",\"zone\":\"com\",\"outcome\":"
                                                     "\"registered\",\"checked_at\":\"2099-01-01T00:00:00Z\"}\n");
    const Result future = runBatch({"--import", ahead, "--store", joined});
    EXPECT_EQ(future.exitCode, 1);
    EXPECT_TRUE(future.err.contains("ahead.jsonl' line 1: checked_at 2099-01-01T00:00:00Z is in the future"))
        << future.err.toStdString();
    const Result after = runBatch(args(words, {"--zones", "com", "--store", joined, "--format", "jsonl"}));
    EXPECT_FALSE(after.out.contains("\"previous\":\"registered\"")) << after.out.toStdString();
    EXPECT_EQ(runBatch({"--import", outputs[0], "--words", more}).exitCode, 1) << "an import searches nothing";
}

// A store that cannot be used is said once; the search and its output are as without it, and its exit status
// says that the verdicts were not stored.
TEST_F(Batch, AStoreThatCannotBeUsedCostsTheSearchNothing) {
    const QString words = wordsFile("taken1\nfree1\n");
    const QString damaged = files.write("damaged.sqlite", QByteArray(4096, 'x'));
    const Result r = runBatch(args(words, {"--zones", "com", "--store", damaged}));
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_EQ(r.err.count("taliscope-batch: store '"), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("is damaged or is no store; it is left as it is; the search goes on without storing"))
        << r.err.toStdString();
    EXPECT_EQ(sortedLines(r.out).size(), 3u);
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(4096, 'x'));
    EXPECT_EQ(runBatch(args(words, {"--zones", "com", "--max-age", "-1"})).exitCode, 1);
}

// The watch verbs: names refused whole, the list in each format, and runs that check what is due (or
// everything) and print each change once.
TEST_F(Batch, WatchVerbsKeepAListAndTellItsChanges) {
    std::atomic<int> phase{0};
    FakeRdapServer rdap([&phase](const QByteArray& target) {
        if (target.endsWith("/domain/wanted.info") && phase > 0)
            return RdapBehaviour::answer(404);
        const QByteArray name = target.mid(target.lastIndexOf('/') + 1);
        return RdapBehaviour::answer(200, rdapDomainJson(name, "2030-03-01T00:00:00Z"));
    });
    zones.zone("info", {rdap.base()}).file("org", ZoneFolder::section("whois.example.org", "Inactive"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SSL_CERT_FILE", files.write("ca.pem", FakeRdapServer::sharedPki().caPem));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + files.file("no-bus")); // no desktop here
    const QString store = files.file("watch.sqlite");
    const auto watch = [&](const QStringList& verb) {
        return runBatch(QStringList{"watch"} + verb + QStringList{"--zones-dir", zones.path(), "--store", store}, {},
                        env);
    };
    const auto listed = [&] {
        std::map<QByteArray, QJsonObject> records;
        const Result r = watch({"list", "--format", "jsonl"});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        for (const QByteArray& line : r.out.split('\n'))
            if (!line.isEmpty()) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                records[o.value("name").toString().toUtf8()] = o;
            }
        return records;
    };

    Result r = watch({"add", "wanted.info", "Other.INFO"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.err, "taliscope-batch: 2 name(s) added to the watch list, 2 watched\n");
    const struct {
        QStringList args;
        QByteArray error;
    } refused[] = {
        {{"add", "fine.info", "bad name.info"}, "cannot watch 'bad name.info': it is not a domain name"},
        {{"add", "x.org"}, "cannot watch 'x.org': zone org has no active host to ask"},
        {{"add", "x.biz"}, "cannot watch 'x.biz': no zone of the zones folder holds it"},
        {{"remove", "wanted.info", "nothere.info"}, "'nothere.info' is not on the watch list"},
        {{"fly"}, "unknown watch verb 'fly'"},
        {{"list", "--output", store}, "the output '" + store.toUtf8() + "' is the same file as the store of verdicts"},
        {{"run", "--format", "csv"}, "--format is for watch list"},
        {{"add", "--words", files.write("w.txt", "a\n")}, "--words FILE needs --zones LIST"},
    };
    for (const auto& c : refused) {
        const Result bad = watch(c.args);
        EXPECT_EQ(bad.exitCode, 1) << c.args.join(' ').toStdString();
        EXPECT_TRUE(bad.err.contains(c.error)) << bad.err.constData();
    }
    EXPECT_EQ(listed().size(), 2u); // nothing of a refused command was kept
    r = watch({"add", "--words", files.write("words.txt", "third\n\n"), "--zones", "info", "--note", "for later",
               "--interval", "6"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();

    // The first check learns each state: no change yet. Then nothing is due for a while.
    r = watch({"run", "--no-self-test"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "taliscope-batch: checked 3 watched name(s): 0 changed, 0 could not be checked\n");
    phase = 1;
    r = watch({"run", "--no-self-test"});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.startsWith("taliscope-batch: no watched name is due, the next at ")) << r.err.constData();
    const std::size_t asked = rdap.requestCount();
    r = watch({"run", "--all", "--no-self-test"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "wanted.info: registered -> free\n");
    EXPECT_EQ(rdap.requestCount(), asked + 3);
    r = watch({"run", "--all", "--quiet", "--no-self-test"});
    EXPECT_EQ(r.out, ""); // told once
    EXPECT_EQ(r.err, "");

    std::map<QByteArray, QJsonObject> records = listed();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records["wanted.info"].value("state").toString(), "free");
    EXPECT_EQ(records["wanted.info"].value("drops_from").toString(), "");
    EXPECT_EQ(records["other.info"].value("state").toString(), "registered");
    EXPECT_EQ(records["other.info"].value("expiry").toString(), "2030-03-01");
    EXPECT_EQ(records["other.info"].value("drops_from").toString(), "2030-04-05");
    EXPECT_FALSE(records["other.info"].value("last_checked").toString().isEmpty());
    EXPECT_FALSE(records["other.info"].value("next_check").toString().isEmpty());
    EXPECT_EQ(records["third.info"].value("interval_hours").toString(), "6");
    EXPECT_EQ(records["third.info"].value("note").toString(), "for later");
    r = watch({"list"});
    EXPECT_TRUE(r.out.startsWith("name,state,expiry,drops_from,last_checked,next_check,interval_hours,reason,evidence,"
                                 "note\r\n"));
    EXPECT_EQ(watch({"remove", "WANTED.info"}).exitCode, 0);
    EXPECT_EQ(listed().count("wanted.info"), 0u);
}

namespace {
// A zone file in the form ICANN's zone data service gives it.
QByteArray czdsZone(const QByteArray& zone, const std::vector<QByteArray>& labels, int serial = 5) {
    const QByteArray soa = zone + ".\t900\tin\tsoa\ta.nic." + zone + ".\thostmaster.nic." + zone + ".\t" +
                           QByteArray::number(serial) + "\t1800\t900\t1\t1\n";
    QByteArray t = soa;
    for (const QByteArray& l : labels)
        t += l + '.' + zone + ".\t3600\tin\tns\tns1.example.net.\n";
    return t + soa;
}
} // namespace

// The zone file's verdicts are written while the run asks the names it does not list: each name once, in one
// output. An output that cannot take them ends the search with the write's error, the run stopped.
TEST_F(Batch, ZoneFileVerdictsAreWrittenBesideTheRunAndAFullOutputStopsIt) {
    std::vector<QByteArray> listed;
    QByteArray words;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray w = "free" + QByteArray::number(i);
        words += w + '\n';
        if (i != 7 && i != 12345)
            listed.push_back(w);
    }
    const QString data = files.file("zonedata");
    ASSERT_EQ(
        runBatch({"zone", "import", files.write("com.txt", czdsZone("com", listed)), "--zone-data", data}).exitCode, 0);
    const QStringList search = args(wordsFile(words), {"--zones", "com", "--zone-data", data});
    const Result r = runBatch(search);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::map<QByteArray, QByteArray> by; // name -> outcome and server
    int records = 0;
    for (const QByteArray& line : r.out.split('\n').mid(1)) {
        const QList<QByteArray> f = line.split(',');
        if (f.size() < 6)
            continue;
        ++records;
        by[f[0]] = f[2] + ' ' + f[5];
    }
    EXPECT_EQ(records, 20000);
    EXPECT_EQ(by.size(), 20000u);
    EXPECT_EQ(by["free7.com"], "free " + server.host());
    EXPECT_EQ(by["free12345.com"], "free " + server.host());
    EXPECT_EQ(by["free0.com"], "registered zone file");
    EXPECT_EQ(std::count_if(by.begin(), by.end(), [](const auto& b) { return b.second == "registered zone file"; }),
              19998);
    EXPECT_EQ(server.queryCount(), 2u);

    const Result full = runBatch(search + QStringList{"--output", "/dev/full"});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_TRUE(full.err.contains("cannot write the output /dev/full")) << full.err.toStdString();
}

TEST_F(Batch, ZoneDataSettlesListedNamesAndItsChangesFeedTheWatchList) {
    const QString data = files.file("zonedata");
    const Result imported =
        runBatch({"zone", "import", files.write("com.txt", czdsZone("com", {"taken", "gone"})),
                  files.write("net.txt", czdsZone("net", {"taken", "free9"})), "--zone-data", data});
    ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.err.contains("com: 2 names")) << imported.err.toStdString();

    const Result r = runBatch(args(wordsFile("taken\nfree9\n"),
                                   {"--zones", "com,net", "--zone-data", data, "--format", "jsonl", "--progress"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::map<QString, QJsonObject> by;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty())
            by[QJsonDocument::fromJson(line).object()["name"].toString()] = QJsonDocument::fromJson(line).object();
    ASSERT_EQ(by.size(), 4u) << r.out.toStdString();
    for (const char* name : {"taken.com", "taken.net", "free9.net"}) {
        EXPECT_EQ(by[name]["server"].toString(), "zone file") << name;
        EXPECT_TRUE(by[name]["evidence"].toString().startsWith("zone file of ")) << name;
    }
    EXPECT_EQ(by["free9.com"]["outcome"].toString(), "free");
    EXPECT_EQ(by["free9.com"]["taken_in"].toString(), "1"); // registered in net
    EXPECT_EQ(server.queryCount(), 1u);                     // free9.com alone
    EXPECT_TRUE(r.err.contains("from zone files 3")) << r.err.toStdString();

    // The next day's file: gone.com left the zone, new.com entered it; those that left go on the watch list.
    ASSERT_EQ(
        runBatch({"zone", "import", files.write("com2.txt", czdsZone("com", {"taken", "new"}, 6)), "--zone-data", data})
            .exitCode,
        0);
    const QString store = files.file("verdicts.sqlite");
    const Result diff = runBatch({"zone", "diff", "com", "--zone-data", data, "--format", "tsv", "--watch",
                                  "--zones-dir", zones.path(), "--store", store});
    EXPECT_EQ(diff.exitCode, 0) << diff.err.toStdString();
    const QList<QByteArray> lines = diff.out.split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "name\tchange\tzone\tsince\tuntil");
    EXPECT_TRUE(lines[1].startsWith("gone.com\tleft\tcom\t")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("new.com\tentered\tcom\t")) << lines[2].toStdString();
    const Result watched = runBatch({"watch", "list", "--store", store});
    EXPECT_TRUE(watched.out.contains("gone.com")) << watched.out.toStdString();
    EXPECT_FALSE(watched.out.contains("new.com"));

    // Bad input: a clear message, nothing changed.
    const struct {
        QStringList args;
        const char* says;
    } bad[] = {
        {{"zone", "diff", "org", "--zone-data", data}, "no zone data of org"},
        {{"zone", "fetch", "--axfr", "se"}, "--server"},
        {{"zone", "fetch", "--czds", "--server", "x"}, "--server and --tsig are for zone fetch --axfr"},
        {{"zone", "fetch", "--axfr", "se", "--server", "127.0.0.1", "--tsig", "k:hmac-sha256:%%%"}, "base64"},
        {{"zone", "import", files.write("bad.txt", "hello\n"), "--zone-data", data}, "not a zone file"},
        {{"zone", "import", files.write("net3.txt", czdsZone("net", {"x"})), "--zone", "com", "--zone-data", data},
         "not com"},
        {{"zone", "list", "--format", "xlsx"}, "--format"},
    };
    for (const auto& b : bad) {
        const Result e = runBatch(b.args);
        EXPECT_EQ(e.exitCode, 1) << b.says;
        EXPECT_TRUE(e.err.contains(b.says)) << b.says << ": " << e.err.toStdString();
    }
    const Result list = runBatch({"zone", "list", "--zone-data", data});
    EXPECT_TRUE(list.out.contains("\r\ncom,2,")) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains("\r\nnet,2,")) << list.out.toStdString();
}

// A zone by transfer from its name server (NSD here), signed with the registry's key; a wrong key changes
// nothing.
TEST_F(Batch, AZoneTransferIsSignedAndImported) {
    const QByteArray key = "xfr:hmac-sha256:" + QByteArray("a key of exactly thirty-two bytes").toBase64();
    const NsdServer registry({{"xfrzone", "alpha IN NS ns1.example.net.\nbeta IN NS ns1.example.net.\n"}}, false, key);
    const QString data = files.file("zonedata");
    const Result got = runBatch(
        {"zone", "fetch", "--axfr", "xfrzone", "--server", registry.address(), "--tsig", key, "--zone-data", data});
    EXPECT_EQ(got.exitCode, 0) << got.err.toStdString();
    EXPECT_TRUE(got.err.contains("xfrzone: 2 names")) << got.err.toStdString();
    const QByteArray wrong = "xfr:hmac-sha256:" + QByteArray("not the key the server has at all").toBase64();
    const Result refused = runBatch(
        {"zone", "fetch", "--axfr", "xfrzone", "--server", registry.address(), "--tsig", wrong, "--zone-data", data});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("zone transfer of xfrzone")) << refused.err.toStdString();
    EXPECT_FALSE(refused.err.contains(wrong.split(':').last())); // the secret is never shown
    EXPECT_TRUE(runBatch({"zone", "list", "--zone-data", data}).out.contains("\r\nxfrzone,2,"));
}

namespace {

// Another program's transaction on a store: its write lock, held until released.
class StoreHolder {
public:
    explicit StoreHolder(const QString& path) {
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~StoreHolder() { release(); }
    void release() {
        if (db_)
            sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), sqlite3_close(db_), db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

} // namespace

// A store another program holds for a few seconds as the run starts keeps every verdict all the same; two runs
// making one new store in the same moment (shards started together) both keep theirs in it.
TEST_F(Batch, AStoreHeldAtTheStartOrMadeByTwoRunsAtOnceKeepsEveryVerdict) {
    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text += "free" + QByteArray::number(i) + "\n";
    const QString words = wordsFile(text);
    const QString held = files.file("held.sqlite");
    VerdictStore::open(held);
    {
        StoreHolder holder(held);
        QProcess p;
        p.start(QStringLiteral(TALISCOPE_BATCH),
                args(words, {"--zones", "com", "--store", held, "--quiet", "--no-self-test", "--no-dns-check"}));
        ASSERT_TRUE(p.waitForStarted());
        QThread::sleep(4); // the other program's transaction
        holder.release();
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    }
    EXPECT_EQ(VerdictStore::open(held)->verdictCount(), 200);

    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        const QString store = files.file(QStringLiteral("new%1/verdicts.sqlite").arg(trial));
        std::vector<std::unique_ptr<QProcess>> shards;
        for (const char* shard : {"0/2", "1/2"}) {
            shards.push_back(std::make_unique<QProcess>());
            shards.back()->start(QStringLiteral(TALISCOPE_BATCH),
                                 args(words, {"--zones", "com", "--store", store, "--shard", shard, "--quiet",
                                              "--no-self-test", "--no-dns-check"}));
        }
        for (auto& p : shards) {
            ASSERT_TRUE(p->waitForFinished(60000));
            EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
        }
        EXPECT_EQ(VerdictStore::open(store)->verdictCount(), 200);
    }
}

// A store deleted while the run writes it is said to be gone, and the run ends with 2: its verdicts are not kept.
TEST(BatchStore, AStoreDeletedMidRunIsSaidAndEndsWithTwo) {
    std::mutex lock;
    std::condition_variable changed;
    bool deleted = false;
    // The last name is answered once the store is gone: the run is mid-way when it goes.
    FakeWhoisServer server([&](const QByteArray& q) {
        if (q.startsWith("last")) {
            std::unique_lock<std::mutex> g(lock);
            changed.wait_for(g, seconds(30), [&] { return deleted; });
        }
        return WhoisBehaviour::reply_("No match for " + q + "\r\n");
    });
    ZoneFolder zones;
    zones.zone("com", {server.host()});
    TempDir files;
    const QString words = files.write("words.txt", "first1\nfirst2\nfirst3\nlast\n");
    const QString store = files.file("verdicts.sqlite");
    QProcess p;
    p.start(QStringLiteral(TALISCOPE_BATCH),
            {"--words", words, "--zones", "com", "--zones-dir", zones.path(), "--threads", "1", "--store", store,
             "--quiet", "--no-self-test", "--no-dns-check"});
    ASSERT_TRUE(p.waitForStarted());
    const auto deadline = steady_clock::now() + seconds(30);
    while (server.queryCount() < 4 && steady_clock::now() < deadline)
        p.waitForFinished(10);
    ASSERT_EQ(server.queryCount(), 4u);
    EXPECT_TRUE(QFile::remove(store));
    {
        std::lock_guard<std::mutex> g(lock);
        deleted = true;
    }
    changed.notify_all();
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 2) << err.constData();
    EXPECT_TRUE(err.contains("was deleted or replaced while in use")) << err.constData();
    EXPECT_EQ(p.readAllStandardOutput().count('\n'), 5) << "the output has every record";
}

// A resumed run's records of what its journal has carry the same 'previous' as the run that judged them: the
// store holds that run's verdicts by then, so only the journal still knows the ones before.
TEST_F(Batch, AResumedRunWritesThePreviousVerdictsOfWhatItCarries) {
    const QString words = wordsFile("taken1\nfree1\n");
    const QString store = files.file("verdicts.sqlite");
    ASSERT_EQ(runBatch(args(words, {"--zones", "com", "--store", store})).exitCode, 0);
    const QStringList resumed = args(words, {"--zones", "com", "--store", store, "--max-age", "0", "--format", "jsonl",
                                             "--resume", files.file("run.journal")});
    const Result judged = runBatch(resumed);
    ASSERT_EQ(judged.exitCode, 0) << judged.err.constData();
    EXPECT_TRUE(judged.out.contains(R"("previous":"registered")")) << judged.out.constData();
    const Result carried = runBatch(resumed); // the journal has every name: nothing is asked
    ASSERT_EQ(carried.exitCode, 0) << carried.err.constData();
    const auto records = [](const QByteArray& out) {
        QList<QByteArray> lines = out.split('\n');
        std::sort(lines.begin(), lines.end());
        return QString::fromUtf8(lines.join('\n')).toStdString();
    };
    EXPECT_EQ(records(carried.out), records(judged.out));
}
