#pragma once

#include "engine/journal.h"
#include "engine/lookuprun.h"
#include "widgets/guiqueue.h"

#include <functional>
#include <memory>

// The Qt side of a run: turns the sink calls made on the workers' threads into calls on the GUI thread, in
// the order they were made (every outcome before the run's end). The queue batches them. The calls hold the
// handlers themselves, so a call still queued when its adapter is gone runs safely; handlers that must
// ignore an ended run tell it by an id of their own.
class RunAdapter : public OutcomeSink {
public:
    struct Handlers {
        std::function<void(const Outcome&)> outcome;
        std::function<void(int workersLeft)> workerFinished;
        std::function<void(bool completed)> finished;
    };
    // With a journal, every outcome goes into it on the worker's thread before it is posted, and a run that
    // finishes marks it finished when `finishes` (a retry of some names finishes no search).
    RunAdapter(GuiQueue& queue, Handlers handlers, std::shared_ptr<JournalWriter> journal = {}, bool finishes = true)
        : queue_(queue), handlers_(std::make_shared<const Handlers>(std::move(handlers))), journal_(std::move(journal)),
          finishes_(finishes) {}

    void outcome(Outcome o) override {
        if (journal_)
            journal_->append(o);
        queue_.post([h = handlers_, o = std::move(o)] { h->outcome(o); });
    }
    void workerFinished(int workersLeft) override {
        queue_.post([h = handlers_, workersLeft] { h->workerFinished(workersLeft); });
    }
    void runFinished(bool completed) override {
        if (journal_ && completed && finishes_)
            journal_->finish();
        queue_.post([h = handlers_, completed] { h->finished(completed); });
    }

private:
    GuiQueue& queue_;
    std::shared_ptr<const Handlers> handlers_;
    std::shared_ptr<JournalWriter> journal_;
    bool finishes_;
};
