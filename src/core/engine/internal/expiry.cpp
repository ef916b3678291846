#include "core/engine/internal/expiry.h"

#include <QTime>
#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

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

// Month names as registries write them, in the languages of those that publish dates in words: English,
// German, French, Spanish, Italian, Portuguese and Dutch, in full and in their usual abbreviations, lower
// case (UTF-8).
const std::array<std::vector<const char*>, 12>& monthNames() {
    static const std::array<std::vector<const char*>, 12> names = {{
        {"jan", "january", "januar", "jänner", "janvier", "janv", "enero", "ene", "gennaio", "gen", "janeiro",
         "januari"},
        {"feb", "february", "februar", "février", "fevrier", "févr", "fevr", "febrero", "febbraio", "fevereiro", "fev",
         "februari"},
        {"mar", "march", "märz", "maerz", "mär", "mars", "marzo", "março", "marco", "maart", "mrt"},
        {"apr", "april", "avril", "avr", "abril", "abr", "aprile"},
        {"may", "mai", "mayo", "maggio", "mag", "maio", "mei"},
        {"jun", "june", "juni", "juin", "junio", "giugno", "giu", "junho"},
        {"jul", "july", "juli", "juillet", "juil", "julio", "luglio", "lug", "julho"},
        {"aug", "august", "août", "aout", "agosto", "ago", "augustus"},
        {"sep", "sept", "september", "septembre", "septiembre", "setiembre", "settembre", "set", "setembro"},
        {"oct", "october", "oktober", "okt", "octobre", "octubre", "ottobre", "ott", "outubro", "out"},
        {"nov", "november", "novembre", "noviembre", "novembro"},
        {"dec", "december", "dezember", "dez", "décembre", "decembre", "déc", "diciembre", "dic", "dicembre",
         "dezembro"},
    }};
    return names;
}

bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80; }

// The word at the cursor (letters, and the bytes of letters outside ASCII), lower case; empty when none.
QByteArray word(const Reader& r, qsizetype& length) {
    length = 0;
    while (isLetter(r.peek(length)))
        ++length;
    return QString::fromUtf8(r.s.mid(r.i, length)).toLower().toUtf8();
}

// A month's name or abbreviation (an abbreviation may end in '.'); nothing for any other word.
std::optional<int> monthName(Reader& r) {
    qsizetype n = 0;
    const QByteArray w = word(r, n);
    if (w.isEmpty())
        return std::nullopt;
    for (size_t m = 0; m < monthNames().size(); ++m)
        for (const char* name : monthNames()[m])
            if (w == name) {
                r.i += n;
                if (r.peek() == '.' && w.size() <= 5)
                    ++r.i;
                return int(m) + 1;
            }
    return std::nullopt;
}

// An English weekday's name, with a comma after it when there is one.
bool weekday(Reader& r) {
    static const std::array<const char*, 14> days = {"mon",      "tue",    "wed",      "thu",     "fri",
                                                     "sat",      "sun",    "monday",   "tuesday", "wednesday",
                                                     "thursday", "friday", "saturday", "sunday"};
    qsizetype n = 0;
    const QByteArray w = word(r, n);
    if (std::find(days.begin(), days.end(), w) == days.end())
        return false;
    r.i += n;
    r.take(',');
    r.skipSpaces();
    return true;
}

// The suffix of an English ordinal day after its number ("1st", "2nd", "3rd", "23rd", "11th"), taken when it is
// the one the day takes.
void ordinalSuffix(Reader& r, int day) {
    const bool teen = day % 100 >= 11 && day % 100 <= 13;
    const char* suffix = teen ? "th" : day % 10 == 1 ? "st" : day % 10 == 2 ? "nd" : day % 10 == 3 ? "rd" : "th";
    if (std::tolower(static_cast<unsigned char>(r.peek())) == suffix[0] &&
        std::tolower(static_cast<unsigned char>(r.peek(1))) == suffix[1] && !isLetter(r.peek(2)))
        r.i += 2;
}

// A year of four digits, or of two where a registry still writes them (20yy below 70, else 19yy).
std::optional<int> year(Reader& r, bool twoDigits) {
    const qsizetype start = r.i;
    if (const auto y = r.number(4, 4))
        return y;
    r.i = start;
    if (!twoDigits)
        return std::nullopt;
    const auto y = r.number(2, 2);
    if (!y)
        return std::nullopt;
    return *y < 70 ? 2000 + *y : 1900 + *y;
}

