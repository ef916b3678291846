#pragma once

#include <QByteArray>
#include <QDate>
#include <cstdint>
#include <optional>
#include <string_view>

// A registered name on its way back to the pool: after its registration ended, a registry keeps it in the
// redemption period (the holder may still restore it, usually 30 days), then pending delete (nobody may,
// 5 days), then releases it.
enum class DropStage { None, RedemptionPeriod, PendingDelete };

inline constexpr int RedemptionDays = 30;
inline constexpr int PendingDeleteDays = 5;

// "redemption period" or "pending delete".
QByteArray dropStageName(DropStage stage);

// What one lookup of a (name, zone) pair ended in. Every task of a run ends in exactly one outcome; a name
// that could not be judged is Unknown with the reason, never dropped.
// Dropping: registered, but in the redemption period or pending delete, so soon free again.
enum class Verdict { Free, Registered, Unknown, Dropping };

enum class UnknownReason {
    None,               // the verdict is Free or Registered
    NoActiveHost,       // the zone has no active host to ask
    BadName,            // the name cannot be a host name, so it is never sent
    ConnectFailed,      // no address of the host took the connection (or the host text is malformed)
    Refused,            // the server refused the connection or reset it
    TimedOut,           // a bound on connecting, waiting or the whole exchange ran out
    ReplyTooLarge,      // the reply passed its size bound
    UnrecognisedReply,  // a reply came, but it says neither free nor registered (or is binary noise)
    EmptyReply,         // the server closed without a word
    RateLimited,        // the server answered with a limit text: asked too often
    Stopped,            // the run was cancelled while the exchange was under way
    HttpError,          // an RDAP server answered with an HTTP status that is no verdict (400, 403, 5xx ...)
    TlsFailed,          // the TLS connection failed: the certificate did not verify, or the handshake broke
    HostNotFound,       // the server's host name did not resolve
    ReservedName,       // the registry keeps the name for itself: never free, whatever its server answers
    SelfTestFailed,     // the host failed its self-test this run, so none of its answers counts
    ServerNotAnswering, // the host failed exchange after exchange and is taken for dead this run: not asked
};
constexpr UnknownReason LastUnknownReason = UnknownReason::ServerNotAnswering;

// Stable lower-case names ("connect failed", "time-out" ...), for lists, exports and scripts.
std::string_view reasonName(UnknownReason reason);
std::string_view verdictName(Verdict verdict);

struct Outcome;
// The reason as lists and exports show it: its name, with what failed for a failed self-test
// ("self-test failed: the random name ... reads registered", kept in the evidence).
QByteArray reasonText(const Outcome& o);
// An outcome as records, the journal and the store write it: free, registered, expiring (registered, with
// the expiry inside the window), dropping or unknown.
QByteArray outcomeName(const Outcome& o);
// The reason field of a record: why unknown, or a dropping name's stage.
QByteArray reasonField(const Outcome& o);

// Which registered names a run lists besides the free ones: none, or those whose expiry date falls in the
// half-open window [referenceDate, referenceDate + days).
struct ExpiryWindow {
    bool listExpiring = false;
    int32_t days = 0;
    QDate referenceDate;

    bool contains(QDate expiry) const {
        if (!listExpiring || days <= 0 || !expiry.isValid())
            return false;
        const qint64 offset = referenceDate.daysTo(expiry);
        return offset >= 0 && offset < days;
    }
};

struct Outcome {
    QByteArray word; // as the dictionary holds it
    QByteArray zone;
    QByteArray domain; // word + "." + zone, as asked
    Verdict verdict = Verdict::Unknown;
    UnknownReason reason = UnknownReason::None;
    QByteArray server;                // the host that answered, or the last one tried
    std::optional<QDate> expiry;      // when the reply's expiry date could be read; for a dropping name, the
                                      // earliest day it can be registered again
    QByteArray expiryText;            // the date as the server wrote it (a dropping name's: yyyy-mm-dd)
    DropStage drop = DropStage::None; // the stage of a dropping name
    bool expiring = false;            // registered, with the expiry inside the run's window
    bool expiryNotPublished = false;  // registered, and the reply publishes no expiry date
    QByteArray reply;                 // the reply of an unknown outcome that had one, for the user to read
    // What decided the verdict, in a few words: "rdap 404", "rdap 200 status active", "whois: No match for
    // x.com", "expiry line: Registry Expiry Date", "reserved list". Empty when nothing decided.
    QByteArray evidence;
    bool byDns = false;      // registered because the zone's name servers show it delegated; no registry asked
    bool byZoneFile = false; // registered because the zone's file (imported zone data) lists it; nobody asked
    // A free name: in how many zones of the zone data loaded its label is registered; -1 when not known (no
    // zone data of two zones or more).
    int takenIn = -1;
    int64_t checkedAtMs = 0; // when the verdict was made, milliseconds since the epoch (UTC)
    // Taken from the store of earlier verdicts instead of asking (see VerdictStore): nothing was asked.
    bool fromStore = false;
    // The outcome of the name's last check the store holds from before (free, registered, expiring, dropping),
    // where a store is kept and holds one.
    QByteArray previous;

    // Forgets what a judgement of a reply set (dates, drop stage, evidence), before another judges it.
    void clearJudgement() {
        expiry.reset();
        expiryText.clear();
        expiring = false;
        expiryNotPublished = false;
        drop = DropStage::None;
        evidence.clear();
    }
};

// A free name that was registered, expiring or dropping at its check before this one: it came free since.
inline bool cameFree(const Outcome& o) {
    return o.verdict == Verdict::Free &&
           (o.previous == "registered" || o.previous == "expiring" || o.previous == "dropping");
}
