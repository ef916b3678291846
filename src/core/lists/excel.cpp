/*
 * Collects result rows as cells of an in-memory workbook and writes it as an .xlsx file with
 * libxlsxwriter. exportToExcel drives the application interface in a fixed order: connect, add a
 * workbook, fill cells, format, make visible, disconnect. XlsxApplication only records these steps
 * in a shared Workbook until setVisible calls save. The file then goes to the opener, or, when
 * Connect found no application, to the path that saveInstead_ names. WorkbookTable supplies the
 * titles, borders and widths that save applies.
 */
#include "core/lists/excel.h"

#include "core/common/apperror.h"
#include "core/engine/domainname.h"
#include "core/lists/exports.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <algorithm>
#include <xlsxwriter.h>

void exportToExcel(ExcelApplication& app, const std::vector<ResultRow>& rows) {
    if (!app.connected())
        app.Connect();
    app.WorkbooksAdd();
    std::unique_ptr<ExcelRange> cell = app.ActiveCell();
    // Names in other scripts show in Unicode, with the A-label asked in a fifth column.
    const bool idn = hasIdnNames(rows);
    // A ranked list keeps its scores, as the CSV export does: after the four columns, before the A-label.
    const bool ranked = hasScores(rows);
    std::vector<const char*> titles = WorkbookTable::titles();
    if (ranked)
        titles.push_back("Score");
    if (idn)
        titles.push_back("A-label");
    for (const char* title : titles) {
        cell->setValue(QString::fromLatin1(title));
        cell = cell->Next();
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        // Worksheet row 1 holds the titles, so rows[0] starts at A2. Each row needs a range of its
        // own, because Next only moves to the right.
        const QString address = QStringLiteral("A%1").arg(i + 2);
        cell = app.Range(address, address);
        const ResultRow& r = rows[i];
        std::vector<QByteArray> values = {unicodeDomain(r.domain), r.status, r.expDate, unicodeDomain(r.zone)};
        // The optional values are added in the same order as their titles, so each lands under its
        // own. A row without a score still adds an empty text, which keeps the A-label in its
        // column.
        if (ranked)
            values.push_back(scoreText(r));
        if (idn)
            values.push_back(r.domain);
        for (const QByteArray& v : values) {
            cell->setValue(QString::fromUtf8(v));
            cell = cell->Next();
        }
    }
    // Four to six titles give the letters D to F; this arithmetic holds only while the table fits
    // in one letter, up to Z.
    const QChar lastColumn = QChar('A' + static_cast<char>(titles.size() - 1));
    // The last worksheet row is the row count plus one for the titles: 10 rows with four columns
    // format A1:D11, and no rows at all format just the header, A1:D1.
    app.Range(QStringLiteral("A1"), QStringLiteral("%1%2").arg(lastColumn).arg(rows.size() + 1))
        ->AutoFormat(xlRangeAutoFormatAccounting1);
    // In XlsxApplication this is the step that saves the workbook, so it has to come before
    // Disconnect, which drops it.
    app.setVisible(true);
    app.Disconnect();
}

// Reads capital letters as the column and the rest as the row, and writes *cell only on success.
// The limits are those of an .xlsx sheet, whose last cell is XFD1048576.
bool parseCellAddress(const QString& address, XlsxApplication::Cell* cell) {
    int i = 0, col = 0;
    while (i < address.size() && address[i].isUpper() && address[i].unicode() < 128) {
        // Base 26 with digits 1 to 26 and no zero: Z is 26, AA is 1 * 26 + 1 = 27. The limit is
        // tested after each letter, so a long run of letters cannot overflow the number.
        col = col * 26 + (address[i].unicode() - 'A' + 1);
        if (col > 16384)
            return false;
        ++i;
    }
    // Refuses an address without letters ("12") or without a row ("AB"), and makes sure address[i]
    // exists for the digit test below.
    if (i == 0 || i == address.size())
        return false;
    bool ok = false;
    const int row = address.mid(i).toInt(&ok);
    // toInt also accepts a sign or leading blanks, so the first character must itself be a digit:
    // "A+1" is refused.
    if (!ok || row < 1 || row > 1048576 || !address[i].isDigit())
        return false;
    *cell = {row - 1, col - 1};
    return true;
}

