// The detail window of a found record: the main window asks the zone's first active host on a thread of its
// own and shows the answer when it comes.
#include "core/lists/watchmodel.h"
#include "gui/watch/watchform.h"
#include "gui/widgets/resultview.h"
#include "gui/zones/whoisresform.h"
#include "support/detailwindow.h"
#include "support/fakerdap.h"
#include "support/fakewhois.h"
#include "support/formsfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <atomic>

class DetailsTest : public QObject {
    Q_OBJECT
private slots:
    void detailWindowShowsTheFirstSelectedRowsReply() {
        FakeWhoisServer first(
            [](const QByteArray& q) { return WhoisBehaviour::reply_("line1\nline2\rline3\r\n<b>" + q + "</b>"); });
        FakeWhoisServer second([](const QByteArray& q) { return WhoisBehaviour::reply_("second " + q); });
        FormsFixture f({{"com.ini", inactiveHost(first.host()) + activeHost(second.host())},
                        {"net.ini", activeHost(first.host())},
                        {"org.ini", inactiveHost(first.host())}});
        MainForm->results()->append(ResultRow{"a.net", "Free", "", "net"});
        MainForm->results()->append(ResultRow{"b.com", "Free", "", "com", "whois: No match for b.com"});
        MainForm->results()->append(ResultRow{"c.org", "Free", "", "org"});
        MainForm->results()->append(ResultRow{"d.gone", "Free", "", "gone"});

        emit ctl<ResultListView>(MainForm, "ResultList")->doubleClickedAnywhere(); // nothing selected
        QCOMPARE(first.queryCount() + second.queryCount(), size_t(0));

        QString shownText;
        selectRows({0, 1});
        closeWhenShown(shownText);
        emit ctl<ResultListView>(MainForm, "ResultList")->doubleClickedAnywhere();
        QCOMPARE(WhoisForm->windowTitle(), QStringLiteral("Whois result for: a.net"));
        // The answer comes while the window goes on.
        QTRY_COMPARE_WITH_TIMEOUT(shownText, QStringLiteral("line1\nline2\nline3\n<b>a.net</b>"), 15000);

        selectRows({1});
        closeWhenShown(shownText);
        // The second host when the first is inactive; the text is replaced, under what decided the verdict.
        emit ctl<ResultListView>(MainForm, "ResultList")->doubleClickedAnywhere();
        QTRY_COMPARE_WITH_TIMEOUT(shownText, QStringLiteral("Evidence: whois: No match for b.com\n\nsecond b.com"),
                                  15000);
        QCOMPARE(second.queries(), std::vector<QByteArray>{"b.com"});

        const size_t before = first.queryCount();
        for (int row : {2, 3}) { // all hosts inactive; zone file gone: no query, no window
            selectRows({row});
            emit ctl<ResultListView>(MainForm, "ResultList")->doubleClickedAnywhere();
            QVERIFY(!WhoisForm->isVisible());
        }
        QCOMPARE(first.queryCount(), before);
        QCOMPARE(WhoisForm->windowTitle(), QStringLiteral("Whois result for: d.gone"));
        QVERIFY(Dialogs::shown().empty());
    }

