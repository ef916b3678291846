/*
 * Formats result rows as CSV or fixed-width text and writes them to files. writeCsv and writeTxt
 * first look through the entire list to decide on the Score and A-label columns, then build the
 * output in memory and write it in one go. csvValue and padded prepare single values for their
 * format. exportToFile passes a writer to writeFile, which turns the outcome of the save into an
 * AppError.
 */
#include "core/lists/exports.h"

#include "core/common/apperror.h"
#include "core/common/controls.h"
#include "core/common/savefile.h"
#include "core/engine/domainname.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

const char* const CsvHeader = "Domain,Status,ExpDate,Zone";
const char* const TxtHeader = "Domain                     Status                     ExpDate                   "
                              "Zone                     ";

namespace {

// Values come from servers (an expiry as written, evidence): a terminal showing the file would act on their
// controls. CR and LF are quoted as RFC 4180 has them, a tab is a character of the value.
QByteArray csvValue(const QByteArray& text) {
    // Controls are handled first, so spreadsheetSafe judges the first character that will really
    // stand in the file.
    const QByteArray v = spreadsheetSafe(withoutControls(text, "\t\r\n"));
    if (!v.contains(',') && !v.contains('"') && !v.contains('\r') && !v.contains('\n'))
        return v;
    QByteArray q = v;
    // Quotes inside are doubled before the outer pair is added: a"b,c becomes "a""b,c".
    q.replace("\"", "\"\"");
    return '"' + q + '"';
}

// Padded to 26 characters, not bytes: a name in another script takes more bytes than it shows.
// No control is kept here: a tab or a line end would break the columns as well.
QByteArray padded(const QByteArray& text) {
    const QByteArray v = spreadsheetSafe(withoutControls(text));
    // Counts each byte that does not continue a UTF-8 sequence, so a two-byte letter counts once.
    // A value of 26 or more characters is kept in full rather than cut.
    const qsizetype chars = std::count_if(v.begin(), v.end(), [](char c) { return (c & 0xC0) != 0x80; });
    return chars >= 26 ? v : v + QByteArray(26 - chars, ' ');
}

// Copies four fields without the score, so callers take that from the original row.
ResultRow shown(const ResultRow& r) { return {unicodeDomain(r.domain), r.status, r.expDate, unicodeDomain(r.zone)}; }

// A short write counts as a failure, just like an error.
bool writeAll(QIODevice& out, const QByteArray& data) { return out.write(data) == data.size(); }

} // namespace

// A negative score means the row has none and gives an empty text; 0 is a score and is printed.
QByteArray scoreText(const ResultRow& r) { return r.score >= 0 ? QByteArray::number(r.score) : QByteArray(); }

QByteArray spreadsheetSafe(const QByteArray& cell) {
    if (cell.isEmpty())
        return cell;
    // A spreadsheet may read a cell that begins with one of these as a formula, so an apostrophe
    // goes in front: "=A1" becomes "'=A1". The rest of the cell is not looked at.
    switch (cell[0]) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return '\'' + cell;
    default:
        return cell;
    }
}

QByteArray csvFields(const std::vector<QByteArray>& fields) {
    QByteArray line;
    bool first = true;
    for (const QByteArray& f : fields) {
        if (!first)
            line += ',';
        line += csvValue(f);
        first = false;
    }
    // Empty fields keep their commas, so {"a", "", "b"} gives a,,b.
    return line + "\r\n";
}

QByteArray csvLine(const ResultRow& r) { return csvFields({r.domain, r.status, r.expDate, r.zone}); }

QByteArray txtLine(const ResultRow& r) {
    return padded(r.domain) + ' ' + padded(r.status) + ' ' + padded(r.expDate) + ' ' + padded(r.zone) + "\r\n";
}

// Takes off the two bytes of CR LF to add the score, then ends the line again.
QByteArray txtLineWithScore(const ResultRow& r) { return txtLine(r).chopped(2) + ' ' + padded(scoreText(r)) + "\r\n"; }

