/*
 * Reads a zone file, gzip or plain, down to the labels delegated directly under its zone, and
 * stores and reloads such labels in a compact file. One thread unpacks the input and cuts it into
 * blocks at line ends; the caller's thread feeds their lines to ZoneLineReader, which carries
 * zone, owner and parenthesis depth from line to line. Once the zone is known, workers read simple
 * blocks apart, and their pieces are merged strictly in file order. A piece that cannot stand for
 * its block is dropped and the lines are read the slow way. After the last line the caller still
 * has to call finish(), which refuses a file that is cut short.
 */
#include "core/zonedata/zonefile.h"

#include "core/common/apperror.h"
#include "core/zonedata/zoneindex.h"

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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>
#ifdef TALISCOPE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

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

// Compares without regard to case; `word` must be given in lower case. Setting bit 0x20 turns A-Z
// into a-z and makes no other byte a letter, so NS, Ns and ns match "ns" and nothing else does.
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
    // The first byte must be a digit, which keeps type names such as NS or DS from passing as a
    // TTL.
    if (p == e || *p < '0' || *p > '9')
        return false;
    // `digit` says that a number is open, so a unit is taken only right after one: 1h30m passes,
    // 1hm does not. Trailing digits without a unit are accepted, which covers the plain 3600.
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

// Gathers faults with OR instead of leaving at the first, so the loop has no branch per byte.
// Bytes below 'a' or '0' wrap to large unsigned values and fail the range tests. Upper case fails
// too: callers pass names already lowered. An empty label passes, so its length is the caller's
// matter.
bool hostLabel(const char* p, size_t n) {
    unsigned bad = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = uchar(p[i]);
        bad |= unsigned(!((unsigned(c - 'a') < 26u) | (unsigned(c - '0') < 10u) | (c == '-')));
    }
    return bad == 0;
}

} // namespace

// Accepts only lower-case names without a final dot, and refuses the empty name, which is what the
// root zone comes to once its dot is cut off.
bool isPlainZoneName(const QByteArray& zone) {
    if (zone.isEmpty() || zone.size() > 253 || zone.startsWith('.') || zone.endsWith('.') || zone.contains(".."))
        return false;
    return std::all_of(zone.begin(), zone.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

ZoneLineReader::ZoneLineReader(QByteArray expectedZone, std::function<void(const char*, size_t)> onLabel)
    : expected_(std::move(expectedZone)), onLabel_(std::move(onLabel)) {}

// Never returns; the callers rely on that and go on without a check. The line named is the one
// being read, which for a record in parentheses is its last line so far.
void ZoneLineReader::fail(const QString& why) const {
    throw AppError(QStringLiteral("line %1: %2").arg(lineNumber_).arg(why));
}

// Takes one line with its line break, or without one when the data ended first. That difference is
// kept in cutLine_, because finish() uses it to recognise a file cut in mid-line.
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
        // Kept for messages: when the parentheses never close, the line where the record began is
        // more use than the last one of the file.
        if (depth_ == 0)
            joinedAt_ = lineNumber_;
        if (!join(text, end))
            return;
        // The record is moved out and joined_ emptied before it is read, so the next record in
        // parentheses starts from nothing, and the pointers given to entry() refer to a string
        // that nobody else changes.
        const std::string record = std::move(joined_);
        joined_.clear();
        entry(record.data(), record.data() + record.size());
        return;
    }
    entry(text, end);
}

// Appends one line to joined_ without its comment and with parentheses turned into blanks, and
// returns true once they are balanced. "com. SOA a. b. (7" followed by "1 2 3 4)" becomes one line
// whose third SOA field is 7. A line whose only '(' sits in a comment or in quotes comes back true
// at once.
bool ZoneLineReader::join(const char* p, const char* end) {
    // Stands for the line break, so that the last field of one line and the first of the next do
    // not run together.
    if (depth_ > 0)
        joined_ += ' ';
    bool quoted = false;
    for (; p < end; ++p) {
        char c = *p;
        // The byte after a backslash is copied without being looked at, so an escaped quote,
        // semicolon or parenthesis does not change the state. The backslash itself stays for
        // unescapedName().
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
    // MaxLine bounds the whole joined record as well, so a parenthesis that is never closed cannot
    // collect the rest of the file in memory.
    if (joined_.size() > MaxLine)
        fail(QStringLiteral("a record in parentheses longer than %1 bytes (from line %2)").arg(MaxLine).arg(joinedAt_));
    return depth_ == 0;
}

// Splits a record into owner, optional TTL and class, and type. `text` must be the true start of
// the line: a blank there means that the record belongs to the owner before it, which is still in
// owner_.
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
    // At most two fields are skipped, one TTL and one class. For "a.com. 172800 IN NS ns1.a.com."
    // the loop passes 172800, then IN, and stops with `type` on NS. Without either field the type
    // is found at once.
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

// $TTL can be passed over because no TTL is used here. An unknown directive has to fail: it might
// bring in records or change names, and the labels would then be incomplete without a sign of it.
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
    // The root origin is kept as an empty string, so that ownerName() can append "." and the
    // origin without doubling the dot. hasOrigin_ tells this case from having had no $ORIGIN at
    // all.
    if (nameEnd - name == 1 && *name == '.') {
        origin_.clear();
    } else {
        ownerName(name, nameEnd); // relative to the origin before, as RFC 1035 has it
        origin_ = owner_;
    }
    hasOrigin_ = true;
}

