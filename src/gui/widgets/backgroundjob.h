#pragma once

#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>

// The windows' one way to work off the window's thread: a job runs its work on a thread of its own, and what
// the work hands back (its result at the end, and any calls it posts on the way) runs on the owner's thread,
// in order, and only while the job lives: destroying the job (with its owner) stops the work, waits for it,
// and drops whatever has not run yet. One piece of work at a time.
//
// The run's stream of outcomes keeps its own queue (GuiQueue), built for a hundred workers' calls.
class BackgroundJob {
public:
    explicit BackgroundJob(QObject* owner) : owner_(owner) {}
    ~BackgroundJob() { stop(); }
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Posts `fn` to run on the owner's thread while the job lives; the work calls it for what it finds on the
    // way. Returns at once.
    using Post = std::function<void(std::function<void()> fn)>;
    // As Post, and returns once `fn` has run (or the job was stopped): for what the window must show before the
    // work goes on, such as the host a check is about to ask.
    static void postAndWait(const Post& post, std::function<void()> fn, std::stop_token stop);

    bool busy() const { return busy_; }

    // Runs work(stop, post) and then done(result) on the owner's thread, unless the job was stopped first.
    template <class Work, class Done>
    void start(Work work, Done done) {
        stop();
        busy_ = true;
        alive_ = std::make_shared<bool>(true);
        thread_ = std::jthread(
            [this, alive = alive_, work = std::move(work), done = std::move(done)](std::stop_token stop) mutable {
                const Post post = [this, alive](std::function<void()> fn) { deliver(alive, std::move(fn)); };
                auto result = work(stop, post);
                if (stop.stop_requested())
                    return;
                deliver(alive, [this, done = std::move(done), result = std::move(result)]() mutable {
                    busy_ = false;
                    done(std::move(result));
                });
            });
    }

    // Stops the work under way and waits for its thread; nothing it handed back runs after this.
    void stop() {
        if (alive_)
            *alive_ = false;
        thread_ = {};
        busy_ = false;
    }

    // Serves the owner's thread's events (repaints, timers, posted calls) but no user input until the work and
    // what it handed back have run: for a check the window must wait for without freezing, and without taking
    // input that would change what it is about.
    void waitWhileRepainting();

private:
    void deliver(const std::shared_ptr<bool>& alive, std::function<void()> fn) {
        QMetaObject::invokeMethod(
            owner_,
            [alive, fn = std::move(fn)] {
                if (*alive)
                    fn();
            },
            Qt::QueuedConnection);
    }

    QObject* const owner_;
    std::shared_ptr<bool> alive_;
    std::jthread thread_;
    bool busy_ = false;
};
