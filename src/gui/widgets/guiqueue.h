#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;
class QTimer;

// Calls from worker threads to run on the GUI thread, in the order they were made. post() returns at once.
// The calls are handed over under this queue's own mutex and the GUI thread is woken through an eventfd
// that its event loop watches (or, when the system gives no descriptor, through Qt's queued delivery), so
// every byte a worker prepared is visibly published to the GUI thread.
// While calls keep coming they are collected every few milliseconds instead of waking for each one: a
// stream of outcomes from a hundred workers would otherwise cost a wake-up apiece. Calls still queued
// when the queue is destroyed never run.
class GuiQueue : public QObject {
public:
    explicit GuiQueue(QObject* parent = nullptr);
    ~GuiQueue() override;

    void post(std::function<void()> fn);
    // Runs what is queued now (the GUI thread only).
    void drain();
    // Whether the GUI thread is woken through a descriptor of its own (else through Qt's queued delivery).
    bool wakesThroughDescriptor() const { return wakeFd_ >= 0; }

private:
    void drainOnWake();

    std::mutex lock_;
    std::deque<std::function<void()>> calls_;
    bool wakePending_ = false; // a drain is already on its way to the GUI thread
    int wakeFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* batch_ = nullptr;
};