// Leaves the owner in owner_ in lower case, fully qualified and with its final dot; record() and
// delegation() compare bytes and depend on that form.
void ZoneLineReader::ownerName(const char* p, const char* e) {
    if (e - p == 1 && *p == '@') {
        if (!hasOrigin_)
            fail(QStringLiteral("the name @ with no $ORIGIN before it"));
        owner_ = origin_.isEmpty() ? QByteArray(".") : origin_;
        return;
    }
    // A byte can be written as \DDD, four characters, so the written form may be four times the
    // 255 bytes a name can have. The exact limit is checked further on, once it is known whether
    // there are escapes.
    if (e - p > 255 * 4)
        fail(QStringLiteral("a name longer than 255 bytes"));
    // In place: the buffer is this reader's alone, so no line costs an allocation.
    owner_.resize(e - p);
    char* to = owner_.data();
    for (const char* c = p; c < e; ++c)
        *to++ = (*c >= 'A' && *c <= 'Z') ? char(*c | 0x20) : *c;
    // With escapes, the copy just made is thrown away and built again from the original text,
    // where the bytes are also counted as they are meant and not as they are written.
    if (std::memchr(p, '\\', size_t(e - p)))
        unescapedName(p, e);
    else if (e - p > 255)
        fail(QStringLiteral("a name longer than 255 bytes"));
    // An escaped dot cannot be mistaken for the final one here, since unescapedName() has turned
    // it into \046.
    if (owner_.endsWith('.'))
        return;
    if (!hasOrigin_)
        fail(QStringLiteral("the name %1 is not fully qualified (no final dot), and no $ORIGIN came before it%2")
                 .arg(QString::fromUtf8(owner_.left(80)),
                      zone_.isEmpty() ? QStringLiteral(": not a zone file") : QString()));
    // With the origin "com." the name "example" becomes "example.com."; with the root origin,
    // which is empty, it becomes "example.".
    owner_ += '.';
    owner_ += origin_;
    if (owner_.size() > 255 * 4)
        fail(QStringLiteral("a name longer than 255 bytes"));
}

// A name with escapes: a byte that is a letter, digit or hyphen stands as itself (\065bc is abc); any other
// keeps the form \DDD, so that the name's dots are its labels' ends alone and no such label reads as a host.
void ZoneLineReader::unescapedName(const char* p, const char* e) {
    owner_.clear();
    // Both count bytes as the name means them, not characters written: \046 adds one to each,
    // although it takes four characters in owner_.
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
            // The length test comes first so that the three digits are known to lie inside the
            // name. Skipping three leaves `p` on the last digit, and the loop's own step moves
            // past it.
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
            // An escaped dot has the value 46 and is written back as '\', '0', '4', '6'. An
            // escaped byte that may stand in a host name is written plainly instead, so two
            // spellings of one label compare equal.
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

// Follows the zone through its records: the first must be an SOA and fixes the zone, a later SOA
// at the zone's own name closes it, and of the names below only NS records count. TSIG is passed
// over before the closed_ test, since it may come after the closing SOA.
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
        // The final dot is cut off because isPlainZoneName() and the expected zone are both
        // written without one.
        const QByteArray zone = owner.chopped(1);
        if (!isPlainZoneName(zone))
            fail(QStringLiteral("the zone %1 is not a name this program keeps zone data of")
                     .arg(QString::fromUtf8(owner.left(80))));
        if (!expected_.isEmpty() && zone != expected_)
            fail(QStringLiteral("the file is the zone %1, not %2")
                     .arg(QString::fromUtf8(zone), QString::fromUtf8(expected_)));
        zone_ = zone;
        // The dot in front makes the suffix match at a label's start only. For the zone "com" it
        // is ".com.", five bytes: "example.com." is inside with 7 bytes before the suffix, while
        // "telecom." does not match.
        suffix_ = '.' + zone_ + '.';
        soa(skipBlanks(typeEnd, end), end);
        return;
    }
    const auto apex = [&] { return owner.size() == suffix_.size() - 1 && owner.endsWith(suffix_.mid(1)); };
    // The zone's own name lacks the leading dot of the suffix and so lands here as well; it is
    // told from a foreign name by being the suffix without its first byte. A foreign name fails
    // the file rather than being skipped.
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

