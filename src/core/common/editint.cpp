/*
 * Turns typed text into numbers by walking it once from the left and giving nullopt at the first
 * character that does not fit. The integer parser computes the value itself; the decimal parser
 * only checks the shape and leaves the value to strtod.
 */
#include "core/common/editint.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<int32_t> parseEditInteger(const QByteArray& text) {
    const char* p = text.constData();
    const char* end = p + text.size();
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    bool hex = false;
    if (p < end && *p == '$') {
        hex = true;
        ++p;
    } else if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        hex = true;
        p += 2;
    }
    // A sign or a prefix alone, such as "-" or "0x", is no number.
    if (p == end)
        return std::nullopt;

    if (hex) {
        uint64_t value = 0;
        for (; p < end; ++p) {
            int d = hexValue(*p);
            if (d < 0)
                return std::nullopt;
            value = value * 16 + static_cast<uint64_t>(d);
            // Checked after each digit, so the 64-bit value cannot overflow however long the text
            // is. The value counts, not the number of digits: leading zeros are free.
            if (value > 0xFFFFFFFFull)
                return std::nullopt;
        }
        uint32_t pattern = static_cast<uint32_t>(value);
        // Negated as unsigned, which wraps without undefined behaviour: "-$1" gives FFFFFFFF,
        // which is -1.
        if (negative)
            pattern = 0u - pattern;
        return static_cast<int32_t>(pattern);
    }

    int64_t value = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        value = value * 10 + (*p - '0');
        // One more than INT32_MAX is let through here because "-2147483648" is valid; without the
        // minus sign the range check below refuses it.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<int32_t> parseEditInteger(const QString& text) { return parseEditInteger(text.toUtf8()); }

std::optional<double> parseDecimalNumber(const QByteArray& text) {
    // Leading and trailing blanks are allowed, as the platform's float conversion allows them; hexadecimal,
    // "inf" and "nan" are not numbers here, so strtod is only asked after a shape check.
    QByteArray t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    int i = 0;
    const int n = t.size();
    if (t[i] == '+' || t[i] == '-')
        ++i;
    // Counts digits on both sides of the point, so "5." and ".5" pass and "." does not.
    int digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) {
        ++i;
        ++digits;
    }
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            ++i;
        int expDigits = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) {
            ++i;
            ++expDigits;
        }
        // strtod would read "1e" as 1 and stop; here it is refused.
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;
    std::string s(t.constData(), static_cast<size_t>(t.size()));
    return std::strtod(s.c_str(), nullptr);
}
