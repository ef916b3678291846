// Pacing against limits nobody published. Loopback WHOIS servers in a process of their own refuse, with a
// limit text, every query past their rate in the last second, the refused ones counted too (as many
// registries count them):
//   1. three servers refusing past 40, 25 and 60 a second, 2,000 names in each zone, 100 workers, no pace
//      known (this machine's servers start unpaced): time against the bound (the slowest server's names
//      divided by its rate; goal: at most 1.25x), with names lost, wrong and unknown (goal: none);
//   2. one server allowing 50 a second, started from the careful default (2 a second, three at once) as
//      an unknown public server is: the time of a first run, and of a second run that starts from the
//      pace the first one learned and kept (goal: within 1.25x of names / 50 s);
//   3. two shards of one search on one address (--shared-address, the default) against a server allowing 40
//      a second, its limit unknown (both start from the careful default, with a first run's pace cache), with
//      a runtime folder and without one (XDG_RUNTIME_DIR unset, as under cron, in containers, over ssh host
//      cmd), a short run (1,000 names) and a long one: within 1.25x of the bound (all names / 40 s) with
//      under 1 % of the queries the server saw refused. Each figure --repeat times (2), with its spread.
//   build-rel/bin/bench_unknown_limits [--no-self-test] [--only fleet|careful|shards] [--repeat N] [--trace]
//                                      [names for 1 [names for 2 [names for the long runs of 3]]]
// Self-tests, the DNS step and the store are on, as users run it; --no-self-test shows the same without
// self-tests; --trace prints what the shards' server saw by the quarter second. Every name must be judged
// once and as its server answers, and every figure meet its goal: otherwise the bench says which did not
// and exits with 1.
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
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <thread>
#include <vector>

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

// What the servers saw, counted in memory the child shares with the bench: every query, and the refused ones.
struct ServerCounts {
    std::atomic<long> queries{0}, refused{0};
    // With --trace: queries and refusals by the quarter second from the first query.
    std::atomic<int64_t> firstNs{0};
    std::atomic<int> asked[2400]{}, refusedAt[2400]{};
    void count(bool refusal) {
        const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        int64_t first = 0;
        firstNs.compare_exchange_strong(first, now);
        const auto slot = static_cast<std::size_t>((now - firstNs.load()) / 250000000);
        if (slot < 2400) {
            ++asked[slot];
            refusedAt[slot] += refusal;
        }
    }
};
bool trace = false;