// `labelSize` is the number of bytes in owner_ before the suffix: 7 for "example.com." in "com".
// Only names one level below the zone are passed on.
void ZoneLineReader::delegation(qsizetype labelSize) {
    const char* label = owner_.constData();
    if (labelSize <= 0 || std::memchr(label, '.', size_t(labelSize)))
        return; // deeper: glue or a name under a registered one
    // A delegation usually has several NS records in a row, and this reports it once. Only
    // neighbours are compared, so a label that comes back after another one is reported again.
    if (labelSize == lastLabel_.size() && std::memcmp(lastLabel_.constData(), label, size_t(labelSize)) == 0)
        return;
    // Remembered before the host check, so that a run of NS records for a label that is no host
    // name adds one to unaskable_, not one for each record.
    lastLabel_.resize(labelSize);
    std::memcpy(lastLabel_.data(), label, size_t(labelSize));
    if (!hostLabel(label, size_t(labelSize))) {
        ++unaskable_;
        return;
    }
    if (labelSize > 63)
        fail(QStringLiteral("a label longer than 63 characters"));
    // The pointer leads into owner_, which the next named record overwrites, so the receiver has
    // to copy what it wants to keep.
    onLabel_(label, size_t(labelSize));
}

// Called for the opening SOA and again for one at the zone's name later on. The first call stores
// the serial; the second must bring the same one and then marks the zone as closed.
void ZoneLineReader::soa(const char* rdata, const char* end) {
    // MNAME RNAME SERIAL REFRESH RETRY EXPIRE MINIMUM (the parentheses of a record over lines are gone).
    const char* p = rdata;
    for (int i = 0; i < 2; ++i)
        p = skipBlanks(tokenEnd(p, end), end);
    const char* e = tokenEnd(p, end);
    // Ten digits are enough for the largest 32-bit serial, 4294967295, and keep the 64-bit sum
    // below from overflowing. A value such as 9999999999 gets through here and is refused by the
    // range test.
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

// To be called once after the last line. It settles what single lines cannot show: open
// parentheses, no SOA at all, or an end in mid-line. A closing SOA proves the zone complete by
// itself, so the missing line break is looked at only without one.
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

// Says which proof of completeness finish() rested on. The container matters only when there was
// no closing SOA, and it is known only after setContainer() was called.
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

// Mirrors line() and record() for the lines that need nothing of the reader but the zone: anything else gives
// up, so that the reader's own path reads it (and names the line of a fault).
void ZoneLineReader::readPlain(const char* text, size_t size, const std::string& suffix, Piece& out) {
    // `plain` is false from here until the last statement, so each early return marks the piece as
    // unusable, even when labels were already put into it. The function touches nothing but its
    // arguments, which lets workers run it side by side.
    out = Piece{};
    const char* p = text;
    const char* const end = text + size;
    const char* lastOwner = nullptr;
    size_t lastOwnerSize = 0, lastSize = 0;
    const char* last = nullptr;
    char owner[256];
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!nl)
            return; // a last line without its break
        ++out.lines;
        const char* e = nl;
        if (e > p && e[-1] == '\r')
            --e;
        if (size_t(e - p) > MaxLine)
            return;
        const char* s = skipBlanks(p, e);
        if (s < e && *s != ';') {
            // These lines need state that a block alone lacks: a leading blank takes the owner of
            // the line before, '$' may change the origin, and '(' may join lines. Any '(' counts,
            // even in a comment, because giving up costs only time.
            if (s != p || *p == '$' || std::memchr(p, '(', size_t(e - p)))
                return;
            const char* oe = tokenEnd(p, e);
            const size_t n = size_t(oe - p);
            // Only fully qualified names without escapes are read here. The length limit also
            // keeps the copy below inside owner[256].
            if (n > 255 || oe[-1] != '.' || std::memchr(p, '\\', n))
                return;
            for (size_t i = 0; i < n; ++i)
                owner[i] = (p[i] >= 'A' && p[i] <= 'Z') ? char(p[i] | 0x20) : p[i];
            const char* type = skipBlanks(oe, e);
            const char* typeEnd = tokenEnd(type, e);
            for (int i = 0; i < 2 && (isTtl(type, typeEnd) || isClass(type, typeEnd)); ++i) {
                type = skipBlanks(typeEnd, e);
                typeEnd = tokenEnd(type, e);
            }
            // An SOA opens or closes the zone and so changes the reader itself; that must happen
            // on the reader's own path and in file order.
            if (type == typeEnd || sameWord(type, typeEnd, "soa") || sameWord(type, typeEnd, "tsig"))
                return;
            lastOwner = p;
            lastOwnerSize = n;
            if (n >= suffix.size() && std::memcmp(owner + n - suffix.size(), suffix.data(), suffix.size()) == 0) {
                const size_t labelSize = n - suffix.size();
                if (labelSize > 0 && sameWord(type, typeEnd, "ns") && !std::memchr(owner, '.', labelSize) &&
                    !(labelSize == lastSize && std::memcmp(owner, last, labelSize) == 0)) {
                    // Giving up leaves it to the reader to count the label in unaskable_ or to
                    // fail with the right line number.
                    if (labelSize > 63 || !hostLabel(owner, labelSize))
                        return;
                    // Labels are stored as a length byte followed by the bytes, "example" as 7 and
                    // then seven letters, with the hash at the same position in `hashes`. take()
                    // walks the two in step.
                    out.labels += char(labelSize);
                    out.labels.append(owner, labelSize);
                    // Set anew after each append, since the string may have moved its storage
                    // while growing.
                    last = out.labels.data() + out.labels.size() - labelSize;
                    lastSize = labelSize;
                    out.hashes.push_back(zoneLabelHash(owner, labelSize));
                }
            } else if (n + 1 != suffix.size() || std::memcmp(owner, suffix.data() + 1, n) != 0) {
                return; // outside the zone
            }
        }
        p = nl + 1;
    }
    // The next block may begin with a line that has no name of its own, so the last owner is
    // handed on, in lower case as ownerName() would leave it.
    if (lastOwner) {
        out.lastOwner.assign(lastOwner, lastOwnerSize);
        for (char& c : out.lastOwner)
            c = (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c;
    }
    out.plain = true;
}

