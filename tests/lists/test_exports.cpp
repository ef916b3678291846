/*
 * Checks the exports to csv and to text in fixed columns, from single lines up to files on disk.
 * The writers are run into a memory buffer and compared byte by byte, including quoting, column
 * positions and the extra column for names in other scripts. The file tests make the disk refuse a
 * write and look at the error and at what is left of an earlier file. The last tests cover the
 * cleaning of cell texts, first by the functions alone and then through the lines that use them.
 */
#include "core/common/apperror.h"
#include "core/common/controls.h"
#include "core/lists/exports.h"
#include "support/filesizelimit.h"
#include "support/tempdir.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {
// Both writers have the same signature, so one helper serves csv and text. A writer that reports
// failure fails the test, but the bytes written so far are still returned and compared.
QByteArray render(bool (*writer)(QIODevice&, const std::vector<ResultRow>&), const std::vector<ResultRow>& rows) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(writer(buffer, rows));
    return buffer.data();
}
} // namespace

TEST(CsvExport, HeaderRowsAndQuotingOfValuesThatWouldShiftColumns) {
    EXPECT_EQ(render(writeCsv, {}), QByteArray("Domain,Status,ExpDate,Zone\r\n"));
    EXPECT_EQ(render(writeCsv, {{"a.com", "Free", "", "com"}, {"b.net", "Busy", "14-aug-2005 00:00:00", "net"}}),
              QByteArray("Domain,Status,ExpDate,Zone\r\na.com,Free,,com\r\nb.net,Busy,14-aug-2005 00:00:00,net\r\n"));
    // A comma, a quote or a line end puts the value in quotes, and a quote inside is doubled: say
    // "hi" becomes "say ""hi""". Spaces and apostrophes need no quotes.
    struct Case {
        QByteArray value, written;
    } cases[] = {{"a,b", "\"a,b\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"a\r\nb", "\"a\r\nb\""},
                 {"a\nb", "\"a\nb\""}, {"plain text", "plain text"},         {"'quote", "'quote"}};
    for (const Case& c : cases)
        EXPECT_EQ(csvLine({c.value, "Free", "", "com"}), c.written + ",Free,,com\r\n") << c.value.constData();
}

TEST(TxtExport, FixedColumnsNeverCut) {
    const QByteArray header = TxtHeader;
    EXPECT_EQ(header.size(), 105);
    EXPECT_EQ(header.indexOf("Status"), 27);
    EXPECT_EQ(header.indexOf("ExpDate"), 54);
    EXPECT_EQ(header.indexOf("Zone"), 80);
    EXPECT_EQ(render(writeTxt, {}), header + "\r\n");

    const QByteArray line = txtLine({"a.com", "Free", "", "com"});
    // The zone starts at 81 and takes 3 characters, the 23 spaces checked below fill up to 107,
    // and CR LF adds 2.
    EXPECT_EQ(line.size(), 107 + 2);
    EXPECT_EQ(line.indexOf("Free"), 27);
    // The search starts at 60 to pass over the "com" in the domain itself.
    EXPECT_EQ(line.indexOf("com", 60), 81);
    EXPECT_TRUE(line.endsWith(QByteArray(23, ' ') + "\r\n"));

    const QByteArray longDomain(30, 'x');
    const QByteArray wide = txtLine({longDomain, "Busy", "14-aug-2005", "com"});
    // A value longer than its column pushes the rest to the right: 30 characters and one space put
    // the status at 31 instead of 27.
    EXPECT_TRUE(wide.startsWith(longDomain + " Busy")); // written whole; status at column 31
    EXPECT_EQ(wide.indexOf("Busy"), 31);
}

