/*
 * Judges whether a lookup server's verdicts can be believed, by asking it about two random names
 * and one registered name and comparing what comes back. runSelfTest makes the exchanges,
 * judgeSelfTest turns the three outcomes into a SelfTest, and applyLearnedReply later uses a reply
 * learned there to turn an outcome into Free. Learned texts are compared byte for byte, so
 * learning and matching must go through the same normalising function. SelfTestBook shares results
 * between workers: whoever gets Run or Retest from claim must end with one of the settle calls, or
 * others stay waiting on that host. SelfTestCache carries passed results over to later runs.
 */
#include "core/engine/internal/selftest.h"
#include "core/common/netutil.h"

#include "core/common/hostfile.h"
#include "core/engine/domainname.h"
#include "core/engine/hosttext.h"
#include "core/engine/internal/hostclient.h"
#include "core/engine/internal/pacing.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>

QByteArray SelfTest::describe() const {
    switch (state) {
    case State::Passed:
        // misreadBy is empty for a test loaded from the cache, so the bracketed evidence is then
        // left out.
        if (!learnedMisread.isEmpty())
            return "self-test passed, free reply learned: the profile reads it as registered" +
                   (misreadBy.isEmpty() ? QByteArray() : " (" + misreadBy + ")");
        return learnedFree.isEmpty() ? "self-test passed" : "self-test passed, free reply learned";
    case State::Failed:
        return "self-test failed: " + what;
    case State::Unfinished:
        return "self-test not finished: " + what;
    }
    return {};
}

