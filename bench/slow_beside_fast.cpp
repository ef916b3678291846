// Per-server scheduling: 100 workers over two zones, one served by a server that answers after 1.5 s (a slow
// registry that still answers within a lookup's bound of 2 s a read) and one by a server that answers at once. The fast
// zone's names should be judged at the rate they are when the fast zone runs alone. Both servers run in processes of
// their own and answer every name free: every fast name must come out free, alone and beside the slow zone, and so must
// every slow name judged meanwhile, or the benchmark says what was wrong and exits 1 before its figures.
#include "benchutil.h"

#include <condition_variable>
#include <mutex>

namespace {

void count(Tally& t, const Outcome& o) {
    ++(o.verdict == Verdict::Free ? t.free : o.verdict == Verdict::Unknown ? t.unknown : t.registered);
    if (o.verdict != Verdict::Free && t.example.isEmpty())
        t.example = o.domain + ' ' + outcomeName(o) + " (" + reasonField(o) + ")";
}

// Notes when the last outcome of one zone arrived, and what the outcomes of each zone were until then.
class ZoneClock : public OutcomeSink {
public:
    ZoneClock(QByteArray zone, long expected) : zone_(std::move(zone)), expected_(expected) {}
    void outcome(Outcome o) override {
        std::lock_guard<std::mutex> g(lock_);
        if (seen_ >= expected_)
            return; // the run is being cancelled: what comes now is not judged
        if (o.zone != zone_) {
            count(ofOthers, o);
            return;
        }
        count(ofZone, o);
        if (++seen_ == expected_) {
            at_ = BenchClock::now();
            done_.notify_all();
        }
    }
    BenchClock::time_point waitAll() {
        std::unique_lock<std::mutex> g(lock_);
        done_.wait(g, [this] { return seen_ >= expected_; });
        return at_;
    }
    Tally ofZone, ofOthers; // read once waitAll has returned

private:
    const QByteArray zone_;
    const long expected_;
    std::mutex lock_;
    std::condition_variable done_;
    long seen_ = 0;
    BenchClock::time_point at_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int words = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int workers = 100;
    ForkedWhoisServer slow(1500), fast(0);
    ZoneFolder zones;
    zones.zone("slow", {slow.host()}).zone("fast", {fast.host()});

    CountingSink alone;
    const double aloneTook = engineRun(alone, zones, {"fast"}, benchWords(words), workers);
    const double aloneRate = words / aloneTook;
    requireOutcomes("the fast zone alone", alone.tally(), words, 0, 0);

    ZoneClock clock("fast", words);
    LookupRequest request;
    request.words = benchWords(words);
    request.zones = readZonePlans(zones.path(), {"slow", "fast"});
    request.workers = workers;
    const auto start = BenchClock::now();
    LookupRun run(std::move(request), clock);
    run.start();
    const double besideTook = std::chrono::duration<double>(clock.waitAll() - start).count();
    const RunProgress p = run.progress();
    run.cancel(); // the slow zone would take hours; what matters is done
    const double besideRate = words / besideTook;
    requireOutcomes("the fast zone beside the slow one", clock.ofZone, words, 0, 0);
    requireOutcomes("the slow zone meanwhile", clock.ofOthers, clock.ofOthers.total(), 0, 0);
    std::printf("workers: %d\nfast_names: %d\nfast_alone_lookups_per_s: %.0f\nfast_beside_slow_lookups_per_s: %.0f\n"
                "ratio_to_alone: %.3f\nslow_names_judged_meanwhile: %lld\n",
                workers, words, aloneRate, besideRate, besideRate / aloneRate, static_cast<long long>(p.done - words));
    return benchExit();
}
