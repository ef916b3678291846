#include "core/watch/watchcheck.h"

#include "core/common/apperror.h"
#include "core/session/collectingsink.h"
#include "core/session/searchservices.h"
#include "core/session/searchsession.h"
#include "core/store/verdictstore.h"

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