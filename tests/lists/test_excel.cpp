/*
 * Checks the export of result rows to a spreadsheet at two levels. A recording application first
 * pins the exact order of calls: connect, add a workbook, write cell by cell, format the table,
 * show it, disconnect. The later tests run the same export through XlsxApplication, whose
 * callbacks open the file, tell whether an application is there and choose a place to save, and
 * then read the XML parts of the written workbook back with unzip. Rules on dates, extra columns,
 * old files and failures are checked on that real output.
 */
#include "core/common/apperror.h"
#include "core/lists/excel.h"
#include "support/tempdir.h"

#include <QDateTime>
#include <QDir>

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Records every call the export makes, with its arguments.
class RecordingExcel : public ExcelApplication {
public:
    // A cell writes into the list of the application that made it, so calls on different objects
    // end up in one sequence. It holds a plain pointer and must not outlive that application.
    struct Cell : ExcelRange {
        RecordingExcel* app;
        explicit Cell(RecordingExcel* a) : app(a) {}
        void setValue(const QString& t) override { app->calls << "Value=" + t; }
        // The caller owns the returned cell, and the current one stays valid until its own owner
        // drops it.
        std::unique_ptr<ExcelRange> Next() override {
            app->calls << "Next";
            return std::make_unique<Cell>(app);
        }
        void AutoFormat(int f) override { app->calls << QStringLiteral("AutoFormat(%1)").arg(f); }
    };
    // Asking for the state is not recorded, so the export may ask as often as it likes without
    // changing the expected sequence.
    bool connected() const override { return connected_; }
    void Connect() override {
        calls << "Connect";
        connected_ = true;
    }
    void WorkbooksAdd() override { calls << "Workbooks.Add"; }
    std::unique_ptr<ExcelRange> ActiveCell() override {
        calls << "ActiveCell";
        return std::make_unique<Cell>(this);
    }
    std::unique_ptr<ExcelRange> Range(const QString& a, const QString& b) override {
        calls << "Range(" + a + "," + b + ")";
        return std::make_unique<Cell>(this);
    }
    void setVisible(bool v) override { calls << (v ? "Visible=true" : "Visible=false"); }
    void Disconnect() override {
        calls << "Disconnect";
        connected_ = false;
    }
    QStringList calls;
    bool connected_ = false;
};

// Each title is followed by a Next, the last one too, so the sequence ends one cell to the right
// of "Zone". The export to the recorder starts with these calls whether or not there are rows.
const QStringList header{"Connect", "Workbooks.Add",         "ActiveCell", "Value=Domain", "Next", "Value=Status",
                         "Next",    "Value=Expiration Date", "Next",       "Value=Zone",   "Next"};

// Returns one member of the archive from the standard output of the unzip program, which must be
// installed. A missing archive, member or program gives an empty array instead of an error, so a
// check that something is absent means little unless the same part is also known to hold
// something.
QByteArray unzip(const QString& archive, const QString& member) {
    QProcess p;
    p.start("unzip", {"-p", archive, member});
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

} // namespace

TEST(ExcelExport, CallSequenceForAnEmptyList) {
    RecordingExcel app;
    exportToExcel(app, {});
    // With no rows the table is the header alone, hence A1 to D1.
    const QStringList tail{"Range(A1,D1)", "AutoFormat(4)", "Visible=true", "Disconnect"};
    EXPECT_EQ(app.calls, header + tail);
}

TEST(ExcelExport, CallSequenceForThreeRows) {
    RecordingExcel app;
    exportToExcel(
        app, {{"a.com", "Free", "", "com"}, {"b.com", "Busy", "14-aug-2005", "com"}, {"c.net", "Free", "", "net"}});
    QStringList expected = header;
    const QStringList rows[] = {
        {"a.com", "Free", "", "com"}, {"b.com", "Busy", "14-aug-2005", "com"}, {"c.net", "Free", "", "net"}};
    for (int i = 0; i < 3; ++i) {
        // Sheet rows count from 1 and the header takes the first, so index 0 goes to A2 and index
        // 2 to A4. Each row starts from an address; Next then moves along it.
        expected << QStringLiteral("Range(A%1,A%1)").arg(i + 2);
        for (const QString& v : rows[i])
            expected << "Value=" + v << "Next";
    }
    // Three rows and the header make four lines, so the formatted range ends at D4.
    expected << "Range(A1,D4)"
             << "AutoFormat(4)"
             << "Visible=true"
             << "Disconnect";
    EXPECT_EQ(app.calls, expected);
}

