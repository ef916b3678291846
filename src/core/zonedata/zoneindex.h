#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// The 64-bit fingerprint of a label the index keeps. Fixed by the index format: changing it makes every
// index on disk another version.
uint64_t zoneLabelHash(const char* label, size_t size);
inline uint64_t zoneLabelHash(const QByteArray& label) {
    return zoneLabelHash(label.constData(), size_t(label.size()));
}

// What an index says of itself.
struct ZoneIndexInfo {
    QByteArray zone;     // lower-case, no trailing dot ("com", "xn--p1ai")
    QByteArray source;   // where the zone file came from: "file com.txt.gz", "czds", "axfr 127.0.0.1:53"
    QDateTime zoneDate;  // when the zone file was made (downloaded, transferred, or the file's time)
    QDateTime imported;  // when the index was built
    uint32_t serial = 0; // of the zone's SOA record
    uint64_t count = 0;  // delegated second-level names
};

// The delegated second-level labels of one zone, as 64-bit fingerprints: bucketed by their top bits (a table
// of where each bucket starts) and sorted inside a bucket, each kept as its remaining bits only. A look-up
// reads the bucket's start and end, then a few bytes around one place. Absent labels match by chance with
// probability count / 2^64 per look-up (below 10^-11 for a zone of com's size).
//
// Read from disk with mmap; every part of the file is checked at open against the header (sizes, the bucket
// table's order, a checksum of the header), so a damaged or cut file is refused instead of read.
class ZoneIndex {
public:
    // Throws AppError naming the file and what is wrong with it.
    static std::unique_ptr<ZoneIndex> open(const QString& path);
    ~ZoneIndex();
    ZoneIndex(const ZoneIndex&) = delete;
    ZoneIndex& operator=(const ZoneIndex&) = delete;

    const ZoneIndexInfo& info() const { return info_; }
    bool contains(uint64_t hash) const;
    bool containsLabel(const QByteArray& label) const { return contains(zoneLabelHash(label)); }
    // Many at once, with the memory reads of a group under way together: `found[i]` for `hashes[i]`.
    void containsMany(const uint64_t* hashes, size_t n, bool* found) const;
    // The pages read so far out of this process's memory (the system's cache keeps them): after a pass over
    // the whole index, so that two passes over two indexes never hold both.
    void releasePages() const;
    // Bytes on disk.
    uint64_t fileSize() const { return size_; }
    // Whether both hold the same names: an index is a function of its set of names, so the same set makes the
    // same bucket table and entries.
    bool sameNames(const ZoneIndex& other) const;

    struct Layout; // the header, as written

private:
    ZoneIndex() = default;
    bool scan(uint32_t bucket, uint64_t rest) const;

    ZoneIndexInfo info_;
    const unsigned char* map_ = nullptr;
    uint64_t size_ = 0;
    const uint32_t* starts_ = nullptr; // bucketCount + 1
    const unsigned char* entries_ = nullptr;
    uint32_t bucketBits_ = 0;
    uint32_t restBytes_ = 0;
    uint64_t restMask_ = 0;
};

// Builds an index from labels as they come (a zone file being read, a zone transfer): every label's
// fingerprint is kept in memory (8 bytes a name, in 256 parts so that no part must grow in one piece), then
// each part is sorted and written. Labels seen twice count once.
class ZoneIndexWriter {
public:
    ZoneIndexWriter();
    ~ZoneIndexWriter();
    void add(const char* label, size_t size) { addHash(zoneLabelHash(label, size)); }
    void addHash(uint64_t hash);
    // Writes the index to `path` (a file of its own, not yet the live one); returns the names it holds, or
    // nothing when a stop came first. Throws AppError when it cannot be written.
    std::optional<uint64_t> write(const QString& path, ZoneIndexInfo info, std::stop_token stop = {});

private:
    struct Part;
    static uint64_t packPart(Part& p, std::vector<uint64_t>& sorted, std::string& packed, uint32_t* starts,
                             uint32_t bucketBits);
    std::unique_ptr<Part[]> parts_;
};
