/*
 * Drives the suggestion tool window through its controls and checks the settings it loads and
 * saves, its refusals, and complete, failed and aborted runs. A test builds a FormsFixture,
 * optionally with config text that the form reads while it is created, then fills fields and calls
 * the click handlers directly. Start validates the fields, loads the source into the queue and
 * runs workers in the background. Their messages reach the form through the event loop, so
 * outcomes are awaited with the QTRY macros, while the state right after a click is checked at
 * once. Dialogs are recorded instead of answered by hand.
 */
#include "gui/suggest/suggesttool.h"
#include "support/fakehttp.h"
#include "support/formsfixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

namespace {
// Config text that points the form at the given host. It has to be passed to the fixture, since
// the form reads its settings at creation.
QByteArray network(const QByteArray& host) { return "[Network]\r\nSuggestionHost=" + host + "\r\n"; }
} // namespace

// Qt Test runs each private slot as one test. Each slot makes its own fixture, so no field or
// setting is carried over from the test before.
class SuggestToolTest : public QObject {
    Q_OBJECT
private slots:
    void defaultsWithoutSettingsAndSetAsDefault() {
        FormsFixture f;
        QCOMPARE(STForm->windowTitle(), QStringLiteral("Suggestion Tool"));
        QVERIFY(ctl<QCheckBox>(STForm, "IncludeCheckBox")->isChecked() &&
                ctl<QCheckBox>(STForm, "ExclArtsCheckBox")->isChecked() &&
                ctl<QCheckBox>(STForm, "ExclWordsCheckBox")->isChecked() &&
                ctl<QCheckBox>(STForm, "ExclCharsCheckBox")->isChecked());
        QCOMPARE(ctl<QLineEdit>(STForm, "WordsNumEdit")->text(), QStringLiteral("3"));
        QCOMPARE(ctl<QLineEdit>(STForm, "CharsNumEdit")->text(), QStringLiteral("20"));
        QVERIFY(ctl<QRadioButton>(STForm, "RadioButton1")->isChecked());
        QCOMPARE(ctl<QLineEdit>(STForm, "TopEdit")->text(), QStringLiteral("10"));
        QCOMPARE(ctl<QLineEdit>(STForm, "ThreadNumEdit")->text(), QStringLiteral("50"));
        QVERIFY(ctl<QLineEdit>(STForm, "DicSTEdit")->text().isEmpty() &&
                ctl<QLineEdit>(STForm, "DicDTEdit")->text().isEmpty());

        ctl<QRadioButton>(STForm, "RadioButton2")->setChecked(true);
        // RadioButton2 makes the number in TopEdit count. "abc" is no number and is saved as
        // AddingResults=0, while the form itself does not complain on saving.
        ctl<QLineEdit>(STForm, "TopEdit")->setText("abc");
        ctl<QCheckBox>(STForm, "ExclArtsCheckBox")->setChecked(false);
        ctl<QLineEdit>(STForm, "DicDTEdit")->setText("out.txt");
        STForm->DefaultButtonClick();
        const QByteArray saved = TempDir::read(f.dir.file("config.ini"));
        // A checked box is written as -1 and an unchecked one as 0. The lines are compared as one
        // block, so their order in the section matters too.
        QVERIFY(saved.contains("[STool]\r\nSource=\r\nTarget=out.txt\r\nIncludeSRecords=-1\r\nExcludeArticles=0\r\n"));
        QVERIFY(saved.contains("AddingResults=0\r\nThreads=50\r\n"));
    }

    void settingsAreReadAtCreation() {
        // The seed file must exist before the fixture does, because the form loads the Source file
        // while it is being created.
        TempDir words;
        const QString seeds = words.write("seeds.txt", "car\r\nhotel\r\n");
        // The section name matches in any letter case, and booleans may be 0 or True.
        // AddingResults takes hex: 0x0A is 10, and being non-zero it also selects RadioButton2.
        // The two numbers are loaded even though their limits are switched off. Threads stays
        // plain text, so "abc" is accepted here and fails only at Start.
        FormsFixture f({},
                       "[stool]\r\nSource=" + seeds.toUtf8() +
                           "\r\nTarget=dest.txt\r\nIncludeSRecords=0\r\n"
                           "ExcludeArticles=True\r\nExcludeResultsWords=0\r\nExcludeWordsNumber=5\r\n"
                           "ExcludeResultsChars=0\r\nExcludeCharsNumber=30\r\nAddingResults=0x0A\r\nThreads=abc\r\n");
        QVERIFY(!ctl<QCheckBox>(STForm, "IncludeCheckBox")->isChecked());
        QVERIFY(ctl<QCheckBox>(STForm, "ExclArtsCheckBox")->isChecked());
        QCOMPARE(ctl<QLineEdit>(STForm, "WordsNumEdit")->text(), QStringLiteral("5"));
        QCOMPARE(ctl<QLineEdit>(STForm, "CharsNumEdit")->text(), QStringLiteral("30"));
        QVERIFY(ctl<QRadioButton>(STForm, "RadioButton2")->isChecked());
        QCOMPARE(ctl<QLineEdit>(STForm, "TopEdit")->text(), QStringLiteral("10"));
        QCOMPARE(ctl<QLineEdit>(STForm, "ThreadNumEdit")->text(), QStringLiteral("abc"));
        QCOMPARE(ctl<QLineEdit>(STForm, "DicDTEdit")->text(), QStringLiteral("dest.txt"));
        QCOMPARE(STForm->queue()->Count(), 2);
    }