void ZoneLineReader::take(const Piece& piece) {
    // Brings the reader to the state it would have had after reading the block line by line. It
    // needs a piece with `plain` set, and pieces have to come in the order of the file, since the
    // last label, the owner and the line number all carry over.
    const char* l = piece.labels.data();
    const char* const end = l + piece.labels.size();
    const char* lastLabel = nullptr;
    size_t lastSize = 0;
    for (size_t i = 0; l < end; ++i) {
        const size_t n = uchar(*l++);
        const char* label = l;
        l += n;
        lastLabel = label;
        lastSize = n;
        // Repeats in a row were dropped inside the piece; the first may repeat the last of the piece before.
        if (i == 0 && qsizetype(n) == lastLabel_.size() && std::memcmp(lastLabel_.constData(), label, n) == 0)
            continue;
        // The hash was worked out by the worker, so a receiver that can use it saves the cost on
        // the thread that merges. `i` also advances for a label skipped above, which keeps labels
        // and hashes paired.
        if (onHashed_)
            onHashed_(label, n, piece.hashes[i]);
        else
            onLabel_(label, n);
    }
    if (lastLabel)
        lastLabel_ = QByteArray(lastLabel, qsizetype(lastSize));
    if (!piece.lastOwner.empty())
        owner_ = QByteArray::fromStdString(piece.lastOwner);
    // Keeps the count right for messages about lines in later blocks. A piece comes only from a
    // block that ended in a line break, hence the reset of cutLine_ below.
    lineNumber_ += piece.lines;
    cutLine_ = false;
}

namespace {

constexpr size_t BlockSize = 4u << 20;
// At most this many filled blocks wait, 16 MiB in all; after that the unpacking thread pauses
// until the line side catches up.
constexpr size_t QueueDepth = 4;

// Unpacked bytes that end at a line's end (but for the file's last block), so that each block can be read
// apart from the others. One byte of room past `BlockSize` for the line break a whole file's last line lacks.
struct Block {
    std::unique_ptr<char[]> data;
    size_t size = 0;
};

// The blocks, handed from the thread that reads and unpacks the file to the one that reads lines; the blocks
// read come back to be filled again, so that no block costs fresh pages.
struct BlockQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Block> blocks;
    std::vector<std::unique_ptr<char[]>> spare;
    bool ended = false;     // the reader has put its last block
    bool abandoned = false; // the line side stopped: the reader ends
    std::exception_ptr failure;

    // Waits while the queue is full. False means that the line side has gone, and the producer
    // should stop without treating it as an error.
    bool put(Block block) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return blocks.size() < QueueDepth || abandoned; });
        if (abandoned)
            return false;
        blocks.push_back(std::move(block));
        changed.notify_all();
        return true;
    }
    // Must be called however the producer finishes, or take() would wait forever. An exception is
    // stored here and thrown again on the thread that calls take().
    void end(std::exception_ptr why = nullptr) {
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        failure = why;
        changed.notify_all();
    }
    // The next block; nothing at the end (a failure is thrown).
    std::optional<Block> take() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return !blocks.empty() || ended; });
        // Blocks already queued are handed out before the end or a failure is reported, so lines
        // ahead of a damaged spot are still read, and a fault in them is reported first.
        if (!blocks.empty()) {
            Block b = std::move(blocks.front());
            blocks.pop_front();
            changed.notify_all();
            return b;
        }
        if (failure)
            std::rethrow_exception(failure);
        return std::nullopt;
    }
    void giveBack(Block block) {
        std::lock_guard<std::mutex> guard(lock);
        // Bounds the memory kept for reuse; a buffer past the eighth is freed when `block` goes
        // out of scope.
        if (spare.size() < 8)
            spare.push_back(std::move(block.data));
    }
    std::unique_ptr<char[]> fresh() {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!spare.empty()) {
                auto b = std::move(spare.back());
                spare.pop_back();
                return b;
            }
        }
        return std::make_unique_for_overwrite<char[]>(BlockSize + 1);
    }
    void abandon() {
        std::lock_guard<std::mutex> guard(lock);
        abandoned = true;
        changed.notify_all();
    }
};