// A time of day ("10:50:53", "10:50") and a zone's name after it ("CEST", "GMT", "UTC"), skipped.
void skipTimeAndZone(Reader& r) {
    r.skipSpaces();
    const qsizetype start = r.i;
    if (r.number(1, 2) && r.take(':') && r.number(2, 2)) {
        if (r.take(':'))
            r.number(2, 2);
    } else {
        r.i = start;
        return;
    }
    r.skipSpaces();
    qsizetype n = 0;
    while (std::isupper(static_cast<unsigned char>(r.peek(n))))
        ++n;
    if (n >= 1 && n <= 5 && !isLetter(r.peek(n)))
        r.i += n;
    r.skipSpaces();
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
    // TWNIC's "(UTC+8)": an offset of one or two digits after UTC, in brackets.
    const bool bracketed = r.peek() == '(' && r.s.mid(r.i + 1, 3).toUpper() == "UTC";
    if (bracketed)
        r.i += 4;
    if (r.peek() != '+' && r.peek() != '-')
        return date; // no offset, or a zone name: the date as written
    const int sign = r.peek() == '-' ? -1 : 1;
    ++r.i;
    const auto oh = bracketed ? r.number(1, 2) : r.number(2, 2, true); // +03:00, +0300 or +03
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

// Year first: 2028-09-14..., 2027.09.18, 2027. 09. 18., 2027/05/31, 2027-Aug-25., and eight digits, 20270214.
std::optional<QDate> yearFirst(Reader& r) {
    if (r.digit(4) && r.digit(7) && !r.digit(8)) {
        const auto y = r.number(4, 4, true);
        const auto m = r.number(2, 2, true);
        const auto d = r.number(2, 2);
        return y && m && d ? makeDate(*y, *m, *d) : std::nullopt;
    }
    const int y = *r.number(4, 4);
    const char sep = r.peek();
    if (sep != '-' && sep != '.' && sep != '/')
        return std::nullopt;
    ++r.i;
    // KRNIC's "2022. 07. 28.": a space after each dot.
    const bool spaced = sep == '.' && r.peek() == ' ';
    if (spaced)
        r.skipSpaces();
    if (isLetter(r.peek())) {
        const auto m = monthName(r);
        if (!m || !r.take(sep))
            return std::nullopt;
        const auto d = r.number(1, 2);
        return d ? makeDate(y, *m, *d) : std::nullopt;
    }
    const auto m = r.number(1, 2);
    if (!m || !r.take(sep))
        return std::nullopt;
    if (spaced)
        r.skipSpaces();
    const auto d = r.number(1, 2);
    if (!d)
        return std::nullopt;
    const auto date = makeDate(y, *m, *d);
    if (!date)
        return std::nullopt;
    return sep == '-' ? isoTimeAndOffset(r, *date) : *date;
}

// A month's name first: Feb 14 2027, February 14, 2027, March 3rd, 2027, and the C library's form with the time and
// zone between the day and the year, Feb 14 10:50:53 CEST 2027.
std::optional<QDate> monthFirst(Reader& r) {
    const auto m = monthName(r);
    if (!m)
        return std::nullopt;
    r.skipSpaces();
    const auto d = r.number(1, 2);
    if (!d)
        return std::nullopt;
    ordinalSuffix(r, *d);
    r.take(',');
    skipTimeAndZone(r);
    const auto y = year(r, false);
    return y ? makeDate(*y, *m, *d) : std::nullopt;
}

// Both numbers of a numeric date with the year last: read by the order the zone's profile gives, or, without
// one, only where one reading alone makes a date (a number over 12 is the day). 03/04/2027 is then nothing.
std::optional<QDate> numericDate(int first, int second, int y, NumericDateOrder order) {
    if (order == NumericDateOrder::DayFirst)
        return makeDate(y, second, first);
    if (order == NumericDateOrder::MonthFirst)
        return makeDate(y, first, second);
    if (first == second || second > 12)
        return makeDate(y, first, second);
    if (first > 12)
        return makeDate(y, second, first);
    return std::nullopt;
}

// Day first: 14-Feb-2027, 14 Feb 2027, 23rd March 2027, 14. Februar 2027, 14 de febrero de 2027, 14-Feb-27, 22.07.2027,
// 4.7.2027, 28/02/2027, 05-06-2027.
std::optional<QDate> dayFirst(Reader& r, NumericDateOrder order) {
    const auto first = r.number(1, 2);
    if (!first)
        return std::nullopt;
    const qsizetype beforeSuffix = r.i;
    ordinalSuffix(r, *first);
    if (r.i != beforeSuffix && r.s.mid(r.i, 4).toLower() == " of ") // "23rd of March 2027"
        r.i += 3;
    const bool dotted = r.peek() == '.' && r.peek(1) == ' ';
    if (dotted)
        ++r.i;
    const char sep = r.peek();
    if (sep != '-' && sep != '.' && sep != '/' && sep != ' ')
        return std::nullopt;
    ++r.i;
    if (isLetter(r.peek())) {
        const qsizetype before = r.i;
        if (sep == ' ' && r.s.mid(r.i, 3) == "de ")
            r.i += 3;
        const auto m = monthName(r);
        if (!m) {
            r.i = before;
            return std::nullopt;
        }
        const bool joined = sep == ' ' && r.s.mid(r.i, 4) == " de ";
        if (joined)
            r.i += 4;
        else if (!r.take(sep) && !(sep == ' ' && r.s[r.i - 1] == '.')) // "14 févr.2027" is no form
            return std::nullopt;
        const auto y = year(r, sep == '-');
        return y ? makeDate(*y, *m, *first) : std::nullopt;
    }
    if (sep == ' ' || dotted)
        return std::nullopt;
    const auto second = r.number(1, 2);
    if (!second || !r.take(sep))
        return std::nullopt;
    const auto y = r.number(4, 4);
    if (!y)
        return std::nullopt;
    // Dots are day first wherever they are written (22.07.2027); no registry writes the month first with them.
    return numericDate(*first, *second, *y,
                       sep == '.' && order == NumericDateOrder::Unknown ? NumericDateOrder::DayFirst : order);
}

} // namespace

std::optional<QDate> parseExpiryDate(const QByteArray& raw, NumericDateOrder order) {
    const QByteArray value = raw.trimmed();
    Reader r{value};
    if (r.atEnd())
        return std::nullopt;
    if (r.digit() && r.digit(1) && r.digit(2) && r.digit(3))
        return yearFirst(r);
    if (isLetter(r.peek()) && weekday(r) && !isLetter(r.peek()))
        return dayFirst(r, order);
    if (isLetter(r.peek()))
        return monthFirst(r);
    return dayFirst(r, order);
}
