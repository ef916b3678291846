/*
 * Runs STRun's workers against a fake server and checks what they add to the shared result list
 * and report to their owner. Workers take seeds from one shared queue, query the service for each,
 * filter the returned terms and append the words, until the queue is empty. Each test goes through
 * runTool, which returns only after the workers have ended.
 */
#include "core/suggest/stthread.h"
#include "support/fakehttp.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using Words = std::vector<QByteArray>;

namespace {

// Counts the callbacks. The counters are atomic so that no count is lost if several workers call
// at once.
class Owner : public STOwner {
public:
    void queueEmpty(int) override { ++queueEmpties; }
    void workersDone() override { ++workersDoneCount; }
    std::atomic<int> queueEmpties{0}, workersDoneCount{0};
};

// Filled by position in the tests, so the field order matters: {1, 3, 1, 10, 20} means include 1,
// words 3, articles 1, top 10, chars 20.
struct Options {
    int32_t include = 0, words = 0, articles = 0, top = 0, chars = 0;
};

Words runTool(const QByteArray& host, const Words& seeds, Options o, int workers, Owner& owner,
              STRun::Exchanges* exchanges = nullptr) {
    auto queue = std::make_shared<TSafeStringList>();
    auto results = std::make_shared<TSafeStringList>();
    for (const auto& s : seeds)
        queue->Add(s);
    // The queue is filled before the start because a worker that finds it empty signs out for
    // good. Results are read only after wait(), when nothing appends any more.
    STRun run(queue, results, STOptions{host, o.include, o.words, o.articles, o.top, o.chars, {}}, owner);
    EXPECT_EQ(run.start(workers), workers);
    run.wait();
    EXPECT_EQ(run.liveWorkers(), 0);
    if (exchanges)
        *exchanges = run.exchanges();
    return Words(results->items().begin(), results->items().end());
}

} // namespace

TEST(SuggestionWorker, TopLimitCountsOnlyAppendedWords) {
    Words terms;
    for (int i = 1; i <= 15; ++i)
        terms.push_back(i == 2 ? QByteArray("far too many words in this term") : "t" + QByteArray::number(i));
    FakeHttpServer server([&](const QByteArray&) { return FakeHttpServer::ok(FakeHttpServer::page(terms)); });
    Owner owner;
    // The seven-word second term breaks the limit of 3 and uses up no place, so ten suggestions
    // are t1 and t3 to t11. The seed is not counted either, which makes 11 words.
    const Words got = runTool(server.host(), {"seed"}, {1, 3, 1, 10, 20}, 1, owner);
    Words expected{"seed", "t1"};
    for (int i = 3; i <= 11; ++i)
        expected.push_back("t" + QByteArray::number(i));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(owner.workersDoneCount.load(), 1);

    Owner all;
    EXPECT_EQ(runTool(server.host(), {"seed"}, {0, 3, 1, -1, 20}, 1, all).size(), 14u); // negative: no limit
}

TEST(SuggestionWorker, UnreachableServiceStillAddsTheSeedWords) {
    Owner owner;
    STRun::Exchanges exchanges;
    const Words got = runTool("127.0.0.1:1", {"one", "", "two"}, {1, 0, 0, 0, -5}, 2, owner, &exchanges);
    // Two workers finish in no fixed order, so the words are compared as a set and the size
    // separately, to catch duplicates. A character limit of -5 would reject suggestions but does
    // not touch seeds.
    EXPECT_EQ(std::set<QByteArray>(got.begin(), got.end()), (std::set<QByteArray>{"one", "", "two"}));
    EXPECT_EQ(got.size(), 3u);
    // The run knows the service never answered, and why.
    EXPECT_EQ(exchanges.asked, 3);
    EXPECT_EQ(exchanges.failed, 3);
    EXPECT_TRUE(exchanges.firstFailure.startsWith("cannot connect to 127.0.0.1:1"))
        << exchanges.firstFailure.constData();
}

TEST(SuggestionWorker, EmptyQueueSignsEveryWorkerOutAtOnce) {
    FakeHttpServer server([](const QByteArray&) { return FakeHttpServer::ok(""); });
    Owner owner;
    EXPECT_TRUE(runTool(server.host(), {}, {}, 4, owner).empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(owner.queueEmpties.load(), 4);
    EXPECT_EQ(owner.workersDoneCount.load(), 1);
}

TEST(SuggestionWorker, EmptySeedIsSentWithAnEmptyTerm) {
    FakeHttpServer server([](const QByteArray&) { return FakeHttpServer::ok(FakeHttpServer::page({"Car Rental"})); });
    Owner owner;
    EXPECT_EQ(runTool(server.host(), {""}, {0, 3, 1, 0, 20}, 1, owner), Words{"CarRental"});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].endsWith("\r\n\r\nmkt=us&lang=en_US&term=&x=8&y=7"));
}
