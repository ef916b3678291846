// The zone data window: zone files imported on a thread of their own, each zone with its names and what left
// and entered it, and the names that left handed on to be watched or checked from there.
#include "gui/zonedata/zonedataform.h"
#include "support/fakewhois.h"
#include "support/formsfixture.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

namespace {
QByteArray czdsZone(const std::vector<QByteArray>& labels, int serial) {
    const QByteArray soa =
        "com.\t900\tin\tsoa\ta.nic.com.\thostmaster.nic.com.\t" + QByteArray::number(serial) + "\t1800\t900\t1\t1\n";
    QByteArray t = soa;
    for (const QByteArray& l : labels)
        t += l + ".com.\t3600\tin\tns\tns1.example.net.\n";
    return t + soa;
}

void selectAll(QListWidget* list) {
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setSelected(true);
}
} // namespace

class ZoneDataWindowTest : public QObject {
    Q_OBJECT
private slots:
    void importsShowWhatLeftAndEnteredAndFeedTheWatchListAndSearches() {
        FakeWhoisServer server(
            [](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
        FormsFixture f({{"com.ini", activeHost(server.host())}}, "[Network]\nSelfTest=0\nDnsPreCheck=0\n");
        // Driven by its own calls and buttons; it need not be on the screen.
        TZoneDataForm* form = MainForm->zoneDataForm();
        form->importFiles({f.dir.write("day1.txt", czdsZone({"stay", "gone"}, 5))});
        QTRY_VERIFY(!form->busy());
        form->importFiles({f.dir.write("day2.txt", czdsZone({"stay", "new"}, 6))});
        QTRY_VERIFY(!form->busy());
        QCOMPARE(form->zoneList()->topLevelItemCount(), 1);
        const QTreeWidgetItem* com = form->zoneList()->topLevelItem(0);
        QCOMPARE(com->text(0), QStringLiteral("com"));
        QCOMPARE(com->text(3), QStringLiteral("2"));
        QCOMPARE(com->text(4), QStringLiteral("1"));
        QCOMPARE(com->text(5), QStringLiteral("1"));
        QCOMPARE(form->leftList()->count(), 1);
        QCOMPARE(form->leftList()->item(0)->text(), QStringLiteral("gone.com"));
        QCOMPARE(form->enteredList()->item(0)->text(), QStringLiteral("new.com"));

        // A damaged file changes nothing and says why.
        form->importFiles({f.dir.write("bad.txt", "hello\n")});
        QTRY_VERIFY(!form->busy());
        QVERIFY2(form->statusText().contains(QStringLiteral("not a zone file")), qPrintable(form->statusText()));
        QCOMPARE(form->leftList()->count(), 1);

        // Watch hands the chosen names on (the main window puts them on the watch list and shows it; that
        // window's own tests cover it).
        selectAll(form->leftList());
        QObject::disconnect(form, &TZoneDataForm::watchRequested, MainForm, nullptr);
        QSignalSpy watched(form, &TZoneDataForm::watchRequested);
        click(form, "WatchButton");
        QCOMPARE(watched.count(), 1);
        QCOMPARE(watched[0][0].value<std::vector<QByteArray>>(), std::vector<QByteArray>{"gone.com"});

        // Search: the name that left is asked of its registry (the zone file no longer lists it).
        click(form, "SearchButton");
        QTRY_COMPARE(MainForm->runState(), TMainForm::RunState::Idle);
        QTRY_COMPARE(MainForm->results()->rowCount(), 1);
        QCOMPARE(MainForm->results()->index(0, 0).data().toString(), QStringLiteral("gone.com"));
        QCOMPARE(server.queryCount(), 1u);
    }
};

QTEST_MAIN(ZoneDataWindowTest)
#include "test_zonedatawindow.moc"
