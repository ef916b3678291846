// 1,000,000 lookups against an instant loopback server through the engine; resident memory after a
// warm-up of 50,000 lookups and at the end must stay flat.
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
    CountingSink warm;
    engineRun(warm, server.host(), 50000, 100);
    const long startMb = residentMb();
    // The rest in runs of 50,000, as a user would run one dictionary after another.
    const auto t = BenchClock::now();
    long rows = 0;
    for (int done = 50000; done < total; done += 50000) {
        CountingSink owner;
        engineRun(owner, server.host(), 50000, 100);
        rows += owner.rows.load();
    }
    std::printf("lookups: %d\nrss_after_warmup_mb: %ld\nrss_end_mb: %ld\nrows: %ld\nlookups_per_s: %.0f\n", total,
                startMb, residentMb(), rows + warm.rows.load(), (total - 50000) / secondsSince(t));
    return 0;
}
