// The store of verdicts under the batch command:
//   1. N lookups (1,000,000 by default) with --store against the same run without it: the speed kept and the
//      peak memory, both runs child processes against one loopback server in a process of its own;
//   2. the history of one name in the store that run filled (N verdicts);
//   3. a repeat run of M registered names (100,000 by default) all fresh in the store: every verdict, and no
//      query (its zone then names a port nobody listens on, so a name asked would come out unknown);
//   4. the store alone: the CPU an outcome costs to store.
// The server answers after DELAY ms (20 by default: a quick registry; real ones take 50 to 300), so that the
// runs are bound by the answers, as every real search is; with 0 they are bound by this machine's two cores
// instead, which the store's writer thread shares with the workers and the server (the worst case).
// Every batch run is run as users run it: self-tests on (the registry passes them) and the DNS step on (NSD on
// this machine as the zone's name servers, a mirror of com that delegates none of the names, so each goes on
// to the registry). Each run must give every name registered, the repeat run every one from the store, and the
// store must hold what was put in it, or the benchmark says what was wrong and exits 1 before the figures.
// Usage: bench_store [N] [M] [repeats] [DELAY]; repeats 0 measures the store alone.
#include "benchutil.h"
#include "support/nsd.h"

#include "core/store/verdictstore.h"

#include <QFileInfo>
#include <algorithm>

