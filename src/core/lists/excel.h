#pragma once

#include "core/lists/resultrow.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The spreadsheet application as the workbook export drives it: the few operations of a spreadsheet's
// automation interface that the export needs, in the order it uses them. Every failure throws AppError
// with the text the user sees.
class ExcelRange {
public:
    virtual ~ExcelRange() = default;
    virtual void setValue(const QString& text) = 0;
    virtual std::unique_ptr<ExcelRange> Next() = 0;
    virtual void AutoFormat(int format) = 0;
};

class ExcelApplication {
public:
    virtual ~ExcelApplication() = default;
    virtual bool connected() const = 0;
    virtual void Connect() = 0;
    virtual void WorkbooksAdd() = 0;
    virtual std::unique_ptr<ExcelRange> ActiveCell() = 0;
    virtual std::unique_ptr<ExcelRange> Range(const QString& from, const QString& to) = 0;
    virtual void setVisible(bool visible) = 0;
    virtual void Disconnect() = 0;
};

// The accounting table format of the export.
constexpr int xlRangeAutoFormatAccounting1 = 4;

// Puts the rows into a new workbook: header "Domain", "Status", "Expiration Date", "Zone" from the active
// cell on, each row from column A of its worksheet row, the table auto-formatted, the application made
// visible and let go. A failure ends the export at that step; a connection that failed midway is kept
// and used by the next export.
void exportToExcel(ExcelApplication& app, const std::vector<ResultRow>& rows);

// The workbook application of this system: the workbook is built with libxlsxwriter and, when made
// visible, saved under a fresh name in `folder` (the temporary folder when empty), where exports older than
// a week are removed, and handed to the desktop's default application for workbooks. Without such an
// application, `saveInstead` (when given) names a file to save the workbook as (empty: the user declined).
class XlsxApplication : public ExcelApplication {
public:
    // opener: opens a saved workbook, false when nothing could; available: whether any application for
    // workbooks is there at all (asked when connecting).
    XlsxApplication(std::function<bool(const QString&)> opener, std::function<bool()> available, QString folder = {},
                    std::function<QString()> saveInstead = {});

    bool connected() const override { return connected_; }
    void Connect() override;
    void WorkbooksAdd() override;
    std::unique_ptr<ExcelRange> ActiveCell() override;
    std::unique_ptr<ExcelRange> Range(const QString& from, const QString& to) override;
    void setVisible(bool visible) override;
    void Disconnect() override;

    // The workbook last saved (for tests and for the user's information).
    const QString& lastSavedPath() const { return lastSaved_; }

    struct Cell {
        int row, col; // 0-based
    };
    struct Workbook {
        std::map<std::pair<int, int>, QString> cells;
        bool formatted = false;
        Cell formatFrom{0, 0}, formatTo{0, 0};
    };
    Workbook* workbook() { return workbook_.get(); }

    // Writes a workbook as an .xlsx file; throws AppError when it cannot be written. Expiry dates written as
    // ISO 8601 dates (what RDAP and most registries send) are date cells; any other text stays text.
    static void save(const Workbook& book, const QString& path);
    // Both detect a desktop application that opens workbooks.
    static bool desktopHasWorkbookApplication();

private:
    std::function<bool(const QString&)> opener_;
    std::function<bool()> available_;
    QString folder_;
    std::function<QString()> saveInstead_;
    bool connected_ = false;
    bool savingOnly_ = false; // connected without an application: the workbook is saved, not opened
    std::shared_ptr<Workbook> workbook_;
    QString lastSaved_;
};

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

// The found list's table as a workbook holds it, for the export and the batch command's xlsx alike: the
// header row bold between a thin and a medium rule, hairlines between the rows, a double rule under the
// last one, and each column as wide as its longest text (at most 80).
struct WorkbookTable {
    static const std::vector<const char*>& titles(); // "Domain", "Status", "Expiration Date", "Zone"
    explicit WorkbookTable(lxw_workbook* workbook);
    lxw_format* format(bool headerRow, bool lastRow) const { return headerRow ? header : lastRow ? last : body; }
    static void setWidths(lxw_worksheet* sheet, const std::map<int, int>& widths);

    lxw_format* header;
    lxw_format* body;
    lxw_format* last;
};

// "A1" -> {0, 0}; false for an address that is not a column letter run followed by a row number.
bool parseCellAddress(const QString& address, XlsxApplication::Cell* cell);
