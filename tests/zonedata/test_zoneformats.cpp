// Zone files in the forms the tools that write zones give them (tests/data/zonefiles, each made once with the
// tool its README names): every form gives the same delegations, and a file cut short is still refused.
#include "core/common/apperror.h"
#include "core/zonedata/zonedata.h"
#include "core/zonedata/zonefile.h"
#include "support/tempdir.h"

#include <QFile>
#include <gtest/gtest.h>
#include <set>

namespace {

// Checks that one zone, written in several file forms, reads to the same labels, unaskable count
// and serial, and that cut or unsupported text is refused with a message saying why. The tests go
// through readFile, which runs a ZoneLineReader over a file and returns its results as a Read; an
// AppError passes through it to the test. The first test also imports each fixture into a
// ZoneDataFolder and looks the labels up in its index.
QString fixture(const char* name) { return QStringLiteral(TALISCOPE_SOURCE_DIR "/tests/data/zonefiles/") + name; }

// The labels are a set, so forms that list the names in another order, or repeat a name over
// several records, still compare equal.
struct Read {
    std::set<QByteArray> labels;
    uint64_t unaskable = 0;
    uint32_t serial = 0;
    QString form;
};

Read readFile(const QString& path) {
    Read r;
    ZoneLineReader reader("fixture", [&](const char* l, size_t n) { r.labels.emplace(l, qsizetype(n)); });
    readZoneLines(path, reader, {}, {});
    // Comes after the last line and before the results are taken: whether a file is whole by its
    // end can only be told there.
    reader.finish();
    r.unaskable = reader.unaskable();
    r.serial = reader.serial();
    r.form = reader.form();
    return r;
}

// Labels stand without the zone's name; the size of this set is also the count the index must
// report.
const std::set<QByteArray> Delegations = {"abc", "alpha", "beta", "gamma", "xn--bcher-kva"};

TEST(ZoneFormats, EveryToolsFormGivesTheSameDelegations) {
    const struct {
        const char* file;
        const char* form;
    } cases[] = {
        {"source.zone", "once, whole by the end of the plain file"},
        {"bind-full.zone", "once, whole by the end of the plain file"},
        {"bind-relative.zone", "once, whole by the end of the plain file"},
        {"ldns.zone", "once, whole by the end of the plain file"},
        {"ldns.zone.gz", "once, whole by its gzip trailer"},
        {"nsd.zone", "once, whole by the end of the plain file"},
        {"dig-tsig.zone", "first and last"},
        {"dig-onesoa-tsig.zone", "once, whole by the end of the plain file"},
    };
    for (const auto& c : cases) {
        try {
            const Read r = readFile(fixture(c.file));
            EXPECT_EQ(r.labels, Delegations) << c.file;
            EXPECT_EQ(r.unaskable, 2u) << c.file; // a\032b, dot\.ted
            EXPECT_EQ(r.serial, 2026121801u) << c.file;
            EXPECT_TRUE(r.form.contains(QLatin1String(c.form))) << c.file << ": " << r.form.toStdString();
        } catch (const AppError& e) {
            // Reported without leaving the loop, so one failing form hides neither the import
            // below nor the forms after it.
            ADD_FAILURE() << c.file << ": " << e.text().toStdString();
        }
        // The import itself takes it: the index holds the delegations, not the NSEC3 hash on its own line.
        TempDir dir;
        // A new folder for each case, so the count and labels found come from this file alone.
        ZoneDataFolder folder(dir.file("zonedata"));
        try {
            const ZoneDataFolder::Imported done = folder.importFile(fixture(c.file), {});
            EXPECT_EQ(done.entry.info.count, Delegations.size()) << c.file;
            // The index is found by the zone's name, fixture, not by the name of the imported
            // file.
            const auto index = ZoneIndex::open(folder.indexPath("fixture"));
            for (const QByteArray& l : Delegations)
                EXPECT_TRUE(index->containsLabel(l)) << c.file << ' ' << l.toStdString();
            // The last two are the unaskable names with their escapes undone: \032 is decimal 32,
            // a space.
            for (const char* no : {"8kbe0b1cqe9adu4fd0ocfmmh8q4kupgm", "nic", "txt", "delta", "a b", "dot.ted"})
                EXPECT_FALSE(index->containsLabel(no)) << c.file << ' ' << no;
        } catch (const AppError& e) {
            ADD_FAILURE() << c.file << ": " << e.text().toStdString();
        }
    }
}

TEST(ZoneFormats, AFileCutShortIsRefusedAndOneThatEndsWholeIsNot) {
    const QByteArray plain = TempDir::read(fixture("ldns.zone"));
    const QByteArray gz = TempDir::read(fixture("ldns.zone.gz"));
    const QByteArray source = TempDir::read(fixture("source.zone"));
    // All but the last line: the search starts before the final line break, so "a\nbc\n" gives
    // "a\n".
    const QByteArray lastLine = plain.left(plain.lastIndexOf('\n', plain.size() - 2) + 1);
    const struct {
        const char* what;
        QByteArray bytes;
        const char* says; // nullptr: taken
    } cases[] = {
        {"plain, cut inside its last line", plain.chopped(10), "cut short"},
        {"plain, ended at a line break", lastLine, nullptr},
        {"gzip without its trailer", gz.chopped(8), "cut short"},
        {"gzip cut in its data", gz.left(gz.size() / 2), "cut short"},
        {"inside parentheses", source.left(source.lastIndexOf(')')), "inside the parentheses"},
        {"relative name, no $ORIGIN", "fixture. 1 IN SOA a. b. 1 1 1 1 1\nalpha 1 IN NS ns.\n", "no $ORIGIN"},
        {"an escape past 255", source + "\\256x IN NS ns.\n", "past 255"},
        {"a label of 64 escapes", source + QByteArray(64, 'a').replace("a", "\\097") + " IN NS ns.\n", "63"},
        {"include", "$INCLUDE /etc/passwd\n" + source, "directive"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        try {
            // The gzip cases are written under this name too, so no suffix tells the reader what
            // they are.
            readFile(dir.write("zone", c.bytes));
            EXPECT_EQ(c.says, nullptr) << c.what << ": taken";
        } catch (const AppError& e) {
            // Ends the test here, before the null pointer could be used as the expected text
            // below.
            ASSERT_NE(c.says, nullptr) << c.what << ": " << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QLatin1String(c.says))) << c.what << ": " << e.text().toStdString();
        }
    }
}

TEST(ZoneFormats, EscapesAreTheBytesTheyStandFor) {
    // 63 escapes are a label of 63 bytes (252 characters of text, a name of 261): a name that fits.
    const QByteArray label63 = QByteArray(63, 'a').replace("a", "\\097");
    TempDir dir;
    // Escapes are decimal: \065\066c is ABc, expected in lower case as abc, and \095 is an
    // underscore, which makes that name the one unaskable.
    const Read r = readFile(dir.write("zone", "$ORIGIN fixture.\n@ 1h IN SOA ns hm 5 1 1 1 1\n" + label63 +
                                                  " NS ns.\n\\065\\066c NS ns.\nplain\\-hyphen NS ns.\n"
                                                  "under\\095score NS ns.\n"));
    EXPECT_EQ(r.labels, (std::set<QByteArray>{QByteArray(63, 'a'), "abc", "plain-hyphen"}));
    EXPECT_EQ(r.unaskable, 1u);
}

} // namespace
