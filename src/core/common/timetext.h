#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <cstdint>
#include <optional>

// The program's times and dates as files, records and stores write them: UTC, ISO 8601. Written once per
// outcome of a run, and read back for every watched name, so without QDateTime's general formatting.

// "2026-12-01T09:00:00Z".
QByteArray isoSecond(int64_t msSinceEpoch);
// "2026-12-01T09:00:00.123Z".
QByteArray isoMillis(int64_t msSinceEpoch);
// isoSecond of a time; empty for an invalid one.
QByteArray isoUtc(const QDateTime& t);
// isoSecond of now.
QByteArray isoNow();
// "2026-12-01"; empty for none or an invalid date.
QByteArray isoDate(const std::optional<QDate>& d);

// A time written by isoSecond (read by its fixed form), or any ISO 8601 time (written by hand, say), in UTC;
// an invalid QDateTime for anything else.
QDateTime readIsoTime(const QByteArray& text);
// A date written "yyyy-mm-dd"; nothing for anything else.
std::optional<QDate> readIsoDate(const QByteArray& text);
