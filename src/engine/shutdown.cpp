#include "engine/shutdown.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <deque>
#include <mutex>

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

class Dispatcher : public QObject {
    Q_OBJECT
public slots:
    // Runs the calls queued so far and returns to the event loop, so that a steady stream of calls from
    // many workers never keeps the window from repainting; later calls come with their own drain.
    void drain() {
        std::deque<PendingCall> batch;
        {
            std::lock_guard<std::mutex> guard(g_callsLock);
            batch.swap(g_calls);
            g_wakePending = false;
        }
        for (PendingCall& call : batch) {
            if (!shuttingDown())
                call.fn();
        }
    }
};

Dispatcher* dispatcher() {
    static std::once_flag once;
    static Dispatcher* instance = nullptr;
    std::call_once(once, [] {
        instance = new Dispatcher;
        if (QCoreApplication::instance())
            instance->moveToThread(QCoreApplication::instance()->thread());
    });
    return instance;
}

void wakeMainThread() { QMetaObject::invokeMethod(dispatcher(), "drain", Qt::QueuedConnection); }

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

void workerStarted() { g_workers.fetch_add(1); }
void workerEnded() { g_workers.fetch_sub(1); }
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

#include "shutdown.moc"
