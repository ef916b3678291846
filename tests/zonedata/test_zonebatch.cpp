// Zone data through the batch command, as an unattended daily job runs it. Not under the thread checker: the
// commands it starts are of the same build, and the uninstrumented Qt library's hand-overs inside them read
// as races.
#include "support/tempdir.h"
#include "support/zonetext.h"

#include <QDir>
#include <QProcess>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <vector>

using namespace std::chrono;

namespace {

class ZoneBatch : public ::testing::Test {
protected:
    QString data() const { return dir.file("zonedata"); }
    TempDir dir;
};

struct BatchRun {
    int status = -1;
    QByteArray out, err;
};

BatchRun zoneBatch(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(TALISCOPE_BATCH), QStringList{"zone"} + args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

} // namespace

// What a daily cron job does (fetch, import, diff), on the file of a new day, the same file again, and an
// older one a mirror still serves.
TEST_F(ZoneBatch, ADailyJobOnNewerSameAndOlderFilesDoesTheRightThing) {
    const QString folder = data();
    const auto day = [&](const QByteArray& file, const QByteArray& zone = "com") {
        return zoneBatch({"import", dir.write(QString::fromLatin1(zone) + ".txt", file), "--zone-data", folder});
    };
    const auto diff = [&](const QStringList& more = {}) {
        return zoneBatch(QStringList{"diff", "com", "--format", "tsv", "--zone-data", folder} + more);
    };
    const QByteArray day1 = zoneText("com", {"stay", "going", "kept"}, 2026121601);
    const QByteArray day2 = zoneText("com", {"stay", "kept", "new"}, 2026121701);
    const QByteArray day3 = zoneText("com", {"stay", "new", "fresh"}, 2026121801);
    ASSERT_EQ(day(day1).status, 0);
    ASSERT_EQ(day(day2).status, 0);
    const BatchRun third = day(day3);
    ASSERT_EQ(third.status, 0) << third.err.toStdString();
    EXPECT_TRUE(third.err.contains("1 left, 1 entered")) << third.err.toStdString();
    EXPECT_TRUE(third.err.contains("com.txt: its SOA record first and last")) << third.err.toStdString();
    // A file that carries its SOA once (as dig +onesoa writes it) is whole by its end, and says so, with
    // what of it could not be asked.
    QByteArray once = zoneText("other", {"one", "two"}, 5);
    once.chop(once.size() - once.lastIndexOf("other.\t900\tin\tsoa"));
    once += "a\\032b.other.\t172800\tin\tns\tns1.example.net.\n";
    const BatchRun soaOnce = day(once, "other");
    ASSERT_EQ(soaOnce.status, 0) << soaOnce.err.toStdString();
    EXPECT_TRUE(soaOnce.err.contains("other.txt: its SOA record once, whole by the end of the plain file; 1 "
                                     "delegated label(s) that are no host name left out"))
        << soaOnce.err.toStdString();
    const QByteArray changes = diff().out;
    EXPECT_TRUE(changes.contains("kept.com\tleft\tcom")) << changes.toStdString();
    EXPECT_TRUE(changes.contains("fresh.com\tentered\tcom")) << changes.toStdString();

    const struct {
        const char* what;
        QByteArray file;
        int status;
        const char* says;
    } runs[] = {
        {"the same file", day3, 0, "unchanged"},
        {"an older file", day1, 1, "older than the zone data of com"},
        {"other names, same serial", zoneText("com", {"other"}, 2026121801), 1, "other names: refused"},
    };
    for (const auto& r : runs) {
        const BatchRun run = day(r.file);
        EXPECT_EQ(run.status, r.status) << r.what << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(r.says)) << r.what << ": " << run.err.toStdString();
        EXPECT_EQ(diff().out.toStdString(), changes.toStdString()) << r.what; // the day's drop list stays
    }
    // Over the days kept: going left on day 2, kept on day 3; new entered on day 2, fresh on day 3.
    const BatchRun since = diff({"--since", "2000-01-01"});
    EXPECT_EQ(since.status, 0) << since.err.toStdString();
    for (const char* line : {"going.com\tleft", "kept.com\tleft", "new.com\tentered", "fresh.com\tentered"})
        EXPECT_TRUE(since.out.contains(line)) << line << ": " << since.out.toStdString();
    EXPECT_EQ(diff({"--since", "yesterday"}).status, 1);

    // The older file, forced; then a zone whose index is damaged is listed as such.
    EXPECT_EQ(zoneBatch({"import", dir.write("com.txt", day1), "--force", "--zone-data", folder}).status, 0);
    EXPECT_TRUE(diff().out.contains("going.com\tentered"));
    ASSERT_EQ(day(zoneText("net", {"alpha"}), "net").status, 0);
    dir.write("zonedata/net.zidx", "damaged");
    const BatchRun list = zoneBatch({"list", "--zone-data", folder});
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(list.out.contains("\r\ncom,3,")) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains("\r\nnet,,,,,,,,")) << list.out.toStdString();
    EXPECT_TRUE(list.err.contains("net.zidx is damaged")) << list.err.toStdString();
}

// An out-of-memory kill or a restart mid-import: the next zone list removes what it left.
TEST_F(ZoneBatch, AnImportKilledMidwayIsCleanedUpByTheNextZoneList) {
    std::vector<QByteArray> many;
    for (int i = 0; i < 300000; ++i)
        many.push_back("name" + QByteArray::number(i));
    const QString file = dir.write("big.txt", zoneText("com", many));
    const auto temporary = [&] { return QDir(data()).entryList({".import-*"}, QDir::Files | QDir::Hidden); };
    QProcess import;
    import.start(QStringLiteral(TALISCOPE_BATCH), {"zone", "import", file, "--zone-data", data(), "--quiet"});
    ASSERT_TRUE(import.waitForStarted());
    const auto deadline = steady_clock::now() + 30s;
    while (temporary().filter(".labels").isEmpty() && import.state() == QProcess::Running &&
           steady_clock::now() < deadline)
        import.waitForFinished(1);
    ASSERT_EQ(import.state(), QProcess::Running) << "the import ended before it could be killed";
    ::kill(pid_t(import.processId()), SIGKILL);
    import.waitForFinished();
    ASSERT_FALSE(temporary().isEmpty());
    EXPECT_EQ(zoneBatch({"list", "--zone-data", data()}).status, 0);
    EXPECT_TRUE(temporary().isEmpty()) << temporary().join(' ').toStdString();
}
