/*
 * Drives the workers of a suggestion run: each pauses, takes a seed word from the shared queue,
 * asks the service through its own client and appends the filtered terms to the shared result
 * list. The counts in live_ and exchanges_ are guarded by lock_. A worker that finds the queue
 * empty signs out with the owner, and the last one out also reports the run done.
 */
#include "core/suggest/stthread.h"

#include <condition_variable>

STRun::STRun(std::shared_ptr<TSafeStringList> wordQueue, std::shared_ptr<TSafeStringList> resultList, STOptions options,
             STOwner& owner)
    : wordQueue_(std::move(wordQueue)), resultList_(std::move(resultList)), options_(std::move(options)),
      owner_(owner) {}

// Joins the workers, so the owner must not destroy the run from inside queueEmpty() or
// workersDone(), which are called on a worker's thread.
STRun::~STRun() { pool_.stopAndJoin(); }

int STRun::start(int workers) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Counted before the pool starts, since a quick worker may sign out before pool_.start()
        // returns.
        live_ += std::max(workers, 0);
    }
    const int started = pool_.start(workers, [this](std::stop_token stop, int) { Execute(stop); });
    std::lock_guard<std::mutex> guard(lock_);
    live_ -= std::max(workers, 0) - started;
    return started;
}

int STRun::liveWorkers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return live_;
}

STRun::Exchanges STRun::exchanges() const {
    std::lock_guard<std::mutex> guard(lock_);
    return exchanges_;
}

void STRun::noteExchange(const QByteArray& failure) {
    std::lock_guard<std::mutex> guard(lock_);
    ++exchanges_.asked;
    // The postfix ++ compares the count before raising it, so the first reason is stored and later
    // ones leave it alone.
    if (!failure.isEmpty() && exchanges_.failed++ == 0)
        exchanges_.firstFailure = failure;
}

bool STRun::signOut() {
    int left;
    {
        std::lock_guard<std::mutex> guard(lock_);
        left = --live_;
    }
    // Called after lock_ is released, so the owner may call liveWorkers() from it without a
    // deadlock.
    owner_.queueEmpty(left);
    return left == 0;
}

void STRun::Execute(std::stop_token stop) {
    SuggestionClient client(options_.serviceHost, options_.bounds);
    std::mutex pauseLock;
    std::condition_variable_any pause;
    QByteArray word;
    for (;;) {
        {
            // The pause ends early on a stop; the worker then leaves the next seed word in the queue.
            std::unique_lock<std::mutex> guard(pauseLock);
            pause.wait_for(guard, stop, std::chrono::milliseconds(PauseMs), [] { return false; });
        }
        if (stop.stop_requested())
            return;
        if (!wordQueue_->TakeFirst(word)) {
            if (signOut())
                owner_.workersDone();
            return;
        }
        QByteArray failure;
        const QByteArray reply = QuerySuggestions(client, word, stop, &failure);
        if (stop.stop_requested())
            return;
        // Reached only without a stop, so an exchange that was cut short is not counted as asked.
        noteExchange(failure);
        if (options_.includeSource == 1) {
            ListLock<TSafeStringList> lock(*resultList_);
            resultList_->Add(word);
        }
        int32_t added = 0;
        ExtractTerms(reply, [&](const QByteArray& term) {
            if (stop.stop_requested())
                return false;
            if (const auto result =
                    MakeResultWord(term, options_.exclArticles, options_.wordsLimit, options_.charsLimit)) {
                ListLock<TSafeStringList> lock(*resultList_);
                resultList_->Add(*result);
                if (options_.topLimit != 0)
                    ++added;
            }
            // Terms the filters drop do not count: with topLimit 2, a dropped term and two kept
            // ones end the reply after the third.
            return !(options_.topLimit != 0 && added == options_.topLimit);
        });
        if (stop.stop_requested())
            return;
    }
}
