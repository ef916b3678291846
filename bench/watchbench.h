#pragma once

#include "core/store/verdictstore.h"
#include "core/watch/watchlist.h"

#include "benchutil.h"

#include <QDateTime>
#include <cstdio>
#include <cstdlib>
#include <vector>

// A store watching word0.com ... word<n-1>.com; with `checked`, each was found registered just now, so none
// is due for a week.
inline void watchNames(const QString& store, const QString& zonesDir, int n, bool checked) {
    const auto s = VerdictStore::open(store);
    WatchList list(s);
    std::vector<QByteArray> names;
    for (int i = 0; i < n; ++i)
        names.push_back("word" + QByteArray::number(i) + ".com");
    const WatchTargets t = watchTargets(names, zonesDir);
    if (!t.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", t.error.toUtf8().constData());
        std::exit(1);
    }
    list.add(t.targets);
    if (!checked)
        return;
    std::vector<Outcome> outcomes;
    for (const WatchTarget& w : t.targets) {
        Outcome o;
        o.word = w.word;
        o.zone = w.zone;
        o.domain = w.name;
        o.verdict = Verdict::Registered;
        o.expiry = QDate(2099, 2, 14);
        o.evidence = "expiry line: Registry Expiry Date";
        o.checkedAtMs = QDateTime::currentMSecsSinceEpoch();
        outcomes.push_back(o);
    }
    list.record(outcomes, QDateTime::currentDateTimeUtc(), false);
}

// What the store's watch list says of its names after their last check; a name never checked counts unknown.
inline Tally watchedStates(const QString& store) {
    const auto s = VerdictStore::open(store);
    WatchList list(s);
    Tally t;
    for (const WatchEntry& e : list.all()) {
        if (e.state == "free") {
            ++t.free;
        } else if (e.state == "registered" || e.state == "expiring" || e.state == "dropping") {
            ++t.registered;
        } else {
            ++t.unknown;
            if (t.example.isEmpty())
                t.example = e.name + ' ' + (e.state.isEmpty() ? "never checked" : e.state + " (" + e.reason + ")");
        }
    }
    return t;
}
