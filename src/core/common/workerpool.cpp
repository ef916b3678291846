/*
 * Starts and joins threads that share one stop token; when the system refuses a thread, those
 * already started keep running and are counted.
 */
#include "core/common/workerpool.h"

#include <system_error>

int WorkerPool::start(int n, const Body& body) {
    threads_.reserve(threads_.size() + static_cast<size_t>(std::max(n, 0)));
    const std::stop_token token = stop_.get_token();
    int started = 0;
    for (int i = 0; i < n; ++i) {
        try {
            threads_.emplace_back([body, token, i] { body(token, i); });
        } catch (const std::system_error&) {
            break;
        }
        ++started;
    }
    return started;
}

void WorkerPool::join() {
    // A worker that calls this skips itself, since a thread cannot join itself.
    for (std::jthread& t : threads_)
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
}
