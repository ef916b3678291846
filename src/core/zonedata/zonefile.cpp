#include "core/zonedata/zonefile.h"

#include "core/common/apperror.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cctype>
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
    return sameWord(p, e, "in") || sameWord(p, e, "ch") || sameWord(p, e, "hs") || sameWord(p, e, "cs") ||
           sameWord(p, e, "any") || sameWord(p, e, "none");
}

// 3600, or with units as BIND writes them: 2D, 1h30m, 1W.
bool isTtl(const char* p, const char* e) {
    if (p == e || *p < '0' || *p > '9')
        return false;
    for (bool digit = false; p < e; ++p) {
        const char c = char(*p | 0x20);
        if (*p >= '0' && *p <= '9')
            digit = true;
        else if (digit && (c == 's' || c == 'm' || c == 'h' || c == 'd' || c == 'w'))
            digit = false;
        else
            return false;
    }
    return true;
}

inline bool hostByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool hostLabel(const char* p, size_t n) {
    unsigned bad = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = uchar(p[i]);
        bad |= unsigned(!((unsigned(c - 'a') < 26u) | (unsigned(c - '0') < 10u) | (c == '-')));
    }
    return bad == 0;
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
    const char* end = text + size;
    const bool ended = size > 0 && end[-1] == '\n';
    cutLine_ = size > 0 && !ended;
    if (ended)
        --end;
    if (size_t(end - text) > MaxLine)
        fail(QStringLiteral("longer than %1 bytes").arg(MaxLine));
    if (text < end && end[-1] == '\r')
        --end;
    // Parentheses (a record over several lines) are rare in the files of a registry's size: one look for
    // '(' keeps the one-line records on the path without copies.
    if (depth_ > 0 || std::memchr(text, '(', size_t(end - text))) {
        if (depth_ == 0)
            joinedAt_ = lineNumber_;
        if (!join(text, end))
            return;
        const std::string record = std::move(joined_);
        joined_.clear();
        entry(record.data(), record.data() + record.size());
        return;
    }
    entry(text, end);
}

bool ZoneLineReader::join(const char* p, const char* end) {
    if (depth_ > 0)
        joined_ += ' ';
    bool quoted = false;
    for (; p < end; ++p) {
        char c = *p;
        if (c == '\\' && p + 1 < end) {
            joined_ += c;
            c = *++p;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ';') {
            break;
        } else if (!quoted && (c == '(' || c == ')')) {
            depth_ += c == '(' ? 1 : -1;
            if (depth_ < 0)
                fail(QStringLiteral("a ')' without its '('"));
            c = ' ';
        }
        joined_ += c;
    }
    if (joined_.size() > MaxLine)
        fail(QStringLiteral("a record in parentheses longer than %1 bytes (from line %2)").arg(MaxLine).arg(joinedAt_));
    return depth_ == 0;
}

void ZoneLineReader::entry(const char* text, const char* end) {
    const char* p = skipBlanks(text, end);
    if (p == end || *p == ';')
        return;
    if (*text == '$')
        return directive(text, end);
    if (p == text) {
        const char* e = tokenEnd(p, end);
        ownerName(p, e);
        p = skipBlanks(e, end);
    } else if (owner_.isEmpty()) {
        fail(QStringLiteral("a record without a name, and none before it"));
    }
    // TTL and class, in either order, then the type.
    const char* type = p;
    const char* typeEnd = tokenEnd(type, end);
    for (int i = 0; i < 2 && (isTtl(type, typeEnd) || isClass(type, typeEnd)); ++i) {
        type = skipBlanks(typeEnd, end);
        typeEnd = tokenEnd(type, end);
    }
    if (type == typeEnd)
        fail(zone_.isEmpty() ? QStringLiteral("the first record is not the zone's SOA record: not a zone file")
                             : QStringLiteral("a record without a type"));
    record(type, typeEnd, end);
}

void ZoneLineReader::directive(const char* text, const char* end) {
    const char* e = tokenEnd(text, end);
    if (sameWord(text + 1, e, "ttl"))
        return;
    if (!sameWord(text + 1, e, "origin"))
        fail(QStringLiteral("the directive %1 is not read here (only $ORIGIN and $TTL are)")
                 .arg(QString::fromUtf8(text, int(e - text)).left(40)));
    const char* name = skipBlanks(e, end);
    const char* nameEnd = tokenEnd(name, end);
    if (name == nameEnd || *name == ';')
        fail(QStringLiteral("$ORIGIN without a name"));
    if (nameEnd - name == 1 && *name == '.') {
        origin_.clear();
    } else {
        ownerName(name, nameEnd); // relative to the origin before, as RFC 1035 has it
        origin_ = owner_;
    }
    hasOrigin_ = true;
}

