// The main window's zone list with many zones: the filter box, the groups, Check All and Clear All on what
// is shown, zones in other scripts, and the checked zones saved by "Set as default...".
#include "gui/app/dictionarypanel.h"
#include "support/formsfixture.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>

namespace {

// Fills the main window with zone files and checks which zones the list shows, which are checked
// and what is saved. A test passes its files to FormsFixture, sets the group and the filter
// through the widgets, then reads the result from DictionaryPanel. Group and filter stay in force
// until changed and work together, so the tests clear the filter before reading all marks or
// changing group. No search is started, so the one server named in the files is never asked.
const QByteArray Host = "[whois.example]\r\nStatus=Active\r\n";

std::vector<std::pair<QString, QByteArray>> zoneFiles(const QStringList& zones) {
    std::vector<std::pair<QString, QByteArray>> files;
    for (const QString& z : zones)
        files.emplace_back(z + ".ini", Host);
    return files;
}

// The expected lists below are worked out from these names: a new zone containing "co", for
// instance, would change several of them.
const QStringList Zones = {"com",    "net",  "org",    "io",       "de",           "co",  "co.uk",
                           "br.com", "shop", "studio", "xn--p1ai", "xn--80asehdb", "app", "museum"};

QListWidget* list() { return ctl<QListWidget>(MainForm, "ZonesListBox"); }
void filter(const QString& text) { ctl<QLineEdit>(MainForm, "ZoneFilterEdit")->setText(text); }
// An unknown caption fails the test and returns from this helper, leaving the group as it was.
void group(const QString& caption) {
    auto* combo = ctl<QComboBox>(MainForm, "ZoneGroupCombo");
    const int i = combo->findText(caption);
    QVERIFY2(i >= 0, qPrintable(caption));
    combo->setCurrentIndex(i);
}
// IDN zones come back in Unicode here, as "рф", while checkedZones() gives the A-label "xn--p1ai".
QStringList shown() { return MainForm->findChild<DictionaryPanel*>()->shownZones(); }
// Takes its own copy to sort. Used on both sides of a comparison, it checks which zones are shown
// and not their order.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}
QStringList checkedZones() {
    QStringList z;
    for (const QByteArray& zone : MainForm->findChild<DictionaryPanel*>()->checkedZones())
        z << QString::fromUtf8(zone);
    return z;
}

} // namespace

