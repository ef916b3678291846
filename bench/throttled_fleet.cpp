// Five loopback WHOIS servers, each limiting its client to a rate of its own with a limit text of its own,
// asked about 10,000 names x 5 zones by 100 workers: with pacing (the servers' rates in the profiles),
// without it (every server as fast as the workers go), and, when bench/peer/setup.sh has installed it,
// by a Node script on the `whois` package from the npm registry at concurrency 100. The fleet runs in a
// process of its own. Figures: time against the pacing bound (the slowest server's names divided by its
// rate), and names lost, wrong and unknown. The paced run must judge every name once as its server says (none
// lost, wrong or unknown), in no less time than the servers' limits allow; the unpaced one may meet the limits
// (unknown names) but must lose and misjudge none; the peer, when it runs, must answer every name. Otherwise
// the benchmark says what was wrong and exits 1 before the figures of that run.
//
//   build-rel/bin/bench_throttled_fleet [names] [path to bench/peer]
#include "benchutil.h"
#include "core/engine/internal/serverprofile.h"
#include "support/serverlimit.h"

#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

struct FleetServer {
    const char* zone;
    double rate; // queries a second the server allows one client
    const char* limitText;
};

const FleetServer Fleet[] = {
    {"org", 1000, "WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS"},
    {"cz", 800, "Your connection limit exceeded. Please slow down and try again later."},
    {"nz", 700, "WHOIS LIMIT EXCEEDED"},
    {"de", 600, "% Error: 55000000002 Connection refused; access control limit reached."},
    {"jp", 500, "The queried interval is too short."},
};
const int FleetSize = 5;

// The truth the servers tell: every seventh name is registered.
bool registered(const QByteArray& domain) { return domain.mid(1, domain.indexOf('.') - 1).toInt() % 7 == 0; }