namespace {

// A rectangle of cells, 0-based with both corners included. It shares ownership of the workbook,
// so a range stays usable after the application has let the workbook go.
class XlsxRange : public ExcelRange {
public:
    XlsxRange(std::shared_ptr<XlsxApplication::Workbook> book, XlsxApplication::Cell from, XlsxApplication::Cell to)
        : book_(std::move(book)), from_(from), to_(to) {}

    // Every cell of the rectangle gets the text, replacing what it held.
    void setValue(const QString& text) override {
        for (int r = from_.row; r <= to_.row; ++r)
            for (int c = from_.col; c <= to_.col; ++c)
                book_->cells[{r, c}] = text;
    }
    std::unique_ptr<ExcelRange> Next() override {
        // Columns count from 0, so 16383 is the last one, XFD. The step starts from the top left
        // cell and gives a single cell, however large this range is.
        if (from_.col + 1 >= 16384)
            throw AppError(QStringLiteral("The cell has no neighbour to its right"));
        XlsxApplication::Cell next{from_.row, from_.col + 1};
        return std::make_unique<XlsxRange>(book_, next, next);
    }
    void AutoFormat(int format) override {
        if (format != xlRangeAutoFormatAccounting1)
            throw AppError(QStringLiteral("AutoFormat method of Range class failed"));
        // Only notes the area; save draws the borders later. A second call replaces the first
        // area.
        book_->formatted = true;
        book_->formatFrom = from_;
        book_->formatTo = to_;
    }

private:
    std::shared_ptr<XlsxApplication::Workbook> book_;
    XlsxApplication::Cell from_, to_;
};

} // namespace

XlsxApplication::XlsxApplication(std::function<bool(const QString&)> opener, std::function<bool()> available,
                                 QString folder, std::function<QString()> saveInstead)
    : opener_(std::move(opener)), available_(std::move(available)), folder_(std::move(folder)),
      saveInstead_(std::move(saveInstead)) {}

void XlsxApplication::Connect() {
    // Asked anew at each connection, so an application installed in the meantime is noticed. With
    // neither an application nor a way to save instead, the call throws before connected_ is set.
    savingOnly_ = !available_();
    if (savingOnly_ && !saveInstead_)
        throw AppError(QStringLiteral("No spreadsheet application is installed to open the workbook."));
    connected_ = true;
}

namespace {

// Exports handed to the spreadsheet application are the application's to read, for a while: a week later
// they are only clutter.
void removeOldExports(const QString& folder) {
    const QDateTime weekAgo = QDateTime::currentDateTime().addDays(-7);
    // The name pattern has to match the template in setVisible. It keeps other files out of the
    // deletion, which matters since the folder may be the common temporary one.
    const QFileInfoList old =
        QDir(folder).entryInfoList({QStringLiteral("taliscope-export-*.xlsx")}, QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& f : old)
        if (f.lastModified() < weekAgo)
            QFile::remove(f.absoluteFilePath());
}

} // namespace

void XlsxApplication::WorkbooksAdd() {
    if (!connected_)
        throw AppError(QStringLiteral("The spreadsheet application is not connected."));
    // A new object rather than a cleared one: cells left by an export that threw midway do not
    // carry over.
    workbook_ = std::make_shared<Workbook>();
}

std::unique_ptr<ExcelRange> XlsxApplication::ActiveCell() {
    if (!workbook_)
        throw AppError(QStringLiteral("No workbook is open."));
    return std::make_unique<XlsxRange>(workbook_, Cell{0, 0}, Cell{0, 0});
}

