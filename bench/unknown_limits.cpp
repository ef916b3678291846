// Pacing against limits nobody published. Loopback WHOIS servers in a process of their own refuse, with a
// limit text, every query past their rate in the last second, the refused ones counted too (as many
// registries count them):
//   1. three servers refusing past 40, 25 and 60 a second, 2,000 names in each zone, 100 workers, no pace
//      known (this machine's servers start unpaced): time against the bound (the slowest server's names
//      divided by its rate; goal: at most 1.25x), with names lost, wrong and unknown (goal: none);
//   2. one server allowing 50 a second, started from the careful default (2 a second, three at once) as
//      an unknown public server is: the time of a first run, and of a second run that starts from the
//      pace the first one learned and kept (goal: within 1.25x of names / 50 s);
//   3. two shards of one search on one address (--shared-address) against a server allowing 40 a second,
//      its limit unknown (both start from the careful default and share its pace through the runtime
//      folder): together at or under 40 a second (limit replies under 1 % of their exchanges) and within
//      1.25x of the bound (all names / 40 s).
//   build-rel/bin/bench_unknown_limits [--no-self-test] [names for 1 [names for 2 [names for 3]]]
// Self-tests, the DNS step and the store are on, as users run it; --no-self-test shows the same without
// self-tests.
#include "benchutil.h"
#include "core/engine/internal/pacecache.h"
#include "core/session/searchdescription.h"
#include "core/session/searchservices.h"
#include "core/session/searchsession.h"
#include "support/nsd.h"
#include "support/serverlimit.h"

#include <QThread>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

// The bench's names n0, n1 ... are registered every seventh; the self-test's probe nic.<zone> is registered
// and its random labels are free.
bool registered(const QByteArray& domain) {
    if (domain.startsWith("nic."))
        return true;
    bool number = false;
    const int n = domain.mid(1, domain.indexOf('.') - 1).toInt(&number);
    return domain.startsWith('n') && number && n % 7 == 0;
}

// Runs as users run them, each host's self-test first, unless --no-self-test is given.
bool selfTestsOn = true;

// The zones' name servers: NSD on this machine serving z0, z1 and z2 without delegations, and without response
// rate limiting, as a mirror of one's own has none.
const NsdServer& nameServers() {
    static const NsdServer server(
        std::map<QByteArray, QByteArray>{{"z0", QByteArray()}, {"z1", QByteArray()}, {"z2", QByteArray()}}, false);
    return server;
}

// Servers refusing past the given rates, in a child process; the child counts the refusals.
class Refusers : public ForkedServers {
public:
    explicit Refusers(std::vector<int> rates)
        : ForkedServers([rates] {
              std::vector<uint16_t> ports;
              for (const int rate : rates) {
                  auto* limit = new SlidingWindowLimit(static_cast<std::size_t>(rate));
                  auto* server = new FakeWhoisServer(
                      [limit](const QByteArray& q) {
                          if (!limit->allow())
                              return WhoisBehaviour::reply_(
                                  "WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS\r\n");
                          if (registered(q))
                              return WhoisBehaviour::reply_("Domain Name: " + q +
                                                            "\r\nRegistry Expiry Date: 2030-01-01\r\n");
                          return WhoisBehaviour::reply_("No match for \"" + q + "\".\r\n");
                      },
                      false, 2);
                  ports.push_back(server->port());
              }
              return ports;
          }) {}
};

struct Figures {
    double seconds;
    long lost, wrong, unknown, retried, exchanges;
};

Figures run(const std::vector<QByteArray>& hosts, int names, const std::map<QByteArray, ServerLimit>& limits,
            std::shared_ptr<PaceCache> cache, Shard shard = {}, JudgingSink* shared = nullptr,
            const QString& sharedPaces = {}) {
    ZoneFolder zones;
    std::vector<QByteArray> zoneNames;
    for (size_t i = 0; i < hosts.size(); ++i) {
        const QByteArray zone = "z" + QByteArray::number(int(i));
        zones.zone(QString::fromLatin1(zone), {hosts[i]});
        zoneNames.push_back(zone);
    }
    JudgingSink own(registered);
    JudgingSink& sink = shared ? *shared : own;
    // As users run it, through the search every front end opens: the DNS step first (a mirror of the zones
    // that delegates none of the names, so each goes on to its registry), every outcome kept in a store.
    TempDir dir;
    SearchServices services({dir.file("verdicts.sqlite"), {}, {}});
    SearchDescription d;
    d.words = benchWords(names, "n");
    d.zones = zoneNames;
    d.zonesDir = zones.path();
    d.threads = 100;
    d.selfTests = selfTestsOn;
    d.shard = shard;
    d.shareAddress = shard.count > 1;
    d.dnsCheck = true;
    d.dnsServers = nameServers().address();
    d.store = {true, "bench", {}, 30};
    // What no front end chooses: the limits as unknown public servers have them, the pace file, the runtime
    // folder the shards share.
    d.adjust = [&](LookupRequest& r) {
        r.limits = limits;
        r.paceCache = cache;
        r.addressShares = static_cast<int>(shard.count);
        r.sharedPaces = sharedPaces;
    };
    const auto start = BenchClock::now();
    RunProgress p;
    {
        OpenedSearch opened = openSearch(std::move(d), services);
        opened.session->start(sink);
        opened.session->wait();
        p = opened.session->progress().run;
    }
    long lost = 0;
    if (!shared) {
        for (const auto& [domain, times] : sink.seen)
            lost += times != 1;
        lost += long(names) * long(hosts.size()) - long(sink.seen.size());
    }
    return {secondsSince(start), lost, sink.wrong, sink.unknown, long(p.retried), long(p.exchanges)};
}

