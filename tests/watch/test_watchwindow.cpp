// The watch window: names added from the found list, checked on a thread of its own, sorted, shown in the
// detail window with their history, and checked while the program runs when systemd's timer is off.
#include "core/lists/watchmodel.h"
#include "gui/watch/watchform.h"
#include "support/detailwindow.h"
#include "support/fakewhois.h"
#include "support/formsfixture.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <atomic>

class WatchWindowTest : public QObject {
    Q_OBJECT
private slots:
    // The watch list from the found list's context menu: the window shows the names, offers to turn the
    // systemd timer on, checks them (Check now) on a thread of its own and shows what changed, sorts by the
    // drop date, and opens the same detail window with the name's history.
    void watchListFromTheFoundList() {
        std::atomic<int> phase{0};
        FakeWhoisServer server([&](const QByteArray& q) {
            if (q.startsWith("wanted") && phase > 0)
                return WhoisBehaviour::reply_("No match for " + q + "\r\n");
            return WhoisBehaviour::reply_("Domain Name: " + q + "\r\nRegistry Expiry Date: 2099-02-14\r\n");
        });
        FormsFixture f({{"com.ini", activeHost(server.host())}});
        // systemctl as a script: the timer is off until enabled.
        const QString systemctl = f.dir.write("systemctl", "#!/bin/sh\n"
                                                           "echo \"$@\" >> \"$0.calls\"\n"
                                                           "if [ -f \"$0.on\" ]; then echo enabled; exit 0; fi\n"
                                                           "if [ \"$2\" = enable ]; then touch \"$0.on\"; exit 0; fi\n"
                                                           "echo disabled; exit 1\n");
        QFile::setPermissions(systemctl, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TWatchForm* watch = MainForm->watchForm();
        watch->setSystemctl(systemctl);
        MainForm->results()->append(ResultRow{"wanted.com", "Free", "", "com"});
        MainForm->results()->append(ResultRow{"other.com", "Free", "", "com"});
        selectRows({0, 1});
        QTimer::singleShot(0, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            menu->findChild<QAction*>(QStringLiteral("WatchAction"))->trigger();
            menu->close();
        });
        auto* found = ctl<ResultListView>(MainForm, "ResultList");
        emit found->customContextMenuRequested(QPoint(5, 5));
        QTRY_VERIFY(watch->isVisible());
        QCOMPARE(watch->model()->rowCount(), 2);
        QCOMPARE(watch->model()->index(0, WatchModel::State).data().toString(), QStringLiteral("not checked yet"));

        QTRY_VERIFY2(watch->scheduleText().contains(QStringLiteral("timer is off")), qPrintable(watch->scheduleText()));
        click(watch, "EnableTimerButton");
        QTRY_VERIFY2(watch->scheduleText().contains(QStringLiteral("every hour, whether this program runs")),
                     qPrintable(watch->scheduleText()));
        QFile calls(systemctl + ".calls");
        QVERIFY(calls.open(QIODevice::ReadOnly));
        QVERIFY(calls.readAll().contains("--user enable --now taliscope-watch.timer\n"));

        click(watch, "CheckNowButton"); // nothing selected: every name
        QTRY_VERIFY_WITH_TIMEOUT(!watch->checking(), 20000);
        QVERIFY2(watch->statusText().startsWith(QStringLiteral("Checked 2 name(s): 0 changed")),
                 qPrintable(watch->statusText()));
        phase = 1;
        auto* view = ctl<QTreeView>(watch, "WatchList");
        view->selectionModel()->select(watch->model()->index(1, 0), // by name: wanted.com second
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        click(watch, "CheckNowButton");
        QTRY_VERIFY_WITH_TIMEOUT(!watch->checking(), 20000);
        QCOMPARE(watch->statusText(), QStringLiteral("Checked 1 name(s): 1 changed\nwanted.com: registered -> free"));
        QCOMPARE(server.queries().size(), 3u);

        // By the drop date: the free name has none and goes last, either way.
        watch->model()->sort(WatchModel::DropsFrom, Qt::DescendingOrder);
        QCOMPARE(watch->model()->entry(0).name, QByteArray("other.com"));
        QCOMPARE(watch->model()->index(0, WatchModel::DropsFrom).data().toString(), QStringLiteral("2099-03-21"));
        QCOMPARE(watch->model()->entry(1).name, QByteArray("wanted.com"));
        QCOMPARE(watch->model()->index(1, WatchModel::State).data().toString(), QStringLiteral("free"));

        QString shownText;
        closeWhenShown(shownText);
        emit view->doubleClicked(watch->model()->index(1, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!shownText.isEmpty(), 15000);
        const qsizetype free = shownText.indexOf(QStringLiteral(" UTC  free, "));
        const qsizetype taken = shownText.indexOf(QStringLiteral(" UTC  registered, expiry 2099-02-14"));
        QVERIFY2(free > 0 && free < taken, qPrintable(shownText));

        // Typed names that cannot be watched are refused whole; the selected name goes.
        Dialogs::presetText(QStringLiteral("fine.com\nbad name.com"));
        click(watch, "AddButton");
        QVERIFY(Dialogs::shown().back().text.contains(QStringLiteral("Cannot watch 'bad name.com'")));
        QCOMPARE(watch->model()->rowCount(), 2);
        view->clearSelection();
        view->selectionModel()->select(watch->model()->index(1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        click(watch, "RemoveButton");
        QCOMPARE(watch->model()->rowCount(), 1);
        QCOMPARE(watch->model()->entry(0).name, QByteArray("other.com"));
    }

    // Without systemd's timer the program checks the names that are due while it runs, and only those.
    void dueNamesAreCheckedWhileTheProgramRuns() {
        FakeWhoisServer server([](const QByteArray& q) {
            return WhoisBehaviour::reply_("Domain Name: " + q + "\r\nRegistry Expiry Date: 2099-02-14\r\n");
        });
        FormsFixture f({{"com.ini", activeHost(server.host())}});
        TWatchForm* watch = MainForm->watchForm();
        Dialogs::presetText(QStringLiteral("wanted.com"));
        click(watch, "AddButton");
        QCOMPARE(watch->model()->rowCount(), 1);
        ctl<QTimer>(watch, "DueTimer")->setInterval(20);
        QTRY_VERIFY_WITH_TIMEOUT(watch->statusText().startsWith(QStringLiteral("Checked 1 name(s): 0 changed")), 20000);
        QTest::qWait(300);
        QCOMPARE(server.queries().size(), 1u); // checked, it is due again in a week
        QCOMPARE(watch->model()->index(0, WatchModel::State).data().toString(), QStringLiteral("registered"));
    }
};

QTEST_MAIN(WatchWindowTest)
#include "test_watchwindow.moc"
