// A whole search run through the engine (no window): 100 workers against a loopback WHOIS server that
// answers after 20 ms, then against one that answers at once. The server runs in a process of its own, so
// the CPU figure is the engine's alone. The server answers every name free: every name must come out free,
// and the rate may not be above the ideal (workers over latency), or the benchmark says what was wrong and
// exits 1 before its figures.
#include "benchutil.h"

#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Optional arguments: workers, latency in ms.
    const int workers = argc > 1 ? std::atoi(argv[1]) : 100;
    const int latency = argc > 2 ? std::atoi(argv[2]) : 20;
    {
        ForkedWhoisServer server(latency);
        CountingSink owner;
        const int words = 20000;
        const double took = engineRun(owner, server.host(), words, workers);
        const double lps = words / took;
        const double ideal = workers / (latency / 1000.0);
        requireOutcomes("latency run", owner.tally(), words, 0, 0);
        requireWithinBound("lookups_per_s", lps, ideal);
        std::printf("latency_ms: %d\nworkers: %d\nlookups: %d\nlookups_per_s: %.0f\nideal_lookups_per_s: %.0f\n"
                    "ratio_to_ideal: %.3f\nrows: %ld\n",
                    latency, workers, words, lps, ideal, lps / ideal, owner.rows.load());
    }
    {
        ForkedWhoisServer server(0);
        CountingSink owner;
        const int words = 100000;
        const double cpu0 = cpuSeconds();
        const double took = engineRun(owner, server.host(), words, workers);
        const double cpu = cpuSeconds() - cpu0;
        requireOutcomes("instant run", owner.tally(), words, 0, 0);
        std::printf("instant_lookups_per_s: %.0f\ninstant_cpu_s_per_1000_lookups: %.4f\ninstant_rows: %ld\n",
                    words / took, cpu * 1000.0 / words, owner.rows.load());
    }
    return benchExit();
}
