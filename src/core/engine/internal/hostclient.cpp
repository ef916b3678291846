#include "core/engine/internal/hostclient.h"

#include "core/common/tls.h"
#include "core/engine/domainname.h"
#include "core/engine/internal/classify.h"
#include "core/engine/internal/rdap.h"
#include "core/engine/internal/selftest.h"

HostClient::HostClient(WhoisBounds whois, HttpBounds http, std::shared_ptr<TlsContext> tls)
    : whois_(whois), httpBounds_(http), tls_(std::move(tls)) {}

HttpsClient& HostClient::https() {
    if (!https_)
        https_ = std::make_unique<HttpsClient>(tls_ ? tls_ : TlsContext::system(), httpBounds_);
    return *https_;
}

HostLookup HostClient::lookup(const QByteArray& host, const ServerProfile& profile, const ExpiryWindow& window,
                              std::stop_token stop, Outcome& out, const SelfTest* learned, bool keepReply) {
    HostLookup result;
    // Checked before any exchange, whatever the protocol: a server that answers "no match" to a name that
    // cannot exist would make it free. The word is one label; the whole name must be a host name.
    const auto name = out.word.contains('.') ? std::nullopt : asciiDomain(out.domain);
    if (!name) {
        out.verdict = Verdict::Unknown;
        out.reason = UnknownReason::BadName; // the same at every host: no next one
        return result;
    }
    if (isRdapHost(host)) {
        const HttpReply reply = https().get(rdapDomainUrl(host, *name), RdapAccept, stop);
        if (reply.failure == UnknownReason::Stopped) {
            result.stopped = true;
            return result;
        }
        result.asked = true;
        result.reached = reply.reached;
        JudgeRdap(reply, *name, window, out);
        // A server that could not be reached or could not answer (5xx, 403 ...) leaves the question to the
        // zone's next host, as a WHOIS server that cannot be reached does.
        result.tryNextHost = !reply.ok() || out.reason == UnknownReason::HttpError;
        result.worthRetrying = result.tryNextHost && reply.failure != UnknownReason::TlsFailed &&
                               reply.failure != UnknownReason::ReplyTooLarge;
        result.retryAfter = reply.retryAfter;
        if (out.verdict == Verdict::Unknown)
            out.reply = rdapReplyText(reply);
        return result;
    }
    // The client refuses a query holding a line break. A query form is one line of the profiles file, so
    // such a refusal always means a name that cannot be sent.
    WhoisResult r = whois_.WhoIs(host, profile.queryFor(out.domain), stop);
    if (r.failure == UnknownReason::Stopped) {
        result.stopped = true;
        return result;
    }
    result.asked = r.failure != UnknownReason::BadName;
    result.reached = r.reached;
    if (r.ok()) {
        JudgeReply(r.reply, out.domain, profile, window, out);
        if (learned)
            applyLearnedReply(*learned, r.reply, out);
        if (out.verdict == Verdict::Unknown || keepReply)
            out.reply = std::move(r.reply);
    } else {
        out.verdict = Verdict::Unknown;
        out.reason = r.failure;
        // A name that cannot be sent fails the same way at every host.
        result.tryNextHost = r.failure != UnknownReason::BadName;
        result.worthRetrying = result.tryNextHost && r.failure != UnknownReason::ReplyTooLarge;
    }
    return result;
}

QByteArray HostClient::show(const QByteArray& host, const QByteArray& domain, bool& answered, std::stop_token stop,
                            QByteArray* failure) {
    const auto fail = [&](const QByteArray& why) {
        if (failure)
            *failure = why;
    };
    if (isRdapHost(host)) {
        const auto name = asciiDomain(domain);
        if (!name) {
            answered = false;
            fail("bad name: " + domain + " cannot be a domain name");
            return "bad name: " + domain + " cannot be a domain name";
        }
        const HttpReply reply = https().get(rdapDomainUrl(host, *name), RdapAccept, stop);
        answered = reply.ok();
        QByteArray text = rdapReplyText(reply);
        if (!answered)
            fail(text);
        return text;
    }
    WhoisResult r = whois_.WhoIs(host, domain, stop);
    answered = r.ok();
    if (!answered) {
        const std::string_view why = reasonName(r.failure);
        fail(QByteArray(why.data(), static_cast<qsizetype>(why.size())));
    }
    return r.reply;
}
