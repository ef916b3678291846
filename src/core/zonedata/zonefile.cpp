#include "core/zonedata/zonefile.h"

#include "core/common/apperror.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

const char* skipBlanks(const char* p, const char* end) {
    while (p < end && blank(*p))
        ++p;
    return p;
}

const char* tokenEnd(const char* p, const char* end) {
    while (p < end && !blank(*p))
        ++p;
    return p;
}

bool sameWord(const char* p, const char* e, const char* word) {
    const size_t n = std::strlen(word);
    if (size_t(e - p) != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if ((p[i] | 0x20) != word[i])
            return false;
    return true;
}

bool allDigits(const char* p, const char* e) {
    return p < e && std::all_of(p, e, [](char c) { return c >= '0' && c <= '9'; });
}

bool isClass(const char* p, const char* e) {
    return sameWord(p, e, "in") || sameWord(p, e, "ch") || sameWord(p, e, "hs") || sameWord(p, e, "cs");
}

} // namespace

bool isPlainZoneName(const QByteArray& zone) {
    if (zone.isEmpty() || zone.size() > 253 || zone.startsWith('.') || zone.endsWith('.') || zone.contains(".."))
        return false;
    return std::all_of(zone.begin(), zone.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

ZoneLineReader::ZoneLineReader(QByteArray expectedZone, std::function<void(const char*, size_t)> onLabel)
    : expected_(std::move(expectedZone)), onLabel_(std::move(onLabel)) {}

void ZoneLineReader::fail(const QString& why) const {
    throw AppError(QStringLiteral("line %1: %2").arg(lineNumber_).arg(why));
}

void ZoneLineReader::line(const char* text, size_t size) {
    ++lineNumber_;
    if (size > MaxLine)
        fail(QStringLiteral("longer than %1 bytes").arg(MaxLine));
    const char* end = text + size;
    if (text < end && end[-1] == '\r')
        --end;
    const char* p = skipBlanks(text, end);
    if (p == end || *p == ';')
        return;
    if (closed_)
        fail(QStringLiteral("a record after the zone's closing SOA record"));
    if (*text == '$') {
        const char* e = tokenEnd(text, end);
        if (sameWord(text + 1, e, "ttl"))
            return;
        fail(QStringLiteral("the directive %1 is not part of a zone file of this form")
                 .arg(QString::fromUtf8(text, int(e - text)).left(40)));
    }
    if (p == text) {
        const char* e = tokenEnd(p, end);
        if (e - p > 255)
            fail(QStringLiteral("a name longer than 255 characters"));
        // In place: the buffer is this reader's alone, so no line costs an allocation.
        owner_.resize(e - p);
        char* to = owner_.data();
        for (const char* c = p; c < e; ++c)
            *to++ = (*c >= 'A' && *c <= 'Z') ? char(*c | 0x20) : *c;
        p = skipBlanks(e, end);
    } else if (owner_.isEmpty()) {
        fail(QStringLiteral("a record without a name, and none before it"));
    }
    // TTL and class, in either order, then the type.
    const char* type = p;
    const char* typeEnd = tokenEnd(type, end);
    for (int i = 0; i < 2 && (allDigits(type, typeEnd) || isClass(type, typeEnd)); ++i) {
        type = skipBlanks(typeEnd, end);
        typeEnd = tokenEnd(type, end);
    }
    if (type == typeEnd)
        fail(zone_.isEmpty() ? QStringLiteral("the first record is not the zone's SOA record: not a zone file")
                             : QStringLiteral("a record without a type"));
    record(type, typeEnd, end);
}

void ZoneLineReader::record(const char* type, const char* typeEnd, const char* end) {
    const QByteArray& owner = owner_;
    if (!owner.endsWith('.'))
        fail(
            QStringLiteral("the name %1 is not fully qualified (no final dot)").arg(QString::fromUtf8(owner.left(80))));
    const bool isSoa = sameWord(type, typeEnd, "soa");
    if (zone_.isEmpty()) {
        if (!isSoa)
            fail(QStringLiteral("the first record is not the zone's SOA record: not a zone file"));
        const QByteArray zone = owner.chopped(1);
        if (!isPlainZoneName(zone))
            fail(QStringLiteral("the zone %1 is not a name this program keeps zone data of")
                     .arg(QString::fromUtf8(owner.left(80))));
        if (!expected_.isEmpty() && zone != expected_)
            fail(QStringLiteral("the file is the zone %1, not %2")
                     .arg(QString::fromUtf8(zone), QString::fromUtf8(expected_)));
        zone_ = zone;
        suffix_ = '.' + zone_ + '.';
        soa(skipBlanks(typeEnd, end), end);
        return;
    }
    const auto apex = [&] { return owner.size() == suffix_.size() - 1 && owner.endsWith(suffix_.mid(1)); };
    if (!owner.endsWith(suffix_)) {
        if (!apex())
            fail(QStringLiteral("the name %1 is outside the zone %2")
                     .arg(QString::fromUtf8(owner.left(80)), QString::fromUtf8(zone_)));
        if (isSoa)
            soa(skipBlanks(typeEnd, end), end);
        return;
    }
    if (!sameWord(type, typeEnd, "ns"))
        return;
    const qsizetype labelSize = owner.size() - suffix_.size();
    if (labelSize <= 0 || std::memchr(owner.constData(), '.', size_t(labelSize)))
        return; // deeper: glue or a name under a registered one
    if (labelSize > 63)
        fail(QStringLiteral("a label longer than 63 characters"));
    if (labelSize == lastLabel_.size() &&
        std::memcmp(lastLabel_.constData(), owner.constData(), size_t(labelSize)) == 0)
        return;
    lastLabel_.resize(labelSize);
    std::memcpy(lastLabel_.data(), owner.constData(), size_t(labelSize));
    onLabel_(owner.constData(), size_t(labelSize));
}

void ZoneLineReader::soa(const char* rdata, const char* end) {
    // MNAME RNAME SERIAL REFRESH RETRY EXPIRE MINIMUM, on this one line.
    const char* p = rdata;
    for (int i = 0; i < 2; ++i)
        p = skipBlanks(tokenEnd(p, end), end);
    const char* e = tokenEnd(p, end);
    if (std::find(rdata, end, '(') != end || !allDigits(p, e) || e - p > 10)
        fail(QStringLiteral("the SOA record is not on one line with its serial"));
    const uint64_t serial = std::strtoull(QByteArray(p, e - p).constData(), nullptr, 10);
    if (serial > 0xffffffffull)
        fail(QStringLiteral("the SOA serial is out of range"));
    if (first_) {
        serial_ = uint32_t(serial);
        first_ = false;
        return;
    }
    if (uint32_t(serial) != serial_)
        fail(QStringLiteral("the closing SOA serial %1 differs from the opening one %2").arg(serial).arg(serial_));
    closed_ = true;
}

void ZoneLineReader::finish() {
    if (zone_.isEmpty())
        throw AppError(QStringLiteral("no SOA record: not a zone file"));
    if (!closed_)
        throw AppError(
            QStringLiteral("the file ends after line %1 without the zone's closing SOA record: it is cut short")
                .arg(lineNumber_));
}

namespace {

constexpr size_t BlockSize = 4u << 20;
constexpr size_t QueueDepth = 4;

// The unpacked bytes, handed from the thread that reads and unpacks the file to the one that reads lines.
struct BlockQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> blocks;
    bool ended = false;     // the reader has put its last block
    bool abandoned = false; // the line side stopped: the reader ends
    std::exception_ptr failure;

    bool put(std::string block) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return blocks.size() < QueueDepth || abandoned; });
        if (abandoned)
            return false;
        blocks.push_back(std::move(block));
        changed.notify_all();
        return true;
    }
    void end(std::exception_ptr why = nullptr) {
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        failure = why;
        changed.notify_all();
    }
    // The next block; empty at the end (a failure is thrown).
    std::optional<std::string> take() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return !blocks.empty() || ended; });
        if (!blocks.empty()) {
            std::string b = std::move(blocks.front());
            blocks.pop_front();
            changed.notify_all();
            return b;
        }
        if (failure)
            std::rethrow_exception(failure);
        return std::nullopt;
    }
    void abandon() {
        std::lock_guard<std::mutex> guard(lock);
        abandoned = true;
        changed.notify_all();
    }
};

