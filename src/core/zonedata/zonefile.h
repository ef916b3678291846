#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

// A zone's name as this program keeps zone data of it, and as a file name may hold it: lower-case letters,
// digits and hyphens, labels apart by dots.
bool isPlainZoneName(const QByteArray& zone);

// Reads a zone file in the RFC 1035 master-file form the tools that write zones use: ICANN's zone data service
// (fully qualified names, one record a line, the SOA first and last), BIND's named-compilezone, ldns, NSD and
// dig (the SOA once; $ORIGIN and relative names, records over several lines in parentheses, TTLs with units
// such as 2D or 1h30m, escapes such as \065 or \.). What it finds: the zone (from the first SOA), its serial,
// and each second-level name with NS records of its own (a delegation: a registered name). Glue and deeper
// names are not registrations of their own; a delegated label that is no host name (a\032b, dot\.ted) gives
// no askable name and is counted. TSIG records (dig's output of a signed transfer) are no part of the zone.
//
// A file with the SOA first and last proves itself whole; one with the SOA once is whole when its container
// says so: a gzip member's trailer, or the end of a plain file with its last line ended by a line break.
//
// Every fault is an AppError naming the line: a name outside the zone, a record before the SOA, a line (or a
// record in parentheses) past MaxLine bytes, a directive other than $ORIGIN and $TTL, a relative name with no
// $ORIGIN before it, a file that ends inside a line or inside parentheses (cut short), a zone other than the
// one asked for.
class ZoneLineReader {
public:
    static constexpr size_t MaxLine = 64 * 1024;

    // `expectedZone`: the zone the file must be (empty: any). `onLabel` is called once for each delegated
    // label as it comes (a label whose NS records are apart in the file comes again).
    ZoneLineReader(QByteArray expectedZone, std::function<void(const char* label, size_t size)> onLabel);

    // One line with its line break ('\n', or "\r\n") when it has one: a last line without one is a line the
    // file was cut inside (unless the container proved the file whole, see readZoneLines).
    void line(const char* text, size_t size);
    // The container the lines come from, when known: the file was gzip (its trailer checked) or plain.
    void setContainer(bool gzip) { container_ = gzip ? Container::Gzip : Container::Plain; }
    // The end of the file: it must be whole, by its closing SOA or by its container.
    void finish();

    // Labels with their fingerprints (zoneLabelHash), in place of `onLabel`, where the reader has them at hand
    // (the lines read in parallel, below).
    void setHashedLabels(std::function<void(const char* label, size_t size, uint64_t hash)> onLabel) {
        onHashed_ = std::move(onLabel);
    }

    // What a block of whole lines gave when read apart from the reader, on another thread: the fast path of
    // the plain one-record-a-line form with fully qualified names (a registry's files). `plain` is false when
    // any line needs the reader's context or its faults (a directive, parentheses, a relative name, a line
    // led by a blank, an SOA, a name outside the zone, a cut line...): the block is then read line by line.
    struct Piece {
        bool plain = false;
        uint64_t lines = 0;
        std::string labels; // each as its length in a byte, then its bytes; repeats in a row counted once
        std::vector<uint64_t> hashes;
        std::string lastOwner; // of the block's last record
    };
    // `suffix`: the zone's "." + zone + "." (suffix() of a reader that has read its SOA).
    static void readPlain(const char* text, size_t size, const std::string& suffix, Piece& out);
    // Whether a piece read apart may stand for its lines now: the zone is known, no record is open in
    // parentheses, the zone has not closed.
    bool takesPieces() const { return !zone_.isEmpty() && depth_ == 0 && !closed_; }
    std::string suffix() const { return suffix_.toStdString(); }
    // The piece's labels handed on in order, as line() would have.
    void take(const Piece& piece);

