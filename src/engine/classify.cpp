/*
 * Reads a whois reply as text and tells whether the name is free, expires within a given number of
 * days, or has an expiry date that cannot be read.
 */
#include "engine/classify.h"

#include "common/editint.h"

namespace {

// Matches lower-case abbreviations only; 0 means no month, which the caller treats as unreadable.
int monthNumber(const QByteArray& m) {
    static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (m == names[i])
            return i + 1;
    return 0;
}

QByteArray trimControl(const QByteArray& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return s.mid(b, e - b);
}

} // namespace

ReplyClass ClassifyReply(const QByteArray& reply, int32_t showMode, int32_t expireDays, QDate referenceDate) {
    const qsizetype exp = reply.indexOf("Expiration");
    // The free phrases count only in a reply without "Expiration", so a name with an expiry date
    // is never reported free.
    if (exp < 0) {
        if (reply.contains("No match") || reply.contains("NOT FOUND"))
            return {ReplyKind::Free, {}};
        return {};
    }
    if (showMode != 2)
        return {};

    const ReplyClass unreadable{ReplyKind::UnreadableDate, {}};
    const qsizetype colon = reply.indexOf(':', exp);
    if (colon < 0)
        return unreadable;
    // The date's line must be complete; a reply that ends before the line feed may have cut the
    // date short.
    const qsizetype lf = reply.indexOf('\n', colon + 1);
    if (lf < 0)
        return unreadable;
    // Trimming also drops a carriage return, and the fixed positions below rely on it:
    // "05-mar-2025" has its day at 0 and its year at 7.
    const QByteArray t = trimControl(reply.mid(colon + 1, lf - colon - 1));

    const qsizetype dash = t.indexOf('-');
    const int month = monthNumber(dash >= 0 ? t.mid(dash + 1, 3) : t.left(3));
    const auto day = parseEditInteger(t.left(2));
    const auto year = parseEditInteger(t.mid(7, 4));
    if (month == 0 || !day || !year || *year < 1 || *year > 9999)
        return unreadable;
    // Catches days the month does not have, such as 31 February.
    const QDate expiry(*year, month, *day);
    if (!expiry.isValid())
        return unreadable;

    // Today counts and the limit itself does not: with expireDays 30, offsets 0 to 29 qualify.
    // Dates already past do not.
    const qint64 offset = referenceDate.daysTo(expiry);
    if (expireDays > 0 && offset >= 0 && offset < expireDays)
        return {ReplyKind::Expiring, t};
    return {};
}
