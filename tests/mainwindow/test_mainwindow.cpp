/*
 * Tests the main window, and the windows it opens, through their real widgets, looked up by object
 * name: captions, first-time states, the zone list, help and about, a dropped file, saved
 * defaults, and how the result lists fit their columns. Tests of the window first build a
 * FormsFixture and then work on the global forms, such as MainForm. Dialogs are not answered by
 * hand: a test reads back what was shown from Dialogs::shown(), and sets an outcome before the
 * action that needs it. The last test leaves the window aside and checks GuiQueue, which carries
 * calls from worker threads to the thread that handles events.
 */
#include "core/lists/resultmodel.h"
#include "gui/lists/addword.h"
#include "gui/suggest/suggesttool.h"
#include "gui/widgets/guiqueue.h"
#include "gui/widgets/resultview.h"
#include "gui/zones/whoisresform.h"
#include "gui/zones/zones.h"
#include "support/fakewhois.h"
#include "support/formsfixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <sys/resource.h>
#include <thread>

// Qt Test runs each private slot as a test of its own. A failed QCOMPARE or QVERIFY returns from
// the slot at once, so the checks after it do not run, while local objects such as the fixture are
// still destroyed on the way out.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void everyCaptionFitsItsWindow() {
        FormsFixture f;
        // The cut-off captions are joined into one string and compared with an empty one, rather
        // than counted, so that a failure prints the captions that do not fit.
        for (QWidget* w : std::initializer_list<QWidget*>{MainForm, ZonesForm, OKRightDlg, STForm, WhoisForm})
            QCOMPARE(cutOffCaptions(w).join(" | "), QString());
        // The suggestion tool keeps at least its designed size, and grows where the font needs it.
        QVERIFY(STForm->width() >= 305 && STForm->height() >= 366);
        // Equal minimum and maximum sizes mean that the user cannot resize this window, so a
        // caption that fits now cannot be cut off by shrinking it.
        QCOMPARE(STForm->minimumSize(), STForm->maximumSize());
    }

    void titleWindowsAndSize() {
        FormsFixture f;
        QCOMPARE(QApplication::applicationName(), QStringLiteral("Quorvane Taliscope 1.0"));
        QCOMPARE(MainForm->windowTitle(), QStringLiteral("Quorvane Taliscope 1.0"));
        QVERIFY(ZonesForm && OKRightDlg && STForm && WhoisForm);
        QVERIFY(ZonesForm->isHidden() && OKRightDlg->isHidden() && STForm->isHidden() && WhoisForm->isHidden());
        MainForm->show();
        // The sizes below are read only once the window is really on screen, because a layout may
        // still change the geometry of a window that has not been shown.
        QVERIFY(QTest::qWaitForWindowExposed(MainForm));
        // The designed client area the first time; resizable and maximisable from there.
        QCOMPARE(MainForm->centralWidget()->height() + MainForm->statusBar()->height(), 599);
        QCOMPARE(MainForm->width(), 900);
        QVERIFY(MainForm->maximumWidth() > 900 && MainForm->maximumHeight() > 599);
        QVERIFY(MainForm->windowFlags() & Qt::WindowMaximizeButtonHint);
        QStringList menus;
        // The menus are collected in the order of the bar, and comparing lists compares order too,
        // so moving a menu fails the test just as renaming one does.
        for (QAction* a : MainForm->menuBar()->actions())
            menus << a->text();
        QCOMPARE(menus, (QStringList{"Zones", "Suggestion Tool", "Watch", "Zone data", "Help"}));
    }

    void everyControlWithItsCaptionAndState() {
        FormsFixture f;
        const struct {
            const char* name;
            const char* caption;
            bool enabled;
        } buttons[] = {
            {"SelectAllFRButton", "Select All", true},
            {"ClearAllFRButton", "Clear All", true},
            {"ChooseButton", "Choose", true},
            {"ExportTXT", "Export to TXT...", true},
            {"ExportCSV", "Export to CSV...", true},
            {"ExportExcel", "Export to Excel...", true},
            {"StartButton", "", true},
            {"PauseButton", "", false},
            {"StopButton", "", false},
            {"DicAddButton", "Add", true},
            {"DicDeleteButton", "Delete", true},
            {"DicCheckAllButton", "Select All", true},
            {"DicClearAllButton", "Clear All", true},
            {"LoadButton", "Load", true},
            {"BrowseButton", "Browse...", true},
            {"AddZButton", "Add", true},
            {"ZoneCheckAllButton", "Check All", true},
            {"ZoneClearAllButton", "Clear All", true},
            {"DefaultButton", "Set as default...", true},
        };
        // The null check comes first and carries the name: a missing button ends the test there
        // and says which one it was, instead of crashing on the text() call that follows.
        for (const auto& b : buttons) {
            auto* w = MainForm->findChild<QAbstractButton*>(b.name);
            QVERIFY2(w, b.name);
            QCOMPARE(w->text(), QString::fromLatin1(b.caption));
            QCOMPARE(w->isEnabled(), b.enabled);
        }
        const struct {
            const char* name;
            const char* title;
        } groups[] = {{"GroupBox3", "Result"},     {"GroupBox4", "Search results"}, {"Panel1", "Settings"},
                      {"GroupBox1", "Dictionary"}, {"GroupBox2", "Zones"},          {"GroupBox5", "Threads"}};
        for (const auto& g : groups)
            QCOMPARE(MainForm->findChild<QGroupBox*>(g.name)->title(), QString::fromLatin1(g.title));
        const struct {
            const char* name;
            const char* text;
        } labels[] = {{"Label4", "Found recods:"},
                      {"Label5", "Choosen records:"},
                      {"DaysLabel", "days"},
                      {"Label3", "Process:"},
                      {"Label2", "Lookup for words:"},
                      {"Label1", "Make search in zones:"},
                      {"ThreadLabel", "Number of threads: "},
                      {"DicFileNameLabel", "Source file with domain name words:"}};
        for (const auto& l : labels)
            QCOMPARE(MainForm->findChild<QLabel*>(l.name)->text(), QString::fromLatin1(l.text));
        QVERIFY(MainForm->findChild<QRadioButton*>("FreeRadio")->isChecked());
        QCOMPARE(MainForm->findChild<QCheckBox*>("RankCheckBox")->text(), QStringLiteral("Rank free names"));
        QVERIFY(!MainForm->findChild<QCheckBox*>("RankCheckBox")->isChecked()); // off unless asked
        QCOMPARE(MainForm->findChild<QRadioButton*>("FreeReleasedRadio")->text(),
                 QStringLiteral("Show free and which will expire in "));
        QCOMPARE(MainForm->findChild<QLineEdit*>("ThreadNumEdit")->text(), QStringLiteral("100"));
        QVERIFY(MainForm->findChild<QLineEdit*>("DicFileName")->isReadOnly());
        QVERIFY(MainForm->findChild<QLineEdit*>("DayMaskEdit")->text().isEmpty());
        auto* bar = MainForm->findChild<QProgressBar*>("WhoisProgressBar");
        // The idle range is 0 to 1 and not 0 to 0, because QProgressBar takes equal zero limits as
        // a request for its moving busy indicator. Value 0 of 1 draws an empty bar.
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 1);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(MainForm->findChild<QListView*>("DictionaryListBox")->selectionMode(),
                 QAbstractItemView::ExtendedSelection);
        for (const char* list : {"ResultList", "ChoosedList"}) {
            auto* v = MainForm->findChild<QTreeView*>(list);
            QStringList headers;
            // The headers are read through the model attached to the view, so the test sees the
            // columns the user sees, whatever model lies behind them. Both lists must give the
            // same five in the same order.
            for (int c = 0; c < v->model()->columnCount(); ++c)
                headers << v->model()->headerData(c, Qt::Horizontal).toString();
            QCOMPARE(headers, (QStringList{"Domain", "Status", "ExpDate", "Zone", "Score"}));
            QCOMPARE(v->selectionMode(), QAbstractItemView::ExtendedSelection);
        }
        QVERIFY(MainForm->statusText().isEmpty());
        QCOMPARE(MainForm->runState(), TMainForm::RunState::Idle);
        QCOMPARE(MainForm->referenceDate(), QDate::currentDate());
        // The ending slash is a rule other code leans on: the help test below builds its path as
        // appDir + "docs/help.html", with no separator of its own.
        QVERIFY(MainForm->paths().appDir.endsWith('/'));
    }

    void zoneListInNameOrderUnchecked() {
        // The files are given in reverse order so that a sorted list cannot come about by
        // accident. In the expected order "co.uk" stands before "com", since the two differ first
        // at the third character and a dot sorts before "m". An empty zone file still gives an
        // entry that can be checked.
        FormsFixture f({{"org.ini", ""}, {"net.ini", ""}, {"com.ini", ""}, {"co.uk.ini", ""}});
        auto* box = MainForm->findChild<QListWidget*>("ZonesListBox");
        QStringList zones;
        for (int i = 0; i < box->count(); ++i) {
            zones << box->item(i)->text();
            QCOMPARE(box->item(i)->checkState(), Qt::Unchecked);
            QVERIFY(box->item(i)->flags() & Qt::ItemIsEnabled);
        }
        QCOMPARE(zones, (QStringList{"co.uk", "com", "net", "org"}));
    }

    void cancelledZonesWindowLeavesZonesUnchecked() {
        FormsFixture f({{"com.ini", "[whois.a]\r\nStatus=Active\r\n"}, {"net.ini", ""}});
        click(MainForm, "ZoneCheckAllButton");
        // Makes sure that the zones really were checked; without this the "unchecked" comparisons
        // at the end would pass even if the button did nothing.
        QCOMPARE(ctl<QListWidget>(MainForm, "ZonesListBox")->item(0)->checkState(), Qt::Checked);
        // A zero timer fires only when events are processed, so the click on Cancel is queued
        // first and lands while the triggered action has its window open. Queued after the trigger
        // it would come too late to close that window.
        QTimer::singleShot(0, [] { ctl<QPushButton>(ZonesForm, "CancelButton")->click(); });
        ctl<QAction>(MainForm, "Zones1")->trigger();
        QCOMPARE(ctl<QListWidget>(MainForm, "ZonesListBox")->count(), 2);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(ctl<QListWidget>(MainForm, "ZonesListBox")->item(i)->checkState(), Qt::Unchecked);
        // Cancelling must not rewrite the zone file either, so its content is compared byte for
        // byte, line ends included.
        QCOMPARE(TempDir::read(f.dir.file("zones/com.ini")), QByteArray("[whois.a]\r\nStatus=Active\r\n"));
    }

    void helpOpensTheShippedDocument() {
        FormsFixture f;
        ctl<QAction>(MainForm, "Help1")->trigger();
        QCOMPARE(Dialogs::shown().size(), size_t(1));
        QCOMPARE(Dialogs::shown()[0].kind, QStringLiteral("document"));
        QCOMPARE(Dialogs::shown()[0].text, MainForm->paths().appDir + "docs/help.html");
        // Nothing to open it with: the user is told where the page is.
        Dialogs::presetDocumentResult(false);
        ctl<QAction>(MainForm, "Help1")->trigger();
        // The first trigger left one entry. The second adds two, the failed attempt to open the
        // document and then the message to the user, so there are 1 + 2 = 3 and the message is at
        // index 2.
        QCOMPARE(Dialogs::shown().size(), size_t(3));
        QVERIFY(Dialogs::shown()[2].text.endsWith(QStringLiteral("The help page is ") + MainForm->paths().appDir +
                                                  "docs/help.html"));
    }

    void aboutShowsTheVersionAndWhereEachFileIs() {
        FormsFixture f;
        ctl<QAction>(MainForm, "About1")->trigger();
        QCOMPARE(Dialogs::shown().size(), size_t(1));
        QCOMPARE(Dialogs::shown()[0].caption, QStringLiteral("About Taliscope"));
        const QString text = Dialogs::shown()[0].text;
        QVERIFY2(text.startsWith("Quorvane Taliscope " + programVersion() + "\n"), qPrintable(text));
        // Each path is looked for together with the ": " before it and the line end after it. A
        // bare search for the path could also be met by a longer path that merely begins with it.
        for (const QString& path : {f.paths.zonesDir, f.paths.configFile, f.paths.serversFile, f.paths.helpFile,
                                    f.paths.cacheDir, f.paths.dataDir + "/journals"})
            QVERIFY2(text.contains(": " + path + "\n"), qPrintable(path));
    }

    void aFileDroppedOnTheWindowBecomesTheDictionary() {
        TempDir words;
        // Declared before the fixture, the folder is destroyed after it, so the dropped file
        // exists for as long as the window may refer to it.
        const QString dict = words.write("dropped.txt", "x\r\ny\r\n");
        FormsFixture f;
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(dict)});
        // Events are sent straight to the window, which needs no mouse and no visible window. The
        // drag-enter event must be accepted, because in a real drag Qt delivers no drop to a
        // widget that refused it.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(MainForm, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(MainForm, &drop);
        // sendEvent returns after the event has been handled, so the result can be checked without
        // waiting. Two lines give two rows: the line end after the last word does not add an empty
        // one.
        QCOMPARE(MainForm->dictionary()->rowCount(), 2);
        QCOMPARE(ctl<QLineEdit>(MainForm, "DicFileName")->text(), dict);
    }

    void commandsHaveTooltipsAndShortcuts() {
        FormsFixture f;
        for (const char* name : {"StartButton", "PauseButton", "StopButton", "BrowseButton", "ExportCSV", "ExportTXT",
                                 "ExportExcel", "RetryButton", "DicAddButton", "ChooseButton"})
            QVERIFY2(!ctl<QAbstractButton>(MainForm, name)->toolTip().isEmpty(), name);
        QCOMPARE(ctl<QAbstractButton>(MainForm, "StartButton")->shortcut(), QKeySequence(Qt::Key_F5));
        // A standard key stands for the platform's own binding, so the comparison holds where Open
        // or Save is bound to different keys.
        QCOMPARE(ctl<QAbstractButton>(MainForm, "BrowseButton")->shortcut(), QKeySequence(QKeySequence::Open));
        QCOMPARE(ctl<QAbstractButton>(MainForm, "ExportCSV")->shortcut(), QKeySequence(QKeySequence::Save));
        QCOMPARE(ctl<QAction>(MainForm, "Help1")->shortcut(), QKeySequence(QKeySequence::HelpContents));
    }

    void savedDefaultsAreAppliedAtStart() {
        TempDir words;
        const QString dict = words.write("words.txt", "b\r\nA\r\nc\r\n");
        {
            FormsFixture f;
            ctl<QLineEdit>(MainForm, "DicFileName")->setText(dict);
            ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText("25");
            click(MainForm, "DefaultButton");
            // The window is destroyed and made again over the same fixture, so the values checked
            // next can come only from what the button saved and not from widgets that still hold
            // them. The three rows show that the word file itself was loaded again, not just its
            // name.
            f.destroy();
            f.create();
            QCOMPARE(ctl<QLineEdit>(MainForm, "ThreadNumEdit")->text(), QStringLiteral("25"));
            QCOMPARE(ctl<QLineEdit>(MainForm, "DicFileName")->text(), dict);
            QCOMPARE(MainForm->dictionary()->rowCount(), 3);
        }
    }

    // Outcomes reach the window in order from any thread, also when the system has no descriptor to spare
    // for the wake-up.
    // Shown on screen, so outside the thread checker: Qt Gui's pooled threads start then, and the checker
    // reports their hand-overs inside the uninstrumented library.
    // The names are what the user came for: the Domain column is as wide as the longest name, the other
    // columns as their widest text; a name wider than the list is elided in the middle, whole in its tooltip.
    void longNamesShowWhole() {
        // The server answers "No match" to whatever it is asked, so every name turns up in the
        // found list: three words in two zones make the six rows expected below.
        FakeWhoisServer server(
            [](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
        const QByteArray zone = "[" + server.host() + "]\r\nStatus=Active\r\n";
        FormsFixture f({{"com.ini", zone}, {"net.ini", zone}});
        MainForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(MainForm));
        const QByteArray longest = "interstellarvoyages00001"; // 28 characters with ".com"
        MainForm->dictionary()->setWords({longest, "amberlane", "interstellarvoyages00002"});
        click(MainForm, "DicCheckAllButton");
        click(MainForm, "ZoneCheckAllButton"); // com and net are among the zones shown first
        ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText("2");
        click(MainForm, "StartButton");
        QTRY_COMPARE_WITH_TIMEOUT(MainForm->statusText(), QStringLiteral("Stopped"), 20000);
        auto* found = ctl<ResultListView>(MainForm, "ResultList");
        QCOMPARE(found->model()->rowCount(), 6);
        // True when no cell wants more width than its column has. The first cell that does is
        // logged with both widths, so a failure tells which text was cut. As the check is polled,
        // the same warning may appear several times before the columns settle.
        const auto fits = [](QTreeView* view) {
            for (int column = 0; column < view->model()->columnCount(); ++column)
                for (int row = 0; row < view->model()->rowCount(); ++row) {
                    const QModelIndex i = view->model()->index(row, column);
                    if (view->columnWidth(column) < view->sizeHintForIndex(i).width()) {
                        qWarning() << "column" << column << "is" << view->columnWidth(column) << "for"
                                   << i.data().toString() << "needing" << view->sizeHintForIndex(i).width();
                        return false;
                    }
                }
            return true;
        };
        QTRY_VERIFY(fits(found)); // rows are measured a slice at a time, between events
        QVERIFY(found->columnWidth(0) >= found->fontMetrics().horizontalAdvance(QString::fromLatin1(longest + ".com")));
        // The name column takes the rest of the list.
        int total = 0;
        // The sum takes in columns 0 to 3 and leaves out the last one, Score. The first four have
        // to fill the visible width by themselves.
        for (int column = 0; column < 4; ++column)
            total += found->columnWidth(column);
        QVERIFY(total >= found->viewport()->width());
        QVERIFY(found->columnWidth(0) > found->columnWidth(1));

        click(MainForm, "SelectAllFRButton");
        click(MainForm, "ChooseButton");
        auto* chosen = ctl<ResultListView>(MainForm, "ChoosedList");
        QCOMPARE(chosen->model()->rowCount(), 6);
        QTRY_VERIFY(fits(chosen));

        // A name wider than the list: elided in the middle, never more than the list is wide.
        MainForm->results()->append(ResultRow{QByteArray(120, 'w') + ".com", "Free", "", "com"});
        // The row just added has a name of 120 + 4 = 124 characters, more than the list can show.
        // The column must then be exactly as wide as the viewport, since any wider would push the
        // columns after it further out of sight.
        QCOMPARE(found->textElideMode(), Qt::ElideMiddle);
        QTRY_COMPARE(found->columnWidth(0), found->viewport()->width());
        QCOMPARE(found->model()->index(0, 0).data(Qt::ToolTipRole).toString(),
                 found->model()->index(0, 0).data().toString());
    }

    void callsFromWorkersArriveWithOrWithoutADescriptor() {
        // The same traffic is run twice, first with descriptors available and then without, to
        // show that both ways of waking the receiving thread deliver the same calls.
        for (const bool starved : {false, true}) {
            rlimit saved{};
            getrlimit(RLIMIT_NOFILE, &saved);
            if (starved) {
                rlimit none = saved;
                // Lowering the soft limit leaves the descriptors already open as they are and only
                // makes new ones fail, so the rest of the test program goes on working.
                none.rlim_cur = 0; // no new descriptor at all while the queue is made
                setrlimit(RLIMIT_NOFILE, &none);
            }
            GuiQueue queue;
            // The limit is put back as soon as the queue exists, before any check that could leave
            // the test early and so starve the tests that follow. Raising the soft limit again up
            // to an unchanged hard limit needs no privilege.
            setrlimit(RLIMIT_NOFILE, &saved);
            QCOMPARE(queue.wakesThroughDescriptor(), !starved);
            std::vector<int> seen;
            std::thread worker([&] {
                for (int i = 0; i < 1000; ++i)
                    queue.post([&seen, i] { seen.push_back(i); });
            });
            // This thread handles no events while it waits here, so posting must not depend on a
            // call being run: all 1000 calls have to be accepted first. They are then delivered
            // while the next line processes events.
            worker.join();
            QTRY_COMPARE_WITH_TIMEOUT(seen.size(), size_t(1000), 5000);
            // Entry i must hold i, which rules out a lost, doubled or overtaken call; the size
            // alone would not show a change of order.
            for (int i = 0; i < 1000; ++i)
                QCOMPARE(seen[size_t(i)], i);
        }
    }
};

// Supplies main(), makes the application object and runs the slots. The class with Q_OBJECT is
// defined in a .cpp file, so the generated .moc file has to be included after it for the program
// to link.
QTEST_MAIN(MainWindowTest)
#include "test_mainwindow.moc"
