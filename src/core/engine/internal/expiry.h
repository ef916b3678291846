#pragma once

#include <QByteArray>
#include <QDate>
#include <optional>

// How a server writes a date whose parts are all numbers and whose year comes last: day first (14/02/2027,
// the rule everywhere we know) or month first (02/14/2027).
enum class NumericDateOrder { DayFirst, MonthFirst };

// Reads the date at the start of an expiry value, as registries write it:
//   ISO 8601: 2028-09-14, 2028-09-14T04:00:00Z, 2027-02-24T23:59:59.0Z, 2027-05-12T16:00:00.000Z,
//             2026-12-30 17:16:48, with 0 to 6 fraction digits and Z or an offset (+03:00, +0300, -05);
//   2027.09.18 14:00:00, 2027/05/31, 2027-Aug-25., 14-Feb-2027, 13-aug-2025 00:00:00, 14 Feb 2027,
//   22.07.2027, 4.7.2027 10:15:55, 28/02/2027, 05-06-2027 (numbers with the year last: see the order).
// The date is the date in UTC: a time with an offset is moved to UTC first; a time with a zone name
// (CLST, JST) or none is taken as written. Nothing when the value does not start with a valid date.
std::optional<QDate> parseExpiryDate(const QByteArray& value, NumericDateOrder order = NumericDateOrder::DayFirst);