std::unique_ptr<ExcelRange> XlsxApplication::Range(const QString& from, const QString& to) {
    Cell a, b;
    if (!workbook_)
        throw AppError(QStringLiteral("No workbook is open."));
    if (!parseCellAddress(from, &a) || !parseCellAddress(to, &b))
        throw AppError(QStringLiteral("Method 'Range' of object '_Application' failed"));
    // The corners may come in any order: "C3" to "A1" gives the same range as "A1" to "C3".
    return std::make_unique<XlsxRange>(workbook_, Cell{std::min(a.row, b.row), std::min(a.col, b.col)},
                                       Cell{std::max(a.row, b.row), std::max(a.col, b.col)});
}

void XlsxApplication::setVisible(bool visible) {
    // Hiding has no effect, and without a workbook there is nothing to save.
    if (!visible || !workbook_)
        return;
    if (savingOnly_) {
        const QString path = saveInstead_();
        if (!path.isEmpty()) {
            save(*workbook_, path);
            lastSaved_ = path;
        }
        return;
    }
    const QString folder = folder_.isEmpty() ? QDir::tempPath() : folder_;
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("Cannot create folder %1").arg(folder));
    removeOldExports(folder);
    // A fresh name every time: the user's earlier exports, saved or open, are never overwritten.
    QTemporaryFile reserve(folder + QStringLiteral("/taliscope-export-XXXXXX.xlsx"));
    // The file must outlive this object, since the spreadsheet application reads it afterwards.
    reserve.setAutoRemove(false);
    // Opening creates the file and so claims the unique name; save then writes over it by path
    // once the handle is closed.
    if (!reserve.open())
        throw AppError(QStringLiteral("Cannot create file %1").arg(reserve.fileTemplate()));
    const QString path = reserve.fileName();
    reserve.close();
    save(*workbook_, path);
    // Set before the opener runs, so the saved file can still be found when no application opens
    // it.
    lastSaved_ = path;
    if (!opener_(path))
        throw AppError(QStringLiteral("No spreadsheet application could open %1").arg(path));
}

void XlsxApplication::Disconnect() {
    connected_ = false;
    workbook_.reset();
}

const std::vector<const char*>& WorkbookTable::titles() {
    // The order matters to save, which looks for dates in column index 2.
    static const std::vector<const char*> names = {"Domain", "Status", "Expiration Date", "Zone"};
    return names;
}

// The formats belong to the workbook, which frees them when it is closed, so a table must not be
// used after workbook_close.
WorkbookTable::WorkbookTable(lxw_workbook* workbook)
    : header(workbook_add_format(workbook)), body(workbook_add_format(workbook)), last(workbook_add_format(workbook)) {
    format_set_bold(header);
    format_set_bottom(header, LXW_BORDER_MEDIUM);
    format_set_top(header, LXW_BORDER_THIN);
    format_set_bottom(body, LXW_BORDER_HAIR);
    format_set_bottom(last, LXW_BORDER_DOUBLE);
}

void WorkbookTable::setWidths(lxw_worksheet* sheet, const std::map<int, int>& widths) {
    // Three characters of room are added before the cap: a longest text of 10 gives width 13, one
    // of 100 gives 80.
    for (const auto& [c, w] : widths)
        worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), std::min(w + 3, 80), nullptr);
}

namespace {

// A date as ISO 8601 writes it ("2027-01-09", "2027-01-09T04:00:00Z", with a fraction or an offset), with
// whether it carries a time of day; nothing for any other text.
std::optional<std::pair<lxw_datetime, bool>> isoDateTime(const QString& text) {
    // Groups 1 to 3 are the date and 4 to 6 the time. A fraction or an offset is matched but not
    // captured, so the time is kept as written, without conversion to another zone.
    static const QRegularExpression iso(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?)?$)"));
    const QRegularExpressionMatch m = iso.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const bool timed = m.capturedLength(4) > 0;
    // Groups that took no part read as 0, so a bare date gets the valid time 00:00:00 and timed
    // tells it from a real midnight.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks digits only, so 2027-02-30 is turned away here. Spreadsheet dates count
    // from 1900, and earlier ones stay text.
    if (!date.isValid() || !time.isValid() || date.year() < 1900)
        return std::nullopt;
    return std::pair{lxw_datetime{date.year(), date.month(), date.day(), time.hour(), time.minute(),
                                  static_cast<double>(time.second())},
                     timed};
}

} // namespace

