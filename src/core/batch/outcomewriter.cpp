/*
 * Turns checked outcomes into output records and writes them to a text stream or an Excel
 * workbook. OutcomeWriter::open() picks the writer, whose constructor puts out or queues the
 * header; write() then takes one outcome at a time, and finish() writes what is still held back
 * and closes. The text records come from two parallel lists, values and names, both built from the
 * same RecordExtras, so a change to one list needs the same change in the other. Each writer keeps
 * a failure in ok_ for good, so the result of finish() covers the whole run.
 */
#include "core/batch/outcomewriter.h"

#include "core/common/apperror.h"
#include "core/common/controls.h"
#include "core/common/lines.h"
#include "core/common/timetext.h"
#include "core/lists/excel.h"
#include "core/lists/exports.h"
#include "core/lists/namerank.h"
#include "core/lists/resultrow.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <algorithm>
#include <map>
#include <xlsxwriter.h>

namespace {

// Appends `bytes` as a JSON string.
void appendJsonString(QByteArray& out, const QByteArray& bytes) {
    // Names are bytes; JSON is UTF-8, so bytes that are no UTF-8 become U+FFFD. Bytes of a multi-byte
    // sequence are all 0x80 or above and pass as they are.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<signed char>(c) >= 0; });
    const QByteArray utf8 = ascii ? bytes : QString::fromUtf8(bytes).toUtf8();
    out += '"';
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        // U+0080 to U+009F (C2 80 to C2 9F) are controls a terminal may act on as well: written \u0080 and on.
        if (c == '\xC2' && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            out += "\\u00" + QByteArray::number(static_cast<unsigned char>(utf8[++i]), 16);
            continue;
        }
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            out += "\\u00" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        else
            out += c;
    }
    out += '"';
}

// The order must match fieldNames(), as callers pair the two lists by index. An extra that is
// switched on adds a field even when it has no value, so all records of an output have the same
// number of columns.
std::vector<QByteArray> fields(const Outcome& o, RecordExtras extras) {
    std::vector<QByteArray> f{o.domain,          o.zone,   outcomeName(o),           reasonField(o),
                              isoDate(o.expiry), o.server, isoSecond(o.checkedAtMs), o.evidence};
    if (extras.previous)
        f.push_back(o.previous);
    // A negative count means there is none and gives an empty field; 0 is a real count and is
    // written as "0".
    if (extras.takenIn)
        f.push_back(o.takenIn >= 0 ? QByteArray::number(o.takenIn) : QByteArray());
    if (extras.rank) {
        const auto s = freeNameScore(*extras.rank, o);
        f.push_back(s ? QByteArray::number(s->score) : QByteArray());
    }
    return f;
}

// Fields are only ever added at the end, so scripts that read them by position go on working.
const char* const kFieldNames[] = {"name",       "zone",     "outcome",  "reason",   "expiry", "server",
                                   "checked_at", "evidence", "previous", "taken_in", "score"};

// The 8 is the number of fixed fields that fields() starts with. The extras are added one by one
// because any of them may be off: with a model alone, score is the ninth field.
std::vector<QByteArray> fieldNames(RecordExtras extras) {
    std::vector<QByteArray> names(std::begin(kFieldNames), std::begin(kFieldNames) + 8);
    if (extras.previous)
        names.emplace_back("previous");
    if (extras.takenIn)
        names.emplace_back("taken_in");
    if (extras.rank)
        names.emplace_back("score");
    return names;
}

// Text outputs on a stdio stream with a large buffer.
class StreamWriter : public OutcomeWriter {
public:
    // byScore_ is set only when there is a model, so write() may dereference extras_.rank whenever
    // it is true.
    StreamWriter(FILE* f, bool owned, OutputFormat format, RecordExtras extras, bool byScore)
        : f_(f), owned_(owned), format_(format), extras_(extras), byScore_(byScore && extras.rank) {
        // setvbuf has to come before the first output on the stream, hence before the header. With
        // 1 MiB buffered, a full disk may not show until a later write or the flush in finish().
        std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
        QByteArray header;
        switch (format_) {
        case OutputFormat::Csv:
        case OutputFormat::Tsv: {
            const char sep = format_ == OutputFormat::Csv ? ',' : '\t';
            for (const QByteArray& name : fieldNames(extras_))
                header += (header.isEmpty() ? "" : QByteArray(1, sep)) + name;
            header += format_ == OutputFormat::Csv ? "\r\n" : "\n";
            break;
        }
        case OutputFormat::Txt:
            header = QByteArray(TxtHeader) + (extras_.rank ? "   Score\r\n" : "\r\n");
            break;
        default:
            break;
        }
        put(header);
    }
    // The result is lost here, so a caller that must know whether the output is complete calls
    // finish() itself.
    ~StreamWriter() override { finish(); }

    bool write(const Outcome& o) override {
        if (!byScore_)
            return put(record(o));
        const QByteArray line = record(o);
        // A txt record that is not a found one is empty and is not held.
        if (line.isEmpty())
            return ok_;
        const auto s = freeNameScore(*extras_.rank, o);
        held_.push_back({s ? s->score : -1, s ? o.domain : QByteArray(), line});
        return ok_;
    }

