#pragma once

#include <QEvent>
#include <cstdint>
#include <memory>

class QObject;

// Window messages posted by the workers; their types are the message numbers.
constexpr int WM_USER = 1024;
constexpr int WM_WORKERS_DONE = WM_USER + 1;
constexpr int WM_QUEUE_EMPTY = WM_USER + 2;

// A worker message; it names the run that posted it, so a message of an ended run changes nothing.
class WorkerEvent : public QEvent {
public:
    WorkerEvent(int type, uint64_t run) : QEvent(static_cast<QEvent::Type>(type)), runId(run) {}
    const uint64_t runId;
};

// Sends a worker message to target on the main thread, after the calls queued before it. Nothing happens
// when alive is false by then (the window has gone).
void postWorkerEvent(QObject* target, std::shared_ptr<bool> alive, int type, uint64_t runId);