// Cuts the unpacked bytes into blocks at line ends: the part of a line a full block ends inside moves on to
// the next one.
class Cutter {
public:
    explicit Cutter(BlockQueue& queue) : queue_(queue) { block_.data = queue_.fresh(); }
    char* room() { return block_.data.get() + block_.size; }
    // Not zero between calls: wrote() passes a block on as soon as it is full, and what moves to
    // the next is shorter than a block. The inflaters thus find room for output each time round.
    size_t roomSize() const { return BlockSize - block_.size; }
    // `n` bytes written at room(); false when the line side stopped.
    bool wrote(size_t n) {
        block_.size += n;
        if (block_.size < BlockSize)
            return true;
        // Searches backwards for the last line break. If a full block of 4194304 bytes has it at
        // offset 4194300, the 3 bytes after it open the next block and 4194301 bytes are handed
        // on.
        const char* nl = static_cast<const char*>(memrchr(block_.data.get(), '\n', block_.size));
        if (!nl)
            throw AppError(QStringLiteral("a line longer than %1 bytes").arg(ZoneLineReader::MaxLine));
        Block next;
        next.data = queue_.fresh();
        next.size = size_t(block_.data.get() + block_.size - (nl + 1));
        std::memcpy(next.data.get(), nl + 1, next.size);
        block_.size -= next.size;
        // After the swap `next` holds the finished block and block_ the new one with the carried
        // tail, so the cutter is ready for more before put() possibly waits.
        std::swap(block_, next);
        return queue_.put(std::move(next));
    }
    // The end of the data; `whole`: its container proved it whole, so that a last line without its break
    // gets one.
    bool end(bool whole) {
        if (block_.size == 0)
            return true;
        if (whole && block_.data[block_.size - 1] != '\n')
            block_.data[block_.size++] = '\n';
        return queue_.put(std::move(block_));
    }

private:
    BlockQueue& queue_;
    Block block_;
};

struct InFile {
    std::FILE* f = nullptr;
    ~InFile() {
        if (f)
            std::fclose(f);
    }
};

