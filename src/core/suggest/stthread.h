#pragma once

#include "core/common/safestringlist.h"
#include "core/common/workerpool.h"
#include "core/suggest/exchange.h"

#include <QByteArray>
#include <memory>
#include <mutex>

// What a suggestion run reports to its window. Called on the workers' threads.
class STOwner {
public:
    virtual ~STOwner() = default;
    // A worker found the seed queue empty and ends; `workersLeft` still run after it.
    virtual void queueEmpty(int workersLeft) = 0;
    // The last worker of the run has found the queue empty.
    virtual void workersDone() = 0;
};

// The filters of one suggestion run, as the tool window's controls give them.
struct STOptions {
    QByteArray serviceHost;
    int32_t includeSource = 0;
    int32_t wordsLimit = 0;
    int32_t exclArticles = 0;
    int32_t topLimit = 0;
    int32_t charsLimit = 0;
    SuggestionBounds bounds;
};

// One suggestion run: its workers take seed words from the queue, ask the service and append the filtered
// result words. The seed queue and the result list belong to the tool window and outlive the run. The run
// owns its threads: destroying it stops them (a worker in its pause leaves its seed in the queue) and joins.
class STRun {
public:
    STRun(std::shared_ptr<TSafeStringList> wordQueue, std::shared_ptr<TSafeStringList> resultList, STOptions options,
          STOwner& owner);
    ~STRun();
    STRun(const STRun&) = delete;
    STRun& operator=(const STRun&) = delete;

    // Starts the workers; returns how many the system granted.
    int start(int workers);
    // Workers end at their next look at the stop request; the results they added stay.
    void stop() { pool_.requestStop(); }
    void wait() { pool_.join(); }
    int liveWorkers() const;

    // The exchanges of the run so far, and how many of them the service gave no answer to, with the
    // first reason: a tool that ends "Completed" over an unreachable service would look like a service
    // that suggests nothing.
    struct Exchanges {
        int asked = 0;
        int failed = 0;
        QByteArray firstFailure;
    };
    Exchanges exchanges() const;

    // Pause before every seed word (one worker asks at most 20 seeds a second).
    static constexpr int PauseMs = 50;

private:
    void Execute(std::stop_token stop);
    bool signOut(); // true for the last worker out
    void noteExchange(const QByteArray& failure);

    std::shared_ptr<TSafeStringList> wordQueue_;
    std::shared_ptr<TSafeStringList> resultList_;
    const STOptions options_;
    STOwner& owner_;
    mutable std::mutex lock_;
    int live_ = 0;
    Exchanges exchanges_;
    WorkerPool pool_; // last: its threads end before the members they use
};