namespace {

// Dates in the forms registries write them (2026-12-16, 16.12.2026, 12/16/2026, 16-Dec-2026, Dec 16 2026,
// 20261216) and times of day (20:26).
const QRegularExpression& dateOrTime() {
    // Compiled once, on the first call. A match anywhere in a line is enough. The last form needs
    // a word boundary on both sides, so 20261216 fits but the longer digit run 202612161 does not.
    static const QRegularExpression re(
        QStringLiteral(R"(\d{4}[-./]\d{1,2}[-./]\d{1,2}|\d{1,2}[-./]\d{1,2}[-./]\d{2,4}|\d{1,2}:\d{2})"
                       R"(|\d{1,2}[- ](jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*[-, ]+\d{2,4})"
                       R"(|(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]* +\d{1,2},? +\d{4}|\b\d{8}\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

bool isLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Every occurrence of `name` in any letter case; with `wholeWord`, only where no label character touches it.
void replaceEveryCase(QByteArray& text, const QByteArray& name, bool wholeWord = false) {
    // An empty needle is found at every position without moving forward, so the loop below would
    // never end.
    if (name.isEmpty())
        return;
    // Lower-casing keeps the length, so a position found in `lower` is also valid in `text`, whose
    // own letter case is what gets copied.
    const QByteArray lower = text.toLower();
    const QByteArray needle = name.toLower();
    QByteArray out;
    // `from` is where the search goes on, `copied` is the end of what has already gone into `out`.
    // They part only when a match is rejected. With wholeWord and the name "nic", "Nic: xnic nic"
    // becomes "$NAME: xnic $NAME": the match inside "xnic" moves `from` alone, and its bytes are
    // copied with the next accepted match.
    qsizetype from = 0, copied = 0;
    for (qsizetype at; (at = lower.indexOf(needle, from)) >= 0;) {
        const qsizetype end = at + needle.size();
        if (wholeWord && ((at > 0 && isLabelChar(lower[at - 1])) || (end < lower.size() && isLabelChar(lower[end])))) {
            from = at + 1;
            continue;
        }
        out += text.mid(copied, at - copied);
        out += "$NAME";
        from = copied = end;
    }
    out += text.mid(copied);
    text = out;
}

// bounded(26) gives 0 to 25, so each character is a letter from a to z. With 18 of them there are
// about 3 * 10^25 labels, which makes meeting a registered one practically impossible.
QByteArray randomLabel() {
    QByteArray label(18, 'a');
    for (char& c : label)
        c = static_cast<char>('a' + QRandomGenerator::global()->bounded(26));
    return label;
}

QByteArray nameOf(UnknownReason r) {
    // A string_view need not end in a zero byte, so its length is passed along when the bytes are
    // copied.
    const std::string_view n = reasonName(r);
    return QByteArray(n.data(), static_cast<qsizetype>(n.size()));
}

} // namespace

namespace {

// Does the work of both normalisers, which differ only in keepDates. For abc.example, "Domain
// ABC.EXAMPLE is free", a blank line and "asked 20:26" give "Domain $NAME is free" alone, or
// followed by "asked 20:26" when dates are kept. A reply with no line left gives an empty text,
// which callers must not take for a match.
QByteArray withNamePut(const QByteArray& reply, const QByteArray& domain, bool keepDates) {
    QByteArray text = reply;
    text.replace("\r\n", "\n");
    const QByteArray ascii = domain.toLower();
    const QByteArray unicode = unicodeDomain(ascii);
    // The whole name goes before its first label. The other way round, "abc.example" would turn
    // into "$NAME.example" and the zone would be left standing.
    for (const QByteArray& form : {ascii, unicode})
        replaceEveryCase(text, form);
    // The first label alone, where it stands as a word ("Domain xqz... is free" forms), whatever its length:
    // a server that echoes only the label must give the registered probe (nic) the random names' reply.
    replaceEveryCase(text, ascii.left(ascii.indexOf('.')), true);
    QByteArray out;
    for (const QByteArray& rawLine : text.split('\n')) {
        QByteArray line = rawLine;
        while (!line.isEmpty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || (!keepDates && dateOrTime().match(QString::fromUtf8(line)).hasMatch()))
            continue;
        out += line;
        out += '\n';
    }
    return out;
}

} // namespace

QByteArray normaliseReply(const QByteArray& reply, const QByteArray& domain) {
    return withNamePut(reply, domain, false);
}

QByteArray strictReply(const QByteArray& reply, const QByteArray& domain) { return withNamePut(reply, domain, true); }

bool applyLearnedReply(const SelfTest& test, const QByteArray& reply, Outcome& out) {
    // Only an unrecognised reply may be read by learnedFree. Unknown for another reason, such as a
    // rate limit, stays as it is.
    const bool unrecognised = out.verdict == Verdict::Unknown && out.reason == UnknownReason::UnrecognisedReply;
    const bool readRegistered = out.verdict == Verdict::Registered || out.verdict == Verdict::Dropping;
    // The isEmpty checks matter: without them a reply that normalises to nothing would equal an
    // empty learned text and make the name free. out.domain must still hold the asked name here,
    // since it is what gets replaced in the reply.
    if ((unrecognised && !test.learnedFree.isEmpty() && normaliseReply(reply, out.domain) == test.learnedFree) ||
        (readRegistered && !test.learnedMisread.isEmpty() && strictReply(reply, out.domain) == test.learnedMisread)) {
        out.clearJudgement();
        out.verdict = Verdict::Free;
        out.reason = UnknownReason::None;
        out.evidence = "learned free reply";
        return true;
    }
    return false;
}

namespace {

bool readsRegistered(const Outcome& o) { return o.verdict == Verdict::Registered || o.verdict == Verdict::Dropping; }

// Both random names read registered: a fault of the profile when their replies are the same and the
// registered probe got another; the run then takes that very reply for free.
SelfTest misreadFree(SelfTest t, const Outcome& random1, const Outcome& random2, const Outcome& registered,
                     const QByteArray replies[3]) {
    const auto fail = [&t](QByteArray what) {
        t.state = SelfTest::State::Failed;
        t.what = std::move(what);
        return t;
    };
    // The caller has checked that at least one random name reads registered, so if it is not the
    // first it is the second.
    const Outcome& misread = readsRegistered(random1) ? random1 : random2;
    const QByteArray reads = "the random name " + misread.domain + " reads registered";
    const QByteArray strict[3] = {strictReply(replies[0], random1.domain), strictReply(replies[1], random2.domain),
                                  strictReply(replies[2], registered.domain)};
    // A single misread name, an empty text or two differing texts give no one reply that could be
    // learned.
    if (!readsRegistered(random1) || !readsRegistered(random2) || strict[0].isEmpty() || strict[0] != strict[1])
        return fail(reads);
    // Without a probe that reads registered there is no registered reply to set the misread one
    // against.
    if (!readsRegistered(registered))
        return fail(reads);
    if (strict[2] == strict[0]) // the rules read every name registered: nothing tells a free one
        return fail(reads);
    // The state is still the default Passed, so a host misread in this way passes, with this reply
    // to be taken as free.
    t.learnedMisread = strict[0];
    t.misreadBy = misread.evidence;
    return t;
}

} // namespace

SelfTest judgeSelfTest(const Outcome& random1, const Outcome& random2, const Outcome& registered,
                       const QByteArray replies[3], bool rdap) {
    SelfTest t;
    const Outcome* outcomes[3] = {&random1, &random2, &registered};
    QByteArray normalised[3];
    // Only Unknown WHOIS outcomes get a text here. A registered probe that the rules recognised
    // keeps an empty one, which cannot equal the non-empty random text compared further down.
    for (int i = 0; i < 3; ++i)
        if (!rdap && outcomes[i]->verdict == Verdict::Unknown)
            normalised[i] = normaliseReply(replies[i], outcomes[i]->domain);
    // Set before any return, so a failed test carries its time too.
    t.testedAtMs = QDateTime::currentMSecsSinceEpoch();
    const auto fail = [&t](QByteArray what) {
        t.state = SelfTest::State::Failed;
        t.what = std::move(what);
        return t;
    };
    // A WHOIS host may still pass if the misreading can be learned. An RDAP host gets no such
    // chance and fails in the loop below.
    if (!rdap && (readsRegistered(random1) || readsRegistered(random2)))
        return misreadFree(t, random1, random2, registered, replies);
    for (const Outcome* r : {&random1, &random2})
        if (readsRegistered(*r))
            return fail("the random name " + r->domain + " reads registered");
    if (registered.verdict == Verdict::Free)
        return fail(registered.domain + " reads free");
    if (rdap) {
        // A random name must be answered 404, the registered one 200 with its own ldhName.
        for (const Outcome* r : {&random1, &random2})
            if (r->verdict != Verdict::Free)
                return fail("the random name " + r->domain + " is not answered 404 (" + nameOf(r->reason) + ")");
        if (registered.verdict != Verdict::Registered && registered.verdict != Verdict::Dropping)
            return fail(registered.domain + " is not answered 200 with its own name (" + nameOf(registered.reason) +
                        ")");
        return t;
    }
    const bool recognised1 = random1.verdict == Verdict::Free, recognised2 = random2.verdict == Verdict::Free;
    // One recognised random name is enough. The other may have failed for a passing reason, and
    // nothing needs learning.
    if (recognised1 || recognised2)
        return t; // the rules know this server's free reply
    // Two empty texts are equal, so two failures without a reply get past this and end at the next
    // check, passed with nothing learned.
    if (normalised[0] != normalised[1])
        return fail("the random names' replies differ and neither is recognised");
    // Both unrecognised and alike. An empty reply teaches nothing (and is a failure the run deals with).
    if (normalised[0].isEmpty() || random1.reason != UnknownReason::UnrecognisedReply)
        return t;
    // The probe's name was replaced as well, so equal texts mean the server says the same of a
    // registered name as of a random one.
    if (normalised[2] == normalised[0])
        return fail(registered.domain + " gets the random names' reply");
    // A reply is learned as free only where the rules themselves told the registered probe apart. A probe
    // that got nothing, a failure, a limit text or another unrecognised text only differs from the random
    // names' reply; learning from it would make every registered name with that reply free.
    if (registered.verdict != Verdict::Registered && registered.verdict != Verdict::Dropping)
        return t;
    t.learnedFree = normalised[0];
    return t;
}

SelfTestRun runSelfTest(HostClient& client, const QByteArray& host, const QByteArray& zone,
                        const ServerProfile& profile, const SelfTestPacing& pacing, std::stop_token stop) {
    SelfTestRun run;
    const bool rdap = isRdapHost(host);
    const ExpiryWindow noWindow{};
    Outcome outcomes[3];
    QByteArray replies[3];
    const QByteArray names[3] = {randomLabel() + '.' + zone, randomLabel() + '.' + zone,
                                 profile.registeredProbeIn(zone)};
    // Spans all three names and their retries: only the very first exchange can skip waitTurn, and
    // not when waitFirst is set.
    bool first = true;
    for (int i = 0; i < 3; ++i) {
        Outcome& o = outcomes[i];
        // Left only by the break or a return. The count starts anew for each name, so with
        // limitRetries at 3 a name is asked at most four times (tries 0 to 3).
        for (int tries = 0;; ++tries) {
            if ((!first || pacing.waitFirst) && pacing.waitTurn && !pacing.waitTurn()) {
                run.end = SelfTestRun::End::Stopped;
                return run;
            }
            first = false;
            // Each try starts from a fresh outcome, so nothing of a limited try reaches the
            // judgement.
            o = Outcome{};
            o.domain = names[i];
            o.word = names[i].left(names[i].indexOf('.'));
            o.zone = zone;
            const HostLookup r = client.lookup(host, profile, noWindow, stop, o, nullptr, true);
            if (r.stopped) {
                run.end = SelfTestRun::End::Stopped;
                return run;
            }
            run.asked += r.asked;
            run.reached += r.reached;
            // Refused counts as a limit only from a WHOIS host that was reached. For RDAP it is an
            // ordinary outcome and goes on to the judgement.
            const bool limited =
                o.verdict == Verdict::Unknown &&
                (o.reason == UnknownReason::RateLimited || (!rdap && o.reason == UnknownReason::Refused && r.reached));
            // Told of every exchange that was not stopped, before the failure check, so a failing
            // exchange is reported as well.
            if (pacing.ended)
                pacing.ended(limited, r.retryAfter);
            if (r.tryNextHost) {
                run.end = SelfTestRun::End::HostFailed;
                run.failure = o.reason;
                run.worthRetrying = r.worthRetrying;
                return run;
            }
            if (!limited)
                break;
            // `end` stays Done here: the run has a result, and that result is Unfinished.
            if (tries >= pacing.limitRetries) {
                run.result.state = SelfTest::State::Unfinished;
                run.result.what = "the server kept saying it is asked too often";
                run.result.testedAtMs = QDateTime::currentMSecsSinceEpoch();
                return run;
            }
        }
        if (!rdap)
            replies[i] = o.reply;
    }
    run.result = judgeSelfTest(outcomes[0], outcomes[1], outcomes[2], replies, rdap);
    return run;
}

SelfTestCache::SelfTestCache(QString path) : path_(std::move(path)) {
    for (const auto& [host, line] : readHostFile(path_, QDateTime::currentMSecsSinceEpoch() - LifetimeMs)) {
        // The default state is Passed, which is right for every line, as keep writes no other
        // kind.
        SelfTest t;
        t.testedAtMs = line.atMs;
        // "~" marks a learned misread reply (see SelfTest::learnedMisread).
        if (line.value.startsWith('~'))
            t.learnedMisread = QByteArray::fromBase64(line.value.mid(1));
        else
            t.learnedFree = QByteArray::fromBase64(line.value);
        tests_[host] = t;
    }
}

std::optional<SelfTest> SelfTestCache::find(const QByteArray& host, int64_t nowMs) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = tests_.find(host);
    // A test is stale once its age reaches 86,400,000 ms. One dated after nowMs, as when the clock
    // was set back, is refused too, or it would outlive its day.
    if (it == tests_.end() || nowMs - it->second.testedAtMs >= LifetimeMs || it->second.testedAtMs > nowMs)
        return std::nullopt;
    return it->second;
}

void SelfTestCache::keep(const QByteArray& host, const SelfTest& test) {
    if (path_.isEmpty() || test.state != SelfTest::State::Passed || isLocalHost(host))
        return;
    // Held through the file write, so two workers cannot write the file at once through this
    // cache.
    std::lock_guard<std::mutex> guard(lock_);
    tests_[host] = test;
    // The file is rewritten whole from the map, which the constructor filled, so hosts from
    // earlier runs stay in it.
    std::map<QByteArray, HostLine> lines;
    for (const auto& [h, t] : tests_)
        lines[h] = HostLine{t.testedAtMs,
                            t.learnedMisread.isEmpty() ? t.learnedFree.toBase64() : '~' + t.learnedMisread.toBase64()};
    // A cache: a file that cannot be written costs the next run its self-tests, nothing more.
    (void)writeHostFile(path_, lines, QDateTime::currentMSecsSinceEpoch() - LifetimeMs);
}

SelfTestBook::Turn SelfTestBook::claim(const QByteArray& host, std::stop_token stop, Clock::time_point handedOut,
                                       bool mayRetest, SelfTest& test, Failure& failure) {
    std::unique_lock<std::mutex> guard(lock_);
    // Starts over after every wait, because by then the host may have a result, a failure, or
    // another worker testing it.
    for (;;) {
        auto it = hosts_.find(host);
        if (it == hosts_.end()) {
            if (cache_)
                if (auto kept = cache_->find(host, QDateTime::currentMSecsSinceEpoch())) {
                    // Copied into the book, so later claims of this host no longer ask the cache.
                    hosts_[host].test = *kept;
                    test = *kept;
                    return Turn::Known;
                }
            it = hosts_.emplace(host, Entry{}).first;
        }
        Entry& e = it->second;
        if (e.test) {
            test = *e.test;
            return Turn::Known;
        }
        if (!e.running) {
            // The same wait again would tell nothing new, but to a probe that may find the host back.
            if (e.unanswered && (!mayRetest || handedOut < e.failedAt)) {
                // Even a task that may retest gets the old failure if it was handed out before
                // failedAt. With a failure at 10 s, a task from 9 s ends here, while one from 10 s
                // or later runs the test.
                failure = *e.unanswered;
                return Turn::Unreachable;
            }
            // Set under the lock, so of several workers woken together just one gets the test and
            // the rest wait again.
            e.running = true;
            return e.unfinished ? Turn::Retest : Turn::Run;
        }
        // The wait gives up the lock, so the entry is looked up afresh in the condition. It
        // returns false only when a stop is requested while the test is still running.
        if (!settled_.wait(guard, stop, [&] {
                const auto now = hosts_.find(host);
                return now == hosts_.end() || !now->second.running;
            }))
            return Turn::Stopped;
    }
}

// Failed results are stored as well, so later claims get them as Known and the host is not tested
// again in this run.
void SelfTestBook::settle(const QByteArray& host, const SelfTest& test) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        Entry& e = hosts_[host];
        e.running = false;
        e.test = test;
        e.unanswered.reset();
    }
    // All are woken because workers waiting for different hosts share this one condition: waking a
    // single one might pick a worker whose host is still being tested. The lock is already
    // released, so no claim has to wait for the file write below.
    settled_.notify_all();
    if (cache_)
        cache_->keep(host, test);
}

void SelfTestBook::settleUnanswered(const QByteArray& host, const std::optional<Failure>& failure) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        Entry& e = hosts_[host];
        e.running = false;
        // With no failure given, only the running mark is cleared, and an earlier failure and its
        // time stay as they were.
        if (failure) {
            e.unanswered = failure;
            e.failedAt = Clock::now();
        }
    }
    settled_.notify_all();
}

void SelfTestBook::settleUnfinished(const QByteArray& host) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        Entry& e = hosts_[host];
        e.running = false;
        // `test` stays empty, so the next claim hands the host out again, as Retest instead of
        // Run.
        e.unfinished = true;
    }
    settled_.notify_all();
}
