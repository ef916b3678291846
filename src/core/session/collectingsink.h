#pragma once

#include "core/engine/lookuprun.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// A sink that keeps the outcomes of a run for its owner to take as they come, and tells when the run ended.
class CollectingSink : public OutcomeSink {
public:
    void outcome(Outcome o) override {
        std::lock_guard<std::mutex> g(lock_);
        outcomes_.push_back(std::move(o));
    }
    void runFinished(bool) override {
        std::lock_guard<std::mutex> g(lock_);
        finished_ = true;
        changed_.notify_all();
    }
    // Waits for the end; true when it came before `until`.
    bool waitUntil(std::chrono::steady_clock::time_point until) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_until(g, until, [this] { return finished_; });
    }
    // The outcomes that came since the last take.
    std::vector<Outcome> take() {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Outcome> taken;
        taken.swap(outcomes_);
        return taken;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Outcome> outcomes_;
    bool finished_ = false;
};