// Reads errno, so it has to be called right after the failed operation, before anything else can
// change it.
[[noreturn]] void readFailed(const QString& path) {
    throw AppError(QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
}

AppError damagedGzip(const char* why) {
    return AppError(QStringLiteral("not whole gzip data (%1); fetch the file again").arg(QString::fromUtf8(why)));
}

// The compressed input, read in large pieces.
struct Input {
    InFile in;
    const QString& path;
    std::atomic<uint64_t>& consumed;
    std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(Size);
    static constexpr size_t Size = 1u << 20;

    size_t read() {
        const size_t got = std::fread(buffer.get(), 1, Size, in.f);
        if (std::ferror(in.f))
            readFailed(path);
        consumed += got;
        return got;
    }
};

#ifdef TALISCOPE_HAVE_ISAL
const char* isalFault(int r) {
    switch (r) {
    case ISAL_INCORRECT_CHECKSUM:
        return "its check sum or size differs from its data";
    case ISAL_INVALID_WRAPPER:
        return "a damaged gzip header";
    case ISAL_UNSUPPORTED_METHOD:
        return "a method other than deflate";
    default:
        return "damaged data";
    }
}

// ISA-L checks each member's trailer (its CRC and size) with ISAL_GZIP.
bool inflateAll(Input& input, size_t got, Cutter& out) {
    // `got` bytes are already in the buffer, since produce() read them to recognise the format.
    // Returns true at a proper end and false when the line side stopped; damaged or cut data
    // throws.
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP;
    state->next_in = input.buffer.get();
    state->avail_in = uint32_t(got);
    bool inMember = true; // inside a gzip member that has not ended
    for (;;) {
        if (state->avail_in == 0) {
            got = input.read();
            // The end of the file is a good end only if the last member has finished, which
            // inMember tells after the loop.
            if (got == 0)
                break;
            state->next_in = input.buffer.get();
            state->avail_in = uint32_t(got);
        }
        if (!inMember) {
            // Another member must begin where one ends; anything else is damage.
            if (state->next_in[0] != 0x1f)
                throw damagedGzip("bytes after the end of the gzip data");
            isal_inflate_reset(state.get());
            state->crc_flag = ISAL_GZIP;
            inMember = true;
        }
        state->next_out = reinterpret_cast<uint8_t*>(out.room());
        state->avail_out = uint32_t(out.roomSize());
        const int r = isal_inflate(state.get());
        if (r < 0 || r == ISAL_NEED_DICT)
            throw damagedGzip(isalFault(r));
        if (state->block_state == ISAL_BLOCK_FINISH)
            inMember = false;
        // roomSize() has not changed since avail_out was set from it, so the difference is the
        // number of bytes just written. It has to be worked out before wrote() moves the block on.
        if (!out.wrote(out.roomSize() - state->avail_out))
            return false;
    }
    if (inMember)
        throw damagedGzip("it ends inside the data: cut short");
    return true;
}
#else
bool inflateAll(Input& input, size_t got, Cutter& out) {
    z_stream z{};
    // 15 asks for the largest window and 16 for gzip framing, with which zlib also checks each
    // member's CRC and length.
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        throw AppError(QStringLiteral("cannot unpack %1: out of memory").arg(input.path));
    // Frees zlib's state on each way out, the throws below included.
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } ending{z};
    z.next_in = input.buffer.get();
    z.avail_in = uInt(got);
    bool inMember = true; // inside a gzip member that has not ended
    for (;;) {
        if (z.avail_in == 0) {
            got = input.read();
            if (got == 0)
                break;
            z.next_in = input.buffer.get();
            z.avail_in = uInt(got);
        }
        if (!inMember) {
            // Another member must begin where one ends; anything else is damage.
            if (z.next_in[0] != 0x1f)
                throw damagedGzip("bytes after the end of the gzip data");
            inflateReset(&z);
            inMember = true;
        }
        z.next_out = reinterpret_cast<Bytef*>(out.room());
        z.avail_out = uInt(out.roomSize());
        const int r = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR is not in this list because it only means that no progress was possible with
        // the bytes at hand; the loop then fetches more input, or ends and reports the data as cut
        // short.
        if (r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_MEM_ERROR || r == Z_STREAM_ERROR)
            throw damagedGzip(z.msg ? z.msg : "damaged data");
        if (r == Z_STREAM_END)
            inMember = false;
        if (!out.wrote(out.roomSize() - z.avail_out))
            return false;
    }
    if (inMember)
        throw damagedGzip("it ends inside the data: cut short");
    return true;
}
#endif

// Puts the file's bytes (unpacked when it is gzip) into the queue in blocks.
void produce(const QString& path, BlockQueue& queue, std::atomic<uint64_t>& consumed, std::atomic<bool>& isGzip) {
    Input input{{}, path, consumed};
    input.in.f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!input.in.f)
        readFailed(path);
    size_t got = input.read();
    // The format is told from the first two bytes, not from the file's name. The piece read for
    // this is the start of the data, so both branches below begin with it instead of reading
    // again.
    const bool gzip = got >= 2 && input.buffer[0] == 0x1f && input.buffer[1] == 0x8b;
    isGzip = gzip;
    Cutter out(queue);
    if (gzip) {
        // Reaching the end of inflateAll() means that the last member's trailer was checked, so a
        // missing final line break is harmless and Cutter::end() adds it.
        if (inflateAll(input, got, out))
            out.end(true);
        return;
    }
    for (size_t at = 0; got > 0; got = input.read(), at = 0) {
        while (at < got) {
            const size_t n = std::min(out.roomSize(), got - at);
            std::memcpy(out.room(), input.buffer.get() + at, n);
            at += n;
            if (!out.wrote(n))
                return;
        }
    }
    // A plain file carries no proof of being whole, so a missing final line break is left as it
    // is. It reaches the reader as a cut line, and finish() refuses the file unless a closing SOA
    // was seen.
    out.end(false);
}

// Reads the file on a thread of its own; blocks() hands on its blocks.
class Unpacker {
public:
    // At least 1, so that share() does not divide by zero for an empty file. The thread is started
    // in the body, when the queue and the counters it uses already exist, and it takes its own
    // copy of the path.
    explicit Unpacker(const QString& path) : size_(std::max<double>(1.0, double(QFileInfo(path).size()))) {
        thread_ = std::thread([this, path] {
            try {
                produce(path, queue_, consumed_, gzip_);
                queue_.end();
            } catch (...) {
                // An exception that left the thread's function would end the program; it goes
                // through the queue to the caller of next() instead.
                queue_.end(std::current_exception());
            }
        });
    }
    ~Unpacker() {
        // The thread may be waiting in put() for room in the queue. Without abandon() first, the
        // join would wait forever when the caller leaves early.
        queue_.abandon();
        thread_.join();
    }
    std::optional<Block> next() { return queue_.take(); }
    void giveBack(Block b) { queue_.giveBack(std::move(b)); }
    double share() const { return std::min(1.0, double(consumed_.load()) / size_); }
    // Meaningful only after next() has returned something, the end included: before that the
    // thread may not have looked at the first bytes yet.
    bool gzip() const { return gzip_; }

private:
    BlockQueue queue_;
    std::atomic<uint64_t> consumed_{0};
    std::atomic<bool> gzip_{false};
    double size_;
    std::thread thread_;
};

