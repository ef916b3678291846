/*
 * Clicks the buttons of the main window and then checks the dictionary, the found and chosen
 * lists, the settings file and the exports. Each test first builds a FormsFixture, which sets up
 * the forms that the helpers reach through MainForm and a folder for the test's files. File and
 * question dialogs are answered ahead: a test presets a file name or an answer before the click
 * that needs it, and reads Dialogs::shown() afterwards. A preset serves one dialog, so a file
 * dialog opened without a new one counts as cancelled.
 */
#include "core/lists/exports.h"
#include "gui/lists/addword.h"
#include "gui/widgets/resultview.h"
#include "support/formsfixture.h"

#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace {

// Gives the words in the order of the model, so comparing with a list checks the sorting as well.
QStringList words() {
    QStringList w;
    for (const auto& item : MainForm->dictionary()->items())
        w << QString::fromUtf8(item.word);
    return w;
}

int checkedCount() {
    int n = 0;
    for (const auto& item : MainForm->dictionary()->items())
        n += item.checked;
    return n;
}

// Clears first, because Select only adds to what is selected; afterwards exactly the given rows
// are.
void selectDictionaryRows(std::initializer_list<int> rows) {
    auto* sel = ctl<QListView>(MainForm, "DictionaryListBox")->selectionModel();
    sel->clear();
    for (int r : rows)
        sel->select(MainForm->dictionary()->index(r), QItemSelectionModel::Select);
}

