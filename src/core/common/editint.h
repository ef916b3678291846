#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// The integer rule of every number the user types into an edit box (and of the numbers read from
// config.ini and from WHOIS dates): optional leading blanks, an optional sign, then decimal digits, or
// hexadecimal digits after "$" or "0x"; nothing may follow, not even a blank. A decimal value outside the
// 32-bit signed range is no integer; up to eight hexadecimal digits are a 32-bit two's-complement pattern.
std::optional<int32_t> parseEditInteger(const QByteArray& text);
std::optional<int32_t> parseEditInteger(const QString& text);

// A number in the sense of the boolean settings values: decimal with optional sign, fraction and
// exponent (for example "-1", "2", "0.0", "1e3"). Returns its value.
std::optional<double> parseDecimalNumber(const QByteArray& text);
