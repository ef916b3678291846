#include "engine/shutdown.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

std::atomic<bool> g_shutdown{false};
std::atomic<int> g_workers{0};

// The calls waiting for the main thread. They are handed over under this module's own mutex (not through
// the event queue's internals), so every byte a worker prepared is visibly published to the main thread.
struct PendingCall {
    std::function<void()> fn;
    // Set for synchronised calls: the caller waits until `done`.
    std::mutex* doneLock = nullptr;
    std::condition_variable* doneSignal = nullptr;
    bool* done = nullptr;
};

std::mutex g_callsLock;
std::deque<PendingCall> g_calls;

class Dispatcher : public QObject {
    Q_OBJECT
public slots:
    void drain() {
        for (;;) {
            PendingCall call;
            {
                std::lock_guard<std::mutex> guard(g_callsLock);
                if (g_calls.empty())
                    return;
                call = std::move(g_calls.front());
                g_calls.pop_front();
            }
            if (!shuttingDown())
                call.fn();
            if (call.done) {
                std::lock_guard<std::mutex> guard(*call.doneLock);
                *call.done = true;
                call.doneSignal->notify_all();
            }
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

bool onMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

bool shuttingDown() { return g_shutdown.load(std::memory_order_acquire); }
void beginShutdown() { g_shutdown.store(true, std::memory_order_release); }
void resetShutdownForTests() { g_shutdown.store(false); }

void postToMainThread(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> guard(g_callsLock);
        g_calls.push_back(PendingCall{std::move(fn)});
    }
    wakeMainThread();
}

bool synchronize(const std::function<void()>& fn) {
    if (shuttingDown())
        return false;
    if (onMainThread()) {
        fn();
        return true;
    }
    std::mutex lock;
    std::condition_variable signal;
    bool done = false;
    {
        std::lock_guard<std::mutex> guard(g_callsLock);
        g_calls.push_back(PendingCall{fn, &lock, &signal, &done});
    }
    wakeMainThread();
    std::unique_lock<std::mutex> wait(lock);
    while (!done) {
        signal.wait_for(wait, std::chrono::milliseconds(50));
        if (done || !shuttingDown())
            continue;
        // Closing: take the call back if the main thread has not started it; otherwise it finishes at
        // once (it skips fn while shutting down) and marks it done.
        wait.unlock();
        {
            std::lock_guard<std::mutex> guard(g_callsLock);
            for (auto it = g_calls.begin(); it != g_calls.end(); ++it)
                if (it->done == &done) {
                    g_calls.erase(it);
                    return false;
                }
        }
        wait.lock();
        signal.wait(wait, [&] { return done; });
        return false;
    }
    return true;
}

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
