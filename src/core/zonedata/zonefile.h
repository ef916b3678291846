#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>

// A zone's name as this program keeps zone data of it, and as a file name may hold it: lower-case letters,
// digits and hyphens, labels apart by dots.
bool isPlainZoneName(const QByteArray& zone);

// Reads a zone file in the form ICANN's zone data service gives it (a subset of the RFC 1035 master file):
// one record a line, fields apart by tabs or spaces, fully qualified names, the zone's SOA record first and
// last. What it finds: the zone (from the first SOA), its serial, and each second-level name with NS records
// of its own (a delegation: a registered name). Glue and deeper names are not registrations of their own.
//
// Every fault is an AppError naming the line: a name outside the zone, a record before the SOA, a line past
// MaxLine bytes, a directive other than $TTL, a file that ends before its closing SOA (cut short), a zone
// other than the one asked for.
class ZoneLineReader {
public:
    static constexpr size_t MaxLine = 64 * 1024;

    // `expectedZone`: the zone the file must be (empty: any). `onLabel` is called once for each delegated
    // label as it comes (a label whose NS records are apart in the file comes again).
    ZoneLineReader(QByteArray expectedZone, std::function<void(const char* label, size_t size)> onLabel);

    // One line without its line break.
    void line(const char* text, size_t size);
    // The end of the file: its closing SOA must have come.
    void finish();

    const QByteArray& zone() const { return zone_; }
    uint32_t serial() const { return serial_; }
    uint64_t lines() const { return lineNumber_; }

private:
    [[noreturn]] void fail(const QString& why) const;
    // The record of the line after its name, TTL and class.
    void record(const char* type, const char* typeEnd, const char* end);
    void soa(const char* rdata, const char* end);

    QByteArray expected_;
    std::function<void(const char*, size_t)> onLabel_;
    QByteArray zone_;
    QByteArray suffix_; // "." + zone + "."
    uint32_t serial_ = 0;
    uint64_t lineNumber_ = 0;
    bool first_ = true; // the opening SOA is still to come
    bool closed_ = false;
    QByteArray owner_;     // of the last record, for a line that starts with a blank
    QByteArray lastLabel_; // the last label handed on, so that a name's NS records count once
};

// Feeds a file's lines to `line`, unpacking gzip (one member or several; told by its first bytes, not its
// name) on a thread of its own while the lines are read on this one. `progress` gets the share of the file
// read (0..1) now and then. Throws AppError for a file that cannot be read, damaged or cut-short gzip data,
// a line past ZoneLineReader::MaxLine; whatever `line` throws ends the reading and comes through. False
// when a stop was requested before the end.
bool readZoneLines(const QString& path, const std::function<void(const char*, size_t)>& line,
                   const std::function<void(double)>& progress, std::stop_token stop);

// The labels of one import, in the order they came, front-coded (each label as the length it shares with
// the one before and the rest): what a later import compares itself with to tell which names left the zone.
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
