#pragma once

#include "core/common/httpsclient.h"
#include "core/engine/hosttext.h"
#include "core/engine/outcome.h"

#include <QByteArray>

// RDAP (RFC 9082 / 9083): the question about a domain is a GET of `base + "domain/" + name`, the answer
// an HTTP status with a JSON object.

// The URL that asks `base` about `asciiName` (already in its A-label form).
QByteArray rdapDomainUrl(const QByteArray& base, const QByteArray& asciiName);

// The media type asked for.
inline constexpr const char* RdapAccept = "application/rdap+json, application/json;q=0.9";

// Judges an RDAP reply to the question about `asciiName`:
//   404 with an empty body or a JSON object: free (the caller has made sure the name is a valid one, which
//       is what lets 404 mean free); a 404 web page is no RDAP answer (unrecognised reply);
//   200 with a domain object whose ldhName is the name: registered, the expiry from the "expiration"
//       event (or "registrar expiration", "reregistration"); no such event: the expiry is not published;
//   429: rate limited;
//   any other status: unknown (http error); a body that is not a JSON object, or names another domain:
//   unknown (unrecognised reply); a failed exchange: unknown with its reason.
// Fills verdict, reason, expiry, expiryText, expiring and expiryNotPublished of `out`.
void JudgeRdap(const HttpReply& reply, const QByteArray& asciiName, const ExpiryWindow& window, Outcome& out);

// The reply for a person to read: "HTTP <status>" and the body, a JSON body indented; or why there was
// none.
QByteArray rdapReplyText(const HttpReply& reply);
