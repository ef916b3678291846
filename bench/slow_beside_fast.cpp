// Per-server scheduling: 100 workers over two zones, one served by a server that answers after 2 s and one
// by a server that answers at once. The fast zone's names should be judged at the rate they are when the
// fast zone runs alone. Both servers run in processes of their own.
#include "benchutil.h"

#include <condition_variable>
#include <mutex>

namespace {

// Notes when the last outcome of one zone arrived.
class ZoneClock : public OutcomeSink {
public:
    ZoneClock(QByteArray zone, long expected) : zone_(std::move(zone)), expected_(expected) {}
    void outcome(Outcome o) override {
        if (o.zone != zone_)
            return;
        std::lock_guard<std::mutex> g(lock_);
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
    ForkedWhoisServer slow(2000), fast(0);
    ZoneFolder zones;
    zones.zone("slow", {slow.host()}).zone("fast", {fast.host()});

    CountingSink alone;
    const double aloneTook = engineRun(alone, zones, {"fast"}, benchWords(words), workers);
    const double aloneRate = words / aloneTook;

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
    std::printf("workers: %d\nfast_names: %d\nfast_alone_lookups_per_s: %.0f\nfast_beside_slow_lookups_per_s: %.0f\n"
                "ratio_to_alone: %.3f\nslow_names_judged_meanwhile: %lld\n",
                workers, words, aloneRate, besideRate, besideRate / aloneRate, static_cast<long long>(p.done - words));
    return 0;
}