bool hasScores(const std::vector<ResultRow>& rows) {
    return std::any_of(rows.begin(), rows.end(), [](const ResultRow& r) { return r.score >= 0; });
}

bool hasIdnNames(const std::vector<ResultRow>& rows) {
    return std::any_of(rows.begin(), rows.end(),
                       [](const ResultRow& r) { return unicodeDomain(r.domain) != r.domain; });
}

bool writeCsv(QIODevice& out, const std::vector<ResultRow>& rows) {
    // Decided once for all rows, so every line has as many fields as the header.
    const bool idn = hasIdnNames(rows), ranked = hasScores(rows);
    QByteArray data = QByteArray(CsvHeader) + (ranked ? ",Score" : "") + (idn ? ",A-label\r\n" : "\r\n");
    for (const ResultRow& r : rows) {
        // s may hold the Unicode names, so the score and the A-label below are read from r.
        const ResultRow s = idn ? shown(r) : r;
        std::vector<QByteArray> f{s.domain, s.status, s.expDate, s.zone};
        if (ranked)
            f.push_back(scoreText(r));
        if (idn)
            f.push_back(r.domain);
        data += csvFields(f);
    }
    return writeAll(out, data);
}

bool writeTxt(QIODevice& out, const std::vector<ResultRow>& rows) {
    const bool idn = hasIdnNames(rows), ranked = hasScores(rows);
    // The fifth column starts where a row's fifth value does, one space after the zone's 26 characters.
    QByteArray data = QByteArray(TxtHeader);
    if (ranked)
        data += idn ? "   Score                      A-label\r\n" : "   Score\r\n";
    else
        data += idn ? "   A-label\r\n" : "\r\n";
    for (const ResultRow& r : rows) {
        ResultRow s = idn ? shown(r) : r;
        // shown leaves the score out, and txtLineWithScore reads it from s.
        s.score = r.score;
        const QByteArray line = ranked ? txtLineWithScore(s) : txtLine(s);
        // The A-label goes last and unpadded, in place of the line end that is cut off and added
        // again.
        data += idn ? line.chopped(2) + ' ' + r.domain + "\r\n" : line;
    }
    return writeAll(out, data);
}

QString withExtension(const QString& path, const QString& extension) {
    return path.contains(extension, Qt::CaseSensitive) ? path : path + extension;
}

void exportToFile(const QString& path, const std::vector<ResultRow>& rows,
                  bool (*writer)(QIODevice&, const std::vector<ResultRow>&)) {
    writeFile(path, [&](QIODevice& out) { return writer(out, rows); });
}

void writeFile(const QString& path, const std::function<bool(QIODevice&)>& writer) {
    QFileInfo info(path);
    // An existing file without a write bit for owner, group or others is refused before saveWhole
    // is tried; a single write bit is enough to go on.
    const bool readOnly =
        info.exists() &&
        !(info.permissions() & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    if (readOnly)
        throw AppError(QStringLiteral("Cannot create file %1").arg(path));
    switch (saveWhole(path, writer, Links::Follow)) { // the user's file, wherever a link of theirs leads
    case SaveResult::Saved:
        return;
    case SaveResult::CannotCreate:
        throw AppError(QStringLiteral("Cannot create file %1").arg(path));
    // Leaves the switch for the throw below it.
    case SaveResult::CannotWrite:
        break;
    }
    throw AppError(QStringLiteral("Cannot write file %1").arg(path));
}

// Returns quietly when the path matches none of the kept files; otherwise the message names the
// role and path of the one it would replace.
void refuseKeptFile(const QString& path, const std::vector<KnownFile>& kept) {
    if (const auto file = sameFileAs(path, kept))
        throw AppError(QStringLiteral("Cannot create file %1: it is %2 %3").arg(path, file->role, file->path));
}