    void badBooleanStopsTheReading() {
        FormsFixture f({}, "[STool]\r\nIncludeSRecords=0\r\nExcludeArticles=yes\r\nThreads=7\r\n");
        // Waits because the message box may come only once the event loop runs.
        QTRY_VERIFY(!Dialogs::shown().empty());
        QCOMPARE(Dialogs::shown().back().text, QStringLiteral("'yes' is not a valid boolean value"));
        QVERIFY(!ctl<QCheckBox>(STForm, "IncludeCheckBox")->isChecked());
        QVERIFY(!ctl<QCheckBox>(STForm, "ExclArtsCheckBox")->isChecked()); // not read: its first value
        // 100 is the field's own first value. The 7 comes after the bad line and is not read, and
        // the 50 used when there are no settings is not applied either.
        QCOMPARE(ctl<QLineEdit>(STForm, "ThreadNumEdit")->text(), QStringLiteral("100"));
    }

    // Start stops at the first bad field: source, destination, words, chars, then top. Each step
    // below mends the field just refused, so the next message proves the next check is reached.
    void startChecksInOrder() {
        FormsFixture f;
        auto expectRefusal = [](const char* text) {
            // Cleared first so that the count of 1 belongs to this click alone. A failed QCOMPARE
            // in here leaves only the lambda; the test is marked as failed but goes on.
            Dialogs::clearShown();
            STForm->StartButtonClick();
            QCOMPARE(Dialogs::shown().size(), size_t(1));
            QCOMPARE(Dialogs::shown()[0].text, QString::fromLatin1(text));
            QVERIFY(ctl<QToolButton>(STForm, "StartButton")->isEnabled() && !STForm->running());
        };
        expectRefusal("Incorrect source filename");
        // The test never creates this file, and Start still moves on to the destination, so this
        // check is about the name being filled in.
        ctl<QLineEdit>(STForm, "DicSTEdit")->setText("seeds.txt");
        expectRefusal("Incorrect destination filename");
        ctl<QLineEdit>(STForm, "DicDTEdit")->setText("out.txt");
        ctl<QLineEdit>(STForm, "WordsNumEdit")->setText("abc");
        expectRefusal("Incorrect value in words number edit.");
        ctl<QCheckBox>(STForm, "ExclWordsCheckBox")->setChecked(false); // an unchecked limit is not read
        ctl<QLineEdit>(STForm, "CharsNumEdit")->setText("x");
        expectRefusal("Incorrect value in chars number edit.");
        ctl<QLineEdit>(STForm, "CharsNumEdit")->setText("20");
        ctl<QRadioButton>(STForm, "RadioButton2")->setChecked(true);
        ctl<QLineEdit>(STForm, "TopEdit")->setText("");
        expectRefusal("Incorrect value in top words number edit.");
    }