namespace {

QString wordsFile(TempDir& dir, const QString& name, int n) {
    QByteArray text;
    text.reserve(n * 12);
    for (int i = 0; i < n; ++i)
        text += "word" + QByteArray::number(i) + '\n';
    return dir.write(name, text);
}

// The zone's name servers of every run: set once in main.
std::string dnsServers;

// A batch run over `names` registered names, checked.
ChildRun batch(const char* run, const QString& words, int names, const ZoneFolder& zones, const QString& out,
               const QStringList& more) {
    std::vector<std::string> argv{TALISCOPE_BATCH,
                                  "--words",
                                  words.toStdString(),
                                  "--zones",
                                  "com",
                                  "--zones-dir",
                                  zones.path().toStdString(),
                                  "--threads",
                                  "100",
                                  "--quiet",
                                  "--dns-servers",
                                  dnsServers};
    for (const QString& m : more)
        argv.push_back(m.toStdString());
    const ChildRun r = runChild(argv, "/dev/null", out);
    requireOutcomes(run, readCsvOutcomes(out), 0, names, 0);
    requireExit(run, r.exitCode);
    return r;
}

// Records of a csv output whose evidence says they came from the store.
int64_t fromStore(const QString& csv) {
    QFile f(csv);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int64_t n = 0;
    while (!f.atEnd())
        n += f.readLine().contains("from the store, checked");
    return n;
}

// 4. The store alone: what storing an outcome costs this process, writer thread included, into a store growing
// to n verdicts (the outcomes are made as they go; making one costs a small part of storing it).
void storeAlone(TempDir& dir, int lookups) {
    auto s = VerdictStore::open(dir.file("alone.sqlite"));
    const double cpu = cpuSeconds();
    const auto start = BenchClock::now();
    for (int i = 0; i < lookups; ++i) {
        Outcome o;
        o.word = "word" + QByteArray::number(i);
        o.zone = "com";
        o.domain = o.word + ".com";
        o.verdict = Verdict::Registered;
        o.server = "127.0.0.1:43";
        o.expiry = QDate(2099, 2, 14);
        o.evidence = "expiry line: Registry Expiry Date";
        o.checkedAtMs = 1765000000000 + i;
        s->add(o, 0);
    }
    const double added = secondsSince(start);
    s->flush();
    if (s->verdictCount() != lookups)
        benchFailed("the store alone holds %lld verdicts of %d added", static_cast<long long>(s->verdictCount()),
                    lookups);
    std::printf("store_alone_outcomes: %d\nstore_alone_add_us: %.2f\nstore_alone_cpu_us_per_outcome: %.2f\n"
                "store_alone_written_per_s: %.0f\nstore_alone_peak_rss_mb: %ld\n",
                lookups, added * 1e6 / lookups, (cpuSeconds() - cpu) * 1e6 / lookups, lookups / secondsSince(start),
                peakRssMb());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int lookups = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int repeatNames = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int repeats = argc > 3 ? std::max(0, std::atoi(argv[3])) : 1; // 0: the store alone
    const int delayMs = argc > 4 ? std::max(0, std::atoi(argv[4])) : 20;
    TempDir dir;
    const NsdServer nameServers(std::map<QByteArray, QByteArray>{{"com", QByteArray()}}, false);
    dnsServers = nameServers.address().toStdString();
    // Each run asks a server of its own: the loopback server keeps every query it receives, and a second run
    // against the same one would pay for the first one's million.
    const auto withServer = [&](const char* run, const QString& wordFile, int names, const QString& out,
                                const QStringList& more) {
        const ForkedRegistry registry(delayMs);
        ZoneFolder zones;
        zones.zone("com", {registry.host()});
        return batch(run, wordFile, names, zones, out, more);
    };
    const QString words = wordsFile(dir, "words.txt", lookups);
    const QString store = dir.file("verdicts.sqlite");

    // 1. With and without the store, alternately; each store run starts from an empty store, and the last
    // one's store is kept for the history.
    if (repeats == 0) {
        storeAlone(dir, lookups);
        return benchExit();
    }
    std::vector<double> without, with;
    long peakWith = 0, peakWithout = 0;
    int exitWith = 0;
    for (int i = 0; i < repeats; ++i) {
        // Each goes first in turn: the machine is not the same for the first run of a pair and the second.
        ChildRun plain, stored;
        const auto runPlain = [&] {
            plain = withServer("the run without the store", words, lookups, dir.file("plain.csv"), {});
        };
        const auto runStored = [&] {
            for (const char* part : {"", "-wal", "-shm"})
                QFile::remove(store + part);
            stored = withServer("the run with the store", words, lookups, dir.file("stored.csv"), {"--store", store});
        };
        if (i % 2 == 0) {
            runPlain();
            runStored();
        } else {
            runStored();
            runPlain();
        }
        // 100 at once over the server's delay: no run can judge names faster.
        if (delayMs > 0) {
            requireWithinBound("the run without the store", lookups / plain.seconds, 100.0 / (delayMs / 1000.0));
            requireWithinBound("the run with the store", lookups / stored.seconds, 100.0 / (delayMs / 1000.0));
        }
        without.push_back(lookups / plain.seconds);
        with.push_back(lookups / stored.seconds);
        peakWithout = std::max(peakWithout, plain.peakRssMb);
        peakWith = std::max(peakWith, stored.peakRssMb);
        exitWith = std::max(exitWith, stored.exitCode);
        std::printf("run %d: without %.0f/s (%.1f s, CPU %.3f s per 1000), with the store %.0f/s (%.1f s, CPU %.3f s "
                    "per 1000)\n",
                    i, lookups / plain.seconds, plain.seconds, plain.cpuSeconds * 1000 / lookups,
                    lookups / stored.seconds, stored.seconds, stored.cpuSeconds * 1000 / lookups);
        std::fflush(stdout);
    }
    std::sort(without.begin(), without.end());
    std::sort(with.begin(), with.end());
    const double medianWithout = without[without.size() / 2], medianWith = with[with.size() / 2];
    std::printf("server_delay_ms: %d\n", delayMs);
    std::printf("lookups: %d\nlookups_per_s_without_store: %.0f\nlookups_per_s_with_store: %.0f\n"
                "speed_kept: %.3f\npeak_rss_mb_with_store: %ld\npeak_rss_mb_without_store: %ld\n"
                "exit_with_store: %d\nstore_mb: %.1f\n",
                lookups, medianWithout, medianWith, medianWith / medianWithout, peakWith, peakWithout, exitWith,
                (QFileInfo(store).size() + QFileInfo(store + "-wal").size()) / 1048576.0);
    std::fflush(stdout);

    // 2. One name's history among them: the first look after opening, and the slowest of 100 more.
    {
        const auto open = BenchClock::now();
        auto s = VerdictStore::open(store);
        const double opened = secondsSince(open);
        const auto first = BenchClock::now();
        const size_t n = s->history("word" + QByteArray::number(lookups / 2) + ".com").size();
        const double firstMs = secondsSince(first) * 1000;
        if (s->verdictCount() != lookups || n != 1)
            benchFailed("the store holds %lld verdicts of %d names, and %zu of one name's (expected 1)",
                        static_cast<long long>(s->verdictCount()), lookups, n);
        double slowestMs = 0;
        for (int i = 0; i < 100; ++i) {
            const auto t = BenchClock::now();
            s->history("word" + QByteArray::number((i * 7919) % lookups) + ".com");
            slowestMs = std::max(slowestMs, secondsSince(t) * 1000);
        }
        std::printf("store_verdicts: %lld\nopen_ms: %.1f\nhistory_first_ms: %.2f\nhistory_slowest_of_100_ms: "
                    "%.2f\nhistory_rows: %zu\n",
                    static_cast<long long>(s->verdictCount()), opened * 1000, firstMs, slowestMs, n);
        std::fflush(stdout);
    }

    // 3. A repeat run of registered names, all fresh: asked of nobody.
    const QString repeatWords = wordsFile(dir, "repeat.txt", repeatNames);
    const QString repeatStore = dir.file("repeat.sqlite");
    const ChildRun fill = withServer("the run filling the store", repeatWords, repeatNames, dir.file("fill.csv"),
                                     {"--store", repeatStore});
    ZoneFolder nobody;
    nobody.zone("com", {"127.0.0.1:9"});
    const ChildRun repeat =
        batch("the repeat run", repeatWords, repeatNames, nobody, dir.file("repeat.csv"), {"--store", repeatStore});
    if (fromStore(dir.file("repeat.csv")) != repeatNames)
        benchFailed("the repeat run took %lld of %d names from the store",
                    static_cast<long long>(fromStore(dir.file("repeat.csv"))), repeatNames);
    std::printf("repeat_names: %d\nrepeat_fill_s: %.1f (exit %d)\nrepeat_s: %.2f\nrepeat_exit: %d\n"
                "repeat_verdicts_from_store: %lld\nrepeat_peak_rss_mb: %ld\n",
                repeatNames, fill.seconds, fill.exitCode, repeat.seconds, repeat.exitCode,
                static_cast<long long>(fromStore(dir.file("repeat.csv"))), repeat.peakRssMb);
    storeAlone(dir, lookups);
    return benchExit();
}