// Passes each line with its line break, which ZoneLineReader::line() needs to tell a complete line
// from a cut one.
void eachLine(const Block& block, const std::function<void(const char*, size_t)>& line) {
    const char* p = block.data.get();
    const char* const end = p + block.size;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* lineEnd = nl ? nl + 1 : end;
        line(p, size_t(lineEnd - p));
        p = lineEnd;
    }
}

// Workers that read blocks of the plain form apart (ZoneLineReader::readPlain), each block's piece waited for
// in the file's order.
class PlainReaders {
public:
    // Carries its own copy of the suffix, so a worker reads nothing of the live reader. `done` is
    // guarded by lock_; the submitter may touch block and piece only after wait() has seen it set.
    struct Job {
        Block block;
        std::string suffix;
        ZoneLineReader::Piece piece;
        bool done = false;
    };

    explicit PlainReaders(unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([this] { work(); });
    }
    ~PlainReaders() {
        {
            // Workers quit even if jobs are still pending, which makes leaving early quick. No
            // wait() may follow, as such jobs are never marked done.
            std::lock_guard<std::mutex> guard(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    size_t count() const { return threads_.size(); }
    void submit(const std::shared_ptr<Job>& job) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            pending_.push_back(job);
        }
        wake_.notify_one();
    }
    void wait(const Job& job) {
        std::unique_lock<std::mutex> guard(lock_);
        finished_.wait(guard, [&] { return job.done; });
    }

private:
    void work() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> guard(lock_);
                wake_.wait(guard, [&] { return quit_ || !pending_.empty(); });
                if (quit_)
                    return;
                job = std::move(pending_.front());
                pending_.pop_front();
            }
            // Runs without the lock, so workers read blocks side by side. An empty piece has
            // `plain` false, so a failure here, such as lack of memory, falls back to the reader's
            // own path.
            try {
                ZoneLineReader::readPlain(job->block.data.get(), job->block.size, job->suffix, job->piece);
            } catch (...) {
                job->piece = ZoneLineReader::Piece{}; // read by the reader's own path instead
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                job->done = true;
            }
            // Wakes all, since the waiter wants one particular job and looks at its own condition
            // again.
            finished_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_, finished_;
    std::deque<std::shared_ptr<Job>> pending_;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

unsigned plainReaderCount() {
    // The unpacking thread and the one handing labels on keep a core each; past eight the inflater is the
    // bound anyway, and each one more holds two blocks.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The inner min keeps the unsigned subtraction from wrapping on one core. 1 core gives 0,
    // raised to 1; 4 cores give 2; 16 give 14, cut to 8.
    return std::clamp(cores - std::min(cores, 2u), 1u, 8u);
}

} // namespace

const char* zoneInflater() {
#ifdef TALISCOPE_HAVE_ISAL
    return "ISA-L";
#else
    return "zlib";
#endif
}

bool readZoneLines(const QString& path, const std::function<void(const char*, size_t)>& line,
                   const std::function<void(double)>& progress, std::stop_token stop) {
    // Leaving this function in any way, by a stop or by an exception from `line`, runs the
    // destructor that ends the thread. A stop is noticed between blocks, not between lines.
    Unpacker file(path);
    while (auto block = file.next()) {
        if (stop.stop_requested())
            return false;
        eachLine(*block, line);
        file.giveBack(std::move(*block));
        if (progress)
            progress(file.share());
    }
    return true;
}

