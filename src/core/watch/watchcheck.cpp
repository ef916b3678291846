#include "core/watch/watchcheck.h"

#include "core/common/apperror.h"
#include "core/session/searchservices.h"
#include "core/session/searchsession.h"
#include "core/store/verdictstore.h"

#include <condition_variable>
#include <mutex>

namespace {

class CollectingSink : public OutcomeSink {
public:
    void outcome(Outcome o) override {
        std::lock_guard<std::mutex> g(lock_);
        outcomes_.push_back(std::move(o));
    }
    void runFinished(bool) override {
        std::lock_guard<std::mutex> g(lock_);
        finished_ = true;
        changed_.notify_all();
    }
    // Waits for the end; true when it came before `until`.
    template <class Time>
    bool waitUntil(Time until) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_until(g, until, [this] { return finished_; });
    }
    // The outcomes that came since the last take.
    std::vector<Outcome> take() {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Outcome> taken;
        taken.swap(outcomes_);
        return taken;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Outcome> outcomes_;
    bool finished_ = false;
};

} // namespace

WatchCheck checkWatched(WatchList& list, SearchServices& services, const std::vector<WatchEntry>& names,
                        SearchDescription base, bool webhook, std::stop_token stop) {
    WatchCheck result;
    if (names.empty())
        return result;
    base.pairs.clear();
    base.pairs.reserve(names.size());
    for (const WatchEntry& e : names)
        base.pairs.emplace_back(e.word, e.zone);
    base.wordsSource = QStringLiteral("watch list");
    // Expiring is a state of its own for a watched name: registered, with its expiry inside the window.
    base.window = {true, WatchSoonDays, QDate::currentDate()};
    base.dnsCheck = false;
    base.shard = {};
    base.journal = {};
    base.store.use = true;
    base.store.mode = "watch";
    base.store.maxAgeDays = 0;
    // The sink outlives the session: the session's workers feed it until the session is joined.
    CollectingSink sink;
    OpenedSearch opened = openSearch(std::move(base), services);
    if (!opened.storeProblem.isEmpty()) // the list lives in the store: its changes cannot be kept without it
        throw StoreError(opened.storeProblem);
    SearchSession& session = *opened.session;
    // Outcomes are recorded as they come, while the run waits on its servers, rather than all at its end. A
    // record that fails (the store locked by another program too long) moves no known state; the changes
    // recorded before it stand, and are handed back to be told.
    const auto record = [&] {
        std::vector<Outcome> outcomes = sink.take();
        if (outcomes.empty() || !result.error.isEmpty())
            return;
        try {
            for (WatchChange& c : list.record(outcomes, QDateTime::currentDateTimeUtc(), webhook))
                result.changes.push_back(std::move(c));
        } catch (const AppError& e) {
            result.error = e.text();
            session.cancel();
            return;
        }
        for (Outcome& o : outcomes) {
            result.unknown += o.verdict == Verdict::Unknown;
            result.outcomes.push_back(std::move(o));
        }
    };
    if (session.start(sink) > 0) {
        while (!sink.waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) {
            if (stop.stop_requested())
                session.cancel();
            record();
        }
        session.wait();
    }
    // Names no outcome came for (a cancelled run) stay due.
    record();
    result.reachedNoServer = session.progress().run.reachedNoServer();
    return result;
}