/*
 * Runs whole searches from the main window against a fake WHOIS server and compares what the
 * window shows with what the server was asked. A typical test gives the server its replies, builds
 * a FormsFixture with zone files that name that server, calls prepare() to check words and zones,
 * clicks Start and waits for the status text or run state to settle. The helpers work on the
 * global MainForm, so a fixture must exist before they are called. Settings changed on the fixture
 * are followed by destroy() and create(), so that a new window starts with them.
 */
#include "core/session/journal.h"
#include "gui/widgets/resultview.h"
#include "support/fakewhois.h"
#include "support/formsfixture.h"
#include "support/nsd.h"
#include "support/unresolvable.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace {

QByteArray zoneFile(const QByteArray& host) { return "[" + host + "]\r\nStatus=Active\r\n"; }

// Makes n different words by counting from 0: numbered("w", 3) gives w0, w1 and w2. As no two are
// alike, the number of names in a search is simply n times the number of zones.
std::vector<QByteArray> numbered(const char* prefix, int n) {
    std::vector<QByteArray> w;
    for (int i = 0; i < n; ++i)
        w.push_back(prefix + QByteArray::number(i));
    return w;
}

// Brings the window to the point where only Start is left to click: the given words, all of them
// checked, all zones checked and the thread count typed in. It starts nothing itself, and a test
// may call it again for a second search.
void prepare(const std::vector<QByteArray>& words, int threads) {
    MainForm->dictionary()->setWords(words);
    click(MainForm, "DicCheckAllButton");
    auto* group = ctl<QComboBox>(MainForm, "ZoneGroupCombo");
    group->setCurrentIndex(group->findText("All zones")); // Check All works on the zones shown
    click(MainForm, "ZoneCheckAllButton");
    ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText(QString::number(threads));
}

// Workers finish in no fixed order, so names are compared as a set. A set also hides repeats, so a
// test that must rule those out checks the row count as well.
std::set<QByteArray> domains(ResultModel* m) {
    std::set<QByteArray> s;
    for (const auto& r : m->rows())
        s.insert(r.domain);
    return s;
}

// True only if every control is in the state that belongs to a running search (locked) or to an
// idle one (not locked). The two are not opposites: a single control out of step makes both calls
// return false, and so does a paused run, where Start and Stop are both enabled.
bool lockedForRun(bool locked) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             ctl<QListView>(MainForm, "DictionaryListBox"), ctl<QToolButton>(MainForm, "DicAddButton"),
             ctl<QToolButton>(MainForm, "DicDeleteButton"), ctl<QToolButton>(MainForm, "DicCheckAllButton"),
             ctl<QToolButton>(MainForm, "DicClearAllButton"), ctl<QToolButton>(MainForm, "BrowseButton"),
             ctl<QListWidget>(MainForm, "ZonesListBox"), ctl<QToolButton>(MainForm, "ZoneCheckAllButton"),
             ctl<QToolButton>(MainForm, "ZoneClearAllButton"), ctl<QRadioButton>(MainForm, "FreeRadio"),
             ctl<QRadioButton>(MainForm, "FreeReleasedRadio"), ctl<QLineEdit>(MainForm, "DayMaskEdit"),
             ctl<QToolButton>(MainForm, "StartButton"), ctl<QLabel>(MainForm, "DaysLabel"),
             ctl<QLabel>(MainForm, "ThreadLabel"), ctl<QLineEdit>(MainForm, "ThreadNumEdit"),
             ctl<QToolButton>(MainForm, "LoadButton")})
        if (w->isEnabled() == locked)
            return false;
    // Pause and Stop go the other way from the controls above, being enabled only during a run.
    // Adding a zone and saving the defaults stay available in both states.
    return ctl<QToolButton>(MainForm, "PauseButton")->isEnabled() == locked &&
           ctl<QToolButton>(MainForm, "StopButton")->isEnabled() == locked &&
           ctl<QToolButton>(MainForm, "AddZButton")->isEnabled() &&
           ctl<QToolButton>(MainForm, "DefaultButton")->isEnabled();
}

} // namespace

