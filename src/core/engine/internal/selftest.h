#pragma once

#include "core/engine/outcome.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>

class HostClient;
struct ServerProfile;

// What a host's self-test found: before a host's answers count in a run, it is asked about two names
// that are surely free (random labels of 18 letters) and one that is surely registered (the profile's
// RegisteredProbe, nic.<zone> by default). A host that calls a random name registered, or the registered
// name free, cannot be trusted with any verdict; one whose free replies the rules do not know, but which
// gives the same reply to both random names, teaches the run that reply.
struct SelfTest {
    enum class State {
        Passed,
        Failed,
        // The host kept saying it is asked too often. A run tests it again at a later turn, once its pace has
        // slowed; a single test (the zones window's) ends there, the host's answers read by the rules alone.
        Unfinished,
    };
    State state = State::Passed;
    QByteArray what; // why it failed, or why it could not finish
    // A WHOIS host's free reply as normaliseReply gives it, when the rules did not recognise the random
    // names' replies and the two agreed; empty otherwise.
    QByteArray learnedFree;
    // A WHOIS host's free reply as strictReply gives it, when the rules read both random names' replies as
    // registered (a fault of the server's profile, not of the server), the two were the same, and the
    // registered probe got a reply of its own; empty otherwise. A reply exactly that is free.
    QByteArray learnedMisread;
    QByteArray misreadBy; // the evidence the rules read the random names' reply by (not kept in the cache)
    int64_t testedAtMs = 0;

    bool failed() const { return state == State::Failed; }
    // "self-test passed", "self-test passed, free reply learned", "self-test passed, free reply learned: the
    // profile reads it as registered (<evidence>)", "self-test failed: <what>" ...
    QByteArray describe() const;
};

// A reply with the asked name, in every letter case and form (the whole name, its first label, the
// Unicode form), put as "$NAME", and without the lines that carry a date or a time of day, trailing blanks
// and empty lines: what stays the same from one free name to the next.
QByteArray normaliseReply(const QByteArray& reply, const QByteArray& domain);

// The reply with the asked name put as "$NAME" (as normaliseReply does), trailing blanks and empty lines
// dropped, and nothing else changed: every date stays, so a registered reply, which carries dates of its
// own, is never the same as a free one.
QByteArray strictReply(const QByteArray& reply, const QByteArray& domain);

// The verdict on a host from its three answers, judged as the run judges any (outcomes of the random
// names, then of the registered name). `replies` holds the three replies as they came (empty texts for
// RDAP). Pure.
SelfTest judgeSelfTest(const Outcome& random1, const Outcome& random2, const Outcome& registered,
                       const QByteArray replies[3], bool rdap);

// Reads a reply by what the host's self-test learned: an unrecognised reply that normalises to the learned
// free reply, or a reply read as registered that is exactly the learned misread one, is free. Whether it
// changed the outcome.
bool applyLearnedReply(const SelfTest& test, const QByteArray& reply, Outcome& out);

// How the self-test's exchanges take their turn at the server, as any exchange of the run does.
struct SelfTestPacing {
    std::function<bool()> waitTurn; // before every exchange but the first; false: the run stops
    std::function<void(bool limited, std::optional<std::chrono::seconds> retryAfter)> ended;
    int limitRetries = 3;   // a limit reply is waited out and the question asked again so often
    bool waitFirst = false; // waitTurn before the first exchange as well
};

// How running a self-test ended.
struct SelfTestRun {
    enum class End { Done, HostFailed, Stopped };
    End end = End::Done;
    SelfTest result;                             // when Done
    UnknownReason failure = UnknownReason::None; // when HostFailed: why the host gave no answer
    bool worthRetrying = false;                  // and whether asking again later may get one
    int asked = 0;                               // exchanges tried with the server
    int reached = 0;                             // of them, those the server took
};

// Asks `host` the self-test's three questions about names in `zone`.
SelfTestRun runSelfTest(HostClient& client, const QByteArray& host, const QByteArray& zone,
                        const ServerProfile& profile, const SelfTestPacing& pacing, std::stop_token stop);

// Passed self-tests kept for a day in a file of the cache folder, so that a run started again that day
// asks none again. Failed ones are not kept: a registry that mends its server is trusted again at the next
// run. Hosts on this machine or a private network are not kept either: they are tests and the user's own
// servers, whose port may serve something else tomorrow. Safe to use from several threads.
class SelfTestCache {
public:
    static constexpr int64_t LifetimeMs = 24 * 3600 * 1000;

    // An empty path keeps nothing.
    explicit SelfTestCache(QString path);

    std::optional<SelfTest> find(const QByteArray& host, int64_t nowMs) const;
    // Keeps a passed test and writes the file; a failed or unfinished one is not kept.
    void keep(const QByteArray& host, const SelfTest& test);

private:
    const QString path_;
    mutable std::mutex lock_;
    std::map<QByteArray, SelfTest> tests_;
};

// The self-tests of one run, by host text: the first worker to reach a host runs its test, the others wait
// for it; each host is tested once, but for one whose test was cut short by limit replies, which the next
// worker to reach it tests again. A host whose test got no answer at all (a silent or closing server) is
// not tested again by every task that reaches it, each waiting out the same time-out: they fail at once with
// the test's reason, as the exchange they would have made would, and count toward the host's circuit
// breaker. Only a task that may find the host back (the breaker's probe, a retry at the end of the run),
// handed out after that failure, tests it once more.
class SelfTestBook {
public:
    using Clock = std::chrono::steady_clock;
    explicit SelfTestBook(SelfTestCache* cache) : cache_(cache) {}

    enum class Turn { Known, Run, Retest, Stopped, Unreachable };
    // Known: the host's test is in `test`. Run: the caller runs it and settles it. Retest: so, after a test of
    // the host that limit replies left unfinished. Stopped: the stop was requested while another worker ran
    // it. Unreachable: the host's last test got no answer (`failure` says why), and the task, handed out at
    // `handedOut`, is no probe (`mayRetest`) handed out since.
    struct Failure {
        UnknownReason reason = UnknownReason::None;
        bool worthRetrying = true;
    };
    Turn claim(const QByteArray& host, std::stop_token stop, Clock::time_point handedOut, bool mayRetest,
               SelfTest& test, Failure& failure);
    // The caller's test ended with its result.
    void settle(const QByteArray& host, const SelfTest& test);
    // The caller's test could not ask the host (`failure`), or was stopped (nothing: the next to reach the
    // host tests it).
    void settleUnanswered(const QByteArray& host, const std::optional<Failure>& failure);
    // The caller's test was cut short by limit replies: the next to reach the host tests it again.
    void settleUnfinished(const QByteArray& host);

private:
    struct Entry {
        std::optional<SelfTest> test;
        bool running = false;
        std::optional<Failure> unanswered; // the last test got no answer
        bool unfinished = false;           // a test was cut short by limit replies
        Clock::time_point failedAt{};
    };
    SelfTestCache* const cache_;
    std::mutex lock_;
    std::condition_variable_any settled_;
    std::map<QByteArray, Entry> hosts_;
};
