// 50 suggestion workers against a loopback service that answers at once with 20 terms. Each worker
// pauses 50 ms before every seed, so the ideal is workers x 20 seeds a second. Every seed must be taken and
// give itself and its 20 terms (the source words are kept), and the rate may not be above the ideal, or the
// benchmark says what was wrong and exits 1 before its figures.
#include "benchutil.h"
#include "core/suggest/stthread.h"
#include "support/fakehttp.h"

namespace {
class Sink : public STOwner {
public:
    void queueEmpty(int) override {}
    void workersDone() override {}
};
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<QByteArray> terms;
    for (int i = 0; i < 20; ++i)
        terms.push_back("suggested term " + QByteArray::number(i));
    const QByteArray page = FakeHttpServer::page(terms);
    FakeHttpServer server([&](const QByteArray&) { return FakeHttpServer::ok(page); });
    const int workers = 50, seeds = 3000;
    Sink sink;
    auto queue = std::make_shared<TSafeStringList>();
    auto results = std::make_shared<TSafeStringList>();
    for (int i = 0; i < seeds; ++i)
        queue->Add("seed" + QByteArray::number(i));
    const auto start = BenchClock::now();
    STRun run(queue, results, STOptions{server.host(), 1, 3, 1, 0, 20, {}}, sink);
    run.start(workers);
    run.wait();
    const double took = secondsSince(start);
    const double sps = seeds / took;
    if (queue->Count() != 0 || results->Count() != seeds * 21)
        benchFailed("%d seeds left in the queue, %d result words (expected %d)", queue->Count(), results->Count(),
                    seeds * 21);
    requireWithinBound("seeds_per_s", sps, workers * 20);
    std::printf("workers: %d\nseeds: %d\nresult_words: %d\nseeds_per_s: %.1f\nideal_seeds_per_s: %d\n"
                "ratio_to_ideal: %.3f\n",
                workers, seeds, results->Count(), sps, workers * 20, sps / (workers * 20));
    return benchExit();
}
