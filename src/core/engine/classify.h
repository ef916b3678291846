#pragma once

#include "engine/outcome.h"
#include <QByteArray>
#include <QDate>

#include <cstdint>

enum class ReplyKind { Free, Expiring, NoRow, UnreadableDate };

struct ReplyClass {
    ReplyKind kind = ReplyKind::NoRow;
    QByteArray dateText; // the trimmed expiry text of an expiring name
};

// Decides whether one WHOIS reply gives a row. A free name is recognised by "No match" or "NOT FOUND"; a
// registered one by a line "Expiration...: dd-mon-yyyy", listed only in mode 2 when the date lies in the
// half-open window [referenceDate, referenceDate + expireDays). Pure; never reads outside the reply.
ReplyClass ClassifyReply(const QByteArray& reply, int32_t showMode, int32_t expireDays, QDate referenceDate);

// The verdict a reply gives, by the same reading: free by "No match" or "NOT FOUND" when the reply has no
// "Expiration"; registered when it has one (with the date when it can be read, and `expiring` when the date
// lies in the window); otherwise unknown, as an unrecognised reply. Fills verdict, reason, expiry,
// expiryText and expiring of `out`.
void JudgeReply(const QByteArray& reply, const ExpiryWindow& window, Outcome& out);
