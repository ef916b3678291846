#include "engine/shutdown.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> g_shutdown{false};
std::atomic<int> g_workers{0};

// The calls waiting for the main thread. They are handed over under this module's own mutex (not through
// the event queue's internals), so every byte a worker prepared is visibly published to the main thread.
struct PendingCall {
    std::function<void()> fn;
};

std::mutex g_callsLock;
std::deque<PendingCall> g_calls;
bool g_wakePending = false; // a drain is already on its way to the main thread

// Workers wake the main thread through this counter file descriptor, which the main thread's event loop
// watches. The wake-up itself hands nothing over: no object made on a worker is freed on the main thread.
const int g_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

// While calls keep coming, the main thread collects them at this interval instead of waking for each one:
// a stream of rows from a hundred workers would otherwise cost a wake-up per row.
constexpr int kBatchIntervalMs = 5;

// Runs the calls queued so far and returns to the event loop, so that a steady stream of calls from many
// workers never keeps the window from repainting. After a batch the next look is a timer's; only when it
// finds nothing do workers wake the main thread again.
void drain() {
    std::deque<PendingCall> batch;
    {
        std::lock_guard<std::mutex> guard(g_callsLock);
        batch.swap(g_calls);
        if (batch.empty())
            g_wakePending = false;
    }
    for (PendingCall& call : batch) {
        if (!shuttingDown())
            call.fn();
    }
    if (!batch.empty())
        QTimer::singleShot(kBatchIntervalMs, [] { drain(); });
}

void drainOnWake() {
    uint64_t wakes;
    while (read(g_wakeFd, &wakes, sizeof wakes) < 0 && errno == EINTR) {
    }
    drain();
}

// Runs on the main thread as soon as the application object exists (and at once if it already does).
void watchWakeFd() {
    static bool watching = false;
    if (watching || g_wakeFd < 0)
        return;
    watching = true;
    // Lives as long as the process; wake-ups written before the application existed are seen now.
    auto* notifier = new QSocketNotifier(g_wakeFd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { drainOnWake(); });
}
Q_COREAPP_STARTUP_FUNCTION(watchWakeFd)

void wakeMainThread() {
    const uint64_t one = 1;
    // The counter cannot overflow in practice, and a failed write leaves it readable anyway.
    while (write(g_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Queues a call; wakes the main thread only when no drain is on its way already.
void enqueue(PendingCall call) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(g_callsLock);
        g_calls.push_back(std::move(call));
        wake = !g_wakePending;
        g_wakePending = true;
    }
    if (wake)
        wakeMainThread();
}

} // namespace

bool shuttingDown() { return g_shutdown.load(std::memory_order_acquire); }
void beginShutdown() { g_shutdown.store(true, std::memory_order_release); }
void resetShutdownForTests() { g_shutdown.store(false); }

void postToMainThread(std::function<void()> fn) { enqueue(PendingCall{std::move(fn)}); }

bool startWorkerThread(std::function<void()> body) {
    // Counted before the thread runs, so the program never misses a worker that has yet to begin.
    g_workers.fetch_add(1);
    try {
        std::thread([body = std::move(body)] {
            body();
            // Nothing of the worker is touched after this point; the program may now end.
            g_workers.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        g_workers.fetch_sub(1);
        return false;
    }
    return true;
}

int liveWorkers() { return g_workers.load(); }

bool waitForWorkers(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (g_workers.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}