// Where a test has a fake server, the server is declared before the fixture, and the variables its
// reply function captures before the server. Locals are destroyed in reverse order, so the window
// goes first and the server and its data outlast it. Keep that order in new tests.
class SearchTest : public QObject {
    Q_OBJECT
private slots:
    void wholeRunFindsFreeAndExpiringNames() {
        // Three kinds of name come out of this: "free" is unknown to the server, "soon" expires
        // three days from today, and the rest expire in 2099. The date is worked out at run time,
        // so the test does not age.
        FakeWhoisServer server([](const QByteArray& q) {
            if (q.startsWith("free"))
                return WhoisBehaviour::reply_("No match for " + q + "\r\n");
            if (q.startsWith("soon"))
                return WhoisBehaviour::reply_(
                    "Domain: " + q + "\r\nExpiration Date: " +
                    QDate::currentDate().addDays(3).toString("dd-MMM-yyyy").toLower().toLatin1() + "\r\n");
            return WhoisBehaviour::reply_("Expiration Date: 01-jan-2099\r\n");
        });
        FormsFixture f({{"com.ini", zoneFile(server.host())}, {"net.ini", zoneFile(server.host())}});
        prepare({"free1", "soon1", "taken1", "free2", "free1"}, 3);
        // No radio button is clicked here: entering the days box is what has to switch the search
        // to the mode that also lists expiring names. The event is sent directly, so no window has
        // to be active for it.
        QFocusEvent focusIn(QEvent::FocusIn); // the user enters the days box
        QCoreApplication::sendEvent(ctl<QLineEdit>(MainForm, "DayMaskEdit"), &focusIn);
        ctl<QLineEdit>(MainForm, "DayMaskEdit")->setText("10");
        click(MainForm, "StartButton");
        // Checked straight after the click, before any events are processed, so the change to
        // Running and the locking of the controls must happen within the click itself.
        QCOMPARE(MainForm->runState(), TMainForm::RunState::Running);
        QVERIFY(lockedForRun(true));
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->statusText(), QStringLiteral("Stopped"), 20000);
        QVERIFY(lockedForRun(false));
        // What the list shows is complete once the run reads "Stopped", without waiting for the next batch.
        QCOMPARE(ctl<ResultListView>(MainForm, "ResultList")->model()->rowCount(), 6);
        // Of the four distinct words, three are listed in two zones each, which makes 3 × 2 = 6
        // names. "taken1" expires far beyond the 10 days and stays out, yet it is asked as well,
        // hence 4 × 2 = 8 queries.
        QCOMPARE(domains(MainForm->results()),
                 (std::set<QByteArray>{"free1.com", "free1.net", "free2.com", "free2.net", "soon1.com", "soon1.net"}));
        QCOMPARE(server.queryCount(), size_t(8)); // the duplicate word is asked once
        // A name that is about to expire is still registered, so its row reads "Busy" although it
        // stands in the same list as the free ones.
        for (const auto& r : MainForm->results()->rows())
            QCOMPARE(r.status, r.domain.startsWith("soon") ? QByteArray("Busy") : QByteArray("Free"));
        QCOMPARE(ctl<QProgressBar>(MainForm, "WhoisProgressBar")->value(), 0);
        QCOMPARE(ctl<QProgressBar>(MainForm, "WhoisProgressBar")->maximum(), 1);
        QVERIFY(!MainForm->hasRun());
    }

    // Offline, every exchange fails before a server takes it: the status bar says where to look, and each
    // name tells that its server's name did not resolve.
    void aSearchThatReachesNoServerSaysSo() {
        // Two words in two zones make four names. None of them may be reported as free: a failed
        // exchange says nothing about a name, so all four belong in the not-checked list and the
        // found list stays empty.
        FormsFixture f({{"com.ini", zoneFile(UnresolvableHost)}, {"net.ini", zoneFile(UnresolvableHost)}});
        prepare({"alpha", "beta"}, 2);
        click(MainForm, "StartButton");
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->statusText(),
                                  QStringLiteral("No server could be reached - check the network connection"), 20000);
        QCOMPARE(MainForm->notChecked()->rowCount(), 4);
        for (const auto& r : MainForm->notChecked()->rows())
            QCOMPARE(r.reason, QByteArray("host not found"));
        QCOMPARE(MainForm->results()->rowCount(), 0);
    }

    void wordsInOtherScriptsAreAskedAsALabelsAndShownInUnicode() {
        FakeWhoisServer server(
            [](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
        FormsFixture f({{"com.ini", zoneFile(server.host())}, {"xn--p1ai.ini", zoneFile(server.host())}});
        // Six words go in and three labels come out: the two spellings of one word fold together,
        // a word already in its "xn--" form is kept as it is, one word is refused for mixing
        // scripts and one for not being a label. Three labels in two zones make the six queries
        // expected below.
        prepare({"münchen", "MÜNCHEN", "xn--e1afmkfd", "pаypal", "☃x", "plain"}, 2);
        click(MainForm, "StartButton");
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->statusText(), QStringLiteral("Stopped"), 20000);

        // The list is a copy that is sorted first, because two workers send their queries in an
        // order that changes from run to run.
        std::vector<QByteArray> asked = server.queries();
        std::sort(asked.begin(), asked.end());
        QCOMPARE(asked, (std::vector<QByteArray>{"plain.com", "plain.xn--p1ai", "xn--e1afmkfd.com",
                                                 "xn--e1afmkfd.xn--p1ai", "xn--mnchen-3ya.com",
                                                 "xn--mnchen-3ya.xn--p1ai"})); // MÜNCHEN is münchen: asked once
        QVERIFY(MainForm->skippedText().contains("pаypal (mixes scripts)"));
        QVERIFY(MainForm->skippedText().contains("☃x (not a domain name label)"));
        QVERIFY(ctl<QLabel>(MainForm, "SkippedText")->text().startsWith("2 word(s) skipped"));

        QStringList shown;
        const QAbstractItemModel* list = ctl<ResultListView>(MainForm, "ResultList")->model();
        // Name and zone are read from the view's own model, as that is where the Unicode form must
        // appear; the server was asked for the "xn--" form.
        for (int r = 0; r < list->rowCount(); ++r)
            shown << list->index(r, 0).data().toString() + " " + list->index(r, 3).data().toString();
        shown.sort();
        QCOMPARE(shown, (QStringList{"münchen.com com", "münchen.рф рф", "plain.com com", "plain.рф рф",
                                     "пример.com com", "пример.рф рф"}));
        // The row's place is not fixed, so it is searched for by its shown name. Its tooltip gives
        // both forms of the name and the server's line that decided it.
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->index(r, 0).data().toString() == "münchen.рф")
                QCOMPARE(list->index(r, 0).data(Qt::ToolTipRole).toString(),
                         QStringLiteral("münchen.рф (xn--mnchen-3ya.xn--p1ai)\n"
                                        "Evidence: whois: No match for xn--mnchen-3ya.xn--p1ai"));

        // A search of ASCII words only clears the note.
        prepare({"plain"}, 1);
        click(MainForm, "StartButton");
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->statusText(), QStringLiteral("Stopped"), 20000);
        QCOMPARE(MainForm->skippedText(), QString());
    }

    void preparationTextAndQueueWithoutDuplicates() {
        FakeWhoisServer server([](const QByteArray&) { return WhoisBehaviour::reply_("x", 200); });
        FormsFixture f({{"com.ini", zoneFile(server.host())}});
        // Only the lower-case "word" will be unchecked. The "word" that later appears among the
        // run's words therefore comes from "Word", put into lower case, and not from this entry.
        MainForm->dictionary()->setWords({"a", "a", "b", "Word", "word"});
        click(MainForm, "DicCheckAllButton");
        MainForm->dictionary()->setChecked(4, false); // "word" stays out
        click(MainForm, "ZoneCheckAllButton");
        // Zero threads is an accepted value: the run starts but takes no word. That keeps its
        // first state still, so the preparation text and the queue can be examined before a timer
        // tick ends the run.
        ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText("0");
        click(MainForm, "StartButton");
        QCOMPARE(MainForm->statusText(), QStringLiteral("Preraring words list... Processed 5 from 5 words"));
        QVERIFY(MainForm->hasRun());
        // The status counts all five dictionary entries, checked or not, while the queue holds the
        // three that remain after leaving out the unchecked one and the repeated "a". With one
        // zone the progress maximum is 3 × 1 = 3.
        QCOMPARE(MainForm->runWords(), (std::vector<QByteArray>{"a", "b", "word"})); // a name knows no letter case
        QCOMPARE(MainForm->progressMaximum(), 3);
        // No worker: the first tick ends the run.
        QTRY_COMPARE(MainForm->statusText(), QStringLiteral("Stopped"));
        QCOMPARE(MainForm->runState(), TMainForm::RunState::Idle);
    }

    void inputErrors() {
        // No server is started, and none is needed: the starts below are either refused or made
        // with zero threads, so nothing is sent to this address.
        FormsFixture f({{"com.ini", zoneFile("127.0.0.1:1")}});
        ctl<QRadioButton>(MainForm, "FreeReleasedRadio")->setChecked(true);
        ctl<QLineEdit>(MainForm, "DayMaskEdit")->setText("");
        click(MainForm, "StartButton");
        QCOMPARE(Dialogs::shown().back().text, QStringLiteral("Enter correct value in Day box."));
        QCOMPARE(Dialogs::shown().back().caption, QStringLiteral("Error"));
        QCOMPARE(MainForm->runState(), TMainForm::RunState::Idle);
        QVERIFY(lockedForRun(false));

        ctl<QLineEdit>(MainForm, "DayMaskEdit")->setText("5");
        // These cover text, a number below the range, one above it, a fraction and an empty box.
        // The days box was given a valid number just before, so the message can only be about the
        // threads.
        for (const char* bad : {"abc", "-1", "1001", "1.5", ""}) {
            ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText(bad);
            click(MainForm, "StartButton");
            QCOMPARE(Dialogs::shown().back().text, QStringLiteral("Enter correct value in Threads box."));
            // A refused entry is cleared from the box, and the window must be left idle with its
            // controls unlocked, ready for another try.
            QVERIFY(ctl<QLineEdit>(MainForm, "ThreadNumEdit")->text().isEmpty());
            QCOMPARE(MainForm->runState(), TMainForm::RunState::Idle);
            QVERIFY(lockedForRun(false));
        }
        // Nothing checked to ask is said as such.
        ctl<QRadioButton>(MainForm, "FreeRadio")->setChecked(true);
        ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText("0");
        click(MainForm, "StartButton");
        // Words are checked before zones. Neither is checked at this point and the message speaks
        // of the words; once a word is checked, the same click complains about the zones.
        QCOMPARE(Dialogs::shown().back().text, QStringLiteral("Check the words to search for in the dictionary."));
        QCOMPARE(MainForm->statusText(), Dialogs::shown().back().text);
        MainForm->dictionary()->setWords({"w"});
        click(MainForm, "DicCheckAllButton");
        click(MainForm, "StartButton");
        QCOMPARE(Dialogs::shown().back().text, QStringLiteral("Check the zones to search in."));
        QCOMPARE(MainForm->runState(), TMainForm::RunState::Idle);
        click(MainForm, "ZoneCheckAllButton");
        // Mode 1 ignores whatever the days box holds.
        ctl<QLineEdit>(MainForm, "DayMaskEdit")->setText("letters");
        ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText("0");
        // Forgets the earlier messages, so that the empty list after the click proves that this
        // start raised none.
        Dialogs::clearShown();
        click(MainForm, "StartButton");
        QCOMPARE(MainForm->runState(), TMainForm::RunState::Running);
        QVERIFY(Dialogs::shown().empty());
        click(MainForm, "StopButton");
    }

    void timerShowsWordsTakenAndPauseResume() {
        FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match " + q, 60); });
        FormsFixture f({{"com.ini", zoneFile(server.host())}});
        // One worker over 40 words makes the run long enough to be paused in the middle, and means
        // that no more than one query can be under way at the pause.
        prepare(numbered("w", 40), 1);
        click(MainForm, "StartButton");
        QTRY_VERIFY(MainForm->statusText().startsWith("Processing WHOIS queryes... Passed "));
        click(MainForm, "PauseButton");
        QCOMPARE(MainForm->runState(), TMainForm::RunState::Paused);
        // In a paused run Start is enabled again, as it serves to resume, Pause is disabled, and
        // Stop still works.
        QVERIFY(ctl<QToolButton>(MainForm, "StartButton")->isEnabled() &&
                !ctl<QToolButton>(MainForm, "PauseButton")->isEnabled() &&
                ctl<QToolButton>(MainForm, "StopButton")->isEnabled());
        const int left = MainForm->wordsLeft();
        // A paused run says so, and shows no rate or time left that would only freeze.
        const QString frozen = MainForm->statusText();
        QCOMPARE(frozen, QStringLiteral("Paused"));
        QVERIFY2(MainForm->progressText().endsWith(QStringLiteral("/40 \u00b7 paused")) &&
                     !MainForm->progressText().contains(QStringLiteral("ETA")),
                 qPrintable(MainForm->progressText()));
        QTest::qWait(400); // the worker ends its word and waits; nothing moves meanwhile
        const int after = MainForm->wordsLeft();
        // The single worker may have been about to take one more word when the pause came, so the
        // count may drop by one but not by more. The second wait then shows that it has come to
        // rest.
        QVERIFY(after >= left - 1);
        QTest::qWait(300);
        QCOMPARE(MainForm->wordsLeft(), after);
        QCOMPARE(MainForm->statusText(), frozen);
        click(MainForm, "StartButton"); // resume
        QCOMPARE(MainForm->runState(), TMainForm::RunState::Running);
        QVERIFY(!ctl<QToolButton>(MainForm, "StartButton")->isEnabled());
        QTRY_VERIFY(MainForm->statusText() != frozen);
        // The count goes on from where the pause left it.
        const QRegularExpression passed(QStringLiteral("^Processing WHOIS queryes... Passed (\\d+) from 40 words$"));
        const auto match = passed.match(MainForm->statusText());
        QVERIFY2(match.hasMatch(), qPrintable(MainForm->statusText()));
        // 40 - after is the number of words taken by the end of the pause. If 35 were left, the
        // text must read at least 5; a count begun again from zero would fail here.
        QVERIFY(match.captured(1).toInt() >= 40 - after);
        QTRY_VERIFY(MainForm->progressText().contains(QStringLiteral("ETA")));
        click(MainForm, "StopButton");
        QCOMPARE(MainForm->statusText(), QStringLiteral("Stopped"));
        QVERIFY2(!MainForm->progressText().contains(QStringLiteral("/s")), qPrintable(MainForm->progressText()));
    }

    void stopMidRunLetsLateRowsArriveAndNewStartEmptiesFoundOnly() {
        FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match " + q, 300); });
        FormsFixture f({{"com.ini", zoneFile(server.host())}});
        // This row is put in before any search so that the end of the test can tell the two lists
        // apart: a new start empties the found names but leaves the chosen ones.
        MainForm->chosen()->append(ResultRow{"kept.com", "Free", "", "com"});
        prepare(numbered("w", 100), 5);
        click(MainForm, "StartButton");
        // Waits until each of the five workers has a query at the server, so that Stop comes while
        // all of them are waiting for a reply.
        QTRY_COMPARE(server.queryCount(), size_t(5));
        click(MainForm, "StopButton");
        click(MainForm, "StopButton"); // a second stop changes nothing
        QCOMPARE(MainForm->statusText(), QStringLiteral("Stopped"));
        QTRY_COMPARE(MainForm->results()->rowCount(), 5); // the queries under way still report
        // The query count is compared only after the last worker has ended. Earlier than that, a
        // worker could still take another word and the check would pass too soon.
        QTRY_VERIFY(!MainForm->runsUnderWay());
        QCOMPARE(server.queryCount(), size_t(5)); // no further word taken

        click(MainForm, "StartButton");
        QCOMPARE(MainForm->results()->rowCount(), 0);
        QCOMPARE(MainForm->chosen()->rowCount(), 1);
        click(MainForm, "StopButton");
    }

    void stopAndStartFiftyTimesUnderLoad() {
        FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match " + q); });
        FormsFixture f({{"com.ini", zoneFile(server.host())}, {"net.ini", zoneFile(server.host())}});
        prepare(numbered("w", 300), 20);
        for (int i = 0; i < 50; ++i) {
            click(MainForm, "StartButton");
            // Waits 0 to 4 milliseconds in turn, so the stops catch the runs at different stages.
            // The loop does not wait for old workers to end, so several runs can overlap, which is
            // the case being tested.
            QTest::qWait(i % 5);
            click(MainForm, "StopButton");
        }
        // A last run goes to its end untouched by the older runs' workers and messages.
        click(MainForm, "StartButton");
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->statusText(), QStringLiteral("Stopped"), 30000);
        // 300 words in two zones make 600 names. The set shows that none is missing, and the row
        // count shows that none was added twice, as a late message from an older run would do.
        QCOMPARE(domains(MainForm->results()).size(), size_t(600));
        QCOMPARE(MainForm->results()->rowCount(), 600);
    }

    // A server that fails its self-test judges nothing: its names wait in "Not checked" with what failed, and
    // a Retry once the server is mended tests it again and finds the free names.
    void aServerThatFailsItsSelfTestWaitsInNotChecked() {
        // The test changes this flag while the server's reply function reads it, so it is atomic.
        // Until it is set, the "nic." name gets "No match" like a free one, which is just what the
        // self-test must object to.
        std::atomic<bool> mended{false};
        FakeWhoisServer server([&](const QByteArray& q) {
            if ((mended && q.startsWith("nic.")) || q.startsWith("taken"))
                return WhoisBehaviour::reply_("Domain Name: " + q + "\r\nRegistrar: Somebody\r\n");
            return WhoisBehaviour::reply_("No match for " + q + "\r\n");
        });
        FormsFixture f({{"org.ini", zoneFile(server.host())}});
        // The fixture's first window was made without this setting, so the window is built again
        // for the self-tests to take part.
        f.selfTests = true;
        f.destroy();
        f.create();
        prepare({"a1", "taken"}, 2);
        click(MainForm, "StartButton");
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->runState(), TMainForm::RunState::Idle, 20000);
        QCOMPARE(MainForm->results()->rowCount(), 0);
        QCOMPARE(MainForm->notChecked()->rowCount(), 2);
        for (const auto& row : MainForm->notChecked()->rows())
            QCOMPARE(row.reason, QByteArray("self-test failed: nic.org reads free"));
        // The three queries belong to the self-test. The words themselves are not sent to a server
        // that failed it, although both are reported as not checked.
        QCOMPARE(server.queryCount(), size_t(3));

        mended = true;
        click(MainForm, "RetryButton");
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->runState(), TMainForm::RunState::Idle, 20000);
        QCOMPARE(domains(MainForm->results()), (std::set<QByteArray>{"a1.org"}));
        QCOMPARE(MainForm->notChecked()->rowCount(), 0);
        // Three queries of the failed self-test, three of the repeated one and two for the waiting
        // names make 8. "taken" is now judged registered, so it leaves the not-checked list
        // without joining the found one.
        QCOMPARE(server.queryCount(), size_t(3 + 3 + 2));
    }

    // With the DNS step (name servers from the settings: NSD on this machine) a delegated name is registered
    // without asking the registry, and the counts say how many DNS decided.
    void delegatedNamesAreRegisteredWithoutTheRegistry() {
        NsdServer& nsd = NsdServer::shared();
        FakeWhoisServer server([](const QByteArray& q) {
            return q.startsWith("taken") ? WhoisBehaviour::reply_("Domain Name: " + q + "\r\n")
                                         : WhoisBehaviour::reply_("No match for " + q + "\r\n");
        });
        FormsFixture f({{"dnstest.ini", zoneFile(server.host())}});
        // The settings file is written before the window is built again, as the new window has to
        // start with this name server.
        f.dir.write("config.ini", "[Network]\r\nDnsServers=" + nsd.address() + "\r\n");
        f.dnsPreCheck = true;
        f.destroy();
        f.create();
        prepare({"taken", "free1"}, 2);
        click(MainForm, "StartButton");
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->runState(), TMainForm::RunState::Idle, 20000);
        QCOMPARE(domains(MainForm->results()), (std::set<QByteArray>{"free1.dnstest"}));
        // The query list is the real proof here. The fake server would also call "taken"
        // registered, so the results alone could not show that the DNS answer was used instead.
        QCOMPARE(server.queries(), std::vector<QByteArray>{"free1.dnstest"});
        QVERIFY2(MainForm->countsText().endsWith(QStringLiteral("registered by DNS 1")),
                 qPrintable(MainForm->countsText()));
    }

    // Names a server would not answer go to their own list, with the reason, the server and the reply; Retry
    // asks them again, and the counts beside the status follow.
    void notCheckedListRetryAndCounts() {
        // Guards the counts per name, as the reply function may be entered for more than one query
        // at a time when two workers are asking.
        std::mutex lock;
        std::map<QByteArray, int> asked;
        FakeWhoisServer server([&](const QByteArray& q) {
            std::lock_guard<std::mutex> guard(lock);
            if (++asked[q] <= 4) // the first time each name is asked, and the run's three retries
                return WhoisBehaviour::reply_("WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS\r\n");
            if (q.startsWith("taken"))
                return WhoisBehaviour::reply_("Domain Name: " + q +
                                              "\r\nRegistry Expiry Date: 2099-01-01T00:00:00Z\r\n");
            return WhoisBehaviour::reply_("Domain not found.\r\n");
        });
        FormsFixture f({{"org.ini", zoneFile(server.host())}});
        // A fast pace to start from, so that the back-off after a dozen limit replies stays short.
        f.paths.serversFile = f.dir.write("servers.ini", "[" + server.host() + "]\r\nRate=100000\r\n");
        f.destroy();
        f.create();
        prepare({"a1", "a2", "taken"}, 2);
        auto* retry = ctl<QToolButton>(MainForm, "RetryButton");
        // With nothing in the not-checked list there is nothing to ask again, so Retry is disabled
        // at the start, during a run, and again once the list has been emptied.
        QVERIFY(!retry->isEnabled());
        click(MainForm, "StartButton");
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->statusText(), QStringLiteral("Stopped"), 20000);
        QCOMPARE(MainForm->results()->rowCount(), 0);
        QCOMPARE(MainForm->notChecked()->rowCount(), 3);
        for (const auto& row : MainForm->notChecked()->rows()) {
            QCOMPARE(row.reason, QByteArray("rate limited"));
            QCOMPARE(row.server, server.host());
        }
        QCOMPARE(
            MainForm->countsText(),
            QStringLiteral(
                "free 0 \u00b7 expiring 0 \u00b7 dropping 0 \u00b7 registered 0 \u00b7 not checked 3 \u00b7 expiry not "
                "published 0"));
        QVERIFY(retry->isEnabled());

        // The detail window shows why, and what the server said.
        auto* list = ctl<QTreeView>(MainForm, "NotCheckedList");
        list->selectionModel()->select(MainForm->notChecked()->index(1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QString shown;
        // Queued before the double click, so that it runs while the detail window is open. It
        // copies the text first and then closes the window, which lets the line that opened it
        // return.
        QTimer::singleShot(0, [&] {
            shown = ctl<QPlainTextEdit>(WhoisForm, "WhoisMemo")->toPlainText();
            ctl<QPushButton>(WhoisForm, "CloseButton")->click();
        });
        // The signal is emitted directly, so the list need not be visible and no mouse position
        // has to be worked out. Row 1 is the one selected above.
        emit list->doubleClicked(MainForm->notChecked()->index(1, 0));
        QVERIFY2(shown.startsWith("Not checked: rate limited\nServer: " + server.host()), qPrintable(shown));
        QVERIFY(shown.contains("WHOIS LIMIT EXCEEDED"));

        // Its own export.
        Dialogs::presetFileName(f.dir.file("unchecked"));
        // The file name has to be preset before the click that asks for it. It was given without
        // an extension, and the export is read back with ".csv" added.
        click(MainForm, "ExportNotChecked");
        const QByteArray csv = TempDir::read(f.dir.file("unchecked.csv"));
        QVERIFY(csv.startsWith("Domain,Zone,Reason,Server\r\n"));
        // Four line ends are the header and one row for each of the three names.
        QCOMPARE(csv.count("\r\n"), 4);
        QVERIFY(csv.contains("taken.org,org,rate limited," + server.host() + "\r\n"));

        // Retry: the server answers now; the found list gains the free names.
        click(MainForm, "RetryButton");
        QCOMPARE(MainForm->runState(), TMainForm::RunState::Running);
        QVERIFY(!retry->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->runState(), TMainForm::RunState::Idle, 20000);
        QCOMPARE(domains(MainForm->results()), (std::set<QByteArray>{"a1.org", "a2.org"}));
        QCOMPARE(MainForm->notChecked()->rowCount(), 0);
        // "taken.org" shows up only in these counts, as one registered name. It was answered this
        // time, so it is no longer "not checked", and it is not free either.
        QCOMPARE(
            MainForm->countsText(),
            QStringLiteral(
                "free 2 \u00b7 expiring 0 \u00b7 dropping 0 \u00b7 registered 1 \u00b7 not checked 0 \u00b7 expiry not "
                "published 0"));
        // In the first run each of the three names is asked four times, once and then three
        // retries, which gives 12. The Retry button adds one answered query for each, so 15 in
        // all.
        QCOMPARE(server.queryCount(), size_t(3 * 4 + 3));
        QVERIFY(!retry->isEnabled());
    }

    // A search that was stopped (or killed) is offered at the next start and carries on where it was:
    // nothing is asked twice, nothing is lost, and a declined offer is not made again.
    void anInterruptedSearchIsOfferedAndResumed() {
        std::mutex lock;
        std::map<QByteArray, int> asked;
        FakeWhoisServer server([&](const QByteArray& q) {
            {
                // The lock covers only the counting, in a block of its own, and is released before
                // the reply is put together.
                const std::lock_guard guard(lock);
                ++asked[q];
            }
            // The prefix fits w1 and w10 to w19, which is 11 of the 60 words. In two zones that
            // makes 22 registered names and 2 × 49 = 98 free ones, the figures checked after the
            // resume.
            if (q.startsWith("w1"))
                return WhoisBehaviour::reply_(
                    "Domain Name: " + q + "\r\nRegistry Expiry Date: 2099-01-01T00:00:00Z\r\n", 20);
            return WhoisBehaviour::reply_("No match for " + q + "\r\n", 20);
        });
        FormsFixture f({{"com.ini", zoneFile(server.host())}, {"net.ini", zoneFile(server.host())}});
        prepare(numbered("w", 60), 2);
        click(MainForm, "StartButton");
        // Waits for some results, so that the stop divides the 120 names into a judged part and a
        // part still to do. The resume has to join the two.
        QTRY_VERIFY(MainForm->results()->rowCount() >= 10);
        click(MainForm, "StopButton");
        // The queries still open at the stop must be finished before the window is destroyed; the
        // final check allows each name to be asked only once.
        QTRY_VERIFY(!MainForm->runsUnderWay());
        const QString journal = MainForm->journalPath();
        QVERIFY(journal.startsWith(f.dir.file("data/journals/search-")));
        // The word list is kept beside the journal under the same name: the last eight characters
        // are cut off and ".words" is put in their place.
        QVERIFY(QFile::exists(journal.chopped(8) + ".words"));
        // A stopped run keeps what it judged; its rate and time left are gone with it.
        QVERIFY2(MainForm->progressText().endsWith(QStringLiteral("/120")), qPrintable(MainForm->progressText()));

        // The next start: a new window over the same folders, with another dictionary and no zone checked.
        f.destroy();
        f.create();
        // The new window is deliberately set up differently, so the words and zones of the resumed
        // search can come only from what was stored with it.
        MainForm->dictionary()->setWords({"other"});
        click(MainForm, "ZoneClearAllButton");
        // The answer is set before the offer is made, because offerResume() asks the question and
        // acts on the answer within the one call.
        Dialogs::presetAnswer(QMessageBox::Yes);
        QVERIFY(MainForm->offerResume());
        QCOMPARE(Dialogs::shown().back().caption, QStringLiteral("Resume search"));
        QVERIFY(Dialogs::shown().back().text.startsWith("A search of 120 names did not finish: "));
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->statusText(), QStringLiteral("Stopped"), 20000);
        QCOMPARE(MainForm->dictionary()->rowCount(), 60);
        QCOMPARE(MainForm->results()->rowCount(), 2 * (60 - 11)); // every free name, from both parts
        QVERIFY(MainForm->countsText().startsWith(
            QStringLiteral("free 98 \u00b7 expiring 0 \u00b7 dropping 0 \u00b7 registered 22 ")));
        // The map holds counts from before and after the restart. 120 entries mean that no name
        // was left out, and a count of 1 for each means that none was asked again.
        QCOMPARE(asked.size(), size_t(120));
        for (const auto& [name, times] : asked)
            QVERIFY2(times == 1, name.constData());
        QVERIFY(readJournal(journal)->finished);
        QVERIFY(!MainForm->offerResume()); // nothing left to offer

        // Declined: marked, and not offered again.
        prepare(numbered("x", 60), 2);
        click(MainForm, "StartButton");
        QTRY_VERIFY(MainForm->results()->rowCount() >= 5);
        click(MainForm, "StopButton");
        QTRY_VERIFY(!MainForm->runsUnderWay());
        const QString second = MainForm->journalPath();
        QVERIFY(second != journal);
        // Starts the record of dialogs afresh. The first offer brings the size to 1, and it must
        // still be 1 after the second call, which shows that the question was not put again.
        Dialogs::clearShown();
        Dialogs::presetAnswer(QMessageBox::No);
        QVERIFY(!MainForm->offerResume());
        QCOMPARE(Dialogs::shown().size(), size_t(1));
        QVERIFY(readJournal(second)->abandoned);
        QVERIFY(!MainForm->offerResume());
        QCOMPARE(Dialogs::shown().size(), size_t(1));
    }

    void closingTheWindowMidRunEndsPromptly() {
        // The server takes the queries but does not answer, so every worker sits waiting. This is
        // the hardest case for closing, as no reply comes to set the workers free.
        FakeWhoisServer server([](const QByteArray&) { return WhoisBehaviour::of(WhoisBehaviour::Silent); });
        FormsFixture f({{"com.ini", zoneFile(server.host())}});
        prepare(numbered("w", 100), 30);
        click(MainForm, "StartButton");
        QTRY_COMPARE(server.queryCount(), size_t(30));
        const auto start = std::chrono::steady_clock::now();
        // The close has to break off the 30 waiting exchanges, not sit them out. The time is taken
        // with the steady clock, which a change of the system time does not disturb.
        MainForm->close(); // ends the run and joins its workers
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(1));
        QVERIFY(!MainForm->runsUnderWay());
    }
};

// Defines a main() of its own, so this suite is built as a separate program and cannot be linked
// together with another file that uses QTEST_MAIN.
QTEST_MAIN(SearchTest)
#include "test_search.moc"
