#pragma once

#include "core/engine/lookuprun.h"
#include "core/zones/zonefiles.h"
#include "support/recordingsink.h"
#include "support/zonefolder.h"

#include <chrono>
#include <gtest/gtest.h>
#include <vector>

// "w0", "w1", ... : n words.
inline std::vector<QByteArray> numbered(const char* prefix, int n) {
    std::vector<QByteArray> w;
    for (int i = 0; i < n; ++i)
        w.push_back(prefix + QByteArray::number(i));
    return w;
}

// A run of these words in these zones of the folder, with `workers` workers (the engine's default when not
// given) and every other choice the engine's default.
inline LookupRequest requestFor(const ZoneFolder& zones, std::vector<QByteArray> words,
                                const std::vector<QByteArray>& zoneNames, int workers = LookupRequest{}.workers) {
    LookupRequest r;
    r.words = std::move(words);
    r.zones = readZonePlans(zones.path(), zoneNames);
    r.workers = workers;
    return r;
}

// Runs the request to its end (within `limit`), every worker started.
inline void runToEnd(LookupRequest r, RecordingSink& sink, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const int workers = r.workers;
    LookupRun run(std::move(r), sink);
    ASSERT_EQ(run.start(), workers);
    ASSERT_TRUE(sink.waitFinished(limit));
}
