// The Generate dialog beside the dictionary's Load: the labels the batch command's generate verb writes for
// the same options, the count before they are made, and its refusals.
#include "gui/widgets/generatedialog.h"
#include "gui/widgets/resultview.h"
#include "support/fakewhois.h"
#include "support/formsfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTest>

namespace {

// Returns the dialog the click leaves open, found by object name among the main window's children;
// the click has to return while the dialog is still up for this to work.
GenerateDialog* openDialog() {
    click(MainForm, "GenerateButton");
    return ctl<GenerateDialog>(MainForm, "GenerateForm");
}

// Runs the batch program in its own process, waiting up to 60 seconds, and returns its output
// lines sorted. A timeout or non-zero exit only logs a warning and whatever was printed is still
// returned, so callers must check for an empty list.
QStringList verbLabels(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(TALISCOPE_BATCH), QStringList{"generate"} + args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qWarning() << p.readAllStandardError();
    QStringList labels = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    labels.sort();
    return labels;
}

// Sorted the same way as verbLabels, so the two lists compare regardless of order while a
// duplicated or missing word still shows. The checked count is reset here and goes up by one for
// each checked item.
QStringList dictionaryWords(int* checked) {
    QStringList w;
    *checked = 0;
    for (const auto& item : MainForm->dictionary()->items()) {
        w << QString::fromUtf8(item.word);
        *checked += item.checked;
    }
    w.sort();
    return w;
}

} // namespace