    // A second call returns the first one's result, because f_ is null by then; the destructor
    // relies on this. Standard output is flushed but left open for the rest of the program.
    bool finish() override {
        if (!f_)
            return ok_;
        putHeld();
        // ok_ stands last in these conditions so that the flush and the close still run after an
        // earlier failure.
        ok_ = std::fflush(f_) == 0 && !std::ferror(f_) && ok_;
        if (owned_)
            ok_ = std::fclose(f_) == 0 && ok_;
        f_ = nullptr;
        return ok_;
    }

private:
    QByteArray record(const Outcome& o) const {
        switch (format_) {
        case OutputFormat::Csv:
            return csvRecord(o, extras_);
        case OutputFormat::Tsv:
            return tsvRecord(o, extras_);
        case OutputFormat::Jsonl:
            return jsonRecord(o, extras_);
        default:
            if (auto row = foundRow(o)) {
                if (extras_.rank)
                    rankRow(*row, *extras_.rank);
                return extras_.rank ? txtLineWithScore(*row) : txtLine(*row);
            }
            return {};
        }
    }

    void putHeld() {
        // Among equal scores of -1 neither record is less than the other, so the stable sort keeps
        // them as they came. For example b 80, x -1, a 80, c -1 comes out as a, b, x, c.
        std::stable_sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) {
            return a.score != b.score ? a.score > b.score : a.score >= 0 && a.name < b.name;
        });
        for (const Held& h : held_)
            put(h.line);
        held_ = {};
    }

    // Empty bytes, such as the header of jsonl, write nothing and leave the result as it was.
    bool put(const QByteArray& bytes) {
        if (!f_ || bytes.isEmpty())
            return ok_;
        ok_ = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f_) == size_t(bytes.size()) && ok_;
        return ok_;
    }

    FILE* f_;
    bool owned_;
    OutputFormat format_;
    RecordExtras extras_;
    bool byScore_;
    // The line is formatted when the outcome arrives, so the outcome itself need not be kept, but
    // memory grows with the number of records.
    struct Held {
        int score; // -1: no free name
        QByteArray name;
        QByteArray line;
    };
    std::vector<Held> held_;
    bool ok_ = true;
};

// The workbook, in the window's table format. Rows go to the file as they come (libxlsxwriter's constant
// memory mode); the last row, which carries the table's closing border, is held back until the end.
class XlsxWriter : public OutcomeWriter {
public:
    explicit XlsxWriter(const QString& path) : path_(path) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        const QByteArray file = QFile::encodeName(path);
        wb_ = workbook_new_opt(file.constData(), &options);
        if (!wb_)
            throw AppError(QStringLiteral("Cannot create file %1").arg(path));
        ws_ = workbook_add_worksheet(wb_, "Sheet1");
        // Built here and not in the initialiser list because it needs the open workbook.
        table_.emplace(wb_);
        const auto& titles = WorkbookTable::titles();
        // The titles are queued as row 0, so a run without any found record still gives a workbook
        // with its heading row.
        pending_ = ResultRow{titles[0], titles[1], titles[2], titles[3]};
    }
    ~XlsxWriter() override { finish(); }

    bool write(const Outcome& o) override {
        const auto row = foundRow(o);
        if (!row || !wb_)
            return ok_;
        // Another row has come, so the pending one is not the last. The first found record thus
        // writes the titles with format(true, false) and takes their place.
        flushPending(table_->format(row_ == 0, false));
        pending_ = *row;
        return ok_;
    }

    bool finish() override {
        if (!wb_)
            return ok_;
        flushPending(table_->format(row_ == 0, true));
        // The widths are known once the last row is out, and must be set before workbook_close,
        // which writes the file and frees the workbook together with its worksheet.
        WorkbookTable::setWidths(ws_, widths_);
        ok_ = workbook_close(wb_) == LXW_NO_ERROR && ok_;
        wb_ = nullptr;
        return ok_;
    }

private:
    void flushPending(lxw_format* f) {
        if (!pending_)
            return;
        const QByteArray* cells[] = {&pending_->domain, &pending_->status, &pending_->expDate, &pending_->zone};
        for (int c = 0; c < 4; ++c) {
            // Always a string cell: a value starting with '=' stays text and is never evaluated.
            const QByteArray utf8 = QString::fromUtf8(*cells[c]).toUtf8();
            // A row past Excel's limit of 1,048,576 is refused by the library, which makes the
            // final result false.
            if (worksheet_write_string(ws_, lxw_row_t(row_), lxw_col_t(c), utf8.constData(), f) != LXW_NO_ERROR)
                ok_ = false;
            // Width is counted in UTF-16 units and not in bytes, so a two-byte "é" adds 1. A
            // column's entry starts at 0 when first used.
            widths_[c] = std::max(widths_[c], int(QString::fromUtf8(*cells[c]).size()));
        }
        ++row_;
        pending_.reset();
    }

    QString path_;
    lxw_workbook* wb_ = nullptr;
    lxw_worksheet* ws_ = nullptr;
    std::optional<WorkbookTable> table_;
    std::optional<ResultRow> pending_;
    std::map<int, int> widths_;
    int row_ = 0;
    bool ok_ = true;
};

} // namespace

