#pragma once

#include "core/engine/lookuprun.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

// Keeps every outcome a run hands over, and the worker and run ends, for a test to look at.
class RecordingSink : public OutcomeSink {
public:
    void outcome(Outcome o) override {
        std::lock_guard<std::mutex> g(lock_);
        outcomes_.push_back(std::move(o));
        changed_.notify_all();
    }
    void workerFinished(int) override {
        std::lock_guard<std::mutex> g(lock_);
        ++workersFinished_;
    }
    void runFinished(bool completed) override {
        std::lock_guard<std::mutex> g(lock_);
        ++runsFinished_;
        completed_ = completed;
        changed_.notify_all();
    }

    std::vector<Outcome> outcomes() const {
        std::lock_guard<std::mutex> g(lock_);
        return outcomes_;
    }
    // The outcomes by domain name.
    std::map<QByteArray, Outcome> byDomain() const {
        std::map<QByteArray, Outcome> m;
        for (const Outcome& o : outcomes())
            m.emplace(o.domain, o);
        return m;
    }
    size_t count() const {
        std::lock_guard<std::mutex> g(lock_);
        return outcomes_.size();
    }
    int workersFinished() const {
        std::lock_guard<std::mutex> g(lock_);
        return workersFinished_;
    }
    int runsFinished() const {
        std::lock_guard<std::mutex> g(lock_);
        return runsFinished_;
    }
    bool completed() const {
        std::lock_guard<std::mutex> g(lock_);
        return completed_;
    }
    // Waits until the run has finished; false when the time ran out first.
    bool waitFinished(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, limit, [this] { return runsFinished_ > 0; });
    }
    // Waits until at least n outcomes are in.
    bool waitOutcomes(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, limit, [&] { return outcomes_.size() >= n; });
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Outcome> outcomes_;
    int workersFinished_ = 0;
    int runsFinished_ = 0;
    bool completed_ = false;
};