struct InFile {
    std::FILE* f = nullptr;
    ~InFile() {
        if (f)
            std::fclose(f);
    }
};

[[noreturn]] void readFailed(const QString& path) {
    throw AppError(QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
}

// Puts the file's bytes (unpacked when it is gzip) into the queue in blocks.
void produce(const QString& path, BlockQueue& queue, std::atomic<uint64_t>& consumed) {
    InFile in;
    in.f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!in.f)
        readFailed(path);
    std::string input(1u << 20, '\0');
    size_t got = std::fread(input.data(), 1, input.size(), in.f);
    if (std::ferror(in.f))
        readFailed(path);
    consumed += got;
    const bool gzip = got >= 2 && uchar(input[0]) == 0x1f && uchar(input[1]) == 0x8b;
    if (!gzip) {
        while (got > 0) {
            if (!queue.put(input.substr(0, got)))
                return;
            got = std::fread(input.data(), 1, input.size(), in.f);
            if (std::ferror(in.f))
                readFailed(path);
            consumed += got;
        }
        return;
    }
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        throw AppError(QStringLiteral("cannot unpack %1: out of memory").arg(path));
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } ending{z};
    const auto damaged = [&](const char* why) {
        return AppError(QStringLiteral("not whole gzip data (%1); fetch the file again").arg(QString::fromUtf8(why)));
    };
    std::string out(BlockSize, '\0');
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = uInt(got);
    bool inMember = true; // inside a gzip member that has not ended
    for (;;) {
        if (z.avail_in == 0) {
            got = std::fread(input.data(), 1, input.size(), in.f);
            if (std::ferror(in.f))
                readFailed(path);
            consumed += got;
            if (got == 0)
                break;
            z.next_in = reinterpret_cast<Bytef*>(input.data());
            z.avail_in = uInt(got);
        }
        if (!inMember) {
            // Another member must begin where one ends; anything else is damage.
            if (z.avail_in >= 1 && z.next_in[0] != 0x1f)
                throw damaged("bytes after the end of the gzip data");
            inflateReset(&z);
            inMember = true;
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_MEM_ERROR || r == Z_STREAM_ERROR)
            throw damaged(z.msg ? z.msg : "damaged data");
        if (r == Z_STREAM_END)
            inMember = false;
        const size_t produced = out.size() - z.avail_out;
        if (produced > 0 && !queue.put(out.substr(0, produced)))
            return;
    }
    if (inMember)
        throw damaged("it ends inside the data: cut short");
}

} // namespace

