#pragma once

#include "engine/safestringlist.h"
#include "suggest/exchange.h"

#include <QByteArray>
#include <atomic>
#include <memory>

class TSTThread;

// What a suggestion run shares. The seed queue and the result list belong to the tool window and outlive
// every run; the worker list is the run's own, so its live count counts this run's workers only.
struct STRun {
    uint64_t id = 0;
    std::shared_ptr<TSafeStringList> wordQueue;
    std::shared_ptr<TSafeStringList> resultList;
    std::shared_ptr<TSafeList<TSTThread>> threadList = std::make_shared<TSafeList<TSTThread>>();
};

class STOwner {
public:
    virtual ~STOwner() = default;
    virtual void postQueueEmpty(uint64_t runId) = 0;
    virtual void postWorkersDone(uint64_t runId) = 0;
};

// One worker of the suggestion tool: takes seed words, asks the service, appends the filtered result
// words; signs out of its run when the queue is empty.
// Like the lookup workers it runs detached on a std::thread and deletes itself at its end.
class TSTThread {
public:
    TSTThread(STOwner* owner, STRun run, const QByteArray& serviceHost, int32_t includeSource, int32_t wordsLimit,
              int32_t exclArticles, int32_t topLimit, int32_t charsLimit,
              SuggestionClient::Bounds bounds = SuggestionClient::Bounds{});

    TSTThread(const TSTThread&) = delete;
    TSTThread& operator=(const TSTThread&) = delete;

    // Starts the body on a thread of its own; the object deletes itself when the body returns. Returns
    // false when no thread could be started (the object is then the caller's).
    bool startWorker();

    std::atomic<int32_t> Stopped{0};

    // Pause before every seed word (one worker asks at most 20 seeds a second).
    static constexpr int PauseMs = 50;

private:
    void Execute();
    void signOut();

    QByteArray CurrentWord;
    int32_t WordsLimit;
    int32_t CharsLimit;
    int32_t ExclArticles;
    SuggestionClient HttpClient;
    int32_t IncludeSource;
    int32_t TopLimit;

    STOwner* owner_;
    STRun run_;
};
