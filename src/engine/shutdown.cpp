#include "engine/shutdown.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>

namespace {
std::atomic<bool> g_shutdown{false};
std::atomic<int> g_workers{0};
} // namespace

bool shuttingDown() { return g_shutdown.load(std::memory_order_acquire); }
void beginShutdown() { g_shutdown.store(true, std::memory_order_release); }
void resetShutdownForTests() { g_shutdown.store(false); }

bool synchronize(QObject* ctx, const std::function<void()>& fn) {
    if (shuttingDown())
        return false;
    if (ctx->thread() == QThread::currentThread()) {
        fn();
        return true;
    }
    return QMetaObject::invokeMethod(
        ctx,
        [&fn] {
            if (!shuttingDown())
                fn();
        },
        Qt::BlockingQueuedConnection);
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
        QThread::msleep(5);
    }
    return true;
}
