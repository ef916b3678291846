// The DNS step before the registry, against a real authoritative server (NSD) on this machine:
//   1. 10,000 names in one zone, 80 % of them delegated; the registry (a loopback WHOIS server) paced at 50
//      queries a second. Time until every name has its verdict, with the step and without it (goal: at
//      least 4x faster, the bound being 5x), the registry queries (goal: at most 21 % of the names) and
//      wrong verdicts (goal: none). Half of the names that are not delegated are registered all the same.
//   2. DNS alone: 100,000 names, all delegated, the default 100 workers: names a second (goal: at least
//      3,000) and this process's CPU per 1,000 names (NSD runs in a process of its own).
//   build-rel/bin/bench_dns_precheck [names for 1 [names for 2]]
// BENCH_VERBOSE=1 prints each run's progress every two seconds on standard error.
// Every name must come out as its servers say, once (the delegated ones by DNS alone), and the registry may not
// have answered faster than its pace, or the benchmark says what was wrong and exits 1 before its figures.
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
    Tally tally;
};

long registeredAmong(int names, bool dnsOnly) {
    long n = 0;
    for (int i = 0; i < names; ++i)
        n += dnsOnly ? delegated(i) : registered(i);
    return n;
}

// What a run must give: every name judged as the servers say; with the DNS step, the delegated ones by DNS
// and only the others asked of the registry, at its pace at most.
void check(const char* run, const Figures& f, int names, bool dns, bool allDelegated, double registryRate) {
    const long registeredNames = allDelegated ? names : registeredAmong(names, false);
    requireOutcomes(run, f.tally, names - registeredNames, registeredNames, 0);
    const long delegatedNames = allDelegated ? names : registeredAmong(names, true);
    if (dns && f.byDns != delegatedNames)
        benchFailed("%s: %ld names registered by DNS, %ld delegated", run, f.byDns, delegatedNames);
    const size_t asked = size_t(dns ? names - delegatedNames : names);
    if (f.registryQueries != asked)
        benchFailed("%s: %zu registry queries for %zu names to ask", run, f.registryQueries, asked);
    if (registryRate > 0 && f.registryQueries > 1)
        requireWithinBound(run, double(f.registryQueries - 1) / f.seconds, registryRate);
}

// A run over the zone's names, whose registered ones are those `isRegistered` says.
Figures run(const NsdServer& nsd, const QByteArray& zone, int names, bool dns, double registryRate,
            bool (*isRegistered)(int)) {
    FakeWhoisServer registry(
        [isRegistered](const QByteArray& q) {
            const int i = indexOf(q.trimmed());
            return WhoisBehaviour::reply_(isRegistered(i) ? "Domain Name: " + q.trimmed().toUpper() +
                                                                "\r\nRegistry Expiry Date: 2031-05-01T00:00:00Z\r\n"
                                                          : "No match for \"" + q.trimmed().toUpper() + "\".\r\n");
        },
        false, 4);
    ZoneFolder zones;
    zones.zone(QString::fromUtf8(zone), {registry.host()});
    JudgingSink sink([isRegistered](const QByteArray& domain) { return isRegistered(indexOf(domain)); });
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
    return {secondsSince(start), cpuSeconds() - cpuBefore, sink.count,  sink.byDns, sink.unknown,
            sink.wrong,          registry.queryCount(),    sink.tally()};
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
        const Figures without = run(nsd, "bench", names, false, 50, registered);
        const Figures with = run(nsd, "bench", names, true, 50, registered);
        check("the precheck run without the DNS step", without, names, false, false, 50);
        check("the precheck run with the DNS step", with, names, true, false, 50);
        std::printf("precheck_names: %d\nprecheck_delegated: 80 %%\nprecheck_registry_rate: 50 a second\n"
                    "precheck_seconds_without: %.1f\nprecheck_seconds_with: %.1f\nprecheck_speedup: %.2f "
                    "(goal >= 4, bound 5)\nprecheck_registry_queries_without: %zu\n"
                    "precheck_registry_queries_with: %zu (%.1f %% of the names, goal <= 21 %%)\n"
                    "precheck_verdicts_by_dns: %ld\nprecheck_outcomes: %ld of %d\nprecheck_wrong: %ld (goal 0)\n"
                    "precheck_unknown: %ld\nprecheck_wrong_without: %ld\n",
                    names, without.seconds, with.seconds, without.seconds / with.seconds, without.registryQueries,
                    with.registryQueries, 100.0 * double(with.registryQueries) / names, with.byDns, with.outcomes,
                    names, with.wrong, with.unknown, without.wrong);
        benchGoal(without.seconds / with.seconds >= 4, "precheck_speedup %.2f below 4", without.seconds / with.seconds);
        benchGoal(100.0 * double(with.registryQueries) / names <= 21,
                  "precheck_registry_queries_with %.1f %% above 21 %%", 100.0 * double(with.registryQueries) / names);
    }
    {
        const Figures alone = run(nsd, "fast", fast, true, 0, [](int) { return true; });
        check("the DNS run", alone, fast, true, true, 0);
        std::printf("dns_names: %d\ndns_seconds: %.2f\ndns_names_per_s: %.0f (goal >= 3000)\n"
                    "dns_cpu_ms_per_1000_names: %.1f\ndns_registry_queries: %zu\ndns_outcomes: %ld\n",
                    fast, alone.seconds, fast / alone.seconds, 1000.0 * alone.cpu / fast * 1000.0,
                    alone.registryQueries, alone.outcomes);
        benchGoal(fast / alone.seconds >= 3000, "dns_names_per_s %.0f below 3000", fast / alone.seconds);
    }
    return benchExit();
}