void ZoneLineReader::ownerName(const char* p, const char* e) {
    if (e - p == 1 && *p == '@') {
        if (!hasOrigin_)
            fail(QStringLiteral("the name @ with no $ORIGIN before it"));
        owner_ = origin_.isEmpty() ? QByteArray(".") : origin_;
        return;
    }
    if (e - p > 255 * 4)
        fail(QStringLiteral("a name longer than 255 bytes"));
    // In place: the buffer is this reader's alone, so no line costs an allocation.
    owner_.resize(e - p);
    char* to = owner_.data();
    for (const char* c = p; c < e; ++c)
        *to++ = (*c >= 'A' && *c <= 'Z') ? char(*c | 0x20) : *c;
    if (std::memchr(p, '\\', size_t(e - p)))
        unescapedName(p, e);
    else if (e - p > 255)
        fail(QStringLiteral("a name longer than 255 bytes"));
    if (owner_.endsWith('.'))
        return;
    if (!hasOrigin_)
        fail(QStringLiteral("the name %1 is not fully qualified (no final dot), and no $ORIGIN came before it%2")
                 .arg(QString::fromUtf8(owner_.left(80)),
                      zone_.isEmpty() ? QStringLiteral(": not a zone file") : QString()));
    owner_ += '.';
    owner_ += origin_;
    if (owner_.size() > 255 * 4)
        fail(QStringLiteral("a name longer than 255 bytes"));
}

