#pragma once

#include "core/common/httpsclient.h"
#include "core/engine/internal/serverprofile.h"
#include "core/engine/internal/whoisclient.h"
#include "core/engine/outcome.h"

#include <QByteArray>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

class TlsContext;

// What asking one host came to, besides the verdict written into the outcome.
struct HostLookup {
    bool stopped = false;       // the exchange was abandoned for a stop: no verdict
    bool tryNextHost = false;   // the host gave no answer to the question (the zone's next host may)
    bool worthRetrying = false; // and asking it again later may get one (not so after a certificate failed)
    std::optional<std::chrono::seconds> retryAfter; // a rate-limited RDAP reply's Retry-After
    bool asked = false;                             // an exchange with the server was tried
    bool reached = false;                           // and the server took the connection
};

// One worker's way to the servers: a WHOIS client, an HTTPS client with its kept-alive connections (checking
// servers against `tls`, or the system store when that is null), and the choice between them by the host's
// text: an RDAP base URL or a WHOIS server.
struct SelfTest;

class HostClient {
public:
    HostClient(WhoisBounds whois, HttpBounds http, std::shared_ptr<TlsContext> tls);
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;

    // Asks `host` about `out.domain` and judges the answer into `out` (verdict, reason, expiry; for an
    // unknown verdict the reply for the user to read). `profile` tells how to ask a WHOIS server and how
    // to read its replies. `learned` is the host's self-test, whose learned free replies are free (see
    // applyLearnedReply). With `keepReply` the reply is kept in `out` whatever the verdict (the self-test's).
    HostLookup lookup(const QByteArray& host, const ServerProfile& profile, const ExpiryWindow& window,
                      std::stop_token stop, Outcome& out, const SelfTest* learned = nullptr, bool keepReply = false);

    // The reply as the detail window shows it: a WHOIS server's text, or an RDAP server's status with its
    // JSON indented. `answered` tells whether the host answered at all (any HTTP status counts for RDAP);
    // when it did not, `failure` (if given) says why.
    QByteArray show(const QByteArray& host, const QByteArray& domain, bool& answered, std::stop_token stop = {},
                    QByteArray* failure = nullptr);

    // Made at the first RDAP question, so that a run of WHOIS hosts alone never loads the certificate store.
    HttpsClient& https();

private:
    WhoisClient whois_;
    HttpBounds httpBounds_;
    std::shared_ptr<TlsContext> tls_;
    std::unique_ptr<HttpsClient> https_;
};
