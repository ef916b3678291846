/*
 * Reads a WHOIS reply by plain text search and turns it into a row class or a verdict.
 * ClassifyReply and JudgeReply both look for "Expiration" first: without it saysFree decides, and
 * with it the name counts as registered even if the reply also says "No match". They part on an
 * unreadable date, which ClassifyReply reports as a kind of its own and JudgeReply leaves out of a
 * registered verdict.
 */
#include "engine/classify.h"

#include "common/editint.h"

namespace {

// The match is exact and in lower case; 0 makes the caller treat the date as unreadable.
int monthNumber(const QByteArray& m) {
    static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (m == names[i])
            return i + 1;
    return 0;
}

// Bytes up to 32 go, the CR of a CRLF line end included. The cast keeps bytes above 127 from
// comparing as negative and being trimmed.
QByteArray trimControl(const QByteArray& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return s.mid(b, e - b);
}

} // namespace

namespace {

struct ExpiryRead {
    bool readable = false;
    QDate date;
    QByteArray text;
};

// The date after the first "Expiration" of the reply (at position exp): the text between the ':' that
// follows and the next line feed, trimmed, read as dd-mon-yyyy.
ExpiryRead readExpiration(const QByteArray& reply, qsizetype exp) {
    ExpiryRead r;
    const qsizetype colon = reply.indexOf(':', exp);
    if (colon < 0)
        return r;
    const qsizetype lf = reply.indexOf('\n', colon + 1);
    // A last line without a line feed is not read, so a date cut off by the end of the reply is
    // not taken.
    if (lf < 0)
        return r;
    r.text = trimControl(reply.mid(colon + 1, lf - colon - 1));
    const QByteArray& t = r.text;
    const qsizetype dash = t.indexOf('-');
    // In 01-dec-2026 the dash is at 2, so the month is the three characters from 3; day and year
    // come from the fixed places 0 and 7.
    const int month = monthNumber(dash >= 0 ? t.mid(dash + 1, 3) : t.left(3));
    const auto day = parseEditInteger(t.left(2));
    const auto year = parseEditInteger(t.mid(7, 4));
    if (month == 0 || !day || !year || *year < 1 || *year > 9999)
        return r;
    r.date = QDate(*year, month, *day);
    // Catches days the month does not have, such as 31-feb, which pass the test above.
    r.readable = r.date.isValid();
    return r;
}

bool saysFree(const QByteArray& reply) { return reply.contains("No match") || reply.contains("NOT FOUND"); }

} // namespace

ReplyClass ClassifyReply(const QByteArray& reply, int32_t showMode, int32_t expireDays, QDate referenceDate) {
    const qsizetype exp = reply.indexOf("Expiration");
    if (exp < 0)
        return saysFree(reply) ? ReplyClass{ReplyKind::Free, {}} : ReplyClass{};
    if (showMode != 2)
        return {};
    const ExpiryRead e = readExpiration(reply, exp);
    if (!e.readable)
        return {ReplyKind::UnreadableDate, {}};
    if (ExpiryWindow{true, expireDays, referenceDate}.contains(e.date))
        return {ReplyKind::Expiring, e.text};
    return {};
}

void JudgeReply(const QByteArray& reply, const ExpiryWindow& window, Outcome& out) {
    // Cleared first, because the early returns below would otherwise leave the expiry of an
    // earlier reply in a reused outcome.
    out.expiry.reset();
    out.expiryText.clear();
    out.expiring = false;
    const qsizetype exp = reply.indexOf("Expiration");
    if (exp < 0) {
        out.verdict = saysFree(reply) ? Verdict::Free : Verdict::Unknown;
        out.reason = saysFree(reply) ? UnknownReason::None : UnknownReason::UnrecognisedReply;
        return;
    }
    out.verdict = Verdict::Registered;
    out.reason = UnknownReason::None;
    const ExpiryRead e = readExpiration(reply, exp);
    if (!e.readable)
        return;
    out.expiry = e.date;
    out.expiryText = e.text;
    out.expiring = window.contains(e.date);
}