// The match is exact and case-sensitive: "csv" is known, "CSV" gives nullopt.
std::optional<OutputFormat> parseOutputFormat(const QByteArray& name) {
    static const std::pair<const char*, OutputFormat> known[] = {{"csv", OutputFormat::Csv},
                                                                 {"tsv", OutputFormat::Tsv},
                                                                 {"jsonl", OutputFormat::Jsonl},
                                                                 {"txt", OutputFormat::Txt},
                                                                 {"xlsx", OutputFormat::Xlsx}};
    for (const auto& [text, format] : known)
        if (name == text)
            return format;
    return std::nullopt;
}

std::vector<std::pair<QByteArray, QByteArray>> outcomeRecord(const Outcome& o, RecordExtras extras) {
    std::vector<std::pair<QByteArray, QByteArray>> record;
    std::vector<QByteArray> values = fields(o, extras);
    const std::vector<QByteArray> names = fieldNames(extras);
    for (size_t i = 0; i < values.size(); ++i)
        record.emplace_back(names[i], std::move(values[i]));
    return record;
}

QByteArray csvRecord(const Outcome& o, RecordExtras extras) { return csvFields(fields(o, extras)); }

QByteArray tsvRecord(const Outcome& o, RecordExtras extras) {
    return fieldsRecord(OutputFormat::Tsv, {}, fields(o, extras));
}

QByteArray jsonRecord(const Outcome& o, RecordExtras extras) {
    QByteArray line = fieldsRecord(OutputFormat::Jsonl, fieldNames(extras), fields(o, extras));
    if (!extras.rank)
        return line;
    const auto s = freeNameScore(*extras.rank, o);
    // fieldsRecord() writes every value as a string, so the object is spliced in afterwards:
    // ...,"score":"80"}\n loses its last two bytes and gets ,"score_parts":{...}}\n. The leading
    // comma is right because the fixed fields are always there.
    line.chop(2); // "}\n"
    return line + ",\"score_parts\":" + (s ? scorePartsJson(s->parts) : QByteArray("{}")) + "}\n";
}

// Tsv names are written as they are, so they must hold no tab or line end. Jsonl has no header, as
// its keys are in each record.
QByteArray fieldsHeader(OutputFormat format, const std::vector<QByteArray>& names) {
    if (format == OutputFormat::Csv)
        return csvFields(names);
    if (format != OutputFormat::Tsv)
        return {};
    QByteArray line;
    for (size_t i = 0; i < names.size(); ++i)
        line += (i ? QByteArray("\t") : QByteArray()) + names[i];
    return line + "\n";
}

QByteArray fieldsRecord(OutputFormat format, const std::vector<QByteArray>& names,
                        const std::vector<QByteArray>& values) {
    QByteArray line;
    switch (format) {
    case OutputFormat::Csv:
        return csvFields(values);
    case OutputFormat::Tsv:
        // Controls from a server's text are replaced (a terminal would act on them); tab, CR and LF are escaped.
        for (size_t i = 0; i < values.size(); ++i)
            line += (i ? QByteArray("\t") : QByteArray()) +
                    tsvEscape(spreadsheetSafe(withoutControls(values[i], "\t\r\n")));
        return line + "\n";
    case OutputFormat::Jsonl:
        line = "{";
        // Stops at the shorter list, so a value without a name is dropped. The names are not
        // escaped and must hold no quote, backslash or control.
        for (size_t i = 0; i < values.size() && i < names.size(); ++i) {
            line += (i ? ",\"" : "\"") + names[i] + "\":";
            appendJsonString(line, values[i]);
        }
        return line + "}\n";
    case OutputFormat::Txt:
    case OutputFormat::Xlsx:
        break;
    }
    return {};
}

std::unique_ptr<OutcomeWriter> OutcomeWriter::open(OutputFormat format, const QString& path, RecordExtras previous,
                                                   bool byScore) {
    const bool toStdout = path.isEmpty() || path == QStringLiteral("-");
    if (format == OutputFormat::Xlsx) {
        if (toStdout)
            throw AppError(QStringLiteral("the xlsx format needs an output file (--output FILE)"));
        // libxlsxwriter creates the file in workbook_close, so without this check a directory
        // would not be noticed until the end of the run.
        if (QFileInfo(path).isDir())
            throw AppError(QStringLiteral("Cannot create file %1").arg(path));
        return std::make_unique<XlsxWriter>(path);
    }
    if (toStdout)
        return std::make_unique<StreamWriter>(stdout, false, format, previous, byScore);
    // Binary mode keeps the line ends each format chose, and an existing file is emptied at once.
    FILE* f = QFileInfo(path).isDir() ? nullptr : std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!f)
        throw AppError(QStringLiteral("Cannot create file %1").arg(path));
    return std::make_unique<StreamWriter>(f, true, format, previous, byScore);
}