    const QByteArray& zone() const { return zone_; }
    uint32_t serial() const { return serial_; }
    uint64_t lines() const { return lineNumber_; }
    // Delegated labels that are no host names, left out.
    uint64_t unaskable() const { return unaskable_; }
    // After finish(): which kind of file it was, said for the user ("its SOA record first and last", or "its
    // SOA record once, whole by its gzip trailer" ...).
    QString form() const;

private:
    enum class Container { Unknown, Plain, Gzip };
    [[noreturn]] void fail(const QString& why) const;
    // A whole record (its lines in parentheses joined): `text` starts with its name or a blank.
    void entry(const char* text, const char* end);
    // A line that holds '(' (or is inside parentheses): its record's text joined without comments and
    // parentheses; true when the record is whole.
    bool join(const char* p, const char* end);
    // The record's name at `p` to `e` into owner_ (lower-case, fully qualified).
    void ownerName(const char* p, const char* e);
    void unescapedName(const char* p, const char* e);
    void directive(const char* text, const char* end);
    // The record of the line after its name, TTL and class.
    void record(const char* type, const char* typeEnd, const char* end);
    void delegation(qsizetype labelSize);
    void soa(const char* rdata, const char* end);

    QByteArray expected_;
    std::function<void(const char*, size_t)> onLabel_;
    std::function<void(const char*, size_t, uint64_t)> onHashed_;
    QByteArray zone_;
    QByteArray suffix_; // "." + zone + "."
    QByteArray origin_; // of relative names, with its final dot ("" for the root)
    bool hasOrigin_ = false;
    uint32_t serial_ = 0;
    uint64_t lineNumber_ = 0;
    uint64_t unaskable_ = 0;
    bool first_ = true; // the opening SOA is still to come
    bool closed_ = false;
    bool cutLine_ = false; // the last line came without its line break
    Container container_ = Container::Unknown;
    int depth_ = 0;         // of parentheses open in the record being joined
    uint64_t joinedAt_ = 0; // the line the joined record began on
    std::string joined_;
    QByteArray owner_;     // of the last record, for a line that starts with a blank
    QByteArray lastLabel_; // the last label handed on, so that a name's NS records count once
};

// Feeds a file's lines to `line`, each with its line break ('\n'; a last line that has none gets one when the
// gzip trailer proved the file whole), unpacking gzip (one member or several; told by its first bytes, not
// its name) on a thread of its own while the lines are read on this one. `progress` gets the share of the
// file read (0..1) now and then. Throws AppError for a file that cannot be read, damaged or cut-short gzip
// data, a line longer than a block of unpacked data (4 MiB; ZoneLineReader refuses one past MaxLine itself);
// whatever `line` throws ends the reading and comes through. False when a stop was requested before the end.
bool readZoneLines(const QString& path, const std::function<void(const char*, size_t)>& line,
                   const std::function<void(double)>& progress, std::stop_token stop);
// The same into a reader, telling it the container (ZoneLineReader::form). The lines of each unpacked block are
// read on all cores where the block is of the plain form (ZoneLineReader::Piece), and handed on in the file's
// order all the same.
bool readZoneLines(const QString& path, ZoneLineReader& reader, const std::function<void(double)>& progress,
                   std::stop_token stop);

// The labels of one import, in the order they came, front-coded (each label as the length it shares with
// the one before and the rest): what a later import compares itself with to tell which names left the zone.
// The inflater gzip files are unpacked with: "ISA-L" or "zlib".
const char* zoneInflater();

class LabelFileWriter {
public:
    explicit LabelFileWriter(const QString& path); // throws AppError
    ~LabelFileWriter();
    void add(const char* label, size_t size);
    void close(); // throws AppError when the file could not be written whole

private:
    std::FILE* f_ = nullptr;
    QString path_;
    char last_[64] = {};
    size_t lastSize_ = 0;
};

// Every label of a label file, in order; throws AppError for a damaged one. False when stopped.
bool readLabelFile(const QString& path, const std::function<void(const QByteArray& label)>& each,
                   std::stop_token stop = {});
