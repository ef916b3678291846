#pragma once

#include "core/engine/lookuprun.h"
#include "gui/widgets/guiqueue.h"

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
    RunAdapter(GuiQueue& queue, Handlers handlers)
        : queue_(queue), handlers_(std::make_shared<const Handlers>(std::move(handlers))) {}

    void outcome(Outcome o) override {
        queue_.post([h = handlers_, o = std::move(o)] { h->outcome(o); });
    }
    void workerFinished(int workersLeft) override {
        queue_.post([h = handlers_, workersLeft] { h->workerFinished(workersLeft); });
    }
    void runFinished(bool completed) override {
        queue_.post([h = handlers_, completed] { h->finished(completed); });
    }

private:
    GuiQueue& queue_;
    std::shared_ptr<const Handlers> handlers_;
};