TEST(ExcelExport, NoApplicationEndsTheExportWithAClearError) {
    int asked = 0;
    // The first callback would open a file, the second says whether an application is installed.
    // No callback for choosing a place to save is given, so the refusal has to end in an error.
    XlsxApplication app([](const QString&) { return true; },
                        [&] {
                            ++asked;
                            return false;
                        });
    try {
        exportToExcel(app, {{"a.com", "Free", "", "com"}});
        // Reached only if the export returns normally, which would otherwise pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("No spreadsheet application is installed to open the workbook."));
    }
    EXPECT_EQ(asked, 1);
    // The refusal comes before a workbook is saved, so there is no path to report.
    EXPECT_TRUE(app.lastSavedPath().isEmpty());
}

TEST(ExcelExport, OpenerFailureKeepsTheConnectionForTheNextExport) {
    int asked = 0;
    bool openWorks = false;
    TempDir dir; // the workbook the opener failed on stays for the user to find: here, the test's own folder
    // Both callbacks capture by reference, so setting openWorks later changes what the same
    // application object does on the second export.
    XlsxApplication app([&](const QString&) { return openWorks; },
                        [&] {
                            ++asked;
                            return true;
                        },
                        dir.file("exports"));
    EXPECT_THROW(exportToExcel(app, {}), AppError);
    // A failed opening must not drop the connection; otherwise the second export would ask again
    // and the count below would be 2.
    EXPECT_TRUE(app.connected());
    openWorks = true;
    EXPECT_NO_THROW(exportToExcel(app, {}));
    EXPECT_EQ(asked, 1); // connected once, reused after the failure
    QFile::remove(app.lastSavedPath());
}

// A workbook application whose opener only records the files it is given.
struct RecordingXlsx {
    QStringList opened;
    TempDir dir;
    // The members are initialised in the order they are declared: dir has to stand before app,
    // which takes its folder from it. The callback captures this, so a copied or moved object
    // would still record into the old one.
    XlsxApplication app{[this](const QString& p) {
                            opened << p;
                            return true;
                        },
                        [] { return true; }, dir.file("exports")};
};

TEST(ExcelExport, RealWorkbookHoldsTextCellsAndTheFormattedTable) {
    RecordingXlsx x;
    QStringList& opened = x.opened;
    XlsxApplication& app = x.app;
    exportToExcel(app,
                  {{"a.com", "Free", "", "com"}, {"=1+1", "Busy", "14-aug-2005", "net"}, {"c.org", "Free", "", "org"}});
    exportToExcel(app, {});
    ASSERT_EQ(opened.size(), 2);
    EXPECT_NE(opened[0], opened[1]); // a fresh file every time
    const QByteArray sheet = unzip(opened[0], "xl/worksheets/sheet1.xml");
    const QByteArray strings = unzip(opened[0], "xl/sharedStrings.xml");
    ASSERT_FALSE(sheet.isEmpty());
    // The angle brackets make the whole text of an element match. Without them "org" would be
    // found inside "c.org" and prove nothing about the zone.
    for (const char* text : {"Domain", "Status", "Expiration Date", "Zone", "a.com", "=1+1", "14-aug-2005", "org"})
        EXPECT_TRUE(strings.contains(QByteArray(">") + text + "<")) << text;
    EXPECT_FALSE(sheet.contains("<f>")); // nothing is a formula
    for (const char* cell : {"r=\"A1\"", "r=\"D1\"", "r=\"A2\"", "r=\"D4\"", "r=\"C3\""})
        EXPECT_TRUE(sheet.contains(cell)) << cell;
    EXPECT_FALSE(sheet.contains("r=\"A5\""));
    // The type "s" marks a cell whose value is an index into the shared strings, which is why the
    // texts are looked up in that part and not in the sheet.
    EXPECT_TRUE(sheet.contains("t=\"s\""));
    EXPECT_TRUE(sheet.contains("<cols>")); // widths fitted to the text
    const QByteArray styles = unzip(opened[0], "xl/styles.xml");
    EXPECT_TRUE(styles.contains("<b/>")); // bold header
    for (const QString& p : opened)
        QFile::remove(p);
}

