// The DNS step before the registry, against a real authoritative server (NSD) on this machine:
//   1. 10,000 names in one zone, 80 % of them delegated; the registry (a loopback WHOIS server) paced at 50
//      queries a second. Time until every name has its verdict, with the step and without it (goal: at
//      least 4x faster, the bound being 5x), the registry queries (goal: at most 21 % of the names) and
//      wrong verdicts (goal: none). Half of the names that are not delegated are registered all the same.
//   2. DNS alone: 100,000 names, all delegated, the default 100 workers: names a second (goal: at least
//      3,000) and this process's CPU per 1,000 names (NSD runs in a process of its own).
//   build-rel/bin/bench_dns_precheck [names for 1 [names for 2]]
// BENCH_VERBOSE=1 prints each run's progress every two seconds on standard error.
#include "benchutil.h"
#include "support/nsd.h"

#include <atomic>
#include <thread>

namespace {

bool delegated(int i) { return i % 5 != 0; }
bool registered(int i) { return delegated(i) || i % 10 == 0; }

int indexOf(const QByteArray& domain) { return domain.mid(1, domain.indexOf('.') - 1).toInt(); }

struct Figures {
    double seconds, cpu;
    long outcomes, byDns, unknown, wrong;
    size_t registryQueries;
};

Figures run(const NsdServer& nsd, const QByteArray& zone, int names, bool dns, double registryRate) {
    FakeWhoisServer registry(
        [](const QByteArray& q) {
            const int i = indexOf(q.trimmed());
            return WhoisBehaviour::reply_(registered(i) ? "Domain Name: " + q.trimmed().toUpper() +
                                                              "\r\nRegistry Expiry Date: 2031-05-01T00:00:00Z\r\n"
                                                        : "No match for \"" + q.trimmed().toUpper() + "\".\r\n");
        },
        false, 4);
    ZoneFolder zones;
    zones.zone(QString::fromUtf8(zone), {registry.host()});
    JudgingSink sink([](const QByteArray& domain) { return registered(indexOf(domain)); });
    LookupRequest request;
    request.words = benchWords(names, "n");
    request.zones = readZonePlans(zones.path(), {zone});
    request.workers = 100;
    if (registryRate > 0)
        request.limits[registry.host()] = ServerLimit{0, std::chrono::milliseconds(0), registryRate, 1, false};
    request.dnsCheck.on = dns;
    request.dnsCheck.servers = nsd.address();
    request.dnsCheck.resolvers = nsd.address();
    const double cpuBefore = cpuSeconds();
    const auto start = BenchClock::now();
    {
        LookupRun lookup(std::move(request), sink);
        lookup.start();
        std::atomic<bool> over{false};
        std::thread watch([&] {
            while (!over && getenv("BENCH_VERBOSE")) {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                const RunProgress p = lookup.progress();
                std::fprintf(stderr, "%.1f s: done %lld by dns %lld registry %zu\n", secondsSince(start),
                             (long long)p.done, (long long)p.byDns, registry.queryCount());
            }
        });
        lookup.wait();
        over = true;
        watch.join();
    }
    return {secondsSince(start), cpuSeconds() - cpuBefore, sink.count, sink.byDns, sink.unknown,
            sink.wrong,          registry.queryCount()};
}

QByteArray delegations(int names, bool (*isDelegated)(int)) {
    QByteArray records;
    for (int i = 0; i < names; ++i)
        if (isDelegated(i))
            records += "n" + QByteArray::number(i) + " IN NS ns1.host.example.\nn" + QByteArray::number(i) +
                       " IN NS ns2.host.example.\n";
    return records;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int names = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int fast = argc > 2 ? std::atoi(argv[2]) : 100000;
    NsdServer nsd({{"bench", delegations(names, delegated)}, {"fast", delegations(fast, [](int) { return true; })}});
    {
        const Figures without = run(nsd, "bench", names, false, 50);
        const Figures with = run(nsd, "bench", names, true, 50);
        std::printf("precheck_names: %d\nprecheck_delegated: 80 %%\nprecheck_registry_rate: 50 a second\n"
                    "precheck_seconds_without: %.1f\nprecheck_seconds_with: %.1f\nprecheck_speedup: %.2f "
                    "(goal >= 4, bound 5)\nprecheck_registry_queries_without: %zu\n"
                    "precheck_registry_queries_with: %zu (%.1f %% of the names, goal <= 21 %%)\n"
                    "precheck_verdicts_by_dns: %ld\nprecheck_outcomes: %ld of %d\nprecheck_wrong: %ld (goal 0)\n"
                    "precheck_unknown: %ld\nprecheck_wrong_without: %ld\n",
                    names, without.seconds, with.seconds, without.seconds / with.seconds, without.registryQueries,
                    with.registryQueries, 100.0 * double(with.registryQueries) / names, with.byDns, with.outcomes,
                    names, with.wrong, with.unknown, without.wrong);
    }
    {
        const Figures alone = run(nsd, "fast", fast, true, 0);
        std::printf("dns_names: %d\ndns_seconds: %.2f\ndns_names_per_s: %.0f (goal >= 3000)\n"
                    "dns_cpu_ms_per_1000_names: %.1f\ndns_registry_queries: %zu\ndns_outcomes: %ld\n",
                    fast, alone.seconds, fast / alone.seconds, 1000.0 * alone.cpu / fast * 1000.0,
                    alone.registryQueries, alone.outcomes);
    }
    return 0;
}
