// The watch list under the batch command:
//   1. `watch run` over N watched names (10,000 by default) with none due: the whole command, start to exit;
//   2. `watch run --all` over M due names (1,000 by default) against a loopback WHOIS server answering after
//      DELAY ms, beside a batch search of the same names with the same settings (--expiring 60, no DNS step,
//      as a watch check asks), once keeping its verdicts in a store as the check does (--store) and once
//      not: names a second of each, in rounds whose order turns.
// Every run is run as users run it, self-tests on (the registry passes them). The idle runs must end at once with
// nothing to tell; every due name must come out registered (the watch list's last state of each, the batch
// searches' records), or the benchmark says what was wrong and exits 1 before its figures.
// Usage: bench_watch [N] [M] [rounds] [DELAY]
#include "benchutil.h"

#include "watchbench.h"

#include <algorithm>

namespace {

ChildRun watchRun(const QString& store, const ZoneFolder& zones, const QString& out, bool all) {
    std::vector<std::string> argv{TALISCOPE_BATCH, "watch",
                                  "run",           "--quiet",
                                  "--store",       store.toStdString(),
                                  "--zones-dir",   zones.path().toStdString(),
                                  "--threads",     "100"};
    if (all)
        argv.push_back("--all");
    return runChild(argv, "/dev/null", out);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int watched = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int due = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const int delayMs = argc > 4 ? std::max(0, std::atoi(argv[4])) : 20;
    TempDir dir;

    // 1. None due: the command opens the store, finds nothing due and ends.
    {
        ZoneFolder zones;
        zones.zone("com", {"127.0.0.1:9"}); // a closed port: a name asked would show as a failure
        const QString store = dir.file("idle.sqlite");
        const auto start = BenchClock::now();
        watchNames(store, zones.path(), watched, true);
        std::printf("watch_add_and_record_%d_names_s: %.3f\n", watched, secondsSince(start));
        std::vector<double> times;
        int exitCode = 0;
        for (int i = 0; i < 5; ++i) {
            const ChildRun r = watchRun(store, zones, dir.file("idle.out"), false);
            times.push_back(r.seconds);
            exitCode = std::max(exitCode, r.exitCode);
        }
        std::sort(times.begin(), times.end());
        const QFile out(dir.file("idle.out"));
        requireExit("watch run with none due", exitCode);
        if (out.size() != 0)
            benchFailed("watch run with none due told changes: %s",
                        TempDir::read(out.fileName()).left(200).constData());
        requireOutcomes("the idle watch list", watchedStates(store), 0, watched, 0);
        std::printf("watch_idle_names: %d\nwatch_idle_run_s_median: %.3f\nwatch_idle_run_s_max: %.3f\n"
                    "watch_idle_exit: %d\nwatch_idle_changes_printed: %lld\n",
                    watched, times[times.size() / 2], times.back(), exitCode, static_cast<long long>(out.size()));
    }

    // 2. Due names beside a batch search of the same names, each against a server of its own.
    QByteArray words;
    for (int i = 0; i < due; ++i)
        words += "word" + QByteArray::number(i) + '\n';
    const QString wordFile = dir.write("words.txt", words);
    for (int p = 0; p < pairs; ++p) {
        ChildRun watchR, storedR, plainR;
        const auto runWatch = [&] {
            const ForkedRegistry registry(delayMs);
            ZoneFolder zones;
            zones.zone("com", {registry.host()});
            const QString store = dir.file("due" + QString::number(p) + ".sqlite");
            watchNames(store, zones.path(), due, false);
            watchR = watchRun(store, zones, dir.file("due.out"), true);
            requireOutcomes("watch run --all", watchedStates(store), 0, due, 0);
            requireExit("watch run --all", watchR.exitCode);
        };
        const auto runBatch = [&](ChildRun& r, bool stored) {
            const ForkedRegistry registry(delayMs);
            ZoneFolder zones;
            zones.zone("com", {registry.host()});
            std::vector<std::string> command{TALISCOPE_BATCH,
                                             "--words",
                                             wordFile.toStdString(),
                                             "--zones",
                                             "com",
                                             "--zones-dir",
                                             zones.path().toStdString(),
                                             "--threads",
                                             "100",
                                             "--quiet",
                                             "--no-dns-check",
                                             "--expiring",
                                             "60"};
            if (stored) {
                const QString store = dir.file("batch" + QString::number(p) + ".sqlite");
                command.insert(command.end(), {"--store", store.toStdString()});
            }
            r = runChild(command, "/dev/null", dir.file("batch.out"));
            const char* run = stored ? "the batch search with --store" : "the batch search";
            requireOutcomes(run, readCsvOutcomes(dir.file("batch.out")), 0, due, 0);
            requireExit(run, r.exitCode);
        };
        // Each goes first in turn: the machine is not the same for the first run of a round and the later ones.
        std::vector<std::function<void()>> order{runWatch, [&] { runBatch(storedR, true); },
                                                 [&] { runBatch(plainR, false); }};
        std::rotate(order.begin(), order.begin() + p % 3, order.end());
        for (const auto& run : order)
            run();
        // 100 at once over the server's delay: no run can judge names faster.
        if (delayMs > 0)
            for (const auto& [what, r] : {std::pair{"watch run --all", watchR}, std::pair{"batch --store", storedR},
                                          std::pair{"batch", plainR}})
                requireWithinBound(what, due / r.seconds, 100.0 / (delayMs / 1000.0));
        std::printf("round %d: watch run --all %.0f names/s (%.3f s, exit %d); batch --store %.0f names/s "
                    "(%.3f s, exit %d); batch %.0f names/s (%.3f s, exit %d); watch/batch --store %.3f, "
                    "watch/batch %.3f\n",
                    p, due / watchR.seconds, watchR.seconds, watchR.exitCode, due / storedR.seconds, storedR.seconds,
                    storedR.exitCode, due / plainR.seconds, plainR.seconds, plainR.exitCode,
                    storedR.seconds / watchR.seconds, plainR.seconds / watchR.seconds);
    }
    return benchExit();
}