TEST(Exports, NamesInOtherScriptsAreWrittenInUnicodeWithTheirALabels) {
    const std::vector<ResultRow> rows = {{"xn--mnchen-3ya.de", "Free", "", "de"},
                                         {"xn--e1afmkfd.xn--p1ai", "Busy", "01.02.2027", "xn--p1ai"},
                                         {"plain.com", "Free", "", "com"}};
    EXPECT_EQ(render(writeCsv, rows), QByteArray("Domain,Status,ExpDate,Zone,A-label\r\n"
                                                 "münchen.de,Free,,de,xn--mnchen-3ya.de\r\n"
                                                 "пример.рф,Busy,01.02.2027,рф,xn--e1afmkfd.xn--p1ai\r\n"
                                                 "plain.com,Free,,com,plain.com\r\n"));

    // The header, three rows and the empty piece after the final line end make 5. The CR stays at
    // the end of each line.
    const QList<QByteArray> lines = render(writeTxt, rows).split('\n');
    ASSERT_EQ(lines.size(), 5);
    // The added column starts one space after the 107 characters of the usual line.
    EXPECT_EQ(lines[0].indexOf("A-label"), 108);
    for (int i = 1; i <= 3; ++i) {
        const QString line = QString::fromUtf8(lines[i]); // columns count characters, not bytes
        EXPECT_EQ(line.lastIndexOf(QString::fromUtf8(rows[size_t(i - 1)].domain)), 108) << lines[i].constData();
        EXPECT_EQ(line.indexOf(QString::fromUtf8(rows[size_t(i - 1)].status)), 27) << lines[i].constData();
    }
    EXPECT_TRUE(lines[2].startsWith("пример.рф "));

    // ASCII names only: the four columns, byte for byte as before.
    EXPECT_EQ(render(writeCsv, {rows[2]}), QByteArray("Domain,Status,ExpDate,Zone\r\nplain.com,Free,,com\r\n"));
    EXPECT_EQ(render(writeTxt, {rows[2]}), QByteArray(TxtHeader) + "\r\n" + txtLine(rows[2]));
}

TEST(ExportPath, ExtensionRule) {
    // Capitals count, so RESULTS.CSV still gets ".csv". Another extension is kept and added to,
    // not replaced: x.csv becomes x.csv.txt.
    struct Case {
        const char* path;
        const char* ext;
        const char* result;
    } cases[] = {{"results", ".csv", "results.csv"},
                 {"results.csv", ".csv", "results.csv"},
                 {"RESULTS.CSV", ".csv", "RESULTS.CSV.csv"},
                 {"/a.csv/dir/out", ".csv", "/a.csv/dir/out"},
                 {"x.csv", ".txt", "x.csv.txt"}};
    for (const Case& c : cases)
        EXPECT_EQ(withExtension(c.path, c.ext), QString::fromLatin1(c.result));
}

TEST(ExportFile, AFailedWriteIsNeverASuccess) {
    // /dev/full accepts the open and refuses every write, as a full disk does.
    try {
        // One short row can sit in a write buffer, so the refusal may not show before the data is
        // flushed; that moment has to be checked too.
        exportToFile("/dev/full", {{"a.com", "Free", "", "com"}}, writeCsv);
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Cannot write file /dev/full"));
    }
}

// A full disk part way through an export: the earlier export of that name is still whole.
TEST(ExportFile, AFailedWriteKeepsTheEarlierFile) {
    TempDir dir;
    const QString path = dir.write("found.csv", "Domain,Status,ExpDate,Zone\r\nkept.com,Free,,com\r\n");
    std::vector<ResultRow> rows;
    // A row takes at least 21 bytes, so 500 of them come to over 11,000, far past the limit of
    // 1024. The write therefore fails in the middle and not at the start.
    for (int i = 0; i < 500; ++i)
        rows.push_back({"name" + QByteArray::number(i) + ".com", "Free", "", "com"});
    {
        // The limit lives only in this block, so it is gone before the file is read back.
        const FileSizeLimit full(1024);
        EXPECT_THROW(exportToFile(path, rows, writeCsv), AppError);
    }
    EXPECT_EQ(TempDir::read(path), QByteArray("Domain,Status,ExpDate,Zone\r\nkept.com,Free,,com\r\n"));
}

