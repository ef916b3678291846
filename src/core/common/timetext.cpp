/*
 * Turns times and dates into ISO 8601 text and back. The time writers all end in isoText, which
 * splits a millisecond count with chrono's calendar types and prints the parts. readIsoTime takes
 * the 20-character form apart by position and leaves other text to Qt's parser.
 */
#include "core/common/timetext.h"

#include <chrono>
#include <cstdio>

namespace {

QByteArray isoText(int64_t msSinceEpoch, bool millis) {
    using namespace std::chrono;
    const sys_time<milliseconds> exact{milliseconds(msSinceEpoch)};
    // floor rounds towards the past, which keeps times before 1970 right: -1 ms becomes second -1
    // plus 999 ms, written 1969-12-31T23:59:59.999Z. Truncation would leave a negative remainder
    // to print.
    const sys_seconds t = floor<seconds>(exact);
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> hms{t - day};
    char text[40];
    int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld", int(ymd.year()),
                          unsigned(ymd.month()), unsigned(ymd.day()), static_cast<long long>(hms.hours().count()),
                          static_cast<long long>(hms.minutes().count()), static_cast<long long>(hms.seconds().count()));
    if (millis)
        n += std::snprintf(text + n, sizeof text - size_t(n), ".%03lld", static_cast<long long>((exact - t).count()));
    // The Z takes the place of snprintf's closing null, which is not needed because the length is
    // passed on.
    text[n++] = 'Z';
    return QByteArray(text, n);
}

} // namespace

QByteArray isoSecond(int64_t msSinceEpoch) { return isoText(msSinceEpoch, false); }

QByteArray isoMillis(int64_t msSinceEpoch) { return isoText(msSinceEpoch, true); }

QByteArray isoUtc(const QDateTime& t) { return t.isValid() ? isoSecond(t.toMSecsSinceEpoch()) : QByteArray(); }

QByteArray isoNow() { return isoSecond(QDateTime::currentMSecsSinceEpoch()); }

QByteArray isoDate(const std::optional<QDate>& d) {
    return d && d->isValid() ? d->toString(Qt::ISODate).toLatin1() : QByteArray();
}

QDateTime readIsoTime(const QByteArray& text) {
    if (text.isEmpty())
        return {};
    const auto number = [&](int from, int digits) {
        int n = 0;
        for (int i = from; i < from + digits; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            n = n * 10 + (text[i] - '0');
        }
        return n;
    };
    // The size is tested first, so the fixed positions stay inside the text. A time with
    // milliseconds has 24 characters and goes to the general parser below.
    if (text.size() == 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
        text[16] == ':' && text[19] == 'Z') {
        const QDate d(number(0, 4), number(5, 2), number(8, 2));
        const QTime t(number(11, 2), number(14, 2), number(17, 2));
        if (d.isValid() && t.isValid())
            return QDateTime(d, t, Qt::UTC);
    }
    // Qt takes text without a zone as local time, so toUTC shifts it by the machine's offset.
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    return t.isValid() ? t.toUTC() : QDateTime();
}

std::optional<QDate> readIsoDate(const QByteArray& text) {
    const QDate d = QDate::fromString(QString::fromLatin1(text), Qt::ISODate);
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}
