// A window-sized run beside dead servers: 24 words in 9 zones, 4 of them served by hostile loopback servers
// (one never answers, one drips a byte every 1.5 s, one resets, one sends a reply past the size bound) and
// 5 by servers that answer, with the window's bounds. Prints the run's time against one time-out round
// (the longest an exchange may take; goal: at most 1.3x), and how the names came out: every hostile one
// unknown with a reason, every good one judged.
//   build-rel/bin/bench_hostile_zones [workers]
#include "benchutil.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace {

class CountingReasons : public OutcomeSink {
public:
    void outcome(Outcome o) override {
        const std::lock_guard lock(mutex_);
        if (o.zone.startsWith("bad"))
            ++(o.verdict == Verdict::Unknown && o.reason != UnknownReason::None ? hostileUnknown : hostileOther);
        else
            ++(o.verdict == Verdict::Free ? goodJudged : goodOther);
        ++reasons[std::string(reasonName(o.reason))];
    }
    std::mutex mutex_;
    long hostileUnknown = 0, hostileOther = 0, goodJudged = 0, goodOther = 0;
    std::map<std::string, long> reasons;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int workers = argc > 1 ? std::atoi(argv[1]) : 50;
    ForkedServers servers([] {
        WhoisBehaviour drip = WhoisBehaviour::of(WhoisBehaviour::Drip);
        drip.reply = QByteArray(200, 'x');
        drip.dripMs = 1500;
        WhoisBehaviour reset = WhoisBehaviour::of(WhoisBehaviour::Reset);
        reset.reply = "No match for half a reply";
        WhoisBehaviour huge = WhoisBehaviour::of(WhoisBehaviour::Huge);
        huge.hugeBytes = (1 << 20) + 4096;
        const std::vector<WhoisBehaviour> hostile = {WhoisBehaviour::of(WhoisBehaviour::Silent), drip, reset, huge};
        std::vector<uint16_t> ports;
        for (const WhoisBehaviour& b : hostile)
            ports.push_back((new FakeWhoisServer([b](const QByteArray&) { return b; }, false, 4))->port());
        for (int i = 0; i < 5; ++i)
            ports.push_back(
                (new FakeWhoisServer(
                     [](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n", 20); },
                     false, 2))
                    ->port());
        return ports;
    });
    ZoneFolder zones;
    std::vector<QByteArray> zoneNames;
    for (int i = 0; i < 9; ++i) {
        const QByteArray zone = (i < 4 ? "bad" : "good") + QByteArray::number(i);
        zones.zone(QString::fromLatin1(zone), {servers.host(size_t(i))});
        zoneNames.push_back(zone);
    }
    CountingReasons sink;
    LookupRequest request;
    request.words = benchWords(24, "w");
    request.zones = readZonePlans(zones.path(), zoneNames);
    request.workers = workers;
    const WhoisBounds bounds = WhoisBounds::lookup();
    request.bounds = bounds;
    const double round = std::chrono::duration<double>(bounds.total).count();
    const auto start = BenchClock::now();
    {
        LookupRun run(std::move(request), sink);
        run.start();
        run.wait();
    }
    const double took = secondsSince(start);
    std::printf("workers: %d\nnames: %d\ntime_out_round_s: %.1f\nseconds: %.1f\nratio_to_round: %.3f (goal <= 1.3)\n",
                workers, 24 * 9, round, took, took / round);
    std::printf("hostile_unknown_with_reason: %ld of 96\nhostile_otherwise: %ld\ngood_judged: %ld of 120\n"
                "good_otherwise: %ld\n",
                sink.hostileUnknown, sink.hostileOther, sink.goodJudged, sink.goodOther);
    for (const auto& [reason, n] : sink.reasons)
        std::printf("reason %s: %ld\n", reason.empty() ? "(judged)" : reason.c_str(), n);
    return 0;
}
