// RDAP through the engine: 100 workers against a loopback HTTPS server that answers after 20 ms, with the
// connections kept alive and with a new connection (TLS handshake included) for every lookup. The server
// runs in a process of its own, so the CPU figures are the engine's alone. It answers 404 to every name: every
// name must come out free, and the rate may not be above the ideal (workers over latency), or the benchmark
// says what was wrong and exits 1 before its figures.
#include "benchutil.h"
#include "core/common/tls.h"
#include "support/fakerdap.h"

#include <cstdlib>

namespace {

// The fake RDAP server in a child process: 404 for every name after delayMs.
class ForkedRdapServer : public ForkedServers {
public:
    ForkedRdapServer(int delayMs, const TestPki& pki)
        : ForkedServers([delayMs, &pki] {
              auto* server = new FakeRdapServer(
                  [delayMs](const QByteArray&) { return RdapBehaviour::answer(404, {}, delayMs); }, pki);
              return std::vector<uint16_t>{server->port()};
          }) {}
    QByteArray base() const { return "https://" + host() + "/rdap/"; }
};

struct Figures {
    double seconds = 0, cpu = 0;
    Tally outcomes;
};

Figures run(const QByteArray& base, const TestPki& pki, int words, int workers, bool keepAlive) {
    ZoneFolder zones;
    zones.zone("com", {base});
    CountingSink sink;
    LookupRequest request;
    request.words = benchWords(words);
    request.zones = readZonePlans(zones.path(), {"com"});
    request.workers = workers;
    request.tls = TlsContext::trusting(pki.caPem);
    request.httpBounds.keepAlive = keepAlive;
    const double cpu0 = cpuSeconds();
    const auto start = BenchClock::now();
    {
        LookupRun lookups(std::move(request), sink);
        lookups.start();
        lookups.wait();
    }
    return {secondsSince(start), cpuSeconds() - cpu0, sink.tally()};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Optional arguments: workers, latency in ms, lookups.
    const int workers = argc > 1 ? std::atoi(argv[1]) : 100;
    const int latency = argc > 2 ? std::atoi(argv[2]) : 20;
    const int words = argc > 3 ? std::atoi(argv[3]) : 20000;
    const TestPki pki = makeTestPki();
    ForkedRdapServer server(latency, pki);
    const double ideal = workers / (latency / 1000.0);
    std::printf("latency_ms: %d\nworkers: %d\nlookups: %d\nideal_lookups_per_s: %.0f\n", latency, workers, words,
                ideal);
    for (const bool keepAlive : {true, false}) {
        const Figures f = run(server.base(), pki, words, workers, keepAlive);
        const char* mode = keepAlive ? "keepalive" : "new_connection";
        const double lps = words / f.seconds;
        requireOutcomes(mode, f.outcomes, words, 0, 0);
        requireWithinBound(mode, lps, ideal);
        std::printf("%s_lookups_per_s: %.0f\n%s_ratio_to_ideal: %.3f\n%s_cpu_s_per_1000_lookups: %.4f\n"
                    "%s_free: %ld\n%s_unknown: %ld\n",
                    mode, lps, mode, lps / ideal, mode, f.cpu * 1000.0 / words, mode, f.outcomes.free, mode,
                    f.outcomes.unknown);
    }
    std::printf("peak_rss_mb: %ld\n", peakRssMb());
    return benchExit();
}