TEST(ExcelExport, NamesInOtherScriptsGetAnALabelColumn) {
    RecordingXlsx x;
    QStringList& opened = x.opened;
    exportToExcel(x.app, {{"xn--e1afmkfd.xn--p1ai", "Free", "", "xn--p1ai"}, {"a.com", "Free", "", "com"}});
    ASSERT_EQ(opened.size(), 1);
    const QByteArray sheet = unzip(opened[0], "xl/worksheets/sheet1.xml");
    const QByteArray strings = unzip(opened[0], "xl/sharedStrings.xml");
    // The domain and the zone are both shown in their own script, while the encoded name moves to
    // the added column.
    for (const char* text : {"A-label", "пример.рф", "рф", "xn--e1afmkfd.xn--p1ai", "a.com"})
        EXPECT_TRUE(strings.contains(QByteArray(">") + text + "<")) << text;
    // One such name is enough to add the column for the whole table: E3 belongs to a.com, which
    // has no need of it.
    for (const char* cell : {"r=\"E1\"", "r=\"E2\"", "r=\"E3\""})
        EXPECT_TRUE(sheet.contains(cell)) << cell;
    QFile::remove(opened[0]);
}

TEST(CellAddress, Parses) {
    XlsxApplication::Cell c{};
    // Rows and columns come back counted from 0: D12 gives row 11 and column 3. With two letters
    // the first counts 26s, so AA is 26, right after Z at 25.
    ASSERT_TRUE(parseCellAddress("D12", &c));
    EXPECT_EQ(c.row, 11);
    EXPECT_EQ(c.col, 3);
    ASSERT_TRUE(parseCellAddress("AA1", &c));
    EXPECT_EQ(c.col, 26);
    // Column letters must be capitals, the row must be at least 1 without a sign, and nothing may
    // follow it.
    for (const char* bad : {"", "A", "1", "a1", "A0", "A-1", "A1x"})
        EXPECT_FALSE(parseCellAddress(bad, &c)) << bad;
}

TEST(ExcelExport, IsoExpiryDatesAreDateCellsAndOtherTextStaysText) {
    RecordingXlsx x;
    exportToExcel(x.app, {{"a.com", "Busy", "2027-01-09T04:00:00Z", "com"},
                          {"b.com", "Dropping", "2027-02-03", "com"},
                          {"c.net", "Busy", "14-aug-2005", "net"},
                          {"d.net", "Busy", "2027-13-40", "net"}});
    ASSERT_EQ(x.opened.size(), 1);
    const QByteArray sheet = unzip(x.opened[0], "xl/worksheets/sheet1.xml");
    const QByteArray strings = unzip(x.opened[0], "xl/sharedStrings.xml");
    // Cuts out one cell, from its address to the next closing tag. A cell that is not there gives
    // an empty array, which passes a check for absence, so the date cells are also checked for
    // their value.
    const auto cell = [&](const char* at) {
        const qsizetype from = sheet.indexOf(QByteArray("r=\"") + at + "\"");
        return from < 0 ? QByteArray() : sheet.mid(from, sheet.indexOf("</c>", from) - from);
    };
    // A date cell is a number (days since 1900) with a date format, not a shared string.
    EXPECT_FALSE(cell("C2").contains("t=\"s\"")) << cell("C2").constData();
    // Four hours are 4/24 of a day, 0.1666 and so on. The pattern stops after two decimals, so the
    // number of digits written does not matter.
    EXPECT_TRUE(cell("C2").contains("<v>46396.16")) << cell("C2").constData(); // 2027-01-09 04:00
    // 25 days after the 9th of January, 46396 + 25, and with no fraction because the text gave no
    // time.
    EXPECT_TRUE(cell("C3").contains("<v>46421</v>")) << cell("C3").constData();
    EXPECT_TRUE(cell("C4").contains("t=\"s\"")); // as the server wrote it
    EXPECT_TRUE(cell("C5").contains("t=\"s\"")); // no such day
    EXPECT_TRUE(strings.contains(">14-aug-2005<") && strings.contains(">2027-13-40<"));
    const QByteArray styles = unzip(x.opened[0], "xl/styles.xml");
    // Two formats are needed, one for dates with a time and one for dates alone.
    EXPECT_TRUE(styles.contains("yyyy-mm-dd hh:mm:ss") && styles.contains("formatCode=\"yyyy-mm-dd\""));
    QFile::remove(x.opened[0]);
}

