/*
 * Nests an event loop that the worker thread ends by posting quit.
 */
#include "gui/widgets/background.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <atomic>
#include <thread>

void runWhileRepainting(const std::function<void()>& fn) {
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fn();
        done.store(true);
        // Queued, so a quit posted before exec starts still ends it.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    if (!done.load())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The worker uses loop and done by reference.
    worker.join();
}
