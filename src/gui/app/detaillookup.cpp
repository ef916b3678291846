#include "gui/app/detaillookup.h"

#include "core/engine/hostcheck.h"

DetailLookup::DetailLookup(QObject* parent) : QObject(parent), check_(std::make_unique<HostCheck>()), job_(this) {}

// The question under way is stopped and its answer, queued or not, never delivered.
DetailLookup::~DetailLookup() = default;

void DetailLookup::start(const QByteArray& host, const QByteArray& domain) {
    if (job_.busy())
        return;
    // The previous question's thread has ended: the job joins it first, which orders its use of the check
    // before this one's.
    job_.start([this, host, domain](std::stop_token stop,
                                    const BackgroundJob::Post&) { return check_->ask(host, domain, stop); },
               [this](const HostAnswer& a) { emit finished(a.text, a.answered); });
}