bool readZoneLines(const QString& path, const std::function<void(const char*, size_t)>& line,
                   const std::function<void(double)>& progress, std::stop_token stop) {
    const double size = std::max<double>(1.0, double(QFileInfo(path).size()));
    BlockQueue queue;
    std::atomic<uint64_t> consumed{0};
    std::thread reader([&] {
        try {
            produce(path, queue, consumed);
            queue.end();
        } catch (...) {
            queue.end(std::current_exception());
        }
    });
    struct Join {
        std::thread& t;
        BlockQueue& q;
        ~Join() {
            q.abandon();
            t.join();
        }
    } joining{reader, queue};
    std::string carry; // a line begun in the block before
    while (auto block = queue.take()) {
        if (stop.stop_requested())
            return false;
        const char* p = block->data();
        const char* end = p + block->size();
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            const char* lineEnd = nl ? nl : end;
            if (!carry.empty() || !nl) {
                carry.append(p, size_t(lineEnd - p));
                if (carry.size() > ZoneLineReader::MaxLine + 1)
                    throw AppError(QStringLiteral("a line longer than %1 bytes").arg(ZoneLineReader::MaxLine));
                if (nl) {
                    line(carry.data(), carry.size());
                    carry.clear();
                }
            } else {
                line(p, size_t(lineEnd - p));
            }
            p = nl ? nl + 1 : end;
        }
        if (progress)
            progress(std::min(1.0, double(consumed.load()) / size));
    }
    if (!carry.empty())
        line(carry.data(), carry.size());
    return true;
}

namespace {
constexpr char LabelMagic[8] = {'T', 'L', 'L', 'A', 'B', 'E', 'L', '1'};
}

LabelFileWriter::LabelFileWriter(const QString& path) : path_(path) {
    f_ = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!f_)
        throw AppError(QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
    std::fwrite(LabelMagic, 1, sizeof LabelMagic, f_);
}

LabelFileWriter::~LabelFileWriter() {
    if (f_)
        std::fclose(f_);
}

void LabelFileWriter::add(const char* label, size_t size) {
    size = std::min<size_t>(size, 63);
    size_t shared = 0;
    while (shared < size && shared < lastSize_ && last_[shared] == label[shared])
        ++shared;
    const unsigned char head[2] = {uchar(shared), uchar(size - shared)};
    std::fwrite(head, 1, 2, f_);
    std::fwrite(label + shared, 1, size - shared, f_);
    std::memcpy(last_, label, size);
    lastSize_ = size;
}

void LabelFileWriter::close() {
    const bool ok = !std::ferror(f_) && std::fflush(f_) == 0 && fsync(fileno(f_)) == 0;
    const int closed = std::fclose(f_);
    f_ = nullptr;
    if (!ok || closed != 0)
        throw AppError(QStringLiteral("cannot write %1: %2").arg(path_, QString::fromLocal8Bit(strerror(errno))));
}

bool readLabelFile(const QString& path, const std::function<void(const QByteArray&)>& each, std::stop_token stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const auto damaged = [&] { return AppError(QStringLiteral("%1 is damaged; import the zone again").arg(path)); };
    if (file.read(sizeof LabelMagic) != QByteArray(LabelMagic, sizeof LabelMagic))
        throw damaged();
    QByteArray label;
    QByteArray buffer;
    qsizetype at = 0;
    const auto need = [&](qsizetype n) {
        if (buffer.size() - at >= n)
            return true;
        buffer = buffer.mid(at) + file.read(1 << 20);
        at = 0;
        return buffer.size() >= n;
    };
    uint64_t count = 0;
    while (need(1)) {
        if (!need(2))
            throw damaged();
        const int shared = uchar(buffer[at]);
        const int rest = uchar(buffer[at + 1]);
        if (shared > label.size() || shared + rest > 63 || shared + rest == 0 || !need(2 + rest))
            throw damaged();
        label.resize(shared);
        label.append(buffer.constData() + at + 2, rest);
        at += 2 + rest;
        each(label);
        if ((++count & 0xffff) == 0 && stop.stop_requested())
            return false;
    }
    return true;
}
