#pragma once

#include "core/engine/internal/serverprofile.h"
#include "core/engine/outcome.h"

#include <QByteArray>

// Judges one WHOIS reply to the question about `domain`, with the help of the server's profile. The order
// of judgement keeps the mistakes other tools make from repeating:
//   1. an empty reply, binary noise, or a limit or refusal text at the start of the reply or of a line:
//      unknown (empty reply / unrecognised reply / rate limited / refused);
//   2. a free text: free ("No match" and "NOT FOUND" anywhere in the reply count for every server);
//   3. evidence of a registration - a domain line naming the queried name, a status line, an expiry line
//      or the server's registered form: registered, with the expiry date when one can be read;
//   4. anything else: unknown (unrecognised reply), never free.
// Fills verdict, reason, expiry, expiryText, expiring and expiryNotPublished of `out`. Pure; never reads
// outside the reply.
void JudgeReply(const QByteArray& reply, const QByteArray& domain, const ServerProfile& profile,
                const ExpiryWindow& window, Outcome& out);

// The same with the generic rules alone.
void JudgeReply(const QByteArray& reply, const QByteArray& domain, const ExpiryWindow& window, Outcome& out);