TEST(ExcelExport, ExportsGoToTheirFolderWhereOldOnesAreRemoved) {
    TempDir dir;
    const QString folder = dir.file("exports");
    QStringList opened;
    XlsxApplication app(
        [&](const QString& p) {
            opened << p;
            return true;
        },
        [] { return true; }, folder);
    QDir().mkpath(folder);
    // Three files separate the two conditions for removal: the first has the export's name and is
    // old, the second has the name but is new, the third is old but has another name.
    const QString old = dir.write("exports/taliscope-export-old.xlsx", "x");
    const QString recent = dir.write("exports/taliscope-export-new.xlsx", "x");
    const QString other = dir.write("exports/notes-old.xlsx", "x");
    for (const QString& p : {old, other}) {
        // The file must be open for its time to be set. ReadWrite leaves its content in place.
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Eight days puts the file just past the limit of a week.
        f.setFileTime(QDateTime::currentDateTime().addDays(-8), QFileDevice::FileModificationTime);
    }
    exportToExcel(app, {{"a.com", "Free", "", "com"}});
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].startsWith(folder + "/taliscope-export-")) << opened[0].toStdString();
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(recent) && QFile::exists(other)); // a week old is the rule, ours alone
}

TEST(ExcelExport, WithoutASpreadsheetApplicationTheWorkbookCanBeSaved) {
    TempDir dir;
    QString chosen = dir.file("kept.xlsx");
    int opened = 0, offered = 0;
    // The comma counts the call and then returns true, so a wrong call to the opener would show in
    // the counter and not as a failed export.
    XlsxApplication app([&](const QString&) { return ++opened, true; }, [] { return false; }, dir.file("exports"),
                        [&] {
                            ++offered;
                            // Read anew at each call, so clearing the variable below turns the
                            // next answer into a refusal.
                            return chosen;
                        });
    exportToExcel(app, {{"a.com", "Free", "", "com"}});
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(app.lastSavedPath(), chosen);
    EXPECT_TRUE(unzip(chosen, "xl/sharedStrings.xml").contains(">a.com<"));
    chosen.clear(); // declined: nothing written, no error
    EXPECT_NO_THROW(exportToExcel(app, {{"b.com", "Free", "", "com"}}));
    EXPECT_EQ(offered, 2);
    // A workbook saved where the user chose never passes through the exports folder, so that is
    // not even created.
    EXPECT_FALSE(QDir(dir.file("exports")).exists());
}

TEST(ExcelExport, ARankedListKeepsItsScores) {
    RecordingXlsx x;
    ResultRow ranked{"a.com", "Free", "", "com"};
    ranked.score = 87;
    // Only the first row has a score, yet the column is added and the second row gets a cell in it
    // as well.
    exportToExcel(x.app, {ranked, {"b.com", "Busy", "2027-01-09", "com"}});
    exportToExcel(x.app, {{"c.com", "Free", "", "com"}}); // no score: the four columns as they were
    ASSERT_EQ(x.opened.size(), 2);
    const QByteArray sheet = unzip(x.opened[0], "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(unzip(x.opened[0], "xl/sharedStrings.xml").contains(">Score<"));
    EXPECT_TRUE(sheet.contains("r=\"E2\"") && sheet.contains("r=\"E3\"")); // the table spans the column
    EXPECT_TRUE(unzip(x.opened[0], "xl/sharedStrings.xml").contains(">87<"));
    // The columns follow from the rows of each export; a score in the previous one must not leave
    // its title behind in the same application.
    EXPECT_FALSE(unzip(x.opened[1], "xl/sharedStrings.xml").contains(">Score<"));
    EXPECT_FALSE(unzip(x.opened[1], "xl/worksheets/sheet1.xml").contains("r=\"E1\""));
    for (const QString& p : x.opened)
        QFile::remove(p);
}