// The Rows flag widens each index of column 0 to its whole row. Rows are selected in the order
// given, so a test can pass them unsorted.
void selectResultRows(ResultListView* view, std::initializer_list<int> rows) {
    view->clearSelection();
    for (int r : rows)
        view->selectionModel()->select(view->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

QStringList domainsOf(ResultModel* m) {
    QStringList d;
    for (const auto& r : m->rows())
        d << QString::fromUtf8(r.domain);
    return d;
}

// Names count from 1 and rows from 0: in a list that was empty, row 4 holds d5.com.
void fillFound(int n) {
    for (int i = 1; i <= n; ++i)
        MainForm->results()->append(ResultRow{"d" + QByteArray::number(i) + ".com", "Free", "", "com"});
}

} // namespace

class DictionaryTest : public QObject {
    Q_OBJECT
private slots:
    void browseLoadsSortedUncheckedAndKeepsTheFolder() {
        FormsFixture f;
        // Mixes the three line ends CRLF, CR and LF, and each ends a word. The blank line after c
        // becomes an empty word, while the final CRLF adds none, which makes five words. The sort
        // ignores case: A comes before b, and b stays ahead of B as in the file.
        const QString file = f.dir.write("words.txt", "b\r\nA\rc\n\nB\r\n");
        // The program keeps paths: it never changes its working folder.
        QDir::setCurrent(QDir::tempPath());
        // Read back instead of taken from tempPath(), as the system may spell the same folder
        // differently.
        const QString cwd = QDir::currentPath();
        Dialogs::presetFileName(file);
        click(MainForm, "BrowseButton");
        QCOMPARE(words(), (QStringList{"", "A", "b", "B", "c"}));
        QCOMPARE(checkedCount(), 0);
        QCOMPARE(ctl<QLineEdit>(MainForm, "DicFileName")->text(), file);
        QCOMPARE(QDir::currentPath(), cwd);

        // Cancel: nothing changes.
        click(MainForm, "BrowseButton");
        QCOMPARE(words().size(), 5);
        QCOMPARE(ctl<QLineEdit>(MainForm, "DicFileName")->text(), file);
        QCOMPARE(QDir::currentPath(), cwd);
    }

    void loadRestoresTheFileAndReportsMissingFiles() {
        FormsFixture f;
        const QString file = f.dir.write("words.txt", "one\r\ntwo\r\n");
        ctl<QLineEdit>(MainForm, "DicFileName")->setText(file);
        click(MainForm, "LoadButton");
        click(MainForm, "DicCheckAllButton");
        // Neither this word nor the check marks set above are in the file, so the second Load must
        // drop both.
        MainForm->dictionary()->addWord("extra");
        click(MainForm, "LoadButton");
        QCOMPARE(words(), (QStringList{"one", "two"}));
        QCOMPARE(checkedCount(), 0);

        ctl<QLineEdit>(MainForm, "DicFileName")->setText(f.dir.file("gone.txt"));
        click(MainForm, "LoadButton");
        QCOMPARE(Dialogs::shown().back().kind, QStringLiteral("error"));
        QCOMPARE(Dialogs::shown().back().text, QStringLiteral("Cannot open file %1").arg(f.dir.file("gone.txt")));
        // A failed Load differs here from a failed Browse, which empties the list at the end of
        // this test.
        QCOMPARE(words(), (QStringList{"one", "two"})); // unchanged after a failed Load
        // An empty field is said as such, naming the field.
        ctl<QLineEdit>(MainForm, "DicFileName")->clear();
        click(MainForm, "LoadButton");
        QCOMPARE(Dialogs::shown().back().text,
                 QStringLiteral("Cannot open file: the field \"Source file with domain name words\" is empty; choose a "
                                "file with Browse..."));
        // The user can fill the field only through Browse; setText() still works in this test
        // because read-only stops typing, not code.
        QVERIFY(ctl<QLineEdit>(MainForm, "DicFileName")->isReadOnly());
        QCOMPARE(ctl<QLineEdit>(MainForm, "DicFileName")->palette().color(QPalette::Base),
                 MainForm->palette().color(QPalette::Window)); // looks as it behaves

        Dialogs::presetFileName(f.dir.file("gone.txt"));
        click(MainForm, "BrowseButton"); // a failed Browse leaves the dictionary empty, the name shown
        QVERIFY(words().isEmpty());
        QCOMPARE(ctl<QLineEdit>(MainForm, "DicFileName")->text(), f.dir.file("gone.txt"));
    }

    void addLoopThroughTheNewWordDialog() {
        FormsFixture f;
        QStringList typed{"zeta", "", "alpha"};
        int round = 0;
        // A std::function, because the lambda has to hand itself to the timer again. It holds the
        // local variables by reference, so it must stop rescheduling itself before the test
        // returns; the branch with Esc does that.
        std::function<void()> answer = [&] {
            // The timer may fire before the dialog is up, or between two rounds of it; then it
            // tries again 5 ms later without using up a word.
            if (!OKRightDlg->isVisible()) {
                QTimer::singleShot(5, answer);
                return;
            }
            if (round < typed.size()) {
                QTest::keyClicks(ctl<QLineEdit>(OKRightDlg, "WordEdit"), typed[round++]);
                QTest::keyClick(ctl<QLineEdit>(OKRightDlg, "WordEdit"), Qt::Key_Return); // Enter is OK
            } else {
                QTest::keyClick(OKRightDlg, Qt::Key_Escape); // Esc is Close; the loop ends here
                return;
            }
            QTimer::singleShot(5, answer);
        };
        // Has to be set before the click: the click returns only after the dialog loop has ended,
        // and until then the answers run from the events served inside it.
        QTimer::singleShot(0, answer);
        click(MainForm, "DicAddButton");
        // The three words typed as zeta, empty and alpha end up sorted, and the empty one is taken
        // like the others.
        QCOMPARE(words(), (QStringList{"", "alpha", "zeta"}));
        QCOMPARE(checkedCount(), 0);
        // Keys are typed after whatever the field holds, so text left from one round would run
        // into the next word.
        QVERIFY(ctl<QLineEdit>(OKRightDlg, "WordEdit")->text().isEmpty());
    }

    void deleteAsksOneOrManyAndRemovesTheSelected() {
        FormsFixture f;
        MainForm->dictionary()->setWords({"a", "b", "c", "d", "e"});
        click(MainForm, "DicDeleteButton"); // nothing selected: nothing asked
        QVERIFY(Dialogs::shown().empty());

        selectDictionaryRows({1});
        Dialogs::presetAnswer(QMessageBox::No);
        click(MainForm, "DicDeleteButton");
        QCOMPARE(Dialogs::shown().back().text, QStringLiteral("Are you want to delete this item?"));
        QCOMPARE(Dialogs::shown().back().caption, QStringLiteral("Warning"));
        QCOMPARE(words().size(), 5);

        // Rows with a gap show that removal copes with shifting numbers. Once b at row 1 is gone,
        // d stands at row 2, so going on upwards with the old numbers would delete d instead of c.
        selectDictionaryRows({1, 2, 4});
        Dialogs::presetAnswer(QMessageBox::Yes);
        click(MainForm, "DicDeleteButton");
        QCOMPARE(Dialogs::shown().back().text, QStringLiteral("Are you want to delete this items?"));
        QCOMPARE(words(), (QStringList{"a", "d"}));
    }

    void checkMarksLeaveTheSelectionAlone() {
        FormsFixture f({{"com.ini", ""}, {"net.ini", ""}});
        MainForm->dictionary()->setWords({"a", "b"});
        selectDictionaryRows({0});
        click(MainForm, "DicCheckAllButton");
        QCOMPARE(checkedCount(), 2);
        // Checked and selected are separate states: both words are checked now, but only the row
        // selected before is still selected.
        QCOMPARE(ctl<QListView>(MainForm, "DictionaryListBox")->selectionModel()->selectedIndexes().size(), 1);
        click(MainForm, "DicClearAllButton");
        QCOMPARE(checkedCount(), 0);
        click(MainForm, "ZoneCheckAllButton");
        // Looks at the second zone, so checking just the first one would not pass.
        QCOMPARE(ctl<QListWidget>(MainForm, "ZonesListBox")->item(1)->checkState(), Qt::Checked);
        click(MainForm, "ZoneClearAllButton");
        QCOMPARE(ctl<QListWidget>(MainForm, "ZonesListBox")->item(1)->checkState(), Qt::Unchecked);
    }

    void daysFieldFocusChoosesTheExpiryMode() {
        FormsFixture f;
        MainForm->show();
        // Focus reaches a field only in an active window, so without this wait setFocus() below
        // might not switch the radio button.
        QVERIFY(QTest::qWaitForWindowActive(MainForm));
        QVERIFY(ctl<QRadioButton>(MainForm, "FreeRadio")->isChecked());
        ctl<QLineEdit>(MainForm, "DayMaskEdit")->setFocus();
        QTRY_VERIFY(ctl<QRadioButton>(MainForm, "FreeReleasedRadio")->isChecked());
        QVERIFY(!ctl<QRadioButton>(MainForm, "FreeRadio")->isChecked());
    }

    void setAsDefaultWritesSectionMain() {
        FormsFixture f;
        // The text is no number on purpose: the button stores what the field holds, unchanged, as
        // Threads=x7.
        ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText("x7");
        click(MainForm, "DefaultButton");
        QCOMPARE(TempDir::read(f.dir.file("config.ini")),
                 QByteArray("[Main]\r\nDictionary=\r\nThreads=x7\r\nZones=\r\nZoneGroup=Popular\r\n"));
        // The forms are closed and built again so that they start with the new path. Its folder
        // does not exist, which makes the write fail.
        f.destroy();
        f.paths.configFile = f.dir.file("missing/config.ini");
        f.create();
        click(MainForm, "DefaultButton");
        QCOMPARE(Dialogs::shown().back().text,
                 QStringLiteral("Unable to write to %1").arg(f.dir.file("missing/config.ini")));
    }

    void chooseMovesSelectedRowsInOrder() {
        FormsFixture f;
        fillFound(8);
        click(MainForm, "ChooseButton"); // nothing selected
        QCOMPARE(MainForm->results()->rowCount(), 8);
        QCOMPARE(MainForm->chosen()->rowCount(), 0);

        MainForm->chosen()->append(ResultRow{"d2.com", "Free", "", "com"});       // duplicates are not checked
        // Selected out of order as d7, d2 and d5, yet they must arrive as d2, d5 and d7, the order
        // of the list they leave.
        selectResultRows(ctl<ResultListView>(MainForm, "ResultList"), {6, 1, 4}); // rows 2, 5 and 7
        click(MainForm, "ChooseButton");
        QCOMPARE(domainsOf(MainForm->chosen()), (QStringList{"d2.com", "d2.com", "d5.com", "d7.com"}));
        QCOMPARE(domainsOf(MainForm->results()), (QStringList{"d1.com", "d3.com", "d4.com", "d6.com", "d8.com"}));
        QCOMPARE(MainForm->dragOrigin(), DragOrigin::None);

        click(MainForm, "SelectAllFRButton");
        QCOMPARE(ctl<ResultListView>(MainForm, "ResultList")->selectedRowNumbers().size(), size_t(5));
        click(MainForm, "ClearAllFRButton");
        QVERIFY(ctl<ResultListView>(MainForm, "ResultList")->selectedRowNumbers().empty());
        QCOMPARE(MainForm->results()->rowCount(), 5);

        click(MainForm, "SelectAllFRButton");
        click(MainForm, "ChooseButton");
        QCOMPARE(MainForm->results()->rowCount(), 0);
        // Three rows were moved before, next to the one put there by hand, and the remaining five
        // follow: 4 + 5 = 9.
        QCOMPARE(MainForm->chosen()->rowCount(), 9);
    }

    void dragRulesAndDropsMoveRowsBothWays() {
        FormsFixture f;
        fillFound(3);
        // The signals are emitted by hand in place of a mouse drag. The start of a drag sets which
        // list accepts a drop, so it has to come before the checks.
        emit ctl<ResultListView>(MainForm, "ResultList")->dragStarted();
        QVERIFY(ctl<ResultListView>(MainForm, "ChoosedList")->acceptDrop());
        QVERIFY(!ctl<ResultListView>(MainForm, "ResultList")->acceptDrop()); // never back onto its own list
        selectResultRows(ctl<ResultListView>(MainForm, "ResultList"), {0, 2});
        // The receiving list reports the drop, while the rows that move are those selected in the
        // list where the drag began. Afterwards the origin goes back to None.
        emit ctl<ResultListView>(MainForm, "ChoosedList")->dropped();
        QCOMPARE(domainsOf(MainForm->chosen()), (QStringList{"d1.com", "d3.com"}));
        QCOMPARE(MainForm->dragOrigin(), DragOrigin::None);

        emit ctl<ResultListView>(MainForm, "ChoosedList")->dragStarted();
        QVERIFY(ctl<ResultListView>(MainForm, "ResultList")->acceptDrop());
        QVERIFY(!ctl<ResultListView>(MainForm, "ChoosedList")->acceptDrop());
        selectResultRows(ctl<ResultListView>(MainForm, "ChoosedList"), {0});
        emit ctl<ResultListView>(MainForm, "ResultList")->dropped();
        QCOMPARE(domainsOf(MainForm->results()), (QStringList{"d2.com", "d1.com"})); // appended at the end
        QCOMPARE(domainsOf(MainForm->chosen()), (QStringList{"d3.com"}));
    }

    void arrivingRowsKeepTheSelection() {
        FormsFixture f;
        fillFound(3);
        selectResultRows(ctl<ResultListView>(MainForm, "ResultList"), {1});
        MainForm->addFoundRow(ResultRow{"late.com", "Free", "", "com"});
        // Waits, because a found row may enter the list only after the event loop has run.
        QTRY_COMPARE(MainForm->results()->rowCount(), 4);
        QCOMPARE(ctl<ResultListView>(MainForm, "ResultList")->selectedRowNumbers(), std::vector<int>{1});
    }

    void textExportsWriteTheChosenRowsOnly() {
        FormsFixture f;
        // These rows stay in the found list and must not turn up in the exported file.
        fillFound(2);
        MainForm->chosen()->append(ResultRow{"a.com", "Free", "", "com"});
        MainForm->chosen()->append(ResultRow{"b.net", "Busy", "14-aug-2005", "net"});
        QDir::setCurrent(QDir::tempPath());
        const QString cwd = QDir::currentPath();
        // Given without an extension, the name gets .csv.
        Dialogs::presetFileName(f.dir.file("results"));
        click(MainForm, "ExportCSV");
        QCOMPARE(TempDir::read(f.dir.file("results.csv")),
                 QByteArray("Domain,Status,ExpDate,Zone\r\na.com,Free,,com\r\nb.net,Busy,14-aug-2005,net\r\n"));
        QCOMPARE(QDir::currentPath(), cwd);
        // The dialog proposes the previous name; accepting it for TXT appends .txt.
        Dialogs::presetFileName(f.dir.file("results.csv"));
        click(MainForm, "ExportTXT");
        QVERIFY(QFile::exists(f.dir.file("results.csv.txt")));
        // One header and two rows, each ended by CRLF.
        QCOMPARE(TempDir::read(f.dir.file("results.csv.txt")).count("\r\n"), 3);

        click(MainForm, "ExportCSV"); // cancelled: nothing written
        // The save dialog is the last thing shown, so no error followed the cancel.
        QCOMPARE(Dialogs::shown().back().kind, QStringLiteral("save"));

        Dialogs::presetFileName(f.dir.file("no/folder/x.csv"));
        click(MainForm, "ExportCSV");
        QCOMPARE(Dialogs::shown().back().text,
                 QStringLiteral("Cannot create file %1").arg(f.dir.file("no/folder/x.csv")));
        QCOMPARE(QDir::currentPath(), cwd);
    }

    // An export in the place of the store of verdicts or of a journal would destroy it, whatever path the
    // dialog got (a link to it here: the extension rule keeps a plain store name from being hit).
    void exportsNeverTakeThePlaceOfTheStoreOrAJournal() {
        FormsFixture f;
        MainForm->chosen()->append(ResultRow{"a.com", "Free", "", "com"});
        QDir().mkpath(f.dir.file("data/journals"));
        const QString store = f.paths.storeFile;
        // Written only if the fixture has not made a store already, so an existing one stays as it
        // is.
        if (!QFile::exists(store))
            f.dir.write("data/verdicts.sqlite", "a store");
        const QString journal = f.dir.write("data/journals/search-1.journal", "# Taliscope journal 1\n");
        const struct {
            const char* button;
            QString link, target;
            const char* role;
        } cases[] = {
            {"ExportCSV", f.dir.file("store.csv"), store, "the store of verdicts"},
            {"ExportTXT", f.dir.file("journal.txt"), journal, "a journal of a search"},
            {"ExportNotChecked", f.dir.file("unchecked.csv"), store, "the store of verdicts"},
        };
        // Each case makes a link with an extension that suits its button, so the name passes
        // unchanged and only following the link shows what it leads to. The message must name both
        // the link and its target.
        for (const auto& c : cases) {
            QVERIFY(QFile::link(c.target, c.link));
            const QByteArray before = TempDir::read(c.target);
            Dialogs::presetFileName(c.link);
            click(MainForm, c.button);
            QCOMPARE(Dialogs::shown().back().text,
                     QStringLiteral("Cannot create file %1: it is %2 %3").arg(c.link, c.role, c.target));
            // The refusal has to come before the file is opened for writing, since opening it
            // could already empty the target behind the link.
            QCOMPARE(TempDir::read(c.target), before);
        }
    }
};

QTEST_MAIN(DictionaryTest)
#include "test_dictionary.moc"
