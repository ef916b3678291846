/*
 * Turns a pattern's text into a list of character classes, one for each position of the label. The
 * reader moves a single index forward through the text: a bracket, a quoted character, a class
 * letter or a plain label byte each yields one position and leaves the index just behind it. The
 * first mistake throws an AppError that quotes the whole pattern. The character classes keep their
 * members twice, as a sorted list and as bits, and every change must update both.
 */
#include "core/generate/pattern.h"

#include "core/common/apperror.h"

#include <algorithm>

// A byte's upper bits choose the 64-bit word and its low six the bit: 'a' (97) is bit 33 of word
// 1. Inserting at the lower bound keeps the members in byte order, hyphen before digits before
// letters, whatever order they were written in.
void CharClass::add(char c) {
    if (has(c))
        return;
    const auto u = static_cast<unsigned char>(c);
    bits_[u >> 6] |= uint64_t(1) << (u & 63);
    members_.insert(std::lower_bound(members_.begin(), members_.end(), c), c);
}

void CharClass::intersect(const CharClass& keep) {
    std::erase_if(members_, [&](char c) { return !keep.has(c); });
    bits_[0] &= keep.bits_[0];
    bits_[1] &= keep.bits_[1];
}

void CharClass::remove(char c) {
    if (!has(c))
        return;
    const auto u = static_cast<unsigned char>(c);
    bits_[u >> 6] &= ~(uint64_t(1) << (u & 63));
    std::erase(members_, c);
}

bool CharClass::hasDigit() const {
    return std::any_of(members_.begin(), members_.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

constexpr int MaxPositions = 63;

bool labelByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Stops at the terminating zero, so `members` must be a C string.
CharClass classOf(const char* members) {
    CharClass k;
    for (const char* c = members; *c; ++c)
        k.add(*c);
    return k;
}

const char* const Letters = "abcdefghijklmnopqrstuvwxyz";
const char* const Digits = "0123456789";

// The class a class letter stands for; false when `c` is none.
bool namedClass(char c, CharClass& k) {
    switch (c) {
    case 'L':
        k = classOf(Letters);
        return true;
    case 'V':
        k = classOf("aeiou");
        return true;
    case 'C':
        k = classOf("bcdfghjklmnpqrstvwxyz");
        return true;
    case 'D':
        k = classOf(Digits);
        return true;
    case 'N':
        k = classOf(Letters);
        for (const char* d = Digits; *d; ++d)
            k.add(*d);
        return true;
    default:
        return false;
    }
}

class PatternReader {
public:
    explicit PatternReader(QByteArrayView text) : text_(text) {}

    Pattern read() {
        Pattern p;
        p.text = text_.toByteArray();
        if (text_.isEmpty())
            fail(QStringLiteral("is empty"));
        // Each call of position() consumes at least one byte or throws, so the loop ends. "CVCV"
        // gives four positions of 21, 5, 21 and 5 members.
        while (at_ < text_.size()) {
            p.positions.push_back(position());
            if (p.positions.size() > MaxPositions)
                fail(QStringLiteral("has more than %1 positions, the most a label holds").arg(MaxPositions));
        }
        return p;
    }

private:
    [[noreturn]] void fail(const QString& what) const {
        throw AppError(QStringLiteral("pattern '%1' %2").arg(QString::fromUtf8(text_), what));
    }

    QString where(qsizetype index) const { return QStringLiteral("at position %1").arg(index + 1); }

    // A character quoted by '\' or written plainly, as the label byte it stands for.
    char literal(char c, qsizetype index) const {
        // Capitals reach this point by way of quoted(), since position() and member() deal with
        // plain ones first: "\C" is the letter c, while "C" is the class of consonants.
        const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        if (!labelByte(lower))
            fail(QStringLiteral("has '%1' %2, which no host label holds").arg(QChar::fromLatin1(c)).arg(where(index)));
        return lower;
    }

    char quoted() {
        if (at_ + 1 >= text_.size())
            fail(QStringLiteral("ends in '\\', which quotes nothing"));
        // Steps over the backslash and its character together, so the character is now at at_ - 1.
        at_ += 2;
        return literal(text_[at_ - 1], at_ - 1);
    }

    CharClass position() {
        const char c = text_[at_];
        CharClass k;
        if (c == '[')
            return bracket();
        if (c == '\\') {
            k.add(quoted());
            return k;
        }
        // Tested before labelByte, which knows lower case alone and would refuse the class
        // letters.
        if (namedClass(c, k)) {
            ++at_;
            return k;
        }
        if (c == ']')
            fail(QStringLiteral("has ']' %1, which closes no class").arg(where(at_)));
        if (!labelByte(c))
            fail(QStringLiteral("has an unknown class letter '%1' %2 (L, V, C, D and N are classes; a-z, 0-9 and - "
                                "stand for themselves)")
                     .arg(QChar::fromLatin1(c))
                     .arg(where(at_)));
        k.add(c);
        ++at_;
        return k;
    }

    // One member of a class: a plain or quoted label byte.
    char member() {
        const char c = text_[at_];
        if (c == '\\')
            return quoted();
        // Class letters have no meaning inside brackets, so "[V]" is refused and not read as the
        // letter v; "[\V]" gives v.
        if (c >= 'A' && c <= 'Z')
            fail(QStringLiteral("has '%1' in a class %2: a class holds a-z, 0-9 and -")
                     .arg(QChar::fromLatin1(c))
                     .arg(where(at_)));
        ++at_;
        return literal(c, at_ - 1);
    }

    CharClass bracket() {
        // The opening bracket's index is kept for the messages, as at_ has moved on by the time an
        // error shows.
        const qsizetype open = at_++;
        CharClass k;
        while (at_ < text_.size() && text_[at_] != ']') {
            const char first = member();
            // A hyphen makes a range when something other than the closing bracket follows it:
            // "[a-c]" holds a, b and c, but "[a-]" holds a and the hyphen. At the end of the text
            // it is taken as a member, and the missing bracket is reported below.
            const bool range = at_ + 1 < text_.size() && text_[at_] == '-' && text_[at_ + 1] != ']';
            if (!range) {
                k.add(first);
                continue;
            }
            ++at_;
            const char last = member();
            const auto letter = [](char x) { return x >= 'a' && x <= 'z'; };
            const auto digit = [](char x) { return x >= '0' && x <= '9'; };
            // Both ends must be of one kind and in order, so "[a-9]" and "[c-a]" fail; "[a-a]" is
            // a range of one.
            const bool sameKind = first <= last && ((letter(first) && letter(last)) || (digit(first) && digit(last)));
            if (!sameKind)
                fail(QStringLiteral("has the range '%1-%2' %3, which is no range of letters or of digits")
                         .arg(QChar::fromLatin1(first), QChar::fromLatin1(last), where(open)));
            for (char c = first; c <= last; ++c)
                k.add(c);
        }
        if (at_ >= text_.size())
            fail(QStringLiteral("has a '[' %1 that is not closed").arg(where(open)));
        ++at_; // the ']'
        if (k.empty())
            fail(QStringLiteral("has an empty class '[]' %1").arg(where(open)));
        return k;
    }

    QByteArrayView text_;
    qsizetype at_ = 0;
};

} // namespace

Pattern parsePattern(QByteArrayView text) { return PatternReader(text).read(); }
