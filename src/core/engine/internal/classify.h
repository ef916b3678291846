#pragma once

#include "core/engine/internal/serverprofile.h"
#include "core/engine/outcome.h"

#include <QByteArray>

// Judges one WHOIS reply to the question about `domain`, with the help of the server's profile. The order
// of judgement keeps the mistakes other tools make from repeating:
//   1. an empty reply, binary noise, a limit or refusal text at the start of the reply or of a line, or a limit
//      said anywhere in a line ("query limit exceeded", "the quota ... has been exceeded", "reduced
//      information"): unknown (empty reply / unrecognised reply / rate limited / refused);
//   2. a free phrase beside a line saying the name is reserved ("reserved by the registry", "not available for
//      registration"): unknown (reserved name);
//   3. a free text, as a whole statement ("NAME is available", never "NAME is available for transfer"; "No
//      match" and "NOT FOUND" anywhere in a line but inside a labelled value), or a free status: free, unless
//      the reply holds any fact of a registration (a registrar, holder, name servers, dates, a status, in
//      any label language the rules read), whatever name it gives: then unknown;
//   4. evidence of a registration - a domain line naming the queried name beside a fact of one, a status
//      line, an expiry line or the server's registered form: registered, with the expiry date when one can
//      be read;
//   5. anything else: unknown (unrecognised reply), never free.
// Fills verdict, reason, expiry, expiryText, expiring and expiryNotPublished of `out`. Pure; never reads
// outside the reply.
void JudgeReply(const QByteArray& reply, const QByteArray& domain, const ServerProfile& profile,
                const ExpiryWindow& window, Outcome& out);

// The same with the generic rules alone.
void JudgeReply(const QByteArray& reply, const QByteArray& domain, const ExpiryWindow& window, Outcome& out);
