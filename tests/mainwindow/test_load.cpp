// A whole run under load through the window: 100 workers, 20,000 words in 5 zones, half of the names
// free, first hosts failing at random. Every free name must appear exactly once and nothing else.
#include "support/fakewhois.h"
#include "support/formsfixture.h"

#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <map>

class LoadTest : public QObject {
    Q_OBJECT
private slots:
    void everyFreeNameExactlyOnce() {
        const int words = 20000;
        std::atomic<unsigned> draw{12345};
        // The first host of every zone resets one connection in ten; the second always answers.
        FakeWhoisServer flaky([&](const QByteArray& q) {
            const unsigned r = draw.fetch_add(2654435761u) >> 7;
            if (r % 10 == 0) {
                WhoisBehaviour b = WhoisBehaviour::of(WhoisBehaviour::Reset);
                b.reply = QByteArray(64, 'x');
                return b;
            }
            const int n = q.mid(1, q.indexOf('.') - 1).toInt();
            return WhoisBehaviour::reply_(n % 2 == 0 ? "No match for " + q : "Registrar: someone\r\n");
        });
        FakeWhoisServer steady([](const QByteArray& q) {
            const int n = q.mid(1, q.indexOf('.') - 1).toInt();
            return WhoisBehaviour::reply_(n % 2 == 0 ? "NOT FOUND\r\n" : "Expiration Date: 01-jan-2099\r\n");
        });
        const QByteArray zone =
            "[" + flaky.host() + "]\r\nStatus=Active\r\n[" + steady.host() + "]\r\nStatus=Active\r\n";
        FormsFixture f(
            {{"com.ini", zone}, {"net.ini", zone}, {"org.ini", zone}, {"info.ini", zone}, {"biz.ini", zone}});
        std::vector<QByteArray> list;
        for (int i = 0; i < words; ++i)
            list.push_back("w" + QByteArray::number(i));
        MainForm->dictionary()->setWords(list);
        click(MainForm, "DicCheckAllButton");
        click(MainForm, "ZoneCheckAllButton");
        ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText("100");
        click(MainForm, "StartButton");
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->statusText(), QStringLiteral("Stopped"), 240000);

        std::map<QByteArray, int> seen;
        for (const auto& row : MainForm->results()->rows()) {
            ++seen[row.domain];
            QCOMPARE(row.status, QByteArray("Free"));
        }
        QCOMPARE(int(seen.size()), words / 2 * 5);
        for (const auto& [domain, count] : seen) {
            QCOMPARE(count, 1);
            QVERIFY(domain.mid(1, domain.indexOf('.') - 1).toInt() % 2 == 0);
        }
    }
};

QTEST_MAIN(LoadTest)
#include "test_load.moc"
