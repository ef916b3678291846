/*
 * Turns the enums of an Outcome into short texts. outcomeName gives the word for the verdict and
 * reasonField the text that goes with it: the drop stage for a dropping name, otherwise
 * reasonText, which falls back on reasonName. The functions only read their arguments and share no
 * state.
 */
#include "core/engine/outcome.h"

std::string_view reasonName(UnknownReason reason) {
    switch (reason) {
    case UnknownReason::None:
        return "";
    case UnknownReason::NoActiveHost:
        return "no active host";
    case UnknownReason::BadName:
        return "bad name";
    case UnknownReason::ConnectFailed:
        return "connect failed";
    case UnknownReason::Refused:
        return "refused";
    case UnknownReason::TimedOut:
        return "time-out";
    case UnknownReason::ReplyTooLarge:
        return "reply too large";
    case UnknownReason::UnrecognisedReply:
        return "unrecognised reply";
    case UnknownReason::EmptyReply:
        return "empty reply";
    case UnknownReason::RateLimited:
        return "rate limited";
    case UnknownReason::Stopped:
        return "stopped";
    case UnknownReason::HttpError:
        return "http error";
    case UnknownReason::TlsFailed:
        return "tls failure";
    case UnknownReason::HostNotFound:
        return "host not found";
    case UnknownReason::ReservedName:
        return "reserved name";
    case UnknownReason::SelfTestFailed:
        return "self-test failed";
    case UnknownReason::ServerNotAnswering:
        return "server not answering";
    }
    // Reached only by a value outside the cases above; with no default label, compilers can warn
    // when a new enumerator lacks its text.
    return "unknown";
}

std::string_view verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Free:
        return "free";
    case Verdict::Registered:
        return "registered";
    case Verdict::Unknown:
        return "unknown";
    case Verdict::Dropping:
        return "dropping";
    }
    return "unknown";
}

QByteArray reasonText(const Outcome& o) {
    // The evidence replaces the fixed text only when it opens with that same text, so the result
    // reads as a self-test failure either way.
    if (o.reason == UnknownReason::SelfTestFailed && o.evidence.startsWith("self-test failed"))
        return o.evidence;
    const std::string_view name = reasonName(o.reason);
    return QByteArray(name.data(), static_cast<qsizetype>(name.size()));
}

QByteArray dropStageName(DropStage stage) {
    switch (stage) {
    case DropStage::RedemptionPeriod:
        return "redemption period";
    case DropStage::PendingDelete:
        return "pending delete";
    case DropStage::None:
        break;
    }
    return {};
}

QByteArray outcomeName(const Outcome& o) {
    // Only a registered name can read as expiring; with the flag set on another verdict, that
    // verdict's own name stands.
    if (o.verdict == Verdict::Registered && o.expiring)
        return "expiring";
    const std::string_view v = verdictName(o.verdict);
    return QByteArray(v.data(), qsizetype(v.size()));
}

QByteArray reasonField(const Outcome& o) {
    if (o.verdict == Verdict::Dropping)
        return dropStageName(o.drop); // what brings it back, and when: the expiry field
    // Empty for an outcome whose reason is None.
    return reasonText(o);
}
