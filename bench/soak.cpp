// 1,000,000 lookups against an instant loopback server through the engine; resident memory after a
// warm-up of two runs of 50,000 lookups (the first run grows the allocator's pools, the second settles them)
// and at the end must stay flat (goal: the end within 10% of the warm-up). The server
// answers every name free: each run of 50,000 must judge them all free, or the benchmark says what was wrong
// and exits 1 before its figures.
#include "benchutil.h"

#include <fstream>
#include <string>

namespace {
long residentMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6)) / 1024;
    return -1;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? std::atoi(argv[1]) : 1000000;
    // The server, which keeps every query it receives, runs in a process of its own: only the engine's
    // memory is measured here.
    ForkedWhoisServer server(0);
    long warmRows = 0;
    for (int run = 0; run < 2; ++run) {
        CountingSink warm;
        engineRun(warm, server.host(), 50000, 100);
        requireOutcomes("the warm-up", warm.tally(), 50000, 0, 0);
        warmRows += warm.rows.load();
    }
    const long startMb = residentMb();
    // The rest in runs of 50,000, as a user would run one dictionary after another.
    const auto t = BenchClock::now();
    long rows = 0, done = 100000;
    for (; done < total; done += 50000) {
        CountingSink owner;
        engineRun(owner, server.host(), 50000, 100);
        requireOutcomes(("the run after " + std::to_string(done) + " lookups").c_str(), owner.tally(), 50000, 0, 0);
        rows += owner.rows.load();
        if (getenv("BENCH_DETAIL"))
            std::fprintf(stderr, "after %ld lookups: %ld MB\n", done + 50000, residentMb());
    }
    const double took = secondsSince(t);
    const long endMb = residentMb();
    std::printf("lookups: %ld\nrss_after_warmup_mb: %ld\nrss_end_mb: %ld (goal: %ld)\nrows: %ld\nlookups_per_s: %.0f\n",
                done, startMb, endMb, startMb * 11 / 10, rows + warmRows, (done - 100000) / took);
    benchGoal(endMb * 10 <= startMb * 11, "rss_end_mb %ld is more than 10%% above %ld after the warm-up", endMb,
              startMb);
    return benchExit();
}