    // While a slow host thinks, the window serves its timers and input; a second double-click asks nothing
    // more, and closing the window abandons the question.
    void theWindowGoesOnWhileTheHostThinks() {
        FakeWhoisServer slow([](const QByteArray& q) { return WhoisBehaviour::reply_("slow " + q, 1500); });
        FormsFixture f({{"com.ini", activeHost(slow.host())}});
        MainForm->results()->append(ResultRow{"a.com", "Free", "", "com"});
        auto* list = ctl<ResultListView>(MainForm, "ResultList");
        list->selectionModel()->select(MainForm->results()->index(0, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(20);
        QElapsedTimer took;
        took.start();
        emit list->doubleClickedAnywhere();
        QVERIFY(took.elapsed() < 1500); // the click returned before the host could answer
        emit list->doubleClickedAnywhere();
        QTRY_VERIFY_WITH_TIMEOUT(slow.queryCount() == 1, 5000);
        QTest::qWait(500);
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QCOMPARE(slow.queryCount(), size_t(1));
        QVERIFY(!WhoisForm->isVisible());
        f.destroy();                     // with the question still under way
        QVERIFY(took.elapsed() < 10000); // closing abandoned the question: no wait for a read bound
    }

    void detailWindowShowsAnRdapReplyIndented() {
        FakeRdapServer rdap([](const QByteArray& target) {
            return RdapBehaviour::answer(
                200, rdapDomainJson(target.mid(target.lastIndexOf('/') + 1), "2027-01-01T00:00:00Z"));
        });
        FormsFixture f({{"info.ini", activeHost(rdap.base())}});
        trustTestAuthority(f.dir);
        MainForm->results()->append(ResultRow{"taken.info", "Free", "", "info"});
        selectRows({0});
        QString shownText;
        closeWhenShown(shownText);
        emit ctl<ResultListView>(MainForm, "ResultList")->doubleClickedAnywhere();
        QTRY_VERIFY_WITH_TIMEOUT(!shownText.isEmpty(), 15000);
        QVERIFY2(shownText.startsWith("HTTP 200\n" + QString::fromUtf8(rdap.base()) + "domain/taken.info\n\n{\n"),
                 qPrintable(shownText));
        QVERIFY(shownText.contains("\n    \"ldhName\": \"TAKEN.INFO\",\n"));
    }

    // The store of verdicts under the window: a second search takes up the fresh registered name, marks the
    // one that came free, and the detail window shows each name's stored verdicts, newest first.
    void searchesAreStoredTakenUpAndShownInTheDetails() {
        std::atomic<int> phase{0};
        const QByteArray soon = QDate::currentDate().addDays(20).toString(Qt::ISODate).toLatin1();
        FakeWhoisServer server([&](const QByteArray& q) {
            if (q.startsWith("back") && phase > 0)
                return WhoisBehaviour::reply_("No match for " + q + "\r\n");
            const QByteArray expiry = q.startsWith("back") ? soon : QByteArray("2099-02-14");
            return WhoisBehaviour::reply_("Domain Name: " + q + "\r\nRegistry Expiry Date: " + expiry + "\r\n");
        });
        FormsFixture f({{"com.ini", activeHost(server.host())}});
        const auto search = [] {
            MainForm->dictionary()->setWords({"taken", "back"});
            click(MainForm, "DicCheckAllButton");
            click(MainForm, "ZoneCheckAllButton");
            ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText("2");
            click(MainForm, "StartButton");
            QTRY_COMPARE_WITH_TIMEOUT(MainForm->runState(), TMainForm::RunState::Idle, 20000);
        };
        search();
        QCOMPARE(MainForm->results()->rowCount(), 0);
        phase = 1;
        search();
        std::vector<QByteArray> asked = server.queries();
        std::sort(asked.begin(), asked.end());
        QCOMPARE(asked, (std::vector<QByteArray>{"back.com", "back.com", "taken.com"}));
        QVERIFY2(MainForm->countsText().endsWith(QStringLiteral("from the store 1")),
                 qPrintable(MainForm->countsText()));
        QCOMPARE(MainForm->results()->rowCount(), 1);
        QVERIFY(MainForm->results()->row(0).isNew);
        QCOMPARE(MainForm->results()->index(0, 1).data().toString(), QStringLiteral("Free (new)"));

        selectRows({0});
        QString shownText;
        closeWhenShown(shownText);
        emit ctl<ResultListView>(MainForm, "ResultList")->doubleClickedAnywhere();
        QTRY_VERIFY_WITH_TIMEOUT(!shownText.isEmpty(), 15000);
        const qsizetype history = shownText.indexOf(QStringLiteral("History (newest first):\n"));
        const qsizetype free = shownText.indexOf(QStringLiteral(" UTC  free, "));
        const qsizetype taken =
            shownText.indexOf(QStringLiteral(" UTC  registered, expiry ") + QString::fromLatin1(soon));
        QVERIFY2(history > 0 && history < free && free < taken, qPrintable(shownText));
        QVERIFY2(shownText.endsWith(QStringLiteral("No match for back.com\n")), qPrintable(shownText));
    }

    // A store that cannot be used: searches go on without it, and the user is told once; with storing turned
    // off nothing is stored.
    void aStoreThatCannotBeUsedIsSaidOnce() {
        FakeWhoisServer server(
            [](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
        FormsFixture f({{"com.ini", activeHost(server.host())}});
        QDir().mkpath(f.dir.file("data"));
        f.dir.write("data/verdicts.sqlite", QByteArray(4096, 'x'));
        for (int i = 0; i < 2; ++i) {
            MainForm->dictionary()->setWords({"free1"});
            click(MainForm, "DicCheckAllButton");
            click(MainForm, "ZoneCheckAllButton");
            click(MainForm, "StartButton");
            QTRY_COMPARE_WITH_TIMEOUT(MainForm->runState(), TMainForm::RunState::Idle, 20000);
            QCOMPARE(MainForm->results()->rowCount(), 1);
        }
        int errors = 0;
        for (const Dialogs::Shown& s : Dialogs::shown())
            errors += s.kind == QStringLiteral("error") && s.text.contains(QStringLiteral("is damaged or is no store"));
        QCOMPARE(errors, 1);

        // Keep=0: nothing is stored, and nothing is said.
        QFile::remove(f.dir.file("data/verdicts.sqlite"));
        f.dir.write("config.ini", "[Store]\r\nKeep=0\r\n");
        Dialogs::clearShown();
        click(MainForm, "StartButton");
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->runState(), TMainForm::RunState::Idle, 20000);
        QCOMPARE(MainForm->results()->rowCount(), 1);
        QVERIFY(!QFile::exists(f.dir.file("data/verdicts.sqlite")));
        QVERIFY(Dialogs::shown().empty());
    }
};

QTEST_MAIN(DetailsTest)
#include "test_details.moc"
