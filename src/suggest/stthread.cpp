/*
 * Runs a worker that takes seed words from a queue shared through its run, queries the service for
 * each and adds the resulting words to a shared list. Setting Stopped ends it at the next check,
 * without a sign-out; an empty queue ends it through signOut, which informs the owner.
 */
#include "suggest/stthread.h"

#include "engine/shutdown.h"

#include <QThread>

TSTThread::TSTThread(STOwner* owner, STRun run, const QByteArray& serviceHost, int32_t includeSource,
                     int32_t wordsLimit, int32_t exclArticles, int32_t topLimit, int32_t charsLimit,
                     SuggestionClient::Bounds bounds)
    : WordsLimit(wordsLimit), CharsLimit(charsLimit), ExclArticles(exclArticles), HttpClient(serviceHost, bounds),
      IncludeSource(includeSource), TopLimit(topLimit), owner_(owner), run_(std::move(run)) {}

// The worker deletes itself after Execute, so it must be heap-allocated and not be used by others
// once it may have finished.
bool TSTThread::startWorker() {
    return startWorkerThread([this] {
        Execute();
        delete this;
    });
}

void TSTThread::Execute() {
    while (Stopped.load() == 0) {
        QThread::msleep(PauseMs);
        // A worker told to stop during its pause leaves the next seed word in the queue for a later run.
        if (Stopped.load() == 1 || shuttingDown())
            return;
        if (!run_.wordQueue->TakeFirst(CurrentWord)) {
            signOut();
            return;
        }
        if (Stopped.load() == 1)
            return;
        const QByteArray reply = QuerySuggestions(HttpClient, CurrentWord);
        if (Stopped.load() == 1)
            return;
        // The seed goes in before its suggestions and does not count towards TopLimit.
        if (IncludeSource == 1) {
            ListLock<TSafeStringList> lock(*run_.resultList);
            run_.resultList->Add(CurrentWord);
        }
        int32_t added = 0;
        bool stop = false;
        ExtractTerms(reply, [&](const QByteArray& term) {
            if (Stopped.load() == 1) {
                stop = true;
                return false;
            }
            const auto word = MakeResultWord(term, ExclArticles, WordsLimit, CharsLimit);
            if (Stopped.load() == 1) {
                stop = true;
                return false;
            }
            if (word) {
                {
                    // The lock covers a single Add, so other users of the list can get in between
                    // words.
                    ListLock<TSafeStringList> lock(*run_.resultList);
                    run_.resultList->Add(*word);
                }
                if (TopLimit != 0)
                    ++added;
            }
            if (Stopped.load() == 1) {
                stop = true;
                return false;
            }
            // Only accepted words count: with a TopLimit of 3, two rejected terms and three
            // accepted ones end the extraction at the fifth. Zero means no limit.
            return !(TopLimit != 0 && added == TopLimit);
        });
        if (stop)
            return;
    }
}

void TSTThread::signOut() {
    owner_->postQueueEmpty(run_.id);
    if (run_.threadList->SignOut(this))
        owner_->postWorkersDone(run_.id);
    Stopped.store(1);
}
