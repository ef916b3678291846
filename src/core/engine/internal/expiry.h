#pragma once

#include <QByteArray>
#include <QDate>
#include <optional>

// How a server writes a date whose parts are all numbers and whose year comes last: day first (14/02/2027),
// month first (02/14/2027), or not known, when only a date one reading alone makes is read (14/02/2027 and
// 02/14/2027 are, 03/04/2027 is not): a wrong expiry is worse than none.
enum class NumericDateOrder { Unknown, DayFirst, MonthFirst };

// Reads the date at the start of an expiry value, as registries write it:
//   ISO 8601: 2028-09-14, 2028-09-14T04:00:00Z, 2027-02-24T23:59:59.0Z, 2027-05-12T16:00:00.000Z,
//             2026-12-30 17:16:48, with 0 to 6 fraction digits and Z or an offset (+03:00, +0300, -05);
//   year first: 2027.09.18 14:00:00, 2027/05/31, 2027-Aug-25., 20270214;
//   day first: 14-Feb-2027, 13-aug-2025 00:00:00, 14 Feb 2027, 14. Februar 2027, 14 de febrero de 2027,
//             14 février 2027, 14-Feb-27 (a two-digit year: 20yy below 70), Sat, 14 Feb 2027 00:00:00 GMT,
//             with an ordinal day: Tuesday 23rd March 2027, 1st Feb 2027, 23rd of March 2027;
//   month first: Feb 14 2027, February 14, 2027, Tue Feb 14 10:50:53 CEST 2027, Wednesday, March 3rd, 2027;
//   numbers with the year last: 22.07.2027, 4.7.2027 10:15:55, 28/02/2027, 05-06-2027 (see the order).
// Month names are read in English, German, French, Spanish, Italian, Portuguese and Dutch.
// The date is the date in UTC: a time with an offset is moved to UTC first; a time with a zone name
// (CLST, JST) or none is taken as written. Nothing when the value does not start with a valid date.
std::optional<QDate> parseExpiryDate(const QByteArray& value, NumericDateOrder order = NumericDateOrder::Unknown);
