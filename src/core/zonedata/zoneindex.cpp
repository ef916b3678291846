/*
 * Keeps a set of 64-bit hashes on disk as a bucketed, sorted table and answers membership from a
 * memory map of it. Writing spreads the hashes over 256 parts by their top byte, then sorts and
 * packs the parts in rising order, so the entries reach the file already ordered; header and
 * bucket table go in last, once the counts are known. Opening checks sizes, header checksum and
 * bucket table before handing out an index, because look-ups do no bounds checks of their own.
 * Both sides must agree on hash, bucket bits, entry width and padding.
 */
#include "core/zonedata/zoneindex.h"

#include "core/common/apperror.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Copied rather than cast: packed entries are 5 to 7 bytes wide, so most start at unaligned
// addresses.
uint64_t load64(const void* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Folds the full 128-bit product, high half into low, so that the upper bits of both factors count
// too.
uint64_t mum(uint64_t a, uint64_t b) {
    const __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

constexpr uint64_t K0 = 0xa0761d6478bd642full, K1 = 0xe7037ed1a0b428dbull, K2 = 0x8ebc6af09c88c6e3ull;
constexpr char Magic[8] = {'T', 'L', 'Z', 'O', 'N', 'E', '1', '\n'};
constexpr uint32_t Version = 1;
constexpr size_t Padding = 8; // after the entries, so that every entry can be read as 8 bytes

// Passing an earlier result as `h` continues that sum: header then meta text gives the same value
// as both in one buffer.
uint32_t fnv1a(const unsigned char* p, size_t n, uint32_t h = 2166136261u) {
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

uint32_t bucketBitsFor(uint64_t count) {
    // About 8 to 16 names a bucket: the table costs half a byte a name at most.
    const int bits = count > 1 ? 63 - std::countl_zero(count) : 0;
    // A million names: the highest set bit is 19, less 3 is 16, so 65536 buckets of about 15. A
    // thousand names would give 6 and are raised to 8. `open` refuses anything outside 8 to 28.
    return static_cast<uint32_t>(std::clamp(bits - 3, 8, 28));
}

} // namespace

uint64_t zoneLabelHash(const char* label, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(label);
    uint64_t seed = K0 ^ mum(size ^ K1, K2);
    size_t n = size;
    // Stops at 16 rather than 0, so a label that isn't empty leaves 1 to 16 bytes for the tail
    // below.
    while (n > 16) {
        seed = mum(load64(p) ^ K1, load64(p + 8) ^ seed);
        p += 16;
        n -= 16;
    }
    uint64_t a = 0, b = 0;
    if (n >= 8) {
        a = load64(p);
        // The two reads may overlap: with 11 bytes left they cover bytes 0-7 and 3-10, and neither
        // goes past the label's end.
        b = load64(p + n - 8);
    } else if (n > 0) {
        // The tail's bytes, each in a place of its own.
        for (size_t i = 0; i < n; ++i)
            a |= uint64_t(p[i]) << (8 * i);
        // Bytes 4 to 6 come down to the low end and the length takes the top byte, so a tail
        // ending in zero bytes differs from a shorter one.
        b = a >> 32 | uint64_t(n) << 56;
    }
    return mum(K1 ^ size, mum(a ^ K1, b ^ seed)) * 0x9e3779b97f4a7c15ull;
}

// Written, read and summed as raw memory. The field order leaves no gaps (56 bytes), so reordering
// or resizing a field changes the format.
struct ZoneIndex::Layout {
    char magic[8];
    uint32_t version;
    uint32_t metaBytes; // the zone and the source after the header, one a line
    uint64_t count;
    uint32_t bucketBits;
    uint32_t restBytes;
    int64_t zoneDateMs;
    int64_t importedMs;
    uint32_t serial;
    uint32_t sum; // of the header (with this 0) and the meta text
};

std::unique_ptr<ZoneIndex> ZoneIndex::open(const QString& path) {
    const auto damaged = [&](const QString& why) {
        return AppError(QStringLiteral("zone index %1 is damaged (%2); import the zone again").arg(path, why));
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw AppError(
            QStringLiteral("cannot open zone index %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    struct stat st {};
    // Must come before the header is copied out of the mapping, which would otherwise read beyond
    // the file.
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Layout))) {
        ::close(fd);
        throw damaged(QStringLiteral("shorter than its header"));
    }
    // The mapping outlives the descriptor, which is closed right after on success and failure
    // alike.
    void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        throw AppError(
            QStringLiteral("cannot map zone index %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    // From here the index owns the mapping, so each throw below unmaps it through the destructor.
    std::unique_ptr<ZoneIndex> index(new ZoneIndex);
    index->map_ = static_cast<const unsigned char*>(map);
    index->size_ = uint64_t(st.st_size);
    Layout h;
    std::memcpy(&h, map, sizeof h);
    if (std::memcmp(h.magic, Magic, sizeof Magic) != 0)
        throw damaged(QStringLiteral("not a zone index"));
    if (h.version != Version)
        throw damaged(QStringLiteral("version %1 of the format, this program reads %2").arg(h.version).arg(Version));
    // Bounds the meta text before the checksum reads over it.
    if (h.metaBytes > 4096 || sizeof h + h.metaBytes > index->size_)
        throw damaged(QStringLiteral("header"));
    Layout summed = h;
    // The writer computed the sum with this field at 0, so it is cleared in a copy first.
    summed.sum = 0;
    uint32_t sum = fnv1a(reinterpret_cast<const unsigned char*>(&summed), sizeof summed);
    sum = fnv1a(index->map_ + sizeof h, h.metaBytes, sum);
    if (sum != h.sum)
        throw damaged(QStringLiteral("header checksum"));
    // With 16 bucket bits, 48 remain and take 6 bytes; with 19, 45 remain and still take 6. The
    // count stays below 2^32 because bucket starts are 32-bit, and these limits also keep the size
    // arithmetic below from overflowing.
    if (h.bucketBits < 8 || h.bucketBits > 28 || h.restBytes != (64 - h.bucketBits + 7) / 8 || h.count >= (1ull << 32))
        throw damaged(QStringLiteral("header"));
    const uint64_t buckets = 1ull << h.bucketBits;
    // Rounded up so that the table can be read in place as 32-bit integers.
    const uint64_t startsAt = align8(sizeof h + h.metaBytes);
    const uint64_t entriesAt = startsAt + 4 * (buckets + 1);
    if (index->size_ != entriesAt + h.count * h.restBytes + Padding)
        throw damaged(QStringLiteral("%1 bytes where its header makes %2: cut short or grown")
                          .arg(index->size_)
                          .arg(entriesAt + h.count * h.restBytes + Padding));
    index->starts_ = reinterpret_cast<const uint32_t*>(index->map_ + startsAt);
    index->entries_ = index->map_ + entriesAt;
    // Starting at 0, never falling and ending at the count puts every bucket's range inside the
    // entries, which `scan` relies on.
    if (index->starts_[0] != 0 || index->starts_[buckets] != h.count ||
        !std::is_sorted(index->starts_, index->starts_ + buckets + 1))
        throw damaged(QStringLiteral("bucket table"));
    const QList<QByteArray> meta =
        QByteArray(reinterpret_cast<const char*>(index->map_ + sizeof h), h.metaBytes).split('\n');
    if (meta.size() < 2 || meta[0].isEmpty())
        throw damaged(QStringLiteral("header"));
    index->info_.zone = meta[0];
    index->info_.source = meta[1];
    index->info_.zoneDate = QDateTime::fromMSecsSinceEpoch(h.zoneDateMs, Qt::UTC);
    index->info_.imported = QDateTime::fromMSecsSinceEpoch(h.importedMs, Qt::UTC);
    index->info_.serial = h.serial;
    index->info_.count = h.count;
    index->bucketBits_ = h.bucketBits;
    index->restBytes_ = h.restBytes;
    // An entry is loaded as 8 bytes, so the mask drops the bytes of its neighbour. It also strips
    // the bucket bits from a hash being looked up.
    index->restMask_ = h.bucketBits == 0 ? ~0ull : (~0ull >> h.bucketBits);
    // Look-ups land on scattered pages, where read-ahead would mostly fetch unused ones.
    madvise(map, size_t(index->size_), MADV_RANDOM);
    return index;
}

ZoneIndex::~ZoneIndex() {
    if (map_)
        munmap(const_cast<unsigned char*>(map_), size_t(size_));
}

bool ZoneIndex::sameNames(const ZoneIndex& other) const {
    // Equal counts and widths make both compared ranges equally long. Zone, source, dates and
    // serial play no part.
    if (info_.count != other.info_.count || bucketBits_ != other.bucketBits_ || restBytes_ != other.restBytes_)
        return false;
    const size_t starts = 4 * ((size_t(1) << bucketBits_) + 1);
    return std::memcmp(starts_, other.starts_, starts) == 0 &&
           std::memcmp(entries_, other.entries_, size_t(info_.count) * restBytes_) == 0;
}

bool ZoneIndex::scan(uint32_t bucket, uint64_t rest) const {
    uint32_t lo = starts_[bucket];
    uint32_t hi = starts_[bucket + 1];
    // Halved while the bucket is long (a crafted zone could fill one), then read in order.
    while (hi - lo > 16) {
        // Keeps a match, if there is one, inside [lo, hi): an entry equal to `rest` moves `lo`
        // onto itself, not past it. A bucket of 40 shrinks to 20, then 10, and is read in order
        // from there.
        const uint32_t mid = lo + (hi - lo) / 2;
        if ((load64(entries_ + uint64_t(mid) * restBytes_) & restMask_) <= rest)
            lo = mid;
        else
            hi = mid;
    }
    for (uint32_t i = lo; i < hi; ++i) {
        const uint64_t v = load64(entries_ + uint64_t(i) * restBytes_) & restMask_;
        // Entries rise within a bucket, so the first one not below `rest` settles the answer.
        if (v >= rest)
            return v == rest;
    }
    return false;
}

bool ZoneIndex::contains(uint64_t hash) const {
    return scan(static_cast<uint32_t>(hash >> (64 - bucketBits_)), hash & restMask_);
}

// Gives the same answers as `contains` on each hash. Three passes over a group let its cache
// misses overlap; 40 hashes go as 16, 16 and 8.
void ZoneIndex::containsMany(const uint64_t* hashes, size_t n, bool* found) const {
    constexpr size_t Group = 16;
    for (size_t at = 0; at < n; at += Group) {
        const size_t m = std::min(Group, n - at);
        uint32_t buckets[Group];
        for (size_t i = 0; i < m; ++i) {
            buckets[i] = static_cast<uint32_t>(hashes[at + i] >> (64 - bucketBits_));
            __builtin_prefetch(starts_ + buckets[i]);
        }
        // Needs the bucket starts themselves, hence a pass of its own after their prefetch.
        for (size_t i = 0; i < m; ++i)
            __builtin_prefetch(entries_ + uint64_t(starts_[buckets[i]]) * restBytes_);
        for (size_t i = 0; i < m; ++i)
            found[at + i] = scan(buckets[i], hashes[at + i] & restMask_);
    }
}

void ZoneIndex::releasePages() const {
    // The mapping and the pointers into it stay valid; a later look-up faults its pages back in
    // from the file.
    if (map_)
        madvise(const_cast<unsigned char*>(map_), size_t(size_), MADV_DONTNEED);
}

// Fingerprints in chunks, so that a part grows without ever moving what it holds.
struct ZoneIndexWriter::Part {
    static constexpr size_t ChunkSize = size_t(1) << 15;
    std::vector<std::unique_ptr<uint64_t[]>> chunks;
    // Starting as full makes the first `addHash` allocate a chunk, with no special case for an
    // empty part.
    size_t fill = ChunkSize; // in the last chunk
    uint64_t size = 0;
};

ZoneIndexWriter::ZoneIndexWriter() : parts_(std::make_unique<Part[]>(256)) {}
ZoneIndexWriter::~ZoneIndexWriter() = default;

void ZoneIndexWriter::addHash(uint64_t hash) {
    // The top byte picks the part, so parts written one after another are in hash order.
    Part& p = parts_[hash >> 56];
    if (p.fill == Part::ChunkSize) {
        p.chunks.push_back(std::make_unique_for_overwrite<uint64_t[]>(Part::ChunkSize));
        p.fill = 0;
    }
    p.chunks.back()[p.fill++] = hash;
    ++p.size;
}

namespace {

struct OutFile {
    std::FILE* f = nullptr;
    QString path;
    ~OutFile() {
        if (f)
            std::fclose(f);
    }
    void put(const void* p, size_t n) {
        if (std::fwrite(p, 1, n, f) != n)
            fail();
    }
    // Reads errno, so it must directly follow the call that failed.
    [[noreturn]] void fail() {
        throw AppError(
            QStringLiteral("cannot write zone index %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    }
};

} // namespace

namespace {

// By their low seven bytes, a byte a pass from the lowest (a part's fingerprints share their top byte): several
// times faster than comparing on a part's size, which made sorting the most of writing an index.
void radixSort(std::vector<uint64_t>& v) {
    thread_local std::vector<uint64_t> other;
    other.resize(v.size());
    for (int shift = 0; shift < 56; shift += 8) {
        size_t counts[256] = {};
        for (const uint64_t x : v)
            ++counts[(x >> shift) & 0xff];
        // Also true for an empty part, where every count equals the size of 0.
        if (std::any_of(counts, counts + 256, [&](size_t c) { return c == v.size(); }))
            continue; // one value of this byte: the order stands
        size_t at = 0;
        // Turns counts into first positions: 3, 0, 2 become 0, 3, 3.
        for (size_t& c : counts)
            at += std::exchange(c, at);
        // Equal bytes keep their order, which preserves the work of the lower passes.
        for (const uint64_t x : v)
            other[counts[(x >> shift) & 0xff]++] = x;
        v.swap(other);
    }
}

} // namespace

// A part's fingerprints in order and each once, as the entries they make (their low bytes) into `packed`, each
// counted in its bucket's place of `starts` (no other part's); the part's chunks are let go as they are
// copied. How many.
uint64_t ZoneIndexWriter::packPart(Part& p, std::vector<uint64_t>& sorted, std::string& packed, uint32_t* starts,
                                   uint32_t bucketBits) {
    sorted.resize(p.size);
    size_t at = 0;
    for (size_t c = 0; c < p.chunks.size(); ++c) {
        // Only the last chunk can be partly filled; beyond `fill` its memory is uninitialised.
        const size_t n = c + 1 == p.chunks.size() ? p.fill : Part::ChunkSize;
        std::memcpy(sorted.data() + at, p.chunks[c].get(), n * 8);
        at += n;
        p.chunks[c].reset();
    }
    p = Part{};
    radixSort(sorted);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const size_t restBytes = (64 - bucketBits + 7) / 8;
    const uint64_t restMask = ~0ull >> bucketBits;
    // Each copy below writes 8 bytes though an entry is narrower, so the last needs room to spill;
    // the spare is cut off afterwards.
    packed.resize(sorted.size() * restBytes + 8);
    char* to = packed.data();
    for (const uint64_t hash : sorted) {
        // Counted one place further on, so that the running sum in `write` yields starts. At least
        // 8 bucket bits keep a bucket within one part, so threads can share the table without a
        // lock.
        ++starts[(hash >> (64 - bucketBits)) + 1];
        const uint64_t rest = hash & restMask;
        std::memcpy(to, &rest, 8); // little-endian: the low bytes first, the rest overwritten by the next
        to += restBytes;
    }
    packed.resize(sorted.size() * restBytes);
    return sorted.size();
}

// Packing empties the parts, so a completed write leaves the writer without hashes. After a stop
// or an error the unfinished file stays at `path`.
std::optional<uint64_t> ZoneIndexWriter::write(const QString& path, ZoneIndexInfo info, std::stop_token stop) {
    uint64_t added = 0;
    for (int i = 0; i < 256; ++i)
        added += parts_[i].size;
    ZoneIndex::Layout h{};
    std::memcpy(h.magic, Magic, sizeof Magic);
    h.version = Version;
    h.bucketBits = bucketBitsFor(added);
    h.restBytes = (64 - h.bucketBits + 7) / 8;
    // A newline ends each meta line, so one inside the source would break the reading back.
    const QByteArray meta = info.zone + '\n' + info.source.replace('\n', ' ') + '\n';
    h.metaBytes = static_cast<uint32_t>(meta.size());
    const uint64_t buckets = 1ull << h.bucketBits;
    std::vector<uint32_t> starts(buckets + 1, 0);

    OutFile out;
    out.path = path;
    out.f = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!out.f)
        out.fail();
    std::setvbuf(out.f, nullptr, _IOFBF, 1 << 20);
    const uint64_t startsAt = align8(sizeof h + meta.size());
    // Leaves room for header, meta text and table. Until they are written the gap reads as zeros,
    // so `open` refuses an interrupted file by its magic.
    if (std::fseek(out.f, long(startsAt + 4 * (buckets + 1)), SEEK_SET) != 0)
        out.fail();
    uint64_t count = 0;
    // Parts sorted a few at once, each on a core, then written in order: the memory a part more costs each.
    const unsigned together = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::vector<std::vector<uint64_t>> sorted(together);
    std::vector<std::string> packed(together);
    std::vector<uint64_t> counts(together);
    for (int first = 0; first < 256; first += int(together)) {
        // Looked at between batches only, so a stop waits for the batch under way.
        if (stop.stop_requested())
            return std::nullopt;
        const int n = std::min(int(together), 256 - first);
        const auto pack = [&](int k) {
            counts[size_t(k)] =
                packPart(parts_[first + k], sorted[size_t(k)], packed[size_t(k)], starts.data(), h.bucketBits);
        };
        std::vector<std::thread> sorting;
        for (int k = 1; k < n; ++k)
            sorting.emplace_back(pack, k);
        // The calling thread packs the first part itself; all must be joined before their buffers
        // are written.
        pack(0);
        for (std::thread& t : sorting)
            t.join();
        for (int k = 0; k < n; ++k) {
            out.put(packed[size_t(k)].data(), packed[size_t(k)].size());
            count += counts[size_t(k)];
        }
        // The disk's writing begun while the next parts sort, so that the closing fsync has little left to wait.
        if (std::fflush(out.f) != 0)
            out.fail();
        // Follows the flush because it sees only what has left stdio's buffer. Its result is
        // ignored: the closing fsync decides success.
        sync_file_range(fileno(out.f), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    const char zeros[Padding] = {};
    out.put(zeros, Padding);
    // Bucket counts 3, 0, 2 become starts 0, 3, 3, 5, the last being the total.
    for (uint64_t b = 0; b < buckets; ++b)
        starts[b + 1] += starts[b];
    h.count = count;
    h.zoneDateMs = info.zoneDate.toMSecsSinceEpoch();
    h.importedMs = info.imported.isValid() ? info.imported.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    h.serial = info.serial;
    h.sum = 0;
    h.sum = fnv1a(reinterpret_cast<const unsigned char*>(&h), sizeof h);
    h.sum = fnv1a(reinterpret_cast<const unsigned char*>(meta.constData()), size_t(meta.size()), h.sum);
    if (std::fseek(out.f, 0, SEEK_SET) != 0)
        out.fail();
    out.put(&h, sizeof h);
    out.put(meta.constData(), size_t(meta.size()));
    // Zeros up to the aligned table, at most 7: a 13-byte meta text ends at 69, so 3 reach 72.
    out.put(zeros, startsAt - sizeof h - size_t(meta.size()));
    out.put(starts.data(), starts.size() * 4);
    if (std::fflush(out.f) != 0 || fsync(fileno(out.f)) != 0)
        out.fail();
    return count;
}
