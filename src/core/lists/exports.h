#pragma once

#include "core/common/samefile.h"
#include "core/lists/resultrow.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <functional>
#include <vector>

// The text exports of the chosen records. Every line, the last one too, ends in CR LF.

// "Domain,Status,ExpDate,Zone", then one line per row. A value holding a comma, a double quote, CR or LF
// would shift the columns of its row, so such a value is quoted (RFC 4180); a value a spreadsheet would
// run as a formula is made text first (spreadsheetSafe); every other value is written exactly as it is.
QByteArray csvLine(const ResultRow& row);
// One CSV line of any fields, quoted by the same rule, ended by CR LF.
QByteArray csvFields(const std::vector<QByteArray>& fields);
// Names in other scripts are written in Unicode, and a fifth column "A-label" gives each name as it is asked;
// a list of ASCII names only keeps the four columns. A list of which any row was ranked (a score) has a
// column "Score" after the zone, empty for the rows without; a list of none keeps its columns as they were.
bool hasIdnNames(const std::vector<ResultRow>& rows);
bool hasScores(const std::vector<ResultRow>& rows);
// A ranked row's score as the exports write it; empty for a row without one.
QByteArray scoreText(const ResultRow& row);
bool writeCsv(QIODevice& out, const std::vector<ResultRow>& rows);

// A cell a spreadsheet opens as text: one starting with '=', '+', '-', '@', tab or CR (a formula to a
// spreadsheet) gets a leading apostrophe; any other is returned as it is.
QByteArray spreadsheetSafe(const QByteArray& cell);

// The fixed-column table (values made spreadsheet-safe): each value padded with spaces to 26 characters (never cut),
// joined by single spaces.
QByteArray txtLine(const ResultRow& row);
// The same with the row's score (or nothing) in a fifth column.
QByteArray txtLineWithScore(const ResultRow& row);
// With names in other scripts, as writeCsv: Unicode in the columns, the A-label in a fifth.
bool writeTxt(QIODevice& out, const std::vector<ResultRow>& rows);

extern const char* const CsvHeader;
extern const char* const TxtHeader;

// The extension rule of the save dialog: E is appended when the path does not contain it anywhere
// (case-sensitive).
QString withExtension(const QString& path, const QString& extension);

// Writes the file beside its place and puts it there when whole, so a failed write (a full disk) leaves
// an earlier file of that name as it was. Throws AppError "Cannot create file %s" when the file cannot be
// created and "Cannot write file %s" when a write fails afterwards.
void exportToFile(const QString& path, const std::vector<ResultRow>& rows,
                  bool (*writer)(QIODevice&, const std::vector<ResultRow>&));
// The same for any writer.
void writeFile(const QString& path, const std::function<bool(QIODevice&)>& writer);

// Throws AppError "Cannot create file %s: it is <role> %s" when `path` names one of `kept` (the store of
// verdicts, a journal): an export in its place would destroy it.
void refuseKeptFile(const QString& path, const std::vector<KnownFile>& kept);