void XlsxApplication::save(const Workbook& book, const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook* wb = workbook_new(file.constData());
    if (!wb)
        throw AppError(QStringLiteral("Cannot create file %1").arg(path));
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");

    const WorkbookTable table(wb);
    // Date cells keep the table's rules: one format for each kind of row and each form of date.
    lxw_format* dates[3][2];
    // Kind 0 is a date outside the table and has no border, 1 is a body row, 2 the last row.
    for (int kind = 0; kind < 3; ++kind)
        for (int timed = 0; timed < 2; ++timed) {
            lxw_format* f = dates[kind][timed] = workbook_add_format(wb);
            format_set_num_format(f, timed ? "yyyy-mm-dd hh:mm:ss" : "yyyy-mm-dd");
            if (kind > 0)
                format_set_bottom(f, kind == 1 ? LXW_BORDER_HAIR : LXW_BORDER_DOUBLE);
        }

    std::map<int, int> widths;
    for (const auto& [pos, text] : book.cells) {
        const auto [r, c] = pos;
        const bool inTable = book.formatted && r >= book.formatFrom.row && r <= book.formatTo.row &&
                             c >= book.formatFrom.col && c <= book.formatTo.col;
        lxw_format* f = inTable ? table.format(r == book.formatFrom.row, r == book.formatTo.row) : nullptr;
        const QByteArray utf8 = text.toUtf8();
        // Only the third column below the header is tried as a date. In an unformatted book
        // formatFrom is row 0, so the first row stays text there too.
        if (const auto when = c == 2 && r > book.formatFrom.row ? isoDateTime(text) : std::nullopt) {
            lxw_format* df = dates[inTable ? (r == book.formatTo.row ? 2 : 1) : 0][when->second ? 1 : 0];
            lxw_datetime dt = when->first;
            worksheet_write_datetime(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), &dt, df);
            // The width is that of the date as displayed, 19 characters with a time and 10
            // without, not that of the original text.
            widths[c] = std::max(widths[c], when->second ? 19 : 10);
            continue;
        }
        // Otherwise always a string cell: a value starting with '=' stays text and is never evaluated.
        worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), utf8.constData(), f);
        // Measured on the QString, as UTF-8 would count several bytes for one accented letter.
        widths[c] = std::max(widths[c], static_cast<int>(text.size()));
    }
    if (book.formatted) {
        // Cells of the table that hold nothing still get the table's borders.
        for (int r = book.formatFrom.row; r <= book.formatTo.row; ++r)
            for (int c = book.formatFrom.col; c <= book.formatTo.col; ++c)
                if (!book.cells.count({r, c}))
                    worksheet_write_blank(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                          table.format(r == book.formatFrom.row, r == book.formatTo.row));
        WorkbookTable::setWidths(ws, widths);
    }
    // libxlsxwriter assembles the file and frees the workbook here, so a path that cannot be
    // written shows up at this call.
    if (workbook_close(wb) != LXW_NO_ERROR)
        throw AppError(QStringLiteral("Cannot write file %1").arg(path));
}

bool XlsxApplication::desktopHasWorkbookApplication() {
    // The desktop's choice for workbooks, else any of the usual spreadsheet programs.
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) {
        QProcess p;
        p.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"),
                 QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")});
        // Waits three seconds at most. A timeout, an error code or a blank answer falls through to
        // the search for known programs.
        if (p.waitForFinished(3000) && p.exitCode() == 0 && !p.readAllStandardOutput().trimmed().isEmpty())
            return true;
    }
    for (const char* exe : {"localc", "libreoffice", "soffice", "gnumeric", "calligrasheets"})
        if (!QStandardPaths::findExecutable(QString::fromLatin1(exe)).isEmpty())
            return true;
    return false;
}
