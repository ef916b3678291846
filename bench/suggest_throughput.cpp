// 50 suggestion workers against a loopback service that answers at once with 20 terms. Each worker
// pauses 50 ms before every seed, so the ideal is workers x 20 seeds a second.
#include "benchutil.h"
#include "suggest/stthread.h"
#include "support/fakehttp.h"

namespace {
class Sink : public STOwner {
public:
    void postQueueEmpty(uint64_t) override {}
    void postWorkersDone(uint64_t) override {}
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
    STRun run;
    run.id = 1;
    run.wordQueue = std::make_shared<TSafeStringList>();
    run.resultList = std::make_shared<TSafeStringList>();
    for (int i = 0; i < seeds; ++i)
        run.wordQueue->Add("seed" + QByteArray::number(i));
    const auto start = BenchClock::now();
    {
        ListLock<TSafeList<TSTThread>> lock(*run.threadList);
        for (int i = 0; i < workers; ++i) {
            run.threadList->AddAndStart(new TSTThread(&sink, run, server.host(), 1, 3, 1, 0, 20));
        }
    }
    waitForWorkers(std::chrono::minutes(5));
    const double took = secondsSince(start);
    const double sps = seeds / took;
    std::printf("workers: %d\nseeds: %d\nresult_words: %d\nseeds_per_s: %.1f\nideal_seeds_per_s: %d\n"
                "ratio_to_ideal: %.3f\n",
                workers, seeds, run.resultList->Count(), sps, workers * 20, sps / (workers * 20));
    return 0;
}