class GenerateTest : public QObject {
    Q_OBJECT
private slots:
    // Each case states the same options twice, as dialog fields and as command arguments; a change
    // to one side needs the same change to the other.
    void theDialogFillsTheDictionaryWithTheVerbsLabels() {
        FormsFixture f;
        // The word zzq9 gives the no-digits filter something to act on, and the CRLF endings here
        // differ from the LF ones in the two files below.
        const QString words = f.dir.write("words.txt", "house\r\nzzq9\r\nsun\r\n");
        const QString left = f.dir.write("left.txt", "big\nred\n");
        const QString right = f.dir.write("right.txt", "box\ncat\n");
        struct Case {
            const char* name;
            std::function<void(GenerateDialog*)> fill;
            QStringList args;
        } cases[] = {
            {"patterns, words, affixes and filters",
             [&](GenerateDialog* d) {
                 ctl<QLineEdit>(d, "PatternEdit")->setText("[bt]a[dn], CV");
                 ctl<QLineEdit>(d, "WordsEdit")->setText(words);
                 ctl<QLineEdit>(d, "PrefixesEdit")->setText("my,the");
                 ctl<QLineEdit>(d, "SuffixesEdit")->setText("ly");
                 ctl<QCheckBox>(d, "NoDigitsCheckBox")->setChecked(true);
                 ctl<QSpinBox>(d, "MinLengthSpin")->setValue(3);
                 ctl<QSpinBox>(d, "MaxLengthSpin")->setValue(9);
             },
             {"--pattern", "[bt]a[dn]", "--pattern", "CV", "--words", words, "--prefixes", "my,the", "--suffixes", "ly",
              "--no-digits", "--min-length", "3", "--max-length", "9"}},
            {"combinations, with a hyphen between the words too",
             [&](GenerateDialog* d) {
                 ctl<QLineEdit>(d, "CombineEdit")->setText(left + "," + right);
                 ctl<QCheckBox>(d, "HyphenCheckBox")->setChecked(true);
             },
             {"--combine", left + "," + right, "--hyphen"}},
        };
        // Both cases run in one window, so the second finds the dictionary still holding the first
        // one's words; its comparison passes only if OK replaces the list instead of adding to it.
        for (const Case& c : cases) {
            GenerateDialog* d = openDialog();
            c.fill(d);
            // Called directly so that the count belongs to the fields just filled.
            d->recount();
            const QStringList expected = verbLabels(c.args);
            // Without this, a failed command would supply an empty list as the expected result.
            QVERIFY2(!expected.isEmpty(), c.name);
            // Takes the text before the first space, so "12 words" gives "12".
            QCOMPARE(d->countText().section(' ', 0, 0), QString::number(expected.size()));
            QTest::mouseClick(ctl<QDialogButtonBox>(d, "GenerateButtons")->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
            // The dialog may be deleted only once events are processed, hence the retry. The next
            // openDialog looks up the same name and must not find this one; d is not to be used
            // after this point.
            QTRY_VERIFY(MainForm->findChild<GenerateDialog*>("GenerateForm") == nullptr); // closed and gone
            int checked = 0;
            QCOMPARE(dictionaryWords(&checked), expected);
            QCOMPARE(checked, int(expected.size())); // every generated word is searched
            // A words file given to the dialog does not become the dictionary's own file name.
            QVERIFY(ctl<QLineEdit>(MainForm, "DicFileName")->text().isEmpty());
        }
        QVERIFY(Dialogs::shown().empty());
    }

    // One dialog serves all the cases, each overwriting both fields. The oversized pattern has to
    // stay last, because the forced accept after the loop relies on it still being in the dialog.
    void aCountTheDictionaryCannotHoldOrBadInputIsRefused() {
        FormsFixture f;
        MainForm->dictionary()->setWords({"kept"});
        GenerateDialog* d = openDialog();
        QPushButton* ok = ctl<QDialogButtonBox>(d, "GenerateButtons")->button(QDialogButtonBox::Ok);
        const struct {
            const char* pattern;
            const char* words;
            const char* said;
        } cases[] = {
            {"", "", "Give a pattern, a words file or combine files."},
            {"CX", "", "CX"},
            {"", "/no/such/words.txt", "/no/such/words.txt"},
            {"LLLLL", "", "More than 2,000,000 words: more than the dictionary holds"},
        };
        for (const auto& c : cases) {
            ctl<QLineEdit>(d, "PatternEdit")->setText(c.pattern);
            ctl<QLineEdit>(d, "WordsEdit")->setText(c.words);
            d->recount();
            QVERIFY2(d->countText().contains(c.said), qPrintable(d->countText()));
            QVERIFY2(!ok->isEnabled(), c.pattern);
        }
        // Accepting all the same (the count shown may be older than the options) is refused with its reason.
        emit ctl<QDialogButtonBox>(d, "GenerateButtons")->accepted();
        // The signal is emitted by hand because a disabled OK button ignores clicks. One refusal
        // must give exactly one message.
        QCOMPARE(Dialogs::shown().size(), size_t(1));
        QVERIFY(Dialogs::shown()[0].text.contains("more than 2,000,000 words"));
        // A refusal leaves the dialog open with its options.
        QVERIFY(d->isVisible());
        d->reject();
        int checked = 0;
        QCOMPARE(dictionaryWords(&checked), QStringList{"kept"}); // nothing replaced
    }

    // A ranked search: free rows get a score (none for the others), the chosen records' export keeps it;
    // an unranked one leaves the column empty and the export as it always was.
    void rankFreeNamesScoresTheFreeRowsAndTheExportKeepsIt() {
        // Names starting with "taken" get a registered answer with a distant expiry date; every
        // other name is free.
        FakeWhoisServer server([](const QByteArray& q) {
            if (q.startsWith("taken"))
                return WhoisBehaviour::reply_("Domain: " + q + "\r\nExpiration Date: 01-jan-2099\r\n");
            return WhoisBehaviour::reply_("No match for " + q + "\r\n");
        });
        FormsFixture f({{"com.ini", "[" + server.host() + "]\r\nStatus=Active\r\n"}});
        // Both rounds share one window, so the box is set explicitly each time, before Start
        // disables it.
        for (const bool ranked : {true, false}) {
            MainForm->dictionary()->setWords({"house", "xqzvkw", "taken"});
            click(MainForm, "DicCheckAllButton");
            auto* group = ctl<QComboBox>(MainForm, "ZoneGroupCombo");
            // Check All below is meant to reach the com zone, so the group showing all zones is
            // picked first.
            group->setCurrentIndex(group->findText("All zones"));
            click(MainForm, "ZoneCheckAllButton");
            ctl<QCheckBox>(MainForm, "RankCheckBox")->setChecked(ranked);
            click(MainForm, "StartButton");
            // Tested right after the click, before any waiting, since the box is enabled again
            // once the run stops.
            QVERIFY(!ctl<QCheckBox>(MainForm, "RankCheckBox")->isEnabled()); // a run is ranked or not throughout
            QTRY_COMPARE_WITH_TIMEOUT(MainForm->statusText(), QStringLiteral("Stopped"), 20000);
            QVERIFY(ctl<QCheckBox>(MainForm, "RankCheckBox")->isEnabled());
            // Of the three words, house and xqzvkw are free; taken is not listed.
            QCOMPARE(MainForm->results()->rowCount(), 2);
            // A negative score means none was given, so this checks both directions: scored when
            // ranked, unscored when not.
            for (const ResultRow& r : MainForm->results()->rows())
                QCOMPARE(r.score >= 0, ranked);
            MainForm->results()->sort(ResultModel::ScoreColumn, Qt::DescendingOrder);
            if (ranked) {
                QCOMPARE(MainForm->results()->row(0).domain, QByteArray("house.com"));
                // Strictly greater, so equal scores fail even if house.com happens to sort first.
                QVERIFY(MainForm->results()->row(0).score > MainForm->results()->row(1).score);
            }
            click(MainForm, "SelectAllFRButton");
            click(MainForm, "ChooseButton");
            const QString file = f.dir.file(ranked ? "ranked.csv" : "plain.csv");
            // Set before the click, so the export finds its file name waiting.
            Dialogs::presetFileName(file);
            click(MainForm, "ExportCSV");
            const QByteArray csv = TempDir::read(file);
            // The line ending is part of both headers compared, so a plain header cannot pass for
            // a scored one or the reverse.
            QCOMPARE(csv.startsWith("Domain,Status,ExpDate,Zone,Score\r\n"), ranked);
            if (!ranked)
                QVERIFY(csv.startsWith("Domain,Status,ExpDate,Zone\r\n") && csv.contains("\nhouse.com,Free,,com\r\n"));
            // Empties the chosen list so the second export holds only its own round's rows.
            MainForm->chosen()->clear();
        }
    }
};

QTEST_MAIN(GenerateTest)
#include "test_generate.moc"