    void wholeRunWritesTheDestination() {
        FakeHttpServer server([](const QByteArray& req) {
            if (req.contains("term=car"))
                return FakeHttpServer::ok(FakeHttpServer::page({"rent a car", "cheap car rental deals", "b&amp;b"}));
            return FakeHttpServer::ok("No suggestions");
        });
        FormsFixture f({}, network(server.host()));
        const QString seeds = f.dir.write("seeds.txt", "car\r\nxyz\r\n");
        // Sets the answer the file dialog will give, so Browse returns at once and loads the two
        // seeds into the queue.
        Dialogs::presetFileName(seeds);
        STForm->BrowseSTButtonClick();
        QCOMPARE(STForm->queue()->Count(), 2);
        ctl<QLineEdit>(STForm, "DicDTEdit")->setText(f.dir.file("out.txt"));
        ctl<QLineEdit>(STForm, "ThreadNumEdit")->setText("3");
        STForm->StartButtonClick();
        // Checked before the event loop runs again, so the end of the run cannot have unlocked the
        // controls yet.
        QVERIFY(!ctl<QGroupBox>(STForm, "GroupBox1")->isEnabled() &&
                !ctl<QToolButton>(STForm, "StartButton")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(STForm->statusText(), QStringLiteral("Completed"), 10000);
        QByteArray out = TempDir::read(f.dir.file("out.txt"));
        QList<QByteArray> lines = out.split('\n');
        std::sort(lines.begin(), lines.end());
        // "rent a car" loses its article, the four-word term breaks the limit of 3, and b&amp;b
        // keeps its undecoded entity letters as bampb. With the two seeds that makes four lines,
        // and the split adds an empty piece after the last line end. Sorting is needed because
        // three workers write in no fixed order.
        QCOMPARE(lines, (QList<QByteArray>{"", "bampb\r", "car\r", "rentcar\r", "xyz\r"}));
        QVERIFY(out.endsWith("\r\n"));
        QVERIFY(ctl<QToolButton>(STForm, "StartButton")->isEnabled() &&
                ctl<QGroupBox>(STForm, "GroupBox1")->isEnabled());
        QVERIFY(ctl<QLineEdit>(STForm, "DicDTEdit")->text().isEmpty() &&
                ctl<QLineEdit>(STForm, "DicSTEdit")->text().isEmpty());
        QCOMPARE(STForm->results()->Count(), 0);

        // The source named in the field is what the next run asks, typed or put there by the main window,
        // not a queue the last run used up.
        ctl<QLineEdit>(STForm, "DicSTEdit")->setText(seeds);
        ctl<QLineEdit>(STForm, "DicDTEdit")->setText(f.dir.file("again.txt"));
        STForm->StartButtonClick();
        QVERIFY(STForm->running());
        QTRY_VERIFY_WITH_TIMEOUT(!STForm->running(), 10000);
        QCOMPARE(STForm->statusText(), QStringLiteral("Completed"));
        // Only the number of lines is compared, since the order may differ from the first run.
        QCOMPARE(TempDir::read(f.dir.file("again.txt")).split('\n').size(), lines.size());
    }

    // An unreachable service is said in the status and a message box, in its own words; one that answers
    // some words and not others is said in the status.
    void aServiceThatDoesNotAnswerIsSaid() {
        // Nothing is expected to listen on port 1, so both words fail. When no word at all is
        // answered, the run counts as failed and a message box repeats the status.
        FormsFixture f({}, network("127.0.0.1:1"));
        const QString seeds = f.dir.write("seeds.txt", "car\r\nhotel\r\n");
        QCOMPARE(ctl<QLineEdit>(STForm, "ServiceEdit")->text(), QStringLiteral("127.0.0.1:1"));
        ctl<QLineEdit>(STForm, "DicSTEdit")->setText(seeds);
        ctl<QLineEdit>(STForm, "DicDTEdit")->setText(f.dir.file("out.txt"));
        ctl<QLineEdit>(STForm, "ThreadNumEdit")->setText("2");
        STForm->StartButtonClick();
        QTRY_VERIFY_WITH_TIMEOUT(!STForm->running(), 10000);
        QVERIFY2(STForm->statusText().startsWith(
                     QStringLiteral("The suggestion service gave no answer: cannot connect to 127.0.0.1:1")),
                 qPrintable(STForm->statusText()));
        QVERIFY(!Dialogs::shown().empty());
        QCOMPARE(Dialogs::shown().back().text, STForm->statusText());

        FakeHttpServer server([](const QByteArray& req) {
            if (req.contains("term=car"))
                return FakeHttpServer::ok(FakeHttpServer::page({"car hire"}));
            return FakeHttpServer::Answer{"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", 0, false};
        });
        // Removes the box of the first run, so that the later check for no box speaks of this run
        // only.
        Dialogs::clearShown();
        ctl<QLineEdit>(STForm, "ServiceEdit")->setText(QString::fromUtf8(server.host()));
        ctl<QLineEdit>(STForm, "DicSTEdit")->setText(seeds);
        ctl<QLineEdit>(STForm, "DicDTEdit")->setText(f.dir.file("out.txt"));
        STForm->StartButtonClick();
        QTRY_VERIFY_WITH_TIMEOUT(!STForm->running(), 10000);
        // car is answered and hotel gets the 503, hence 1 of 2. A partly answered run still writes
        // its results, and the first reason stands in brackets.
        QVERIFY2(STForm->statusText().startsWith(
                     QStringLiteral("Completed; the suggestion service gave no answer for 1 of 2 words (")) &&
                     STForm->statusText().contains(QStringLiteral("HTTP 503")),
                 qPrintable(STForm->statusText()));
        QVERIFY(Dialogs::shown().empty());
        QVERIFY(TempDir::read(f.dir.file("out.txt")).contains("carhire\r\n"));

        // The service is kept with the other settings.
        STForm->DefaultButtonClick();
        QVERIFY(TempDir::read(f.dir.file("config.ini")).contains("SuggestionHost=" + server.host() + "\r\n"));
        ctl<QLineEdit>(STForm, "ServiceEdit")->setText("example.org:notaport");
        ctl<QLineEdit>(STForm, "DicSTEdit")->setText(seeds);
        ctl<QLineEdit>(STForm, "DicDTEdit")->setText(f.dir.file("out.txt"));
        STForm->StartButtonClick();
        // A port that is not a number is refused before any worker starts.
        QVERIFY(!STForm->running());
        QCOMPARE(Dialogs::shown().back().text, QStringLiteral("Enter the suggestion service as host or host:port."));
    }

    void closeMidRunDiscardsAndKeepsTheUntakenSeeds() {
        FakeHttpServer server([](const QByteArray&) {
            auto a = FakeHttpServer::ok(FakeHttpServer::page({"t"}));
            // The delay holds each worker in its first exchange, so Close arrives while four
            // answers are still pending.
            a.delayMs = 400;
            return a;
        });
        FormsFixture f({}, network(server.host()));
        // Forty equal lines are forty queue entries; duplicates are not merged on loading.
        const QString seeds = f.dir.write("seeds.txt", QByteArray("s\r\n").repeated(40));
        Dialogs::presetFileName(seeds);
        STForm->BrowseSTButtonClick();
        ctl<QLineEdit>(STForm, "DicDTEdit")->setText(f.dir.file("out.txt"));
        ctl<QLineEdit>(STForm, "ThreadNumEdit")->setText("4");
        STForm->StartButtonClick();
        // Four requests mean that each worker has taken exactly one seed, which leaves 40 - 4 =
        // 36. Closing only after the delay had passed would let workers take more and change that
        // count.
        QTRY_COMPARE(server.requests().size(), size_t(4));
        STForm->CloseButtonClick();
        QCOMPARE(STForm->statusText(), QStringLiteral("Brocked"));
        QCoreApplication::processEvents();      // Close joined the workers; their last messages come now
        QCOMPARE(STForm->queue()->Count(), 36); // the workers told to stop took nothing more
        QCOMPARE(STForm->results()->Count(), 0);
        QVERIFY(!QFile::exists(f.dir.file("out.txt")));
        QCOMPARE(STForm->statusText(), QStringLiteral("Brocked")); // no late message of the closed run counts
        QVERIFY(ctl<QToolButton>(STForm, "StartButton")->isEnabled());
    }

    void workerCountErrorsAndZero() {
        FormsFixture f;
        const QString seeds = f.dir.write("seeds.txt", "a\r\n");
        ctl<QLineEdit>(STForm, "DicSTEdit")->setText(seeds);
        ctl<QLineEdit>(STForm, "DicDTEdit")->setText(f.dir.file("out.txt"));
        ctl<QLineEdit>(STForm, "ThreadNumEdit")->setText("many");
        STForm->StartButtonClick();
        // The thread number is not among the fields checked up front. It is converted after the
        // controls have been locked, so this error leaves Start disabled.
        QCOMPARE(Dialogs::shown().back().text, QStringLiteral("'many' is not a valid integer value"));
        QVERIFY(!ctl<QToolButton>(STForm, "StartButton")->isEnabled()); // stays locked until Close
        STForm->CloseButtonClick();
        QVERIFY(ctl<QToolButton>(STForm, "StartButton")->isEnabled());

        ctl<QLineEdit>(STForm, "DicSTEdit")->setText(seeds);
        ctl<QLineEdit>(STForm, "DicDTEdit")->setText(f.dir.file("out.txt"));
        ctl<QLineEdit>(STForm, "ThreadNumEdit")->setText("0");
        STForm->StartButtonClick();
        // With no workers the run completes straight away. The seed "a" is not written although
        // seeds are included by default, because it is a worker that adds a seed to the results.
        QTRY_COMPARE(STForm->statusText(), QStringLiteral("Completed"));
        QCOMPARE(TempDir::read(f.dir.file("out.txt")), QByteArray());
    }

    void showTakesTheMainWindowsDictionaryName() {
        FormsFixture f;
        ctl<QLineEdit>(MainForm, "DicFileName")->setText("/w/dict.txt");
        // Called directly, so the hand-over of the name is tested without showing the window.
        STForm->FormShow();
        QCOMPARE(ctl<QLineEdit>(STForm, "DicSTEdit")->text(), QStringLiteral("/w/dict.txt"));
    }
};

// Supplies main() with an application object and runs the slots. The moc file is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(SuggestToolTest)
#include "test_suggesttool.moc"
