#include "gui/widgets/backgroundjob.h"

#include <QEventLoop>
#include <QTimer>

void BackgroundJob::waitWhileRepainting() {
    QEventLoop loop;
    // The result's call ends busy_ on this thread; a short timer notices it without a call of the job's own.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!busy_)
            loop.quit();
    });
    poll.start(10);
    if (busy_)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void BackgroundJob::postAndWait(const Post& post, std::function<void()> fn, std::stop_token stop) {
    auto shown = std::make_shared<std::promise<void>>();
    std::future<void> done = shown->get_future();
    post([fn = std::move(fn), shown] {
        fn();
        shown->set_value();
    });
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready && !stop.stop_requested()) {
    }
}