bool readZoneLines(const QString& path, ZoneLineReader& reader, const std::function<void(double)>& progress,
                   std::stop_token stop) {
    // The order of these three matters on an early exit: the jobs in flight are let go first, then
    // the workers are joined, and the unpacking thread ends last. True as the result says only
    // that all lines were read; finish() still has to judge the file.
    Unpacker file(path);
    PlainReaders workers(plainReaderCount());
    std::deque<std::shared_ptr<PlainReaders::Job>> inFlight;
    const auto readLines = [&](const Block& block) {
        eachLine(block, [&](const char* p, size_t n) { reader.line(p, n); });
    };
    // The oldest block's piece, or its lines when the piece cannot stand for them.
    const auto finishOldest = [&] {
        const std::shared_ptr<PlainReaders::Job> job = std::move(inFlight.front());
        inFlight.pop_front();
        workers.wait(*job);
        // takesPieces() is asked again here because blocks are submitted ahead: one finished in
        // the meantime may have left a parenthesis open, and a piece read on its own would then be
        // wrong.
        if (job->piece.plain && reader.takesPieces())
            reader.take(job->piece);
        else
            readLines(job->block);
        file.giveBack(std::move(job->block));
        if (progress)
            progress(file.share());
    };
    while (auto block = file.next()) {
        if (stop.stop_requested())
            return false;
        // Asked only with nothing in flight, since only then does the reader's state cover all
        // lines before this block. Otherwise the block is submitted on trial, and finishOldest()
        // decides.
        if (inFlight.empty() && !reader.takesPieces()) {
            // Before the SOA (or inside parentheses): what the block means depends on the lines before.
            readLines(*block);
            file.giveBack(std::move(*block));
            if (progress)
                progress(file.share());
            continue;
        }
        auto job = std::make_shared<PlainReaders::Job>();
        job->block = std::move(*block);
        job->suffix = reader.suffix();
        workers.submit(job);
        inFlight.push_back(std::move(job));
        // Two blocks per worker keep them busy while the oldest is merged, and bound the memory: 8
        // workers hold at most 16 blocks in flight here, 64 MiB, once this loop is done.
        while (inFlight.size() > 2 * workers.count())
            finishOldest();
    }
    while (!inFlight.empty()) {
        if (stop.stop_requested())
            return false;
        finishOldest();
    }
    // Set after the last block, when the format is certainly known; form() needs it to name the
    // proof for a file with a single SOA.
    reader.setContainer(file.gzip());
    return true;
}
namespace {
// Exactly eight bytes with no terminating zero, so sizeof is the length written and compared.
constexpr char LabelMagic[8] = {'T', 'L', 'L', 'A', 'B', 'E', 'L', '1'};
}

LabelFileWriter::LabelFileWriter(const QString& path) : path_(path) {
    f_ = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!f_)
        throw AppError(QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    // Has to come before the first write to the stream. Write errors are not looked at here or in
    // add(): the stream remembers them, and close() reports them.
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
    std::fwrite(LabelMagic, 1, sizeof LabelMagic, f_);
}

LabelFileWriter::~LabelFileWriter() {
    // Reached with an open file only when close() was not called; errors then go unreported, so a
    // file meant to be kept needs close().
    if (f_)
        std::fclose(f_);
}

void LabelFileWriter::add(const char* label, size_t size) {
    // Writes how many leading bytes the label shares with the one before, how many follow, and
    // then those bytes. After "exam", "example" is stored as 4, 3, "ple". The cap of 63 matches
    // what readLabelFile() accepts; it refuses an empty label as damage.
    size = std::min<size_t>(size, 63);
    size_t shared = 0;
    while (shared < size && shared < lastSize_ && last_[shared] == label[shared])
        ++shared;
    // Unlocked: a writer is one thread's, and a lock a label was a good part of an import's time.
    fputc_unlocked(int(shared), f_);
    fputc_unlocked(int(size - shared), f_);
    fwrite_unlocked(label + shared, 1, size - shared, f_);
    std::memcpy(last_, label, size);
    lastSize_ = size;
}

void LabelFileWriter::close() {
    // The order matters: earlier write errors first, then the buffer to the system, then the
    // system's data to the disk. Only after that may the file be taken as written.
    const bool ok = !std::ferror(f_) && std::fflush(f_) == 0 && fsync(fileno(f_)) == 0;
    const int closed = std::fclose(f_);
    // Cleared even on failure, because fclose() ends the stream in either case and the destructor
    // must not close it twice.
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
    // Makes sure that `n` bytes lie in the buffer from `at`, moving the unread rest to the front
    // and adding up to 1 MiB. It may replace the buffer and reset `at`, so positions have to be
    // taken after the call. False means that the file has no more.
    const auto need = [&](qsizetype n) {
        if (buffer.size() - at >= n)
            return true;
        buffer = buffer.mid(at) + file.read(1 << 20);
        at = 0;
        return buffer.size() >= n;
    };
    uint64_t count = 0;
    // The file may end only between entries: no byte left is the normal end, while a single one
    // left is half a header and counts as damage.
    while (need(1)) {
        if (!need(2))
            throw damaged();
        const int shared = uchar(buffer[at]);
        const int rest = uchar(buffer[at + 1]);
        // An entry may not share more than the label before it has, and the result must be 1 to 63
        // bytes long. The check runs before anything is used, so a bad length cannot read past the
        // buffer.
        if (shared > label.size() || shared + rest > 63 || shared + rest == 0 || !need(2 + rest))
            throw damaged();
        // `label` still holds the label before, so cutting it to the shared part and adding the
        // rest restores this one: "exam" with 4, 3, "ple" gives "example". Entries can therefore
        // be read only from the start.
        label.resize(shared);
        label.append(buffer.constData() + at + 2, rest);
        at += 2 + rest;
        each(label);
        // The stop is looked at once in 65536 labels, to keep its cost out of the loop. False
        // means stopped, with part of the labels already handed out.
        if ((++count & 0xffff) == 0 && stop.stop_requested())
            return false;
    }
    return true;
}
