// The watch list under the batch command:
//   1. `watch run` over N watched names (10,000 by default) with none due: the whole command, start to exit;
//   2. `watch run --all` over M due names (1,000 by default) against a loopback WHOIS server answering after
//      DELAY ms, beside a batch search of the same names with the same settings (--expiring 60, no DNS step,
//      as a watch check asks): names a second of each, in pairs whose order alternates.
// Usage: bench_watch [N] [M] [pairs] [DELAY]
#include "benchutil.h"

#include "watchbench.h"

#include <algorithm>

namespace {

ChildRun watchRun(const QString& store, const ZoneFolder& zones, const QString& out, bool all) {
    std::vector<std::string> argv{TALISCOPE_BATCH, "watch",
                                  "run",           "--quiet",
                                  "--store",       store.toStdString(),
                                  "--zones-dir",   zones.path().toStdString(),
                                  "--threads",     "100",
                                  "--no-self-test"};
    if (all)
        argv.push_back("--all");
    return runChild(argv, "/dev/null", out);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int watched = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int due = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    const int delayMs = argc > 4 ? std::max(0, std::atoi(argv[4])) : 20;
    TempDir dir;

    // 1. None due: the command opens the store, finds nothing due and ends.
    {
        ZoneFolder zones;
        zones.zone("com", {"127.0.0.1:9"}); // a closed port: a name asked would show as a failure
        const QString store = dir.file("idle.sqlite");
        watchNames(store, zones.path(), watched, true);
        std::vector<double> times;
        int exitCode = 0;
        for (int i = 0; i < 5; ++i) {
            const ChildRun r = watchRun(store, zones, dir.file("idle.out"), false);
            times.push_back(r.seconds);
            exitCode = std::max(exitCode, r.exitCode);
        }
        std::sort(times.begin(), times.end());
        const QFile out(dir.file("idle.out"));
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
        ChildRun watchR, batchR;
        const auto runWatch = [&] {
            const ForkedRegistry registry(delayMs);
            ZoneFolder zones;
            zones.zone("com", {registry.host()});
            const QString store = dir.file("due" + QString::number(p) + ".sqlite");
            watchNames(store, zones.path(), due, false);
            watchR = watchRun(store, zones, dir.file("due.out"), true);
        };
        const auto runBatch = [&] {
            const ForkedRegistry registry(delayMs);
            ZoneFolder zones;
            zones.zone("com", {registry.host()});
            batchR = runChild({TALISCOPE_BATCH, "--words", wordFile.toStdString(), "--zones", "com", "--zones-dir",
                               zones.path().toStdString(), "--threads", "100", "--quiet", "--no-dns-check",
                               "--no-self-test", "--expiring", "60"},
                              "/dev/null", dir.file("batch.out"));
        };
        if (p % 2 == 0) {
            runWatch();
            runBatch();
        } else {
            runBatch();
            runWatch();
        }
        std::printf("pair %d (%s first): watch_run_all %.0f names/s (%.2f s, exit %d), batch %.0f names/s "
                    "(%.2f s, exit %d), ratio %.3f\n",
                    p, p % 2 == 0 ? "watch" : "batch", due / watchR.seconds, watchR.seconds, watchR.exitCode,
                    due / batchR.seconds, batchR.seconds, batchR.exitCode, batchR.seconds / watchR.seconds);
    }
    return 0;
}
