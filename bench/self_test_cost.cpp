// What the zones' self-tests cost a run: 1,000 names in each of 10 zones, each zone on a loopback WHOIS
// server of its own that answers after a few milliseconds like a near registry, run with and without the
// self-tests, in turns. Prints the median times, their ratio (goal: at most 1.05) and the exchanges the
// self-tests added per host (goal: at most 3). Each server passes the self-test (its nic. name registered, every
// other name free): every run must judge all 10,000 names free, and the self-tests must have asked their three
// names of each host, or the benchmark says what was wrong and exits 1 before its figures.
//   bench_self_test_cost [RUNS [LATENCY_MS]]
#include "benchutil.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct Measured {
    double seconds = 0;
    int64_t exchanges = 0;
    long free = 0;
};

constexpr int ZoneCount = 10;

Measured runOnce(const ZoneFolder& zones, const std::vector<QByteArray>& zoneNames, bool selfTests) {
    LookupRequest request;
    request.words = benchWords(1000, "name");
    request.zones = readZonePlans(zones.path(), zoneNames);
    request.workers = 100;
    request.selfTests = selfTests;
    CountingSink sink;
    const auto start = BenchClock::now();
    LookupRun run(std::move(request), sink);
    run.start();
    run.wait();
    const double seconds = secondsSince(start);
    requireOutcomes(selfTests ? "a run with self-tests" : "a run without self-tests", sink.tally(), 1000 * ZoneCount, 0,
                    0);
    return {seconds, run.progress().exchanges, sink.rows.load()};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int latency = argc > 2 ? std::atoi(argv[2]) : 10;
    const int zoneCount = ZoneCount;
    ForkedServers servers([latency] {
        std::vector<uint16_t> ports;
        for (int i = 0; i < zoneCount; ++i) {
            auto* server = new FakeWhoisServer(
                [latency](const QByteArray& q) {
                    if (q.startsWith("nic."))
                        return WhoisBehaviour::reply_("Domain Name: " + q + "\r\nRegistry Expiry Date: 2030-01-01\r\n",
                                                      latency);
                    return WhoisBehaviour::reply_("No match for " + q + "\r\n", latency);
                },
                false, 2);
            ports.push_back(server->port());
        }
        return ports;
    });
    ZoneFolder zones;
    std::vector<QByteArray> zoneNames;
    for (int i = 0; i < zoneCount; ++i) {
        const QByteArray zone = "z" + QByteArray::number(i);
        zones.zone(QString::fromLatin1(zone), {servers.host(static_cast<size_t>(i))});
        zoneNames.push_back(zone);
    }
    runOnce(zones, zoneNames, false); // warm up: connections, first allocations
    std::vector<double> without, with;
    Measured plain, tested;
    for (int i = 0; i < runs; ++i) {
        plain = runOnce(zones, zoneNames, false);
        tested = runOnce(zones, zoneNames, true);
        without.push_back(plain.seconds);
        with.push_back(tested.seconds);
    }
    if (tested.exchanges - plain.exchanges < 3 * zoneCount)
        benchFailed("the self-tests added %lld exchanges over %d hosts: they cannot all have run",
                    static_cast<long long>(tested.exchanges - plain.exchanges), zoneCount);
    std::printf("names: %d\nzones: %d\nlatency_ms: %d\nruns: %d\n", 1000 * zoneCount, zoneCount, latency, runs);
    std::printf("median_s_without: %.3f\nmedian_s_with: %.3f\nratio: %.3f (goal <= 1.05)\n", median(without),
                median(with), median(with) / median(without));
    std::printf("self_test_exchanges_per_host: %.1f (goal <= 3)\nfree_without: %ld\nfree_with: %ld\n",
                double(tested.exchanges - plain.exchanges) / zoneCount, plain.free, tested.free);
    benchGoal(median(with) / median(without) <= 1.05, "ratio %.3f above 1.05", median(with) / median(without));
    benchGoal(tested.exchanges - plain.exchanges <= 3 * zoneCount, "self_test_exchanges_per_host %.1f above 3",
              double(tested.exchanges - plain.exchanges) / zoneCount);
    return benchExit();
}
