#include "core/engine/internal/expiry.h"

#include <QTime>
#include <array>
#include <cctype>

namespace {

// A small cursor over the value.
struct Reader {
    const QByteArray& s;
    qsizetype i = 0;

    bool atEnd() const { return i >= s.size(); }
    char peek(qsizetype k = 0) const { return i + k < s.size() ? s[i + k] : '\0'; }
    bool digit(qsizetype k = 0) const { return std::isdigit(static_cast<unsigned char>(peek(k))) != 0; }
    // minDigits to maxDigits digits; unless `more` allows it, no further digit may follow.
    std::optional<int> number(int minDigits, int maxDigits, bool more = false) {
        int v = 0, n = 0;
        while (n < maxDigits && digit()) {
            v = v * 10 + (s[i] - '0');
            ++i;
            ++n;
        }
        if (n < minDigits || (!more && n == maxDigits && digit()))
            return std::nullopt;
        return v;
    }
    bool take(char c) {
        if (peek() != c)
            return false;
        ++i;
        return true;
    }
    void skipSpaces() {
        while (peek() == ' ' || peek() == '\t')
            ++i;
    }
};

int monthByName(const QByteArray& text) {
    static const std::array<const char*, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
    const QByteArray lower = text.left(3).toLower();
    for (size_t m = 0; m < names.size(); ++m)
        if (lower == names[m])
            return int(m) + 1;
    return 0;
}

std::optional<int> monthName(Reader& r) {
    qsizetype n = 0;
    while (std::isalpha(static_cast<unsigned char>(r.peek(n))))
        ++n;
    if (n < 3)
        return std::nullopt;
    const int m = monthByName(r.s.mid(r.i, n));
    // "Feb" or "February", nothing longer or different.
    static const std::array<const char*, 12> full = {"january",   "february", "march",    "april",
                                                     "may",       "june",     "july",     "august",
                                                     "september", "october",  "november", "december"};
    if (m == 0 || (n != 3 && r.s.mid(r.i, n).toLower() != full[size_t(m - 1)] &&
                   !(n == 4 && r.s.mid(r.i, n).toLower() == "sept")))
        return std::nullopt;
    r.i += n;
    return m;
}

std::optional<QDate> makeDate(int y, int m, int d) {
    const QDate date(y, m, d);
    if (!date.isValid() || y < 1 || y > 9999)
        return std::nullopt;
    return date;
}

// After an ISO date: an optional time and offset; the date moves when the offset crosses midnight UTC.
QDate isoTimeAndOffset(Reader& r, QDate date) {
    const qsizetype start = r.i;
    if (!(r.peek() == 'T' || r.peek() == 't' || (r.peek() == ' ' && r.digit(1))))
        return date;
    ++r.i;
    const auto hh = r.number(2, 2);
    if (!hh || !r.take(':')) {
        r.i = start;
        return date;
    }
    const auto mm = r.number(2, 2);
    if (!mm) {
        r.i = start;
        return date;
    }
    int ss = 0;
    if (r.take(':')) {
        const auto s = r.number(2, 2);
        if (!s)
            return date;
        ss = *s;
        if (r.take('.') || r.take(','))
            while (r.digit())
                ++r.i;
    }
    const QTime time(*hh, *mm, std::min(ss, 59));
    if (!time.isValid())
        return date;
    r.skipSpaces();
    if (r.peek() == 'Z' || r.peek() == 'z')
        return date;
    if (r.peek() != '+' && r.peek() != '-')
        return date; // no offset, or a zone name: the date as written
    const int sign = r.peek() == '-' ? -1 : 1;
    ++r.i;
    const auto oh = r.number(2, 2, true); // +03:00, +0300 or +03
    if (!oh)
        return date;
    int om = 0;
    r.take(':');
    if (const auto m = r.number(2, 2))
        om = *m;
    const int minutes = time.hour() * 60 + time.minute() - sign * (*oh * 60 + om);
    if (minutes < 0)
        return date.addDays(-1);
    if (minutes >= 24 * 60)
        return date.addDays(1);
    return date;
}

} // namespace

std::optional<QDate> parseExpiryDate(const QByteArray& raw, NumericDateOrder order) {
    const QByteArray value = raw.trimmed();
    Reader r{value};
    if (r.atEnd())
        return std::nullopt;

    // Year first: 2028-09-14..., 2027.09.18, 2027/05/31, 2027-Aug-25.
    if (r.digit() && r.digit(1) && r.digit(2) && r.digit(3) && !r.digit(4)) {
        const int y = *r.number(4, 4);
        const char sep = r.peek();
        if (sep != '-' && sep != '.' && sep != '/')
            return std::nullopt;
        ++r.i;
        if (std::isalpha(static_cast<unsigned char>(r.peek()))) {
            const auto m = monthName(r);
            if (!m || !r.take(sep))
                return std::nullopt;
            const auto d = r.number(1, 2);
            return d ? makeDate(y, *m, *d) : std::nullopt;
        }
        const auto m = r.number(1, 2);
        if (!m || !r.take(sep))
            return std::nullopt;
        const auto d = r.number(1, 2);
        if (!d)
            return std::nullopt;
        const auto date = makeDate(y, *m, *d);
        if (!date)
            return std::nullopt;
        return sep == '-' ? isoTimeAndOffset(r, *date) : *date;
    }

    // Day first: 14-Feb-2027, 14 Feb 2027, 22.07.2027, 4.7.2027, 28/02/2027, 05-06-2027.
    const auto first = r.number(1, 2);
    if (!first)
        return std::nullopt;
    const char sep = r.peek();
    if (sep != '-' && sep != '.' && sep != '/' && sep != ' ')
        return std::nullopt;
    ++r.i;
    if (std::isalpha(static_cast<unsigned char>(r.peek()))) {
        const auto m = monthName(r);
        if (!m || !r.take(sep))
            return std::nullopt;
        const auto y = r.number(4, 4);
        return y ? makeDate(*y, *m, *first) : std::nullopt;
    }
    if (sep == ' ')
        return std::nullopt;
    const auto second = r.number(1, 2);
    if (!second || !r.take(sep))
        return std::nullopt;
    const auto y = r.number(4, 4);
    if (!y)
        return std::nullopt;
    return order == NumericDateOrder::DayFirst ? makeDate(*y, *second, *first) : makeDate(*y, *first, *second);
}
