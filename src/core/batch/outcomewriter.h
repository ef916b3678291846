#pragma once

#include "core/engine/outcome.h"
#include "core/generate/namescore.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The batch command's output, written record by record as outcomes arrive.
//
// csv, tsv and jsonl hold one record per (name, zone) pair with these fields, an interface scripts rely
// on: name (the full domain name as asked), zone, outcome (free, registered, expiring - registered with
// the expiry inside the --expiring window - or unknown), reason (empty unless unknown), expiry (yyyy-mm-dd,
// the date in UTC, when the reply's date was read, else empty), server (the host that answered or was
// last tried), checked_at (ISO 8601 UTC, to the second) and evidence (what decided the verdict); with a store of
// verdicts (--store) also previous: the outcome of the name's last stored check before this one (free,
// registered, expiring, dropping; empty when the store has none); with zone data of two zones or more also
// taken_in: for a free name, how many of those zones have its label registered (empty for the others); with --rank
// (a name model) last score: a free name's score, 0 to 100 (empty for the others), and in jsonl beside it
// score_parts, an object of the numbers that made it (empty for the others; the one field that is no string).
// csv follows RFC
// 4180 (header row, CR LF, fields quoted when they hold a comma, a quote, CR or LF); tsv has a header row and LF line
// ends, and writes tab, CR, LF and backslash in a field as \t, \r, \n and \\; jsonl has one JSON object per LF-ended
// line with every field a string. A field's other controls (a server's text may hold any) become U+FFFD in csv,
// tsv and txt (withoutControls), and \u escapes in jsonl.
//
// txt and xlsx hold the found records as the main window's lists and exports do: free names ("Free") and
// names expiring inside the window ("Busy" with the date as the server wrote it), in the fixed columns of
// the text export or the formatted table of the workbook export.
enum class OutputFormat { Csv, Tsv, Jsonl, Txt, Xlsx };

std::optional<OutputFormat> parseOutputFormat(const QByteArray& name);

// The fields a record has besides the first eight: previous (a store is kept), then taken_in (zone data of
// two zones or more), then score (a model ranks the free names; it must outlive the writer).
struct RecordExtras {
    bool previous = false;
    bool takenIn = false;
    const NameModel* rank = nullptr;
    RecordExtras(bool withPrevious = false, bool withTakenIn = false, const NameModel* ranking = nullptr)
        : previous(withPrevious), takenIn(withTakenIn), rank(ranking) {}
};

// The fields of an outcome's record by name, as csv, tsv and jsonl write them.
std::vector<std::pair<QByteArray, QByteArray>> outcomeRecord(const Outcome& o, RecordExtras extras = {});

// One record line (with its line end) of a streaming format; empty for txt and xlsx rows that are no found
// record.
QByteArray csvRecord(const Outcome& o, RecordExtras extras = {});
QByteArray tsvRecord(const Outcome& o, RecordExtras extras = {});
QByteArray jsonRecord(const Outcome& o, RecordExtras extras = {});

// Records of other fields in the same streaming formats (csv, tsv, jsonl; nothing for the others): the
// header row (csv and tsv), and one record, whose jsonl keys are `names`.
QByteArray fieldsHeader(OutputFormat format, const std::vector<QByteArray>& names);
QByteArray fieldsRecord(OutputFormat format, const std::vector<QByteArray>& names,
                        const std::vector<QByteArray>& values);

class OutcomeWriter {
public:
    virtual ~OutcomeWriter() = default;
    // False when a write failed (a full disk, a closed pipe).
    virtual bool write(const Outcome& o) = 0;
    // Writes what is still held and closes the output; false when that failed.
    virtual bool finish() = 0;

    // Opens `path` (or standard output when the path is empty or "-") and writes the header. Throws
    // AppError naming the file when it cannot be created. The workbook needs a file.
    // `extras`: the fields the records have besides the first eight. `byScore` (with a model in `extras`)
    // holds every record until finish() and writes them then, the free names best score first (equal scores
    // by name), then the others in the order they came.
    static std::unique_ptr<OutcomeWriter> open(OutputFormat format, const QString& path, RecordExtras extras = {},
                                               bool byScore = false);
};
