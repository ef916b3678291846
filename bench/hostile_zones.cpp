// A window-sized run beside dead servers: 24 words in 9 zones, 4 of them served by hostile loopback servers
// (one never answers, one drips a byte every 1.5 s, one resets, one sends a reply past the size bound) and
// 5 by servers that answer, with the window's bounds. Prints the run's time against one time-out round
// (the longest an exchange may take; goal: at most 1.3x), and how the names came out: every hostile one
// unknown with a reason, every good one judged free. Run as users run it, self-tests on, and beside it without.
// Outcomes otherwise end the benchmark with a message and exit status 1 before its figures.
//   build-rel/bin/bench_hostile_zones [workers]
#include "benchutil.h"
#include "core/session/searchdescription.h"
#include "core/session/searchservices.h"
#include "core/session/searchsession.h"
#include "support/nsd.h"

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
        if (example.isEmpty() &&
            (o.zone.startsWith("bad") ? o.verdict != Verdict::Unknown || o.reason == UnknownReason::None
                                      : o.verdict != Verdict::Free))
            example = o.domain + ' ' + outcomeName(o) + " (" + reasonField(o) + ")";
        ++reasons[std::string(reasonName(o.reason))];
    }
    std::mutex mutex_;
    long hostileUnknown = 0, hostileOther = 0, goodJudged = 0, goodOther = 0;
    std::map<std::string, long> reasons;
    QByteArray example;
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
            ports.push_back((new FakeWhoisServer(
                                 [](const QByteArray& q) {
                                     // The registered probe of each zone's self-test reads registered; the rest are
                                     // free.
                                     if (q.startsWith("nic."))
                                         return WhoisBehaviour::reply_(
                                             "Domain Name: " + q + "\r\nRegistry Expiry Date: 2030-01-01\r\n", 20);
                                     return WhoisBehaviour::reply_("No match for " + q + "\r\n", 20);
                                 },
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
    const WhoisBounds bounds = WhoisBounds::lookup();
    const double round = std::chrono::duration<double>(bounds.total).count();
    std::printf("workers: %d\nnames: %d\ntime_out_round_s: %.1f\n", workers, 24 * 9, round);
    // As users run it, through the search every front end opens: each host's self-test first, the DNS step on
    // (the zones' name servers here are a local port that never answers, as for zones DNS cannot tell: the
    // step's probes turn it off) and every outcome kept in a store; then without the self-tests, beside it.
    const SilentUdp nameServers;
    for (const bool selfTests : {true, false}) {
        const char* prefix = selfTests ? "" : "no_self_test_";
        CountingReasons sink;
        TempDir dir;
        SearchServices services({dir.file("verdicts.sqlite"), {}, {}});
        SearchDescription d;
        d.words = benchWords(24, "w");
        d.zones = zoneNames;
        d.zonesDir = zones.path();
        d.threads = workers;
        d.bounds = bounds;
        d.selfTests = selfTests;
        d.dnsCheck = true;
        d.dnsServers = nameServers.address();
        d.store = {true, "bench", {}, 30};
        // Nothing outside this machine: the resolver is the silent port too.
        d.adjust = [&](LookupRequest& r) { r.dnsCheck.resolvers = nameServers.address(); };
        const auto start = BenchClock::now();
        {
            OpenedSearch opened = openSearch(std::move(d), services);
            opened.session->start(sink);
            opened.session->wait();
        }
        const double took = secondsSince(start);
        if (sink.hostileUnknown != 96 || sink.hostileOther != 0 || sink.goodJudged != 120 || sink.goodOther != 0)
            benchFailed("%s: %ld of 96 hostile names unknown with a reason, %ld otherwise; %ld of 120 good names "
                        "free, %ld otherwise; for example %s",
                        selfTests ? "with self-tests" : "without self-tests", sink.hostileUnknown, sink.hostileOther,
                        sink.goodJudged, sink.goodOther, sink.example.constData());
        std::printf("%sseconds: %.1f\n%sratio_to_round: %.3f (goal <= 1.3)\n", prefix, took, prefix, took / round);
        std::printf("%shostile_unknown_with_reason: %ld of 96\n%shostile_otherwise: %ld\n%sgood_judged: %ld of 120\n"
                    "%sgood_otherwise: %ld\n",
                    prefix, sink.hostileUnknown, prefix, sink.hostileOther, prefix, sink.goodJudged, prefix,
                    sink.goodOther);
        for (const auto& [reason, n] : sink.reasons)
            std::printf("%sreason %s: %ld\n", prefix, reason.empty() ? "(judged)" : reason.c_str(), n);
        benchGoal(took / round <= 1.3, "%sratio_to_round %.3f above 1.3", prefix, took / round);
    }
    return benchExit();
}
