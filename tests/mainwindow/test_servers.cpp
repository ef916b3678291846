// The Servers tab: a run by server, with the one holding it named.
#include "support/fakewhois.h"
#include "support/formsfixture.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QFont>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

namespace {

// Runs a real search from the main window against two loopback servers and reads the Servers tab
// back through its model. The helpers look up ServerList on MainForm at each call, so they are
// used only while the test's FormsFixture is in scope. The fast server is found by name with
// rowOf, because rows move during a run, while the server holding the run is expected at row 0.
QByteArray zoneFile(const QByteArray& host) { return "[" + host + "]\r\nStatus=Active\r\n"; }

// These values are passed to the model as column numbers, so their order must follow the view's
// columns. table() also counts on Server being first and Zones last.
enum Column { Server, State, TimeLeft, Chart, Done, Waiting, UnderWay, Pace, Zones };

QString cell(int row, int column) {
    const QAbstractItemModel* m = ctl<QTreeView>(MainForm, "ServerList")->model();
    return m->index(row, column).data().toString();
}

// Gives -1 while the server has no row, so a caller that waits for one checks this before reading
// cells.
int rowOf(const QByteArray& server) {
    const QAbstractItemModel* m = ctl<QTreeView>(MainForm, "ServerList")->model();
    for (int row = 0; row < m->rowCount(); ++row)
        if (cell(row, Server) == QString::fromUtf8(server))
            return row;
    return -1;
}

// The table as text, for a failure's message.
QString table() {
    const QAbstractItemModel* m = ctl<QTreeView>(MainForm, "ServerList")->model();
    QStringList rows;
    for (int row = 0; row < m->rowCount(); ++row) {
        QStringList cells;
        for (int c = Server; c <= Zones; ++c)
            cells << cell(row, c);
        rows << cells.join(" | ");
    }
    return rows.join('\n');
}

// A row for which the model gives no font yields a default QFont, so it normally reads as not
// bold.
bool bold(int row) {
    const QAbstractItemModel* m = ctl<QTreeView>(MainForm, "ServerList")->model();
    return m->index(row, Server).data(Qt::FontRole).value<QFont>().bold();
}

} // namespace

class ServersTest : public QObject {
    Q_OBJECT
private slots:
    // A fast server and a dripping one: once the fast one is through, the dripping one is first, bold, slow,
    // and holding the run, and the time left is known although the run's average says nothing of it.
    void aDrippingServerIsShownHoldingTheRun() {
        FakeWhoisServer fast([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
        FakeWhoisServer drip([](const QByteArray& q) {
            WhoisBehaviour b = WhoisBehaviour::of(WhoisBehaviour::Drip);
            b.reply = "No match for " + q + "\r\n";
            b.dripMs = 500;
            return b;
        });
        // One zone per server: the three words make three names for each, the 3 expected in the
        // counts below.
        FormsFixture f({{"com.ini", zoneFile(fast.host())}, {"net.ini", zoneFile(drip.host())}});
        MainForm->dictionary()->setWords({"alpha", "beta", "gamma"});
        click(MainForm, "DicCheckAllButton");
        auto* group = ctl<QComboBox>(MainForm, "ZoneGroupCombo");
        // Check All marks only the zones shown, so the widest group is chosen first.
        group->setCurrentIndex(group->findText("All zones"));
        click(MainForm, "ZoneCheckAllButton");
        // Six threads for six names: the three dripping ones cannot take every thread and keep the
        // fast server waiting.
        ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText("6");

        auto* tabs = ctl<QTabWidget>(MainForm, "ResultTabs");
        QCOMPARE(tabs->tabText(2), QStringLiteral("Servers"));
        QCOMPARE(tabs->widget(2), ctl<QWidget>(MainForm, "ServerPanel"));
        click(MainForm, "StartButton");
        QCOMPARE(MainForm->runState(), TMainForm::RunState::Running);
        QTRY_VERIFY2_WITH_TIMEOUT(rowOf(fast.host()) >= 0 && cell(rowOf(fast.host()), TimeLeft) == "done" &&
                                      cell(0, Server) == QString::fromUtf8(drip.host()) &&
                                      cell(0, State).startsWith("slow"),
                                  qPrintable(table()), 20000);
        QVERIFY(bold(0));
        QVERIFY(!bold(rowOf(fast.host())));
        QVERIFY2(cell(0, State).endsWith("holds the run"), qPrintable(cell(0, State)));
        QCOMPARE(cell(0, Zones), QStringLiteral("net"));
        QCOMPARE(cell(0, Done), QStringLiteral("0"));
        // How the three names split between the two columns depends on timing; only their sum is
        // fixed.
        QCOMPARE(cell(0, Waiting).toInt() + cell(0, UnderWay).toInt(), 3);
        QCOMPARE(cell(0, Pace), QStringLiteral("not paced"));
        QVERIFY2(cell(0, TimeLeft) != "--:--:--", qPrintable(cell(0, TimeLeft)));
        QCOMPARE(cell(rowOf(fast.host()), Done), QStringLiteral("3"));
        QVERIFY2(!MainForm->progressText().endsWith("ETA --:--:--"), qPrintable(MainForm->progressText()));
        // Names are still outstanding here, and nothing waits after the click, so Stop must have
        // ended the run when it returns.
        click(MainForm, "StopButton");
        QCOMPARE(MainForm->runState(), TMainForm::RunState::Idle);
    }
};

QTEST_MAIN(ServersTest)
#include "test_servers.moc"
