#pragma once

#include "core/engine/outcome.h"

#include <QByteArray>
#include <optional>

// One found record: the four columns of the result lists, and what decided its verdict (the row's tooltip
// and the detail window show it).
struct ResultRow {
    QByteArray domain, status, expDate, zone;
    QByteArray evidence = {};
    // A free name that was registered or dropping at its check before this one (see VerdictStore): the list
    // marks it "new".
    bool isNew = false;
    // A free name: in how many zones of the zone data its label is registered (-1: not known).
    int takenIn = -1;
    // A free name of a ranked search: its score, 0 to 100 (-1: not ranked), and the parts that made it
    // ("length 25, pronounceable 21.4, ...").
    int score = -1;
    QByteArray scoreParts = {};
    bool operator==(const ResultRow&) const = default;
};

// The row an outcome gives in the found list: free names as "Free", registered names whose expiry falls in
// the run's window as "Busy" with the date as the server wrote it, and in either mode names on their way
// back to the pool as "Dropping" with the earliest day they can be registered again; nothing for any other
// outcome.
inline std::optional<ResultRow> foundRow(const Outcome& o) {
    if (o.verdict == Verdict::Free)
        return ResultRow{o.domain, "Free", {}, o.zone, o.evidence, cameFree(o), o.takenIn};
    if (o.verdict == Verdict::Dropping)
        return ResultRow{o.domain, "Dropping", o.expiryText, o.zone, o.evidence};
    if (o.verdict == Verdict::Registered && o.expiring)
        return ResultRow{o.domain, "Busy", o.expiryText, o.zone, o.evidence};
    return std::nullopt;
}