// A name with escapes: a byte that is a letter, digit or hyphen stands as itself (\065bc is abc); any other
// keeps the form \DDD, so that the name's dots are its labels' ends alone and no such label reads as a host.
void ZoneLineReader::unescapedName(const char* p, const char* e) {
    owner_.clear();
    int bytes = 0, label = 0;
    for (; p < e; ++p) {
        int c = uchar(*p);
        if (c == '.') {
            if (label == 0 && p + 1 < e)
                fail(QStringLiteral("a name with an empty label"));
            owner_ += '.';
            bytes += 1;
            label = 0;
            continue;
        }
        if (c == '\\') {
            if (e - p >= 4 && std::isdigit(uchar(p[1])) && std::isdigit(uchar(p[2])) && std::isdigit(uchar(p[3]))) {
                c = (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
                if (c > 255)
                    fail(QStringLiteral("the escape \\%1 is past 255").arg(c));
                p += 3;
            } else if (p + 1 < e) {
                c = uchar(*++p);
            } else {
                fail(QStringLiteral("a name that ends in a lone backslash"));
            }
            if (c >= 'A' && c <= 'Z')
                c |= 0x20;
            if (!hostByte(char(c))) {
                const char code[4] = {'\\', char('0' + c / 100), char('0' + c / 10 % 10), char('0' + c % 10)};
                owner_.append(code, 4);
            } else {
                owner_ += char(c);
            }
        } else {
            owner_ += (c >= 'A' && c <= 'Z') ? char(c | 0x20) : char(c);
        }
        ++bytes;
        if (++label > 63)
            fail(QStringLiteral("a label longer than 63 bytes"));
    }
    if (bytes + 1 > 255) // as the wire has it: a length byte a label, and the root's
        fail(QStringLiteral("a name longer than 255 bytes"));
}

void ZoneLineReader::record(const char* type, const char* typeEnd, const char* end) {
    // dig's output of a signed transfer: the signature of the message, owned by the key's name.
    if (sameWord(type, typeEnd, "tsig"))
        return;
    if (closed_)
        fail(QStringLiteral("a record after the zone's closing SOA record"));
    const QByteArray& owner = owner_;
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
    if (sameWord(type, typeEnd, "ns"))
        delegation(owner.size() - suffix_.size());
}

void ZoneLineReader::delegation(qsizetype labelSize) {
    const char* label = owner_.constData();
    if (labelSize <= 0 || std::memchr(label, '.', size_t(labelSize)))
        return; // deeper: glue or a name under a registered one
    if (labelSize == lastLabel_.size() && std::memcmp(lastLabel_.constData(), label, size_t(labelSize)) == 0)
        return;
    lastLabel_.resize(labelSize);
    std::memcpy(lastLabel_.data(), label, size_t(labelSize));
    if (!hostLabel(label, size_t(labelSize))) {
        ++unaskable_;
        return;
    }
    if (labelSize > 63)
        fail(QStringLiteral("a label longer than 63 characters"));
    onLabel_(label, size_t(labelSize));
}

void ZoneLineReader::soa(const char* rdata, const char* end) {
    // MNAME RNAME SERIAL REFRESH RETRY EXPIRE MINIMUM (the parentheses of a record over lines are gone).
    const char* p = rdata;
    for (int i = 0; i < 2; ++i)
        p = skipBlanks(tokenEnd(p, end), end);
    const char* e = tokenEnd(p, end);
    if (!allDigits(p, e) || e - p > 10)
        fail(QStringLiteral("the SOA record has no serial where its third field should be"));
    uint64_t serial = 0;
    for (const char* c = p; c < e; ++c)
        serial = serial * 10 + uint64_t(*c - '0');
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
    if (depth_ > 0)
        throw AppError(QStringLiteral("the file ends inside the parentheses of the record of line %1: it is cut short")
                           .arg(joinedAt_));
    if (zone_.isEmpty())
        throw AppError(QStringLiteral("no SOA record: not a zone file"));
    if (closed_)
        return;
    // The SOA once: whole only when the container says so.
    if (cutLine_)
        throw AppError(QStringLiteral("the file ends inside line %1, and has no closing SOA record to show it whole: "
                                      "it is cut short")
                           .arg(lineNumber_));
}

QString ZoneLineReader::form() const {
    if (closed_)
        return QStringLiteral("its SOA record first and last");
    switch (container_) {
    case Container::Gzip:
        return QStringLiteral("its SOA record once, whole by its gzip trailer");
    case Container::Plain:
        return QStringLiteral("its SOA record once, whole by the end of the plain file");
    case Container::Unknown:
        break;
    }
    return QStringLiteral("its SOA record once, whole by the end of the file");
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
void produce(const QString& path, BlockQueue& queue, std::atomic<uint64_t>& consumed, std::atomic<bool>& isGzip) {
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
    isGzip = gzip;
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

namespace {

// The lines of the file, each with its line break; true in `gzip` when the file was gzip.
bool feedLines(const QString& path, const std::function<void(const char*, size_t)>& line,
               const std::function<void(double)>& progress, std::stop_token stop, bool& gzip) {
    const double size = std::max<double>(1.0, double(QFileInfo(path).size()));
    BlockQueue queue;
    std::atomic<uint64_t> consumed{0};
    std::atomic<bool> isGzip{false};
    std::thread reader([&] {
        try {
            produce(path, queue, consumed, isGzip);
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
            const char* lineEnd = nl ? nl + 1 : end;
            if (!carry.empty() || !nl) {
                carry.append(p, size_t(lineEnd - p));
                if (carry.size() > ZoneLineReader::MaxLine + 2)
                    throw AppError(QStringLiteral("a line longer than %1 bytes").arg(ZoneLineReader::MaxLine));
                if (nl) {
                    line(carry.data(), carry.size());
                    carry.clear();
                }
            } else {
                line(p, size_t(lineEnd - p));
            }
            p = lineEnd;
        }
        if (progress)
            progress(std::min(1.0, double(consumed.load()) / size));
    }
    gzip = isGzip;
    // A last line without its break: whole when the gzip trailer says the data is (it was checked by now).
    if (!carry.empty() && gzip)
        carry += '\n';
    if (!carry.empty())
        line(carry.data(), carry.size());
    return true;
}

} // namespace

bool readZoneLines(const QString& path, const std::function<void(const char*, size_t)>& line,
                   const std::function<void(double)>& progress, std::stop_token stop) {
    bool gzip = false;
    return feedLines(path, line, progress, stop, gzip);
}

bool readZoneLines(const QString& path, ZoneLineReader& reader, const std::function<void(double)>& progress,
                   std::stop_token stop) {
    bool gzip = false;
    const bool whole = feedLines(
        path, [&](const char* p, size_t n) { reader.line(p, n); }, progress, stop, gzip);
    reader.setContainer(gzip);
    return whole;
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