// Servers refusing past the given rates, in a child process that counts what they were asked.
class Refusers {
public:
    explicit Refusers(std::vector<int> rates)
        : counts_(new (::mmap(nullptr, sizeof(ServerCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))
                      ServerCounts),
          servers_([rates, counts = counts_] {
              std::vector<uint16_t> ports;
              for (const int rate : rates) {
                  auto* limit = new SlidingWindowLimit(static_cast<std::size_t>(rate));
                  auto* server = new FakeWhoisServer(
                      [limit, counts](const QByteArray& q) {
                          ++counts->queries;
                          const bool allowed = limit->allow();
                          counts->count(!allowed);
                          if (!allowed) {
                              ++counts->refused;
                              return WhoisBehaviour::reply_(
                                  "WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS\r\n");
                          }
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
    ~Refusers() { ::munmap(counts_, sizeof(ServerCounts)); }
    Refusers(const Refusers&) = delete;
    Refusers& operator=(const Refusers&) = delete;

    QByteArray host(std::size_t i = 0) const { return servers_.host(i); }
    long queries() const { return counts_->queries; }
    long refused() const { return counts_->refused; }
    void printTrace() const {
        std::size_t end = 2400;
        while (end > 0 && counts_->asked[end - 1] == 0)
            --end;
        std::printf("trace (queries/refused a quarter second):");
        for (std::size_t i = 0; i < end; ++i)
            std::printf("%s%d/%d", i % 20 == 0 ? "\n  " : " ", counts_->asked[i].load(), counts_->refusedAt[i].load());
        std::printf("\n");
    }

private:
    ServerCounts* counts_;
    ForkedServers servers_;
};

struct Figures {
    double seconds;
    long lost, wrong, unknown, retried, exchanges;
};

// What a figure must show; each one that does not is said here and makes the bench fail.
std::vector<std::string> failures;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        failures.push_back(what);
    }
}

// Every name judged once, as its server answers.
void checkOutcomes(const char* name, const Figures& f) {
    check(f.lost == 0 && f.wrong == 0 && f.unknown == 0, std::string(name) + ": " + std::to_string(f.lost) +
                                                             " names lost, " + std::to_string(f.wrong) + " wrong, " +
                                                             std::to_string(f.unknown) + " unknown (goal: none)");
}

void checkRatio(const char* name, double ratio) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: %.3f times the bound (goal <= 1.25)", name, ratio);
    check(ratio <= 1.25, text);
}

Figures run(const std::vector<QByteArray>& hosts, int names, const std::map<QByteArray, ServerLimit>& limits,
            std::shared_ptr<PaceCache> cache, Shard shard = {}, JudgingSink* shared = nullptr) {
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
    d.shareAddress = shard.count > 1; // the default of shards
    d.dnsCheck = true;
    d.dnsServers = nameServers().address();
    d.store = {true, "bench", {}, 30};
    // What no front end chooses: the limits as unknown public servers have them, and a pace cache that keeps
    // this machine's servers (the bench's servers are all on loopback). Shards share the pace where the
    // search finds a folder for it, as users run them.
    d.adjust = [&](LookupRequest& r) {
        r.limits = limits;
        r.paceCache = cache;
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
    checkOutcomes(name, f);
    checkRatio(name, f.seconds / bound);
}

struct ShardFigures {
    double ratio, refusedPercent;
};

// Two shards of one search on this machine (the shared address, the default of shards) against a server
// refusing past 40 a second, its limit unknown: both start from the careful default, each with the pace
// cache of a first run. With a runtime folder, or without one (cron, containers, ssh host cmd).
ShardFigures shardRun(const char* name, int names, bool runtimeFolder) {
    Refusers one({40});
    TempDir runtime, cacheDir, tmp;
    // Without a runtime folder the shards find the folder of the user's own in the temporary folder: this
    // bench's own, so that nothing else on the machine shares it.
    const QByteArray tmpdir = qgetenv("TMPDIR");
    if (runtimeFolder) {
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    }
    const double bound = names / 40.0;
    JudgingSink both(registered);
    Figures parts[2];
    auto cache = std::make_shared<PaceCache>(cacheDir.file("paces.tsv"), true);
    const std::map<QByteArray, ServerLimit> unknown{{one.host(), CarefulLimit}};
    const auto start = BenchClock::now();
    std::thread second([&] { parts[1] = run({one.host()}, names, unknown, cache, Shard{1, 2}, &both); });
    parts[0] = run({one.host()}, names, unknown, cache, Shard{0, 2}, &both);
    second.join();
    const double took = secondsSince(start);
    tmpdir.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmpdir);
    Figures f{took,
              0,
              both.wrong,
              both.unknown,
              parts[0].retried + parts[1].retried,
              parts[0].exchanges + parts[1].exchanges};
    for (const auto& [domain, times] : both.seen)
        f.lost += times != 1;
    f.lost += long(names) - long(both.seen.size());
    const double refused = one.queries() ? 100.0 * double(one.refused()) / double(one.queries()) : 0.0;
    std::printf("%s: %.1f s (bound %.1f s, %.3f times, goal <= 1.25), %ld of %ld queries refused (%.2f %%, goal < "
                "1 %%), %.1f queries a second, lost %ld, wrong %ld, unknown %ld\n",
                name, took, bound, took / bound, one.refused(), one.queries(), refused, double(one.queries()) / took,
                f.lost, f.wrong, f.unknown);
    if (trace)
        one.printTrace();
    std::fflush(stdout);
    checkOutcomes(name, f);
    checkRatio(name, took / bound);
    char text[160];
    std::snprintf(text, sizeof text, "%s: %.2f %% of queries refused (goal < 1 %%)", name, refused);
    check(refused < 1.0, text);
    return {took / bound, refused};
}

void shardFigures(const char* name, int names, bool runtimeFolder, int repeats) {
    double lo[2] = {1e9, 1e9}, hi[2] = {0, 0};
    for (int i = 0; i < repeats; ++i) {
        const std::string each = std::string(name) + "_" + std::to_string(i + 1);
        const ShardFigures f = shardRun(each.c_str(), names, runtimeFolder);
        lo[0] = std::min(lo[0], f.ratio), hi[0] = std::max(hi[0], f.ratio);
        lo[1] = std::min(lo[1], f.refusedPercent), hi[1] = std::max(hi[1], f.refusedPercent);
        QThread::sleep(1); // the next server starts afresh; the DNS server's window empties
    }
    std::printf("%s_spread: %.3f to %.3f times the bound (goal <= 1.25), %.2f to %.2f %% refused (goal < 1 %%) over "
                "%d runs\n",
                name, lo[0], hi[0], lo[1], hi[1], repeats);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> numbers;
    std::string only;
    int repeats = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--no-self-test")
            selfTestsOn = false;
        else if (arg == "--trace")
            trace = true;
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--repeat" && i + 1 < argc)
            repeats = std::max(1, std::atoi(argv[++i]));
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    const int names = numbers.size() > 0 ? numbers[0] : 2000;
    const int careful = numbers.size() > 1 ? numbers[1] : 10000;
    const int sharded = numbers.size() > 2 ? numbers[2] : 4000;
    const auto part = [&](const char* name) { return only.empty() || only == name; };
    std::printf("self_tests: %s\n", selfTestsOn ? "on" : "off");
    if (part("fleet")) {
        Refusers fleet({40, 25, 60});
        const double bound = names / 25.0;
        std::printf("fleet_names_per_zone: %d\nfleet_rates: 40 25 60\nfleet_bound_s: %.1f\n", names, bound);
        print("fleet", run({fleet.host(0), fleet.host(1), fleet.host(2)}, names, {}, nullptr), bound);
    }
    if (part("careful")) {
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
    if (part("shards")) {
        std::printf("shards: 2 of one search on this machine, a server refusing past 40 a second, %d runs each\n",
                    repeats);
        shardFigures("shards_short_runtime_folder", 1000, true, repeats);
        shardFigures("shards_short_no_runtime_folder", 1000, false, repeats);
        shardFigures("shards_long_runtime_folder", sharded, true, repeats);
        shardFigures("shards_long_no_runtime_folder", sharded, false, repeats);
    }
    if (!failures.empty()) {
        std::fprintf(stderr, "bench_unknown_limits: %zu figures failed their goals:\n", failures.size());
        for (const std::string& f : failures)
            std::fprintf(stderr, "  %s\n", f.c_str());
        return 1;
    }
    return 0;
}