// The fleet in a child process.
class ForkedFleet : public ForkedServers {
public:
    ForkedFleet()
        : ForkedServers([] {
              std::vector<uint16_t> ports;
              for (const FleetServer& f : Fleet) {
                  auto* limit = new ServerSideLimit(f.rate, std::max(5.0, f.rate / 50));
                  const QByteArray text = QByteArray(f.limitText) + "\r\n";
                  auto* server = new FakeWhoisServer(
                      [limit, text](const QByteArray& q) {
                          if (!limit->allow())
                              return WhoisBehaviour::reply_(text);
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
    long lost, wrong, unknown, retried;
    Tally tally;
};

long registeredNames(int names) {
    long n = 0;
    for (int i = 0; i < names; ++i)
        n += i % 7 == 0;
    return n * FleetSize;
}

Figures runEngine(const ForkedFleet& fleet, int names, bool pacing) {
    ZoneFolder zones;
    std::vector<QByteArray> zoneNames;
    QByteArray profiles;
    for (int i = 0; i < FleetSize; ++i) {
        zones.zone(Fleet[i].zone, {fleet.host(i)});
        zoneNames.push_back(Fleet[i].zone);
        // What the server profiles file says of each: its rate, 20 at once.
        profiles += "[" + fleet.host(i) + "]\nRate=" + QByteArray::number(Fleet[i].rate) + "\nConcurrency=20\n";
    }
    JudgingSink sink(registered);
    LookupRequest request;
    request.words = benchWords(names, "n");
    request.zones = readZonePlans(zones.path(), zoneNames);
    request.workers = 100;
    request.pacing = pacing;
    request.profiles = std::make_shared<const ServerProfiles>(ServerProfiles::parse(profiles));
    const auto start = BenchClock::now();
    RunProgress p;
    {
        LookupRun run(std::move(request), sink);
        run.start();
        run.wait();
        p = run.progress();
    }
    long lost = 0;
    for (const auto& [domain, times] : sink.seen)
        lost += times != 1;
    lost += long(names) * FleetSize - long(sink.seen.size());
    return {secondsSince(start), lost, sink.wrong, sink.unknown, long(p.retried), sink.tally()};
}

void runPeer(const ForkedFleet& fleet, int names, const QString& peerDir) {
    if (!QFileInfo::exists(peerDir + QStringLiteral("/node_modules/whois"))) {
        std::printf("peer: not installed (run bench/peer/setup.sh)\n");
        return;
    }
    TempDir dir;
    QByteArray jobs;
    for (int i = 0; i < FleetSize; ++i)
        for (int n = 0; n < names; ++n)
            jobs += "n" + QByteArray::number(n) + '.' + Fleet[i].zone + '\t' + fleet.host(i) + '\n';
    const QString in = dir.write("jobs.tsv", jobs), out = dir.file("results.tsv");
    QProcess node;
    const auto start = BenchClock::now();
    node.start(QStringLiteral("node"), {peerDir + QStringLiteral("/whois-peer.mjs"), in, out});
    node.waitForFinished(-1);
    const double took = secondsSince(start);
    std::map<QByteArray, QByteArray> verdicts;
    for (const QByteArray& line : TempDir::read(out).split('\n'))
        if (const qsizetype tab = line.indexOf('\t'); tab > 0)
            verdicts[line.left(tab)] = line.mid(tab + 1);
    long wrong = 0, unknown = 0;
    for (const auto& [domain, verdict] : verdicts) {
        if (verdict == "error")
            ++unknown;
        else if ((verdict == "registered") != registered(domain))
            ++wrong;
    }
    std::printf("peer_exit_code: %d\npeer_seconds: %.1f\npeer_lost: %ld\npeer_wrong: %ld\npeer_unknown: %ld\n",
                node.exitCode(), took, long(names) * FleetSize - long(verdicts.size()), wrong, unknown);
    std::fflush(stdout);
    // The peer's verdicts are its own figures; a peer that did not answer every name measured nothing.
    if (node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0 ||
        long(verdicts.size()) != long(names) * FleetSize)
        benchFailed("the peer ended with status %d after %zu of %ld names", node.exitCode(), verdicts.size(),
                    long(names) * FleetSize);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int names = argc > 1 ? std::atoi(argv[1]) : 10000;
    const QString peerDir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("bench/peer");
    ForkedFleet fleet;
    double slowest = Fleet[0].rate;
    for (const FleetServer& f : Fleet)
        slowest = std::min(slowest, f.rate);
    const double bound = names / slowest;
    std::printf("names_per_zone: %d\nzones: %d\nworkers: 100\npacing_bound_s: %.1f\n", names, FleetSize, bound);

    Figures paced = runEngine(fleet, names, true);
    if (paced.lost != 0)
        benchFailed("the paced run lost %ld names", paced.lost);
    requireOutcomes("the paced run", paced.tally, long(names) * FleetSize - registeredNames(names),
                    registeredNames(names), 0);
    // Each server answers at most its burst and then its rate: no faster than that can every name be judged.
    for (const FleetServer& f : Fleet)
        requireWithinBound((std::string("the paced run's answers from the ") + f.zone + " server").c_str(),
                           (names - std::max(5.0, f.rate / 50)) / paced.seconds, f.rate);
    std::printf("paced_seconds: %.1f\npaced_ratio_to_bound: %.3f\npaced_lost: %ld\npaced_wrong: %ld\n"
                "paced_unknown: %ld\npaced_retried: %ld\n",
                paced.seconds, paced.seconds / bound, paced.lost, paced.wrong, paced.unknown, paced.retried);
    // Each server's bucket fills again before the next run.
    QThread::sleep(1);
    Figures unpaced = runEngine(fleet, names, false);
    if (unpaced.lost != 0 || unpaced.wrong != 0)
        benchFailed("the unpaced run lost %ld names and judged %ld wrong; for example %s", unpaced.lost, unpaced.wrong,
                    unpaced.tally.example.constData());
    std::printf("unpaced_seconds: %.1f\nunpaced_lost: %ld\nunpaced_wrong: %ld\nunpaced_unknown: %ld\n", unpaced.seconds,
                unpaced.lost, unpaced.wrong, unpaced.unknown);
    QThread::sleep(1);
    runPeer(fleet, names, peerDir);
    return benchExit();
}
