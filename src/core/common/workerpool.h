#pragma once

#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

// Threads owned by one object: started together, told to stop through one stop source, joined when the
// pool is destroyed. Nothing outlives the pool, and two pools never share anything.
class WorkerPool {
public:
    using Body = std::function<void(std::stop_token stop, int index)>;

    WorkerPool() = default;
    ~WorkerPool() { stopAndJoin(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts up to n threads running body(stopToken, index). Returns how many the system granted; a refused
    // thread ends the starting.
    int start(int n, const Body& body);

    void requestStop() { stop_.request_stop(); }
    std::stop_token stopToken() const { return stop_.get_token(); }
    int size() const { return static_cast<int>(threads_.size()); }

    // Waits for every thread to return.
    void join();
    void stopAndJoin() {
        requestStop();
        join();
    }

private:
    std::stop_source stop_;
    std::vector<std::jthread> threads_;
};
