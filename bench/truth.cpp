// Runs the reply classification over a folder of real replies laid out as tests/data/replies is (an
// index.tsv naming each file, its server, the name asked, the expected verdict and expiry date) and
// prints how many verdicts and expiry dates came out right, with the misses by server.
//
// Each server's self-test is played on the corpus as a run would make it: the server's first two free
// replies stand for the answers to the two random names and its first registered reply for the answer
// to the registered name. A server whose test fails judges nothing; one that teaches a free reply gets
// it applied to its other replies. The lines ending in _learned count the free replies only the learned
// reply recognised. A second pass does the same with the generic rules alone, as for a server without a
// profile.
//   bench_truth [DIR [SERVERS_INI]]   (defaults: the corpus and the profiles of the source tree)
// A goal missed is named on standard error and the exit status is 1: every goal of the pass with the
// profiles, and of the generic pass that no reply be read free wrongly.
#include "core/engine/internal/classify.h"
#include "core/engine/internal/selftest.h"
#include "support/replycorpus.h"

#include <QCoreApplication>
#include <cstdio>
#include <map>

namespace {

struct Tally {
    int free = 0, freeRecognised = 0, freeLearned = 0, registeredAsFree = 0, unknownAsFree = 0;
    int registered = 0, registeredRight = 0, unknown = 0, unknownRight = 0, published = 0, expiryRight = 0;
    int selfTestsFailed = 0, repliesLearned = 0;
    std::map<QByteArray, std::vector<QString>> misses;
};

const ExpiryWindow kNoWindow{false, 0, QDate(2026, 12, 16)};

Outcome judge(const CorpusReply& c, const ServerProfile& profile) {
    Outcome o;
    o.domain = c.name;
    o.word = c.name.left(c.name.indexOf('.'));
    JudgeReply(c.reply, c.name, profile, kNoWindow, o);
    if (o.verdict == Verdict::Unknown)
        o.reply = c.reply;
    return o;
}

// The self-test of each server that has two free replies, as its three answers would make it.
std::map<QByteArray, SelfTest> selfTests(const std::vector<CorpusReply>& corpus, const ServerProfiles& profiles) {
    std::map<QByteArray, std::vector<const CorpusReply*>> freeOf, registeredOf;
    for (const CorpusReply& c : corpus)
        (c.verdict == "free" ? freeOf : registeredOf)[c.server].push_back(&c);
    std::map<QByteArray, SelfTest> tests;
    for (const auto& [server, free] : freeOf) {
        if (free.size() < 2)
            continue;
        const ServerProfile& profile = profiles.find(server);
        const auto reg = registeredOf.find(server);
        const CorpusReply* answers[3] = {
            free[0], free[1],
            reg != registeredOf.end() && reg->second.front()->verdict == "registered" ? reg->second.front() : nullptr};
        Outcome o[3];
        QByteArray replies[3];
        for (int i = 0; i < 3; ++i) {
            if (!answers[i])
                continue;
            o[i] = judge(*answers[i], profile);
            replies[i] = answers[i]->reply;
        }
        tests[server] = judgeSelfTest(o[0], o[1], o[2], replies, false);
    }
    return tests;
}

Tally run(const std::vector<CorpusReply>& corpus, const ServerProfiles& profiles) {
    Tally t;
    const auto tests = selfTests(corpus, profiles);
    for (const auto& [server, test] : tests) {
        t.selfTestsFailed += test.failed();
        if (test.failed())
            t.misses[server].push_back(QString::fromUtf8(test.describe()));
    }
    for (const CorpusReply& c : corpus) {
        Outcome o = judge(c, profiles.find(c.server));
        bool learned = false;
        if (const auto test = tests.find(c.server); test != tests.end()) {
            if (test->second.failed()) {
                o.verdict = Verdict::Unknown; // the run would trust none of its answers
            } else if (applyLearnedReply(test->second, c.reply, o)) {
                learned = true;
                ++t.repliesLearned;
            }
        }
        const QByteArray got(verdictName(o.verdict).data());
        const QByteArray expiry = o.expiry ? o.expiry->toString(Qt::ISODate).toLatin1() : QByteArray();
        bool right = got == c.verdict;
        if (c.verdict == "free") {
            ++t.free;
            t.freeRecognised += o.verdict == Verdict::Free;
            t.freeLearned += learned;
        } else if (c.verdict == "registered") {
            ++t.registered;
            t.registeredRight += o.verdict == Verdict::Registered;
            t.registeredAsFree += o.verdict == Verdict::Free;
            if (!c.expiry.isEmpty()) {
                ++t.published;
                t.expiryRight += expiry == c.expiry;
                right = right && expiry == c.expiry;
            }
        } else {
            ++t.unknown;
            t.unknownRight += o.verdict == Verdict::Unknown;
            t.unknownAsFree += o.verdict == Verdict::Free;
        }
        if (!right)
            t.misses[c.server].push_back(QStringLiteral("%1: expected %2 %3, got %4 %5")
                                             .arg(c.file, QString::fromLatin1(c.verdict), QString::fromLatin1(c.expiry),
                                                  QString::fromLatin1(got), QString::fromLatin1(expiry)));
    }
    return t;
}

void print(const char* prefix, const Tally& t, bool misses) {
    std::printf("%sfree_recognised: %d of %d (goal: all)\n", prefix, t.freeRecognised, t.free);
    std::printf("%sfree_recognised_only_by_learned_reply: %d\n", prefix, t.freeLearned);
    std::printf("%sregistered_recognised: %d of %d\n%sunknown_recognised: %d of %d\n", prefix, t.registeredRight,
                t.registered, prefix, t.unknownRight, t.unknown);
    std::printf("%sregistered_as_free: %d of %d (goal: 0)\n%sunknown_as_free: %d of %d (goal: 0)\n", prefix,
                t.registeredAsFree, t.registered, prefix, t.unknownAsFree, t.unknown);
    std::printf("%sexpiry_read_right: %d of %d (goal: 95%%)\n", prefix, t.expiryRight, t.published);
    std::printf("%sself_tests_failed: %d\n%smisses_by_server: %zu\n", prefix, t.selfTestsFailed, prefix,
                t.misses.size());
    if (misses)
        for (const auto& [server, list] : t.misses)
            for (const QString& m : list)
                std::printf("  %s  %s\n", server.constData(), m.toUtf8().constData());
}

// The goals of a pass; `all` for the pass with the profiles, else only that no reply be read free wrongly.
void goals(const char* prefix, const Tally& t, bool all, int& missed) {
    const auto goal = [&](bool met, const char* figure) {
        if (!met) {
            std::fprintf(stderr, "bench_truth: goal missed: %s%s\n", prefix, figure);
            ++missed;
        }
    };
    goal(t.registeredAsFree == 0, "registered_as_free");
    goal(t.unknownAsFree == 0, "unknown_as_free");
    if (!all)
        return;
    goal(t.freeRecognised == t.free, "free_recognised");
    goal(t.expiryRight * 100 >= t.published * 95, "expiry_read_right");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString dir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(TALISCOPE_SOURCE_DIR "/tests/data/replies");
    const QString ini =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(TALISCOPE_SOURCE_DIR "/data/servers.ini");
    QString error;
    const auto corpus = readReplyCorpus(dir, &error);
    if (!error.isEmpty() || corpus.empty()) {
        std::fprintf(stderr, "bench_truth: %s\n", error.isEmpty() ? "no replies" : error.toUtf8().constData());
        return 1;
    }
    std::map<QByteArray, int> servers;
    for (const CorpusReply& c : corpus)
        ++servers[c.server];
    std::printf("replies: %zu (goal: 400)\nservers: %zu (goal: 200)\n", corpus.size(), servers.size());
    const Tally profiled = run(corpus, ServerProfiles::load(ini));
    print("", profiled, true);
    // The same servers as if none had a profile: what the generic rules and the self-test's learned reply
    // make of them alone.
    const Tally generic = run(corpus, ServerProfiles());
    print("generic_", generic, false);
    std::fflush(stdout);
    int missed = 0;
    if (corpus.size() < 400 || servers.size() < 200) {
        std::fprintf(stderr, "bench_truth: goal missed: replies and servers\n");
        ++missed;
    }
    goals("", profiled, true, missed);
    goals("generic_", generic, false, missed);
    return missed ? 1 : 0;
}
