#pragma once

#include "core/engine/lookuprun.h"
#include "core/session/searchdescription.h"
#include "core/watch/watchlist.h"

#include <QString>
#include <memory>
#include <stop_token>
#include <vector>

class SearchServices;

// What one check of watched names came to.
struct WatchCheck {
    std::vector<Outcome> outcomes;
    std::vector<WatchChange> changes;
    int64_t unknown = 0;
    bool reachedNoServer = false; // every exchange failed before a server took it: the network, likely
    // Why the check ended early: the list could not take an outcome (the store locked too long, say). The
    // changes recorded before that are in `changes`, to be told; the names not recorded stay due.
    QString error;
};

// Asks the registries about every name of `names`, as a run paced like any other: never from the store's
// verdicts and never by the DNS step, since a check is for the registry's own state (its status and dates).
// The verdicts go into the program's store (as a search of the description's front end), then into the list,
// which gives the changes. `base` carries what the front end sets for every search (threads, zones folder,
// server profiles, self-tests, bounds); its words, zones, window and store choices are this check's. A stop
// requested through `stop` cancels the run; what was judged by then is recorded. Throws AppError when the
// search cannot be made (server profiles that cannot be read, when required).
WatchCheck checkWatched(WatchList& list, SearchServices& services, const std::vector<WatchEntry>& names,
                        SearchDescription base, bool webhook, std::stop_token stop = {});