void print(const char* name, const Figures& f, double bound) {
    std::printf("%s_seconds: %.1f\n%s_ratio_to_bound: %.3f (goal <= 1.25)\n%s_lost: %ld\n%s_wrong: %ld\n"
                "%s_unknown: %ld\n%s_limit_replies_asked_again: %ld of %ld exchanges\n",
                name, f.seconds, name, f.seconds / bound, name, f.lost, name, f.wrong, name, f.unknown, name, f.retried,
                f.exchanges);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--no-self-test")
            selfTestsOn = false;
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    const int names = numbers.size() > 0 ? numbers[0] : 2000;
    const int careful = numbers.size() > 1 ? numbers[1] : 10000;
    const int sharded = numbers.size() > 2 ? numbers[2] : 4000;
    std::printf("self_tests: %s\n", selfTestsOn ? "on" : "off");
    {
        Refusers fleet({40, 25, 60});
        const double bound = names / 25.0;
        std::printf("fleet_names_per_zone: %d\nfleet_rates: 40 25 60\nfleet_bound_s: %.1f\n", names, bound);
        print("fleet", run({fleet.host(0), fleet.host(1), fleet.host(2)}, names, {}, nullptr), bound);
    }
    {
        Refusers one({50});
        TempDir dir;
        auto cache = std::make_shared<PaceCache>(dir.file("paces.tsv"), true);
        const double bound = careful / 50.0;
        std::printf("careful_names: %d\ncareful_bound_s: %.1f\n", careful, bound);
        const std::map<QByteArray, ServerLimit> unknown{{one.host(), CarefulLimit}};
        print("careful_first", run({one.host()}, careful, unknown, cache), bound);
        const auto learned = PaceCache(dir.file("paces.tsv"), true).find(one.host());
        std::printf("careful_learned_pace: %.1f\n", learned.value_or(0));
        QThread::sleep(1); // the server's window empties
        print("careful_second",
              run({one.host()}, careful, unknown, std::make_shared<PaceCache>(dir.file("paces.tsv"), true)), bound);
    }
    {
        Refusers one({40});
        const double bound = sharded / 40.0;
        JudgingSink both(registered);
        Figures parts[2];
        const auto start = BenchClock::now();
        // A public server whose limit nobody published: both start from the careful default, and find the
        // limit together through the runtime folder.
        TempDir runtime;
        const std::map<QByteArray, ServerLimit> unknown{{one.host(), CarefulLimit}};
        std::thread second([&] {
            parts[1] = run({one.host()}, sharded, unknown, nullptr, Shard{1, 2}, &both, runtime.path());
        });
        parts[0] = run({one.host()}, sharded, unknown, nullptr, Shard{0, 2}, &both, runtime.path());
        second.join();
        const double took = secondsSince(start);
        long lost = 0;
        for (const auto& [domain, times] : both.seen)
            lost += times != 1;
        lost += long(sharded) - long(both.seen.size());
        const long exchanges = parts[0].exchanges + parts[1].exchanges;
        const long limited = parts[0].retried + parts[1].retried;
        std::printf("shards_names: %d\nshards_bound_s: %.1f\nshards_seconds: %.1f\nshards_ratio_to_bound: %.3f "
                    "(goal <= 1.25)\nshards_rate: %.1f a second (goal <= 40)\nshards_limit_replies: %ld of %ld "
                    "exchanges (%.2f %%, goal < 1 %%)\nshards_lost: %ld\nshards_wrong: %ld\nshards_unknown: %ld\n",
                    sharded, bound, took, took / bound, exchanges / took, limited, exchanges,
                    exchanges ? 100.0 * double(limited) / double(exchanges) : 0.0, lost, both.wrong, both.unknown);
    }
    return 0;
}
