// Zone data: reading zone files, the index, the changes between imports, zone transfers, ICANN's zone data
// service, and what a search makes of it all.
#include "core/common/apperror.h"
#include "core/common/tls.h"
#include "core/session/searchdescription.h"
#include "core/session/searchservices.h"
#include "core/session/searchsession.h"
#include "core/zonedata/axfr.h"
#include "core/zonedata/czds.h"
#include "core/zonedata/zonedata.h"
#include "core/zonedata/zonefile.h"
#include "support/fakerdap.h"
#include "support/fakewhois.h"
#include "support/nsd.h"
#include "support/recordingsink.h"
#include "support/tempdir.h"
#include "support/zonefolder.h"
#include "support/zonetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

using namespace std::chrono;

namespace {

// Packs the text as one complete gzip member. Members set one after the other are a valid gzip
// file too, which the first test below uses.
QByteArray gzip(const QByteArray& text) {
    z_stream z{};
    // The 31 is 15 window bits plus 16, which is how zlib is asked for a gzip header and trailer
    // in place of its own.
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // There is one deflate() call and no loop for more room, so the buffer must take the worst
    // case that deflateBound() gives. It is cut to total_out afterwards.
    QByteArray out(int(deflateBound(&z, uLong(text.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

std::vector<QByteArray> labelsOf(const QString& path) {
    std::vector<QByteArray> labels;
    readLabelFile(path, [&](const QByteArray& l) { labels.push_back(l); });
    return labels;
}

// Each test gets a temporary folder of its own, and import() opens the zone data folder anew each
// time. What one import knows of the one before therefore comes from the files on disk alone.
class ZoneData : public ::testing::Test {
protected:
    QString data() const { return dir.file("zonedata"); }
    // The bytes are written under the given name, which later shows up in the messages of refused
    // imports. Plain text under the default .gz name is imported as well, so tests may pass either
    // form without changing the name. With expected left empty, com and net files are both taken.
    ZoneDataEntry import(const QByteArray& bytes, const QByteArray& expected = {}, const QString& name = "com.txt.gz") {
        ZoneDataFolder folder(data());
        ZoneDataFolder::Import how;
        how.expectedZone = expected;
        return folder.importFile(dir.write(name, bytes), how).entry;
    }
    TempDir dir;
};

TEST_F(ZoneData, AnImportKeepsEveryDelegatedSecondLevelNameAndNothingElse) {
    QByteArray text = zoneText("com", {"alpha", "beta", "xn--bcher-kva"});
    text.replace("beta.com.\t172800\tin\tns\tns1", "BETA.COM.\t172800\tIN\tNS\tns1"); // case is no difference
    // The same zone as plain text, as one gzip member and as two, split after 200 bytes of text.
    // The second and third rounds meet live data of the same serial and names, and must still
    // report the full entry.
    for (const QByteArray& bytes : {text, gzip(text), gzip(text.left(200)) + gzip(text.mid(200))}) {
        const ZoneDataEntry e = import(bytes);
        EXPECT_EQ(e.info.zone, "com");
        EXPECT_EQ(e.info.serial, 7u);
        EXPECT_EQ(e.info.count, 3u);
        const auto index = ZoneIndex::open(ZoneDataFolder(data()).indexPath("com"));
        for (const char* present : {"alpha", "beta", "xn--bcher-kva"})
            EXPECT_TRUE(index->containsLabel(present)) << present;
        // Near misses on purpose: a host below a delegated name, the zone itself, a label one
        // letter shorter, one a letter longer, and the empty label.
        for (const char* absent : {"ns1.alpha", "com", "gamma", "alph", "alphaa", ""})
            EXPECT_FALSE(index->containsLabel(absent)) << absent;
    }
    // Imports work in files whose names begin with a dot, so the listing needs QDir::Hidden;
    // without it this check would pass whatever was left behind.
    EXPECT_TRUE(QDir(data()).entryList({".import-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ZoneData, BadInputIsRefusedWithItsReasonAndChangesNothing) {
    import(gzip(zoneText("com", {"alpha"})));
    const QString live = ZoneDataFolder(data()).indexPath("com");
    // The live index is compared byte for byte after each refusal, so even a rewrite with the same
    // names but another header would be noticed.
    const QByteArray before = TempDir::read(live);
    const QByteArray good = zoneText("com", {"alpha", "beta"});
    // XOR with a value other than zero is sure to change a byte. The two bytes are in the middle,
    // so the file keeps its length and its gzip header, and the damage has to be found in the
    // packed data.
    QByteArray corrupt = gzip(good);
    corrupt[corrupt.size() / 2] = char(corrupt[corrupt.size() / 2] ^ 0x5a);
    corrupt[corrupt.size() / 2 + 1] = char(corrupt[corrupt.size() / 2 + 1] ^ 0x33);
    // The field expected is the zone the import is asked for, and it is set in one case only; says
    // is a piece of the error text that tells this refusal from the others.
    const struct {
        const char* what;
        QByteArray bytes;
        QByteArray expected;
        const char* says;
    } cases[] = {
        {"gzip cut short", gzip(good).left(gzip(good).size() - 9), {}, "cut short"},
        {"gzip damaged", corrupt, {}, "gzip"},
        {"no closing SOA, cut inside a line", good.left(good.lastIndexOf("com.\t900") - 5), {}, "cut short"},
        {"line too long", good + "beta.com.\t1\tin\ttxt\t" + QByteArray(70000, 'x') + '\n', {}, "longer than"},
        {"name outside the zone",
         zoneText("com", {"alpha"}).replace("alpha.com.\t172800\tin\tns\tns2", "alpha.org.\t1\tin\tns\tns2"),
         {},
         "outside the zone"},
        {"another zone than asked", zoneText("net", {"alpha"}), "com", "not com"},
        {"serials differ", zoneText("com", {"alpha"}, 7, 8), {}, "differs"},
        {"no SOA first", "alpha.com.\t1\tin\tns\tns1.x.\n", {}, "not a zone file"},
        {"relative name",
         zoneText("com", {"alpha"}).replace("alpha.com.\t172800\tin\tns\tns2", "alpha\t1\tin\tns\tns2"),
         {},
         "fully qualified"},
        {"include directive", "$INCLUDE /etc/passwd\n" + good, {}, "directive"},
        {"not a zone at all", "hello\n", {}, "not a zone file"},
    };
    for (const auto& c : cases) {
        try {
            import(c.bytes, c.expected);
            // Reached only when the import returned, as a refusal has to arrive as an AppError.
            // Any other exception type leaves the test as a failure.
            ADD_FAILURE() << c.what << ": taken";
        } catch (const AppError& e) {
            EXPECT_TRUE(e.text().contains(QLatin1String(c.says))) << c.what << ": " << e.text().toStdString();
        }
        EXPECT_EQ(TempDir::read(live), before) << c.what;
        // There has been one good import, so there is nothing yet to compare with. A changes file
        // here could only come from the refused one.
        EXPECT_FALSE(QFileInfo::exists(ZoneDataFolder(data()).changesPath("com"))) << c.what;
        EXPECT_TRUE(QDir(data()).entryList({".import-*"}, QDir::Files | QDir::Hidden).isEmpty()) << c.what;
    }
}

TEST_F(ZoneData, AStoppedImportLeavesTheZoneAsItWas) {
    import(zoneText("com", {"alpha"}));
    const QByteArray before = TempDir::read(ZoneDataFolder(data()).indexPath("com"));
    // Enough names that progress is reported while there is still work left to stop.
    std::vector<QByteArray> many;
    for (int i = 0; i < 200000; ++i)
        many.push_back("name" + QByteArray::number(i));
    std::stop_source stop;
    ZoneDataFolder folder(data());
    ZoneDataFolder::Import how;
    how.stop = stop.get_token();
    // The stop is asked for from within the import's own callback. The import has to notice the
    // token by itself and return with stopped set, not throw.
    how.progress = [&](double) { stop.request_stop(); }; // at the first news of progress
    EXPECT_TRUE(folder.importFile(dir.write("big.txt.gz", gzip(zoneText("com", many))), how).stopped);
    EXPECT_EQ(TempDir::read(folder.indexPath("com")), before);
    EXPECT_TRUE(QDir(data()).entryList({".import-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ZoneData, ADamagedIndexIsRefusedAndLeftOutOfSearches) {
    import(zoneText("com", {"alpha", "beta"}));
    import(zoneText("net", {"alpha"}), {}, "net.txt");
    const ZoneDataFolder folder(data());
    // Two zones are imported, so that the loop can show that damage to com costs a search com
    // alone and leaves net in use.
    const QByteArray whole = TempDir::read(folder.indexPath("com"));
    // The last two kinds keep the file's size, so comparing sizes finds only the first. The second
    // changes a single byte, at offset 40.
    const std::vector<std::pair<const char*, QByteArray>> damage = {
        {"cut short", whole.left(whole.size() - 3)},
        {"header changed", QByteArray(whole).replace(40, 1, "\x7f")},
        {"not an index", QByteArray(whole.size(), 'z')},
    };
    for (const auto& [what, bytes] : damage) {
        dir.write("zonedata/com.zidx", bytes);
        // The two ways in differ: opening one index throws, while loading the set goes on without
        // it and gives the reason in unused().
        EXPECT_THROW(ZoneIndex::open(folder.indexPath("com")), AppError) << what;
        const auto set = ZoneDataSet::load(data(), 2, QDateTime::currentDateTimeUtc());
        EXPECT_EQ(set->index("com"), nullptr) << what;
        ASSERT_NE(set->index("net"), nullptr) << what;
        EXPECT_TRUE(set->unused().at("com").contains(QLatin1String("damaged"))) << what;
    }
}

TEST_F(ZoneData, TheIndexFindsEveryNameItHoldsAndNoOther) {
    ZoneIndexWriter writer;
    std::set<QByteArray> present;
    auto* random = QRandomGenerator::global();
    // Counts the set, not the rounds: short labels repeat (there are only 26 of one letter), and
    // insert() drops the repeats.
    while (present.size() < 200000) {
        QByteArray label;
        const int size = 1 + int(random->bounded(20));
        // bounded(20) gives 0 to 19, so labels have 1 to 20 letters and none is empty.
        for (int i = 0; i < size; ++i)
            label += char('a' + random->bounded(26));
        present.insert(label);
    }
    for (const QByteArray& l : present) {
        writer.add(l.constData(), size_t(l.size()));
        writer.add(l.constData(), size_t(l.size())); // twice counts once
    }
    const QString path = dir.file("x.zidx");
    ZoneIndexInfo info;
    info.zone = "test";
    // The writer was given 400000 labels, each one twice, and must report the 200000 different
    // ones.
    EXPECT_EQ(writer.write(path, info).value(), present.size());
    const auto index = ZoneIndex::open(path);
    std::vector<uint64_t> hashes;
    for (const QByteArray& l : present)
        hashes.push_back(zoneLabelHash(l));
    // A plain bool array, because containsMany() writes through a bool pointer and
    // std::vector<bool> packs its values into bits, so it has none to give.
    std::unique_ptr<bool[]> found(new bool[hashes.size()]);
    index->containsMany(hashes.data(), hashes.size(), found.get());
    EXPECT_EQ(std::count(found.get(), found.get() + hashes.size(), true), qsizetype(present.size()));
    // A wrong hit matters more than its rarity suggests: a search takes a name the index holds as
    // registered and does not ask the registry, so a free name would be reported as taken.
    int wrong = 0;
    for (int i = 0; i < 1000000; ++i) {
        const QByteArray absent = "absent-" + QByteArray::number(i); // no label above has a hyphen
        wrong += index->containsLabel(absent);
    }
    EXPECT_EQ(wrong, 0);
    // At most 8 bytes a name, the header included: 200000 names may take 1.6 MB.
    EXPECT_LE(double(index->fileSize()) / double(present.size()), 8.0);
}

TEST_F(ZoneData, TheChangesBetweenTwoImportsAreTheNamesThatLeftAndEntered) {
    const ZoneDataFolder folder(data());
    EXPECT_THROW(folder.changes("com"), AppError); // nothing imported
    import(zoneText("com", {"stay", "going", "gone"}, 1));
    EXPECT_THROW(folder.changes("com"), AppError); // one import: nothing to compare
    const ZoneDataEntry second = import(zoneText("com", {"stay", "new", "fresh"}, 2));
    EXPECT_EQ(second.left, 2);
    EXPECT_EQ(second.entered, 2);
    const ZoneChanges c = folder.changes("com");
    // Here the lists come back sorted: the second file had "new" before "fresh". The form of
    // changes() that takes a callback keeps the file's order instead, as a later test checks.
    EXPECT_EQ(c.left, (std::vector<QByteArray>{"going", "gone"}));
    EXPECT_EQ(c.entered, (std::vector<QByteArray>{"fresh", "new"}));
    // The next import compares with the one before it only.
    import(zoneText("com", {"stay", "new"}, 3));
    EXPECT_EQ(folder.changes("com").left, std::vector<QByteArray>{"fresh"});
    EXPECT_TRUE(folder.changes("com").entered.empty());
    // With true the path is that of the import before the live one. Its labels are in the order of
    // the zone file, unlike the sorted lists above.
    EXPECT_EQ(labelsOf(folder.labelsPath("com", true)), (std::vector<QByteArray>{"stay", "new", "fresh"}));
    const auto entries = folder.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].info.serial, 3u);
    EXPECT_EQ(entries[0].left, 1);
}

// A daily job imports whatever its source wrote: the same file again, an older one, a newer one.
TEST_F(ZoneData, AnImportIsJudgedByItsSerialAgainstTheLiveData) {
    const ZoneDataFolder folder(data());
    import(zoneText("com", {"stay", "going", "kept"}, 1));
    import(zoneText("com", {"stay", "kept", "new"}, 2));
    import(zoneText("com", {"stay", "new", "fresh"}, 3));
    // The index as the third import left it. Neither the repeated import nor the refused ones
    // below may change a byte of it.
    const QByteArray index = TempDir::read(folder.indexPath("com"));
    // Run after each import that must not count. From serial 2 to 3 kept left and fresh entered;
    // comparing the same names with themselves would have emptied both lists.
    const auto unchangedChanges = [&] {
        const ZoneChanges c = folder.changes("com");
        EXPECT_EQ(c.left, std::vector<QByteArray>{"kept"});
        EXPECT_EQ(c.entered, std::vector<QByteArray>{"fresh"});
        EXPECT_EQ(TempDir::read(folder.indexPath("com")), index);
    };
    // The same serial and names: nothing changes, and the day's drop list stays.
    const ZoneDataEntry again = import(zoneText("com", {"stay", "new", "fresh"}, 3), {}, "again.txt");
    EXPECT_TRUE(again.unchanged);
    // The entry reports the changes that still stand from serial 2 to 3, where kept left, and not
    // a comparison of the file with itself, which would give 0.
    EXPECT_EQ(again.left, 1);
    unchangedChanges();
    // An older serial, or other names under the live one, would invent changes: refused, naming both.
    const struct {
        const char* what;
        QByteArray file;
        const char* says;
    } refused[] = {
        {"older", zoneText("com", {"stay", "going", "kept"}, 1), "serial 1 is older than the zone data of com"},
        {"same serial", zoneText("com", {"other"}, 3), "serial 3 with 1 names, the serial of the zone data of com"},
        {"half the serial space back", zoneText("com", {"x"}, 3u + (1u << 31)), "older"},
    };
    for (const auto& r : refused) {
        try {
            import(r.file, {}, "refused.txt");
            ADD_FAILURE() << r.what << ": imported";
        } catch (const AppError& e) {
            EXPECT_TRUE(e.text().contains(QLatin1String(r.says))) << r.what << ": " << e.text().toStdString();
            // The live data still goes by com.txt.gz: the import of again.txt had the same serial
            // and names, and so did not take over as the source.
            EXPECT_TRUE(e.text().contains(QLatin1String("(file com.txt.gz, serial 3, 3 names)")))
                << r.what << ": " << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QLatin1String("refused.txt"))) << r.what << ": " << e.text().toStdString();
        }
        unchangedChanges();
    }
    // Unless forced.
    ZoneDataFolder::Import how;
    // Force lets the older serial in, and the changes are then worked out against the data it
    // replaces. From stay, new, fresh to stay, going, the names that left are fresh and new.
    how.force = true;
    const ZoneDataEntry forced =
        ZoneDataFolder(data()).importFile(dir.write("old.txt", zoneText("com", {"stay", "going"}, 1)), how).entry;
    EXPECT_EQ(forced.info.serial, 1u);
    EXPECT_EQ(folder.changes("com").left, (std::vector<QByteArray>{"fresh", "new"}));
    // Serials count on past their top (RFC 1982).
    import(zoneText("net", {"stay"}, 4294967295u), {}, "net.txt");
    // From 4294967295 to 5 is six steps forward past the top, so this is a newer file although its
    // number is smaller.
    EXPECT_EQ(import(zoneText("net", {"stay", "wrapped"}, 5), {}, "net.txt").entered, 1);
}

TEST_F(ZoneData, ChangesSinceADateMergeTheImportsKept) {
    const ZoneDataFolder folder(data());
    // One moment for the whole test: the dates below are compared for equality, which a second
    // look at the clock would break.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Setting zoneDate gives each import the age it needs, so 45 days of history are made at once.
    // The imports run from oldest to newest with rising serials, or they would be refused as
    // older.
    const auto importOf = [&](int daysAgo, uint32_t serial, const std::vector<QByteArray>& labels) {
        ZoneDataFolder::Import how;
        how.zoneDate = now.addDays(-daysAgo);
        ZoneDataFolder(data()).importFile(dir.write("day.txt", zoneText("com", labels, serial)), how);
    };
    importOf(45, 1, {"old"});
    importOf(44, 2, {"a", "b", "c", "d"}); // these changes are past what is kept by the next imports
    importOf(3, 3, {"a", "b", "c", "d"});
    importOf(2, 4, {"a", "c", "d", "e"});             // b left, e entered
    importOf(1, 5, {"a", "b", "d", "f", "g", "f"});   // b came back, c and e left, f and g entered
    importOf(0, 6, {"a", "b", "d", "f", "h", "old"}); // g left, h and old entered
    QDateTime kept;
    // The result is the net change, from a, b, c, d three days ago to a, b, d, f, h, old today: c
    // left, and f, h and old entered. The name old had left 44 days ago, before the span, so its
    // return counts as entering.
    const ZoneChanges all = folder.changesSince("com", now.addDays(-30), &kept);
    EXPECT_EQ(kept, now.addDays(-44));
    // b left and came back: no drop; e and g entered and left: neither.
    EXPECT_EQ(all.left, std::vector<QByteArray>{"c"});
    EXPECT_EQ(all.entered, (std::vector<QByteArray>{"f", "h", "old"}));
    EXPECT_EQ(all.since, now.addDays(-3));
    EXPECT_EQ(all.until, now);
    // An import dated exactly at the given time is where the comparison starts, and its own
    // changes are not counted. From a, c, d, e to today's names, c and e left, and b, f, h and old
    // entered.
    const ZoneChanges last2 = folder.changesSince("com", now.addDays(-2), nullptr);
    EXPECT_EQ(last2.left, (std::vector<QByteArray>{"c", "e"}));
    EXPECT_EQ(last2.entered, (std::vector<QByteArray>{"b", "f", "h", "old"}));
    // A time after the last import is no error; it gives empty lists.
    EXPECT_TRUE(folder.changesSince("com", now.addSecs(1), nullptr).left.empty());
    // The latest alone, as before; the name whose records were apart counted once.
    EXPECT_EQ(folder.changes("com").entered, (std::vector<QByteArray>{"h", "old"}));
    ASSERT_TRUE(folder.entry("com"));
    EXPECT_EQ(folder.entry("com")->entered, 2);
}

// Each name once in the changes file, in the order of the zone file, whether the zone file was sorted as labels, as
// its lines' text or not at all (a repeat then comes after other changes were written).
TEST_F(ZoneData, TheChangesListEachNameOnceInTheOrderOfTheZoneFile) {
    // The fields left and entered hold the expected names in file order, not sorted. In the
    // unsorted case z is in both files; b and d come again after a was already listed as new, and
    // still must be there once, as b, d, a.
    const struct {
        const char* order;
        std::vector<QByteArray> before, after, left, entered;
    } cases[] = {
        {"as labels", {"a", "c", "e", "e"}, {"a", "b", "b", "d"}, {"c", "e"}, {"b", "d"}},
        {"as text", {"a-b", "a", "a0"}, {"a-c", "a", "a1", "a1"}, {"a-b", "a0"}, {"a-c", "a1"}},
        {"unsorted", {"z", "c", "z"}, {"b", "d", "a", "b", "z", "d"}, {"c"}, {"b", "d", "a"}},
    };
    for (const auto& c : cases) {
        // The cases all start at serial 1, which would be refused as older than the serial 2 that
        // the case before left behind.
        QDir(data()).removeRecursively();
        import(zoneText("com", c.before, 1));
        const ZoneDataEntry e = import(zoneText("com", c.after, 2));
        std::vector<QByteArray> left, entered; // as the file has them
        // The callback gets the names one at a time as they are in the changes file, with gone
        // true for those that left. It is used here because the returned lists are sorted and
        // would hide the order.
        ZoneDataFolder(data()).changes("com", [&](const ZoneChanges&, const QByteArray& label, bool gone) {
            (gone ? left : entered).push_back(label);
        });
        EXPECT_EQ(left, c.left) << c.order;
        EXPECT_EQ(entered, c.entered) << c.order;
        EXPECT_EQ(e.left, int64_t(c.left.size())) << c.order;
        EXPECT_EQ(e.entered, int64_t(c.entered.size())) << c.order;
    }
}

// An index is the zone it holds, whatever its file is called; a damaged one is listed as such.
TEST_F(ZoneData, AnIndexOfAnotherZoneOrDamagedIsListedAsDamagedAndNotUsed) {
    import(zoneText("com", {"alpha"}));
    import(zoneText("net", {"beta"}), {}, "net.txt");
    import(zoneText("org", {"gamma"}), {}, "org.txt");
    const ZoneDataFolder folder(data());
    // QFile::copy() does not overwrite, so the right index has to go first.
    QFile::remove(folder.indexPath("com"));
    QFile::copy(folder.indexPath("net"), folder.indexPath("com"));
    dir.write("zonedata/org.zidx", "not an index");
    const auto set = ZoneDataSet::load(data(), 2, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(set->index("com"), nullptr);
    // The copy of net's index under com's name must not count, or beta would be taken in two
    // zones.
    EXPECT_EQ(set->takenIn("beta"), 1);
    const auto entries = folder.entries();
    ASSERT_EQ(entries.size(), 3u);
    // The entries come in the order com, net, org: the first holds another zone and the last is no
    // index, while net between them is whole.
    for (const int i : {0, 2})
        EXPECT_TRUE(entries[size_t(i)].damaged.contains(QLatin1String("is damaged"))) << i;
    EXPECT_TRUE(entries[0].damaged.contains(QLatin1String("it holds the zone net, not com")))
        << entries[0].damaged.toStdString();
    EXPECT_EQ(entries[1].info.zone, "net");
    EXPECT_TRUE(entries[1].damaged.isEmpty());
    // The next import puts it right.
    EXPECT_EQ(import(zoneText("com", {"alpha"}, 8)).info.count, 1u);
    EXPECT_TRUE(folder.entry("com")->damaged.isEmpty());
}

TEST_F(ZoneData, WhatADeadImportLeftIsRemovedAndALiveOneKept) {
    import(zoneText("com", {"alpha"}));
    ZoneDataFolder folder(data());
    ZoneDataFolder::Import how;
    // A build that stays open through the cleanups below. It belongs to this running process, and
    // its files must survive them.
    const auto live = folder.begin(how);
    live->add("beta", 4);
    // A child that ends at once gives a process number that belonged to a real process and is now
    // gone.
    const pid_t gone = fork();
    // With exit() the child would run the handlers and flush the output buffers it copied from the
    // test program; _exit() leaves them alone.
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    // Until it is waited for, an ended child keeps its number and would still look like a running
    // process.
    waitpid(gone, nullptr, 0);
    const QString stem = QStringLiteral("zonedata/.import-%1-old").arg(gone);
    // From before the locks: told by the process being gone.
    for (const char* suffix : {".labels", ".zidx", ".zidx.changes"})
        dir.write(stem + QLatin1String(suffix), "left behind");
    // Killed: its lock is no longer held (even if its process number is in use again, as here).
    const QString killed = QStringLiteral("zonedata/.import-%1-killed").arg(getpid());
    for (const char* suffix : {".lock", ".labels", ".zidx"})
        dir.write(killed + QLatin1String(suffix), "left behind");
    const auto temporary = [&] {
        return QDir(data()).entryList({".import-*"}, QDir::Files | QDir::Hidden, QDir::Name);
    };
    // Three files of the old import, three of the killed one, and the labels and lock of the live
    // one.
    ASSERT_EQ(temporary().size(), 8);
    // The listing is also what cleans up: entries() removes the leftovers on its way, and the
    // files are counted again after it.
    EXPECT_EQ(folder.entries().size(), 1u);
    const QStringList left = temporary();
    EXPECT_EQ(left.size(), 2) << left.join(' ').toStdString(); // the live import's labels and lock
    for (const QString& name : left)
        EXPECT_FALSE(name.contains(QLatin1String("old")) || name.contains(QLatin1String("killed")))
            << name.toStdString();
    import(zoneText("com", {"alpha", "gamma"}, 8)); // an import meanwhile leaves the live one alone too
    EXPECT_EQ(temporary(), left);
    // The zone and serial may be given after the labels. Serial 9 is above the 8 just imported, so
    // the commit is not refused, and its single name, beta, replaces alpha and gamma.
    live->setZone("com", 9);
    ASSERT_TRUE(live->commit());
    EXPECT_EQ(ZoneIndex::open(folder.indexPath("com"))->info().count, 1u);
    EXPECT_TRUE(temporary().isEmpty());
}

// A write that fails (a full disk, a file size limit here) says why, and leaves nothing behind.
TEST_F(ZoneData, AFailedWriteNamesItsCauseAndLeavesNothing) {
    std::vector<QByteArray> before, after;
    for (int i = 0; i < 20000; ++i) {
        // The padding differs, so the two files have no name in common: all 20000 names leave and
        // 20000 enter, which makes the changes the largest file the import writes.
        before.push_back(QByteArray::number(i).rightJustified(50, 'b'));
        after.push_back(QByteArray::number(i).rightJustified(50, 'a'));
    }
    import(zoneText("com", before, 1));
    const ZoneDataFolder folder(data());
    const QByteArray index = TempDir::read(folder.indexPath("com"));
    const QByteArray next = zoneText("com", after, 2);
    // Written before the limit is set, as the limit applies to the test's own files too.
    const QString file = dir.write("next.txt", next);
    // The new labels (52 bytes a name) and index fit; the changes (115 bytes a name) do not.
    rlimit was{};
    getrlimit(RLIMIT_FSIZE, &was);
    // Going over the size limit raises SIGXFSZ, which by default ends the process. Ignored, the
    // write fails with EFBIG instead, and that is the error to be reported.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = was;
    // Only the soft limit is lowered, since an ordinary process could not raise the hard one
    // again. It comes to 1600000 bytes: the labels need about 1040000, the changes about 2300000.
    small.rlim_cur = 80 * 20000;
    setrlimit(RLIMIT_FSIZE, &small);
    QString error;
    try {
        ZoneDataFolder(data()).importFile(file, {});
    } catch (const AppError& e) {
        error = e.text();
    }
    // Limit and handler hold for the whole process, so they are put back before the checks, which
    // read files and may write output.
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(error.contains(QLatin1String(".changes")) && error.contains(QString::fromLocal8Bit(strerror(EFBIG))))
        << error.toStdString();
    EXPECT_TRUE(QDir(data()).entryList({".import-*"}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(TempDir::read(folder.indexPath("com")), index);
}

TEST_F(ZoneData, AnIndexOlderThanItsAgeIsNotUsed) {
    import(zoneText("com", {"alpha"}));
    // The time is handed to load(), so the index can be made to look one or three days old without
    // waiting. With an age of 2 days the first is used and the second is not.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_NE(ZoneDataSet::load(data(), 2, now.addDays(1))->index("com"), nullptr);
    const auto old = ZoneDataSet::load(data(), 2, now.addDays(3));
    EXPECT_EQ(old->index("com"), nullptr);
    EXPECT_TRUE(old->unused().at("com").contains(QLatin1String("older than 2 days")));
    // A folder that does not exist gives an empty set rather than an error, so a search works
    // without any zone data.
    EXPECT_TRUE(ZoneDataSet::load(dir.file("none"), 2, now)->empty());
}

// A search with zone data: what the index lists is registered at once, the rest goes to the registry as
// before, whatever DNS would say.
class ZoneDataSearch : public ZoneData {
protected:
    // The whois server calls a name registered only if it begins with "taken" and finds no match
    // for the rest, "listed" included. A listed name that comes out as registered can therefore
    // not have its verdict from the registry.
    ZoneDataSearch()
        : whois([](const QByteArray& q) {
              if (q.startsWith("taken"))
                  return WhoisBehaviour::reply_("Domain Name: " + q + "\r\nRegistry Expiry Date: 2099-01-01\r\n");
              return WhoisBehaviour::reply_("No match for " + q + "\r\n");
          }) {
        zones.zone("com", {whois.host()}).zone("net", {whois.host()});
    }
    // Gathers the outcomes from both places: reused() has those settled before the run, the sink
    // those found by asking. The first are read before start(). The session is handed to the
    // caller only after wait(), when its run is over.
    std::vector<Outcome> search(SearchDescription d, OpenedSearch* opened = nullptr) {
        d.zonesDir = zones.path();
        d.zones = {"com", "net"};
        d.threads = 4;
        d.selfTests = false;
        d.window.referenceDate = QDate::currentDate();
        d.zoneData.dir = data();
        SearchServices services({{}, {}, {}});
        OpenedSearch o = openSearch(std::move(d), services);
        std::vector<Outcome> all = o.session->reused();
        RecordingSink sink;
        o.session->start(sink);
        EXPECT_TRUE(sink.waitFinished(seconds(60)));
        o.session->wait();
        for (const Outcome& x : sink.outcomes())
            all.push_back(x);
        if (opened)
            *opened = std::move(o);
        return all;
    }
    FakeWhoisServer whois;
    ZoneFolder zones;
};

TEST_F(ZoneDataSearch, NamesInTheZoneFileAreRegisteredWithoutAskingAndTheRestAreAsked) {
    import(zoneText("com", {"listed", "other"}));
    import(zoneText("net", {"listed"}), {}, "net.txt");
    SearchDescription d;
    d.words = {"listed", "taken", "free", "Other"};
    // DNS is asked of a local name server that shows every name delegated: with a zone file, no name is.
    d.dnsCheck = true;
    // As this server shows everything delegated, one DNS question too many would mark a name as
    // taken by DNS. The checks that free.com is free and that byDns is false rest on this.
    d.dnsServers = NsdServer::shared().address();
    const std::vector<Outcome> out = search(d);
    std::map<QByteArray, Outcome> by;
    for (const Outcome& o : out)
        by[o.domain] = o;
    // Four words in two zones. "Other" is looked up as other.com below, so names have to come out
    // in lower case.
    ASSERT_EQ(by.size(), 8u);
    for (const char* name : {"listed.com", "other.com", "listed.net"}) {
        EXPECT_EQ(by[name].verdict, Verdict::Registered) << name;
        EXPECT_TRUE(by[name].byZoneFile) << name;
        EXPECT_EQ(by[name].server, "zone file") << name;
        // Only the year, the first four characters of the ISO date, is compared, so a test that
        // runs past midnight does not fail over the day.
        EXPECT_TRUE(by[name].evidence.startsWith("zone file of " +
                                                 QDate::currentDate().toString(Qt::ISODate).toLatin1().left(4)));
    }
    EXPECT_EQ(by["taken.com"].verdict, Verdict::Registered);
    EXPECT_FALSE(by["taken.com"].byZoneFile);
    EXPECT_FALSE(by["taken.com"].byDns);
    EXPECT_EQ(by["free.com"].verdict, Verdict::Free);
    EXPECT_EQ(by["free.com"].takenIn, 0);
    EXPECT_EQ(by["other.net"].verdict, Verdict::Free);
    // Zone data also tells about other zones: other.net is not listed and was asked, but com's
    // index has the label, which makes 1. No index has "free", so free.com gets 0.
    EXPECT_EQ(by["other.net"].takenIn, 1); // registered in com
    const std::vector<QByteArray> asked = whois.queries();
    for (const QByteArray& q : asked)
        EXPECT_FALSE(q.startsWith("listed") || q.toLower().startsWith("other.com")) << q.toStdString();
}

// The zone file's verdicts are made as they are handed over, not held: one at a time they are the outcomes
// reused() lists, in its order, and a stop is kept to. The journal has them all the same, and the run asks
// none of them, with a shard as without.
TEST_F(ZoneDataSearch, ZoneFileVerdictsHandedOverOneAtATimeAreTheListedOnes) {
    import(zoneText("com", {"listed", "other", "third"}));
    for (const bool sharded : {false, true}) {
        SearchDescription d;
        d.words = {"listed", "taken", "Other", "free", "third"};
        d.zonesDir = zones.path();
        d.zones = {"com"};
        d.threads = 2;
        d.selfTests = false;
        d.dnsCheck = false;
        d.zoneData.dir = data();
        if (sharded)
            d.shard = *Shard::parse("0/2");
        // A journal of its own for each round, so the sharded round cannot find results of the one
        // before.
        TempDir journalDir;
        d.journal.path = journalDir.file("journal.tsv");
        SearchServices services({{}, {}, {}});
        OpenedSearch o = openSearch(std::move(d), services);
        std::vector<Outcome> streamed;
        // A callback that returns true goes on to the next outcome, and forEachReused() returns
        // true when it got to the end without being stopped.
        EXPECT_TRUE(o.session->forEachReused([&](const Outcome& x) {
            streamed.push_back(x);
            return true;
        }));
        int taken = 0;
        // The shard may hold fewer than two of the three listed names, and then the stop at the
        // second never happens: the call returns true and taken is the number there were. With two
        // or more it returns false, with taken at exactly 2.
        const bool stops = streamed.size() >= 2;
        EXPECT_EQ(o.session->forEachReused([&](const Outcome&) { return ++taken < 2; }), !stops);
        EXPECT_EQ(taken, stops ? 2 : int(streamed.size()));
        const std::vector<Outcome> listed = o.session->reused();
        ASSERT_EQ(streamed.size(), listed.size());
        EXPECT_EQ(int64_t(listed.size()), o.session->progress().fromZoneFiles);
        std::set<QByteArray> settled;
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(streamed[i].domain, listed[i].domain);
            EXPECT_EQ(streamed[i].evidence, listed[i].evidence);
            // The verdicts are made anew on each pass, so the time has to come from something
            // fixed; a clock read on each pass could differ here.
            EXPECT_EQ(streamed[i].checkedAtMs, listed[i].checkedAtMs);
            EXPECT_EQ(streamed[i].server, "zone file");
            EXPECT_TRUE(streamed[i].byZoneFile && streamed[i].verdict == Verdict::Registered);
            settled.insert(listed[i].domain);
        }
        // The default shard stands for the whole search. Which names fall into 0/2 is asked of the
        // shard itself, so the test does not depend on how names are divided.
        const Shard shard = sharded ? *Shard::parse("0/2") : Shard{};
        for (const char* name : {"listed.com", "other.com", "third.com"})
            EXPECT_EQ(settled.count(name), shard.contains(name) ? 1u : 0u) << name;
        RecordingSink sink;
        o.session->start(sink);
        ASSERT_TRUE(sink.waitFinished(seconds(60)));
        o.session->wait();
        for (const Outcome& x : sink.outcomes()) {
            EXPECT_FALSE(settled.count(x.domain)) << x.domain.toStdString();
            EXPECT_FALSE(x.byZoneFile) << x.domain.toStdString();
        }
        // Names settled by the zone file and names asked must add up to the shard's part of the
        // five. With the check above that none is in both, no name is lost or done twice.
        size_t inShard = 0;
        for (const char* name : {"listed.com", "taken.com", "other.com", "free.com", "third.com"})
            inShard += shard.contains(name);
        EXPECT_EQ(sink.outcomes().size() + settled.size(), inShard);
        const auto journal = readJournal(journalDir.file("journal.tsv"));
        ASSERT_TRUE(journal);
        // The sink never sees the zone file's verdicts, so the journal is read back to show that
        // they were written there as well.
        std::set<QByteArray> journalled;
        for (const Outcome& x : journal->outcomes)
            if (x.server == "zone file")
                journalled.insert(x.domain);
        EXPECT_EQ(journalled, settled);
    }
}

TEST_F(ZoneDataSearch, OldZoneDataAndSearchesForExpiringNamesAskEveryName) {
    import(zoneText("com", {"listed"}));
    SearchDescription d;
    d.words = {"listed"};
    d.dnsCheck = false;
    d.zoneData.maxAgeDays = 0; // older than no days: not used
    OpenedSearch opened;
    for (const Outcome& o : search(d, &opened))
        EXPECT_FALSE(o.byZoneFile) << o.domain.toStdString();
    // One note for two zones: com has data that is too old, while net has none, and that is not
    // worth a note.
    ASSERT_EQ(opened.zoneDataNotes.size(), 1);
    EXPECT_TRUE(opened.zoneDataNotes[0].contains(QLatin1String("not used")));
    d.zoneData.maxAgeDays = 2;
    // A zone file lists delegations and has no expiry dates, so a search for expiring names must
    // ask the registry even about names that fresh data lists.
    d.window = {true, 30, QDate::currentDate()};
    for (const Outcome& o : search(d))
        EXPECT_FALSE(o.byZoneFile) << o.domain.toStdString();
    // Two searches with one word in two zones: each of the four names went to the registry.
    EXPECT_EQ(whois.queryCount(), 4u);
}

// Zone transfers from a real name server (NSD), signed with a TSIG key.
TEST(ZoneTransfer, AZoneIsTransferredSignedAndImported) {
    const QByteArray key = "xfr-key:hmac-sha256:" + QByteArray("0123456789abcdef0123456789abcdef").toBase64();
    // Two names are delegated: alpha, with two NS records that count once, and beta. The address
    // below beta is no delegation, and gamma has only a host below it and no NS record of its own,
    // so it must not be counted.
    NsdServer nsd(
        {{"xfrtest", "alpha IN NS ns1.example.net.\nalpha IN NS ns2.example.net.\nbeta IN NS ns1.example.net.\n"
                     "ns1.beta IN A 192.0.2.1\nwww.gamma IN A 192.0.2.2\n"}},
        false, key);
    TempDir dir;
    ZoneDataFolder folder(dir.file("zonedata"));
    QString error;
    // The order an import from a transfer needs: begin, add labels as they arrive, then set the
    // zone with the serial from the first callback, then commit. When transferZone() throws,
    // commit is not reached and the live index stays. An empty keyText sends the request unsigned.
    const auto transfer = [&](const QByteArray& keyText) {
        ZoneTransferSettings s;
        s.zone = "xfrtest";
        s.server = nsd.address();
        if (!keyText.isEmpty())
            s.tsig = TsigKey::parse(keyText, error);
        ZoneDataFolder::Import how;
        how.expectedZone = "xfrtest";
        const auto build = folder.begin(how);
        uint32_t serial = 0;
        transferZone(s, {[&](uint32_t n) { serial = n; }, [&](const char* l, size_t n) { build->add(l, n); }});
        build->setZone("xfrtest", serial);
        return build->commit().value();
    };
    const ZoneDataEntry e = transfer(key);
    EXPECT_EQ(e.info.count, 2u);
    EXPECT_EQ(e.info.serial, 1u);
    const auto index = ZoneIndex::open(folder.indexPath("xfrtest"));
    EXPECT_TRUE(index->containsLabel("alpha"));
    EXPECT_TRUE(index->containsLabel("beta"));
    EXPECT_FALSE(index->containsLabel("gamma"));
    const QByteArray wrongKey = "xfr-key:hmac-sha256:" + QByteArray("another secret of ours, not nsd's").toBase64();
    // An unsigned request and one signed with another secret under the right key name must both
    // fail.
    for (const QByteArray& k : {QByteArray(), wrongKey})
        EXPECT_THROW(transfer(k), AppError);
    EXPECT_EQ(ZoneIndex::open(folder.indexPath("xfrtest"))->info().count, 2u); // as it was
    EXPECT_FALSE(TsigKey::parse("k:hmac-sha999:AAAA", error));
    EXPECT_FALSE(TsigKey::parse("k:hmac-sha256:not base64!", error));
    // The error must not quote the part it could not read, since that part is where the secret
    // belongs.
    EXPECT_FALSE(error.contains(QLatin1String("not base64!")));
}

// A name server on loopback that answers a zone transfer with the messages a test gives (records: SOA serials
// and NS owners), then closes.
class CraftedTransfer {
public:
    // In a record a serial other than 0 makes an SOA and 0 makes an NS record, so an SOA with
    // serial 0 cannot be written this way. The server takes one connection, so each transfer needs
    // a new one.
    explicit CraftedTransfer(std::vector<std::pair<uint32_t, QByteArray>> records) : records_(std::move(records)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    // If no client ever came, the shutdown wakes the thread from accept(). Closing waits for the
    // join, as the thread uses the socket until then.
    ~CraftedTransfer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(port_); }

private:
    static void name(QByteArray& m, const QByteArray& n) {
        for (const QByteArray& l : n.split('.'))
            m += char(l.size()) + l;
        m += '\0';
    }
    static void u16(QByteArray& m, int v) { m += char(v >> 8), m += char(v & 0xff); }
    // Everything goes out in one message and the connection is closed after it. When the records
    // have no closing SOA, that close is what the client sees as a transfer cut short.
    void serve() {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        char buf[512];
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        QByteArray m;
        m += QByteArray(buf + 2, 2); // the question's id
        u16(m, 0x8400);
        // One question, all the records as answers, and nothing in the other two sections. The
        // question that follows names the zone with type 252 (AXFR) and class 1.
        u16(m, 1), u16(m, int(records_.size())), u16(m, 0), u16(m, 0);
        name(m, "crafted");
        u16(m, 252), u16(m, 1);
        for (const auto& [serial, owner] : records_) {
            name(m, owner);
            QByteArray rdata;
            if (serial) {
                name(rdata, "ns.crafted"), name(rdata, "h.crafted");
                // The SOA's five 32-bit numbers, serial first, each as two 16-bit halves with the
                // high one first: serial 5 goes out as 0 and 5.
                for (const uint32_t v : {serial, 1u, 1u, 1u, 1u})
                    u16(rdata, int(v >> 16)), u16(rdata, int(v & 0xffff));
            } else {
                name(rdata, "ns1.example.net");
            }
            u16(m, serial ? 6 : 2), u16(m, 1), u16(m, 0), u16(m, 60), u16(m, int(rdata.size()));
            m += rdata;
        }
        QByteArray framed;
        u16(framed, int(m.size()));
        // Answers only when more than the length prefix and the id came in; a client that hung up
        // before asking gets nothing.
        if (n > 4)
            ::send(c, (framed + m).constData(), size_t(framed.size() + m.size()), MSG_NOSIGNAL);
        ::close(c);
    }
    std::vector<std::pair<uint32_t, QByteArray>> records_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST(ZoneTransfer, ATransferCutShortOrOfTwoSerialsIsRefused) {
    // Each case breaks one rule of a transfer that is otherwise in order: it begins and ends with
    // the zone's SOA, both have the same serial, and the owners between them are inside the zone.
    const struct {
        const char* what;
        std::vector<std::pair<uint32_t, QByteArray>> records;
        const char* says;
    } cases[] = {
        {"cut short", {{5, "crafted"}, {0, "alpha.crafted"}}, "ended before the zone's closing SOA"},
        {"serials differ", {{5, "crafted"}, {0, "alpha.crafted"}, {6, "crafted"}}, "serials differ"},
        {"outside the zone", {{5, "crafted"}, {0, "alpha.other"}, {5, "crafted"}}, "outside the zone"},
        {"no SOA first", {{0, "alpha.crafted"}, {5, "crafted"}}, "does not begin with the zone's SOA"},
    };
    for (const auto& c : cases) {
        CraftedTransfer server(c.records);
        ZoneTransferSettings s;
        s.zone = "crafted";
        s.server = server.address();
        try {
            transferZone(s, {[](uint32_t) {}, [](const char*, size_t) {}});
            ADD_FAILURE() << c.what << ": taken";
        } catch (const AppError& e) {
            EXPECT_TRUE(e.text().contains(QLatin1String(c.says))) << c.what << ": " << e.text().toStdString();
        }
    }
    // The same server with a whole transfer gives the zone.
    CraftedTransfer whole(
        {{5, "crafted"}, {0, "alpha.crafted"}, {0, "alpha.crafted"}, {0, "b.alpha.crafted"}, {5, "crafted"}});
    ZoneTransferSettings s;
    s.zone = "crafted";
    s.server = whole.address();
    // From the three NS records only "alpha" may arrive, and once: the second is a repeat, and
    // b.alpha.crafted is a level too deep to be a name of the zone.
    std::vector<QByteArray> labels;
    uint32_t serial = 0;
    EXPECT_TRUE(transferZone(
        s, {[&](uint32_t n) { serial = n; }, [&](const char* l, size_t n) { labels.emplace_back(l, qsizetype(n)); }}));
    EXPECT_EQ(serial, 5u);
    EXPECT_EQ(labels, std::vector<QByteArray>{"alpha"});
}

// ICANN's zone data service, as a loopback HTTPS server speaking its API.
class Czds : public ::testing::Test {
protected:
    // zoneFile is declared before server and so exists before the server can answer. The account's
    // URLs need the server's address, so they are filled in last.
    Czds()
        : zoneFile(gzip(zoneText("shop", {"alpha", "beta"}))),
          server([this](const QByteArray& target, const QByteArray& head) { return answer(target, head); }) {
        account.user = "me";
        account.password = "secret";
        account.authUrl = server.base().replace("/rdap/", "/api/authenticate");
        account.apiUrl = server.base().replace("/rdap/", "");
    }
    // Runs on the server's side of the connection. Signing in is the only request served without
    // the token; the others must carry the one it gave out, or they get 401.
    RdapBehaviour answer(const QByteArray& target, const QByteArray& head) {
        if (target == "/api/authenticate")
            return refuseSignIn ? RdapBehaviour::answer(401)
                                : RdapBehaviour::answer(200, R"({"accessToken":"token-1","message":"ok"})");
        if (!head.contains("\r\nAuthorization: Bearer token-1"))
            return RdapBehaviour::answer(401);
        if (target == "/czds/downloads/links")
            return RdapBehaviour::answer(200, links);
        // Other paths are turned away before the count, so downloads is the number of requests for
        // the zone file alone.
        if (target != "/czds/downloads/shop.zone")
            return RdapBehaviour::answer(404);
        ++downloads;
        const int range = head.indexOf("\r\nRange: bytes=");
        if (breakFirst && downloads == 1) {
            // Half of it, then the connection goes.
            RdapBehaviour b = RdapBehaviour::answer(200, zoneFile.left(zoneFile.size() / 2));
            // The promised length is that of the whole file although half is sent, which is how
            // the client can tell a broken download from a complete one.
            b.headers = {{"Content-Length", QByteArray::number(zoneFile.size())}, {"ETag", "\"day-1\""}};
            b.close = true;
            return b;
        }
        if (range >= 0) {
            // The text searched for is 15 characters long, so the number begins at range + 15 and
            // runs to the dash: "bytes=120-" gives 120.
            const int from = head.mid(range + 15, head.indexOf('-', range + 15) - range - 15).toInt();
            ranges.push_back(from);
            RdapBehaviour b = RdapBehaviour::answer(206, zoneFile.mid(from));
            // First byte, last byte and full size: for a file of 200 bytes resumed at 100 it reads
            // "bytes 100-199/200".
            b.headers = {{"Content-Range", "bytes " + QByteArray::number(from) + '-' +
                                               QByteArray::number(zoneFile.size() - 1) + '/' +
                                               QByteArray::number(zoneFile.size())}};
            return b;
        }
        return RdapBehaviour::answer(200, zoneFile);
    }
    // Without zones it fetches what the service's links offer. The folder is opened anew on each
    // call, so what a second fetch knows of the first, such as a broken download or the day's one,
    // was read from disk.
    std::vector<CzdsZoneResult> fetch(std::vector<QByteArray> zones = {}) {
        ZoneDataFolder folder(dir.file("zonedata"));
        CzdsFetch how;
        how.zones = std::move(zones);
        how.tls = TlsContext::trusting(FakeRdapServer::sharedPki().caPem);
        return fetchCzds(folder, account, how);
    }
    QByteArray zoneFile;
    // A default without the server's port. Tests that download put in a link made from
    // server.base(), as the port is known only once the server runs.
    QByteArray links = R"(["https://127.0.0.1/czds/downloads/shop.zone"])";
    bool breakFirst = false;
    bool refuseSignIn = false;
    // Atomic because the server's callback counts it while the test reads it.
    std::atomic<int> downloads{0};
    std::vector<int> ranges;
    TempDir dir;
    FakeRdapServer server;
    CzdsAccount account;
};

TEST_F(Czds, AnApprovedZoneIsDownloadedOnceADayAndImported) {
    links = "[\"" + server.base().replace("/rdap/", "/czds/downloads/shop.zone") + "\"]";
    auto r = fetch();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, CzdsZoneResult::Kind::Imported) << r[0].detail.toStdString();
    EXPECT_EQ(r[0].entry.info.count, 2u);
    EXPECT_EQ(r[0].entry.info.source, "czds");
    r = fetch();
    EXPECT_EQ(r[0].kind, CzdsZoneResult::Kind::SkippedRecent);
    EXPECT_TRUE(r[0].detail.contains(QLatin1String("one download a day")));
    // The second fetch was skipped before it asked for the file, not after downloading it.
    EXPECT_EQ(downloads.load(), 1);
    // The service's links do not offer com, and asking for it by name gives a result that says so
    // rather than an exception.
    EXPECT_EQ(fetch({"com"})[0].kind, CzdsZoneResult::Kind::NotApproved);
}

TEST_F(Czds, ABrokenDownloadGoesOnWhereItStopped) {
    links = "[\"" + server.base().replace("/rdap/", "/czds/downloads/shop.zone") + "\"]";
    breakFirst = true;
    auto r = fetch();
    EXPECT_EQ(r[0].kind, CzdsZoneResult::Kind::Failed);
    EXPECT_TRUE(r[0].detail.contains(QLatin1String("goes on from there"))) << r[0].detail.toStdString();
    r = fetch();
    EXPECT_EQ(r[0].kind, CzdsZoneResult::Kind::Imported) << r[0].detail.toStdString();
    // Exactly one resumed request, from the byte where the first broke off: half the file was kept
    // and only the rest was sent.
    EXPECT_EQ(ranges, std::vector<int>{int(zoneFile.size() / 2)});
}

TEST_F(Czds, AnswersTheServiceDoesNotPromiseAreRefused) {
    // An object in place of a list, a link without TLS, a path whose end is no zone's file name,
    // and text that is no JSON. Each makes the whole fetch throw, unlike a failed download, which
    // is a result of its zone.
    for (const QByteArray& bad : {QByteArray(R"({"links":[]})"), QByteArray(R"(["http://x/czds/downloads/com.zone"])"),
                                  QByteArray(R"(["https://x/czds/downloads/c/o/m"])"), QByteArray("not json")}) {
        links = bad;
        EXPECT_THROW(fetch(), AppError) << bad.toStdString();
    }
    // A folder that was never made is as good as an empty one; a file in it would mean that one of
    // the bad links had been followed.
    EXPECT_FALSE(QFileInfo::exists(dir.file("zonedata/downloads")) && !QDir(dir.file("zonedata/downloads")).isEmpty());
    refuseSignIn = true;
    try {
        fetch();
        ADD_FAILURE() << "signed in";
    } catch (const AppError& e) {
        EXPECT_TRUE(e.text().contains(QLatin1String("refused the user name or password"))) << e.text().toStdString();
    }
}

} // namespace
