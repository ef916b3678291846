// The detail window of a found record: the main window asks the zone's first active host on a thread of its
// own and shows the answer when it comes.
#include "gui/widgets/resultview.h"
#include "gui/zones/whoisresform.h"
#include "support/fakerdap.h"
#include "support/fakewhois.h"
#include "support/formsfixture.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Closes the detail window as soon as it shows, keeping what it showed.
void closeWhenShown(QString& shownText) {
    auto* poll = new QTimer(WhoisForm);
    QObject::connect(poll, &QTimer::timeout, [&shownText, poll] {
        if (!WhoisForm->isVisible())
            return;
        shownText = ctl<QPlainTextEdit>(WhoisForm, "WhoisMemo")->toPlainText();
        ctl<QPushButton>(WhoisForm, "CloseButton")->click();
        poll->deleteLater();
    });
    poll->start(10);
}

} // namespace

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

        auto selectRows = [](std::initializer_list<int> rows) {
            ctl<ResultListView>(MainForm, "ResultList")->clearSelection();
            for (int r : rows)
                ctl<ResultListView>(MainForm, "ResultList")
                    ->selectionModel()
                    ->select(MainForm->results()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        };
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
        QVERIFY(took.elapsed() < 500); // the click returned at once
        emit list->doubleClickedAnywhere();
        QTRY_VERIFY_WITH_TIMEOUT(slow.queryCount() == 1, 5000);
        QTest::qWait(500);
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QCOMPARE(slow.queryCount(), size_t(1));
        QVERIFY(!WhoisForm->isVisible());
        f.destroy(); // with the question still under way
        QVERIFY(took.elapsed() < 1500 + 1000);
    }

    void detailWindowShowsAnRdapReplyIndented() {
        FakeRdapServer rdap([](const QByteArray& target) {
            return RdapBehaviour::answer(
                200, rdapDomainJson(target.mid(target.lastIndexOf('/') + 1), "2027-01-01T00:00:00Z"));
        });
        FormsFixture f({{"info.ini", activeHost(rdap.base())}});
        trustTestAuthority(f.dir);
        MainForm->results()->append(ResultRow{"taken.info", "Free", "", "info"});
        ctl<ResultListView>(MainForm, "ResultList")
            ->selectionModel()
            ->select(MainForm->results()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QString shownText;
        closeWhenShown(shownText);
        emit ctl<ResultListView>(MainForm, "ResultList")->doubleClickedAnywhere();
        QTRY_VERIFY_WITH_TIMEOUT(!shownText.isEmpty(), 15000);
        QVERIFY2(shownText.startsWith("HTTP 200\n" + QString::fromUtf8(rdap.base()) + "domain/taken.info\n\n{\n"),
                 qPrintable(shownText));
        QVERIFY(shownText.contains("\n    \"ldhName\": \"TAKEN.INFO\",\n"));
    }
};

QTEST_MAIN(DetailsTest)
#include "test_details.moc"