// Each test builds its own FormsFixture, so no marks, filter or group carry over from another
// test.
class ZoneListTest : public QObject {
    Q_OBJECT
private slots:
    // A first start opens on the zones most searched, not on the first of fourteen hundred.
    void aFirstStartShowsThePopularZones() {
        std::vector<std::pair<QString, QByteArray>> shipped;
        const QDir zones(QStringLiteral(TALISCOPE_SOURCE_DIR "/data/zones"));
        for (const QString& name : zones.entryList({"*.ini"}, QDir::Files)) {
            QFile file(zones.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            shipped.emplace_back(name, file.readAll());
        }
        // A wrong folder would give an empty list and the loop would pass unnoticed; this catches
        // it.
        QVERIFY(shipped.size() > 1000);
        FormsFixture f(shipped); // and no config.ini
        QCOMPARE(ctl<QComboBox>(MainForm, "ZoneGroupCombo")->currentText(), QStringLiteral("Popular"));
        const QStringList first = shown();
        QVERIFY(first.contains("com") && first.contains("io") && first.contains("co.uk"));
        QVERIFY(!first.contains("aaa") && !first.contains("abarth"));
    }

    void filterNarrowsAndKeepsCheckMarks() {
        FormsFixture f(zoneFiles(Zones));
        group("All zones");
        const QStringList all = shown();
        QCOMPARE(all.size(), Zones.size());
        QVERIFY(all.contains("рф") && all.contains("онлайн")); // IDN zones in Unicode

        // The expected lists fit a match anywhere in the name with a dot put in front: ".co" is
        // found in ".br.com" and ".com", but ".co." only in ".co.uk". Case does not count, and a
        // comma or a space separates alternatives, so "io, de" finds "de", "io" and "studio".
        const struct {
            const char* text;
            QStringList expected;
        } cases[] = {
            {"co", {"br.com", "co", "co.uk", "com"}},
            {".co", {"br.com", "co", "co.uk", "com"}},
            {".co.", {"co.uk"}},
            {"CO.UK", {"co.uk"}},
            {"io, de", {"de", "io", "studio"}},
            {"de io", {"de", "io", "studio"}},
            {"рф", {"рф"}},          // the Unicode form
            {"xn--p1", {"рф"}},      // or the A-label
            {"nothing-like-it", {}}, // nothing
            {"", all},
        };
        // The filter is not cleared between cases, so each text must replace the last one and not
        // narrow what it left.
        for (const auto& c : cases) {
            filter(QString::fromUtf8(c.text));
            QCOMPARE(sorted(shown()), sorted(c.expected));
        }

        filter("co");
        click(MainForm, "ZoneCheckAllButton"); // on what is shown only
        filter("");
        QCOMPARE(checkedZones(), (QStringList{"br.com", "co", "co.uk", "com"}));
        // Only one of the four checked zones is shown now, so Clear All may take just that mark.
        filter("co.uk");
        click(MainForm, "ZoneClearAllButton");
        filter("");
        QCOMPARE(checkedZones(), (QStringList{"br.com", "co", "com"})); // the hidden ones kept their marks
    }

    void groupsShowTheirZones() {
        FormsFixture f(zoneFiles(Zones));
        // Groups overlap: "com" is both Popular and Generic, and "co.uk" both Popular and
        // Second-level.
        const struct {
            const char* group;
            QStringList expected;
        } cases[] = {
            {"Popular", {"app", "co", "co.uk", "com", "de", "io", "net", "org", "shop"}},
            {"Generic", {"com", "museum", "net", "org"}},
            {"Country-code", {"co", "de", "io", "рф"}},
            {"New generic", {"app", "shop", "studio", "онлайн"}},
            {"Second-level", {"br.com", "co.uk"}},
        };
        for (const auto& c : cases) {
            group(c.group);
            QCOMPARE(sorted(shown()), sorted(c.expected));
        }
        group("Country-code");
        // Over all zones "d" would also find "studio" and the A-label "xn--80asehdb"; within the
        // country codes only "de" is left.
        filter("d");
        QCOMPARE(shown(), QStringList{"de"}); // the filter within the group
        click(MainForm, "ZoneCheckAllButton");
        // With "d" still in force neither second-level zone would be shown, and the next Check All
        // would mark nothing.
        filter("");
        group("Second-level");
        click(MainForm, "ZoneCheckAllButton");
        // Gathers the marks made under two different groups, "de" from the first and the other two
        // from the second.
        group("Checked");
        QCOMPARE(shown(), (QStringList{"br.com", "co.uk", "de"}));
        QCOMPARE(checkedZones(), (QStringList{"br.com", "co.uk", "de"}));
        group("All zones");
        QCOMPARE(shown().size(), Zones.size());
    }

    void idnZoneShowsItsALabel() {
        FormsFixture f(zoneFiles({"xn--p1ai", "com"}));
        // value(0) gives a null pointer when nothing matches, which the next line turns into a
        // failure.
        QListWidgetItem* idn = list()->findItems("рф", Qt::MatchExactly).value(0);
        QVERIFY(idn);
        QCOMPARE(idn->toolTip(), QString("xn--p1ai"));
        QCOMPARE(idn->data(Qt::UserRole).toByteArray(), QByteArray("xn--p1ai")); // asked by its file name
        QVERIFY(list()->findItems("com", Qt::MatchExactly).value(0)->toolTip().isEmpty());
    }

    void setAsDefaultSavesTheCheckedZonesAndTheGroup() {
        FormsFixture f(zoneFiles(Zones));
        group("All zones");
        filter("co");
        click(MainForm, "ZoneCheckAllButton");
        // Found by its A-label alone; Check All adds this mark to the four made before.
        filter("p1ai");
        click(MainForm, "ZoneCheckAllButton");
        filter("");
        click(MainForm, "DefaultButton");
        // Compared byte for byte: A-labels joined by commas, CRLF line ends, and the group
        // directly after the zones.
        QVERIFY(TempDir::read(f.dir.file("config.ini"))
                    .contains("\r\nZones=br.com,co,co.uk,com,xn--p1ai\r\nZoneGroup=All zones\r\n"));

        // Only the forms are rebuilt; the folder with config.ini stays, so the marks must come
        // from the file.
        f.destroy();
        f.create(); // the next start
        QCOMPARE(checkedZones(), (QStringList{"br.com", "co", "co.uk", "com", "xn--p1ai"}));
        QCOMPARE(ctl<QComboBox>(MainForm, "ZoneGroupCombo")->currentText(), QStringLiteral("All zones"));
        QCOMPARE(shown().size(), Zones.size());

        // Rebuilt after the zones window as at start; a saved zone whose file is gone is simply not there.
        QFile::remove(f.dir.file("zones/co.ini"));
        // With every mark cleared, those found at the end can only have come back from the saved
        // default.
        click(MainForm, "ZoneClearAllButton");
        // Queued before the trigger, so that the click can run in the zones window's own event
        // loop while trigger() has yet to return.
        QTimer::singleShot(0, [] { ctl<QPushButton>(ZonesForm, "CancelButton")->click(); });
        ctl<QAction>(MainForm, "Zones1")->trigger();
        QCOMPARE(checkedZones(), (QStringList{"br.com", "co.uk", "com", "xn--p1ai"}));
    }
};

QTEST_MAIN(ZoneListTest)
#include "test_zonelist.moc"
