#include "gui/app/detaillookup.h"

#include "core/engine/hostcheck.h"

DetailLookup::DetailLookup(QObject* parent) : QObject(parent), check_(std::make_unique<HostCheck>()) {}

DetailLookup::~DetailLookup() {
    // The question under way is stopped and its answer, queued or not, never delivered.
    thread_ = {};
}

void DetailLookup::start(const QByteArray& host, const QByteArray& domain) {
    if (busy_)
        return;
    busy_ = true;
    thread_ = {}; // the previous question's thread has ended; its join orders its use of the check before ours
    thread_ = std::jthread([this, host, domain](std::stop_token stop) {
        const HostAnswer a = check_->ask(host, domain, stop);
        if (stop.stop_requested())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, a] {
                busy_ = false;
                emit finished(a.text, a.answered);
            },
            Qt::QueuedConnection);
    });
}
