/*
 * Queues a closure on the main thread that tests the alive flag just before it sends an event held
 * on the stack.
 */
#include "engine/workerevent.h"

#include "engine/shutdown.h"

#include <QCoreApplication>

void postWorkerEvent(QObject* target, std::shared_ptr<bool> alive, int type, uint64_t runId) {
    postToMainThread([target, alive = std::move(alive), type, runId] {
        if (!*alive)
            return;
        WorkerEvent message(type, runId);
        QCoreApplication::sendEvent(target, &message);
    });
}