// A cell a spreadsheet would run as a formula is written as text; names never start so, reasons and server
// texts may.
TEST(Exports, FormulaCellsAreWrittenAsText) {
    struct Case {
        QByteArray cell, written;
    };
    // The first character decides: "=", "+", "-", "@", a tab or a CR gets an apostrophe in front.
    // An equals sign further on, as in "a=b", changes nothing.
    const std::vector<Case> cases = {
        {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
        {"+1+2", "'+1+2"},
        {"-1", "'-1"},
        {"@SUM(1+1)", "'@SUM(1+1)"},
        {"\tx", "'\tx"},
        {"\rx", "'\rx"},
        {"a=b", "a=b"},
        {"", ""},
        {"free", "free"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spreadsheetSafe(c.cell), c.written) << c.cell.constData();
    EXPECT_EQ(csvLine({"a.com", "=1+1", "", "com"}), QByteArray("a.com,'=1+1,,com\r\n"));
    EXPECT_TRUE(txtLine({"a.com", "@cmd", "", "com"}).contains(" '@cmd "));
}

// A server's text holds what it likes; what a terminal or a viewer would act on is replaced, nothing else.
TEST(Exports, ControlsBecomeReplacementCharactersAndOtherTextIsKept) {
    const QByteArray r = "\xEF\xBF\xBD"; // U+FFFD
    // A byte from 0x80 to 0x9F is a control on its own but not inside a valid UTF-8 character: the
    // euro sign contains 0x82 and stays whole, while in the cut sequence the 0x82 is replaced and
    // the 0xE2 kept. A control encoded in two bytes becomes one replacement, not two. Some
    // literals are split because a hex escape would otherwise swallow the digit after it.
    struct Case {
        const char* what;
        // The second field lists the controls to let through. The text with a NUL is built with
        // its length, as it would end at the NUL otherwise.
        QByteArray text, kept, written;
    } cases[] = {
        {"printable ASCII", "14-aug-2005 00:00", "", "14-aug-2005 00:00"},
        {"OSC 52 and BEL", "a\x1b]52;c;aGk=\x07z", "", "a" + r + "]52;c;aGk=" + r + "z"},
        {"NUL and DEL", QByteArray("a\0b\x7f", 4), "", "a" + r + "b" + r},
        {"a tab and line ends, kept", "a\tb\r\nc", "\t\r\n", "a\tb\r\nc"},
        {"a tab and line ends, not kept", "a\tb\r\nc", "", "a" + r + "b" + r + r + "c"},
        {"C1 CSI in UTF-8",
         "\xc2\x9b"
         "2J \xc2\x80 \xc2\x9f",
         "", r + "2J " + r + " " + r},
        {"C1 CSI as a lone byte",
         "\x9b"
         "2J",
         "", r + "2J"},
        {"no-break space, umlaut, euro, a clef", "\xc2\xa0 m\xc3\xbc \xe2\x82\xac \xf0\x9d\x84\x9e", "",
         "\xc2\xa0 m\xc3\xbc \xe2\x82\xac \xf0\x9d\x84\x9e"},
        {"Latin-1 letters", "m\xfcnchen \xe9t\xe9", "", "m\xfcnchen \xe9t\xe9"},
        {"a cut sequence", "\xe2\x82", "", "\xe2" + r},
        {"an overlong C1", "\xe0\x82\x9b", "", "\xe0" + r + r},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withoutControls(c.text, c.kept), c.written) << c.what;

    // In every text export: csv keeps the line ends it quotes, the fixed columns keep none.
    const ResultRow row{"a.com", "Busy", "14-aug-2005\x1b[2J\n", "com"};
    EXPECT_EQ(csvLine(row), "a.com,Busy,\"14-aug-2005" + r + "[2J\n\",com\r\n");
    // The replacement takes three bytes: 11 for the date, 3 for it and 1 for the bracket make 15.
    EXPECT_EQ(txtLine(row).mid(54, 15), "14-aug-2005" + r + "[");
    // The line's own CR LF is cut off first, so a line feed found here could only come from the
    // value.
    EXPECT_FALSE(txtLine(row).chopped(2).contains('\n'));
    // Positions are compared after decoding, as the replacements are three bytes each but fill one
    // column.
    EXPECT_EQ(QString::fromUtf8(txtLine(row)).indexOf("com", 60),
              txtLine({"a.com", "Busy", "", "com"}).indexOf("com", 60))
        << "the columns stay where they are";
}
