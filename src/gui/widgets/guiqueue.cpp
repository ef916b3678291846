#include "gui/widgets/guiqueue.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
// While calls keep coming, the GUI thread collects them at this interval.
constexpr int kBatchIntervalMs = 5;
} // namespace

GuiQueue::GuiQueue(QObject* parent) : QObject(parent), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wakeFd_ >= 0) {
        notifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { drainOnWake(); });
    }
    batch_ = new QTimer(this);
    batch_->setSingleShot(true);
    batch_->setInterval(kBatchIntervalMs);
    connect(batch_, &QTimer::timeout, this, [this] { drain(); });
}

GuiQueue::~GuiQueue() {
    delete notifier_;
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void GuiQueue::post(std::function<void()> fn) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(std::move(fn));
        wake = !wakePending_;
        wakePending_ = true;
    }
    if (!wake)
        return;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        // The counter cannot overflow in practice, and a failed write leaves it readable anyway.
        while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    } else {
        // No descriptor to spare: Qt's own queued delivery wakes the GUI thread instead.
        QMetaObject::invokeMethod(
            this, [this] { drain(); }, Qt::QueuedConnection);
    }
}

void GuiQueue::drainOnWake() {
    uint64_t wakes;
    while (wakeFd_ >= 0 && ::read(wakeFd_, &wakes, sizeof wakes) < 0 && errno == EINTR) {
    }
    drain();
}

// Runs the calls queued so far and returns to the event loop, so a steady stream never keeps the window
// from repainting. After a batch the next look is the timer's; only when it finds nothing do workers wake
// the GUI thread again.
void GuiQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> guard(lock_);
        batch.swap(calls_);
        if (batch.empty())
            wakePending_ = false;
    }
    for (auto& call : batch)
        call();
    if (!batch.empty())
        batch_->start();
}
