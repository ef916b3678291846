/*
 * Turns the score a NameModel gives a free name into what rows and exports show. Both
 * freeNameScore overloads cut the zone off through labelOf and ask the model; rankRow stores the
 * result in a row. The two text forms share namedParts, so their names and order stay the same.
 */
#include "core/lists/namerank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

std::array<std::pair<const char*, double>, 6> namedParts(const NameScore::Parts& p) {
    return {{{"length", p.length},
             {"pronounceable", p.pronounceable},
             {"dictionary", p.dictionary},
             {"taken_in", p.takenIn},
             {"digits", p.digits},
             {"hyphens", p.hyphens}}};
}

// One decimal, and none for a whole number: "25", "21.4", "-8".
QByteArray number(double v) {
    // -0.04 rounds to negative zero, which would print as "-0"; the comparison below replaces it
    // with a plain 0.
    const double rounded = std::round(v * 10.0) / 10.0;
    return QByteArray::number(rounded == 0.0 ? 0.0 : rounded, 'g', 6);
}

} // namespace

QByteArrayView labelOf(const QByteArray& domain, const QByteArray& zone) {
    // "example.co.uk" in "co.uk" gives 13 - 5 - 1 = 7, where the dot must stand. A domain that
    // does not end in its zone is returned whole. The result is a view into `domain`, which must
    // outlive it.
    const qsizetype n = domain.size() - zone.size() - 1;
    if (n > 0 && domain.endsWith(zone) && domain[n] == '.')
        return QByteArrayView(domain).first(n);
    return QByteArrayView(domain);
}

std::optional<NameScore> freeNameScore(const NameModel& model, const Outcome& o) {
    if (o.verdict != Verdict::Free)
        return std::nullopt;
    return model.score(labelOf(o.domain, o.zone), std::max(o.takenIn, 0));
}

std::optional<NameScore> freeNameScore(const NameModel& model, const ResultRow& row) {
    if (row.status != "Free")
        return std::nullopt;
    return model.score(labelOf(row.domain, row.zone), std::max(row.takenIn, 0));
}

QByteArray scorePartsText(const NameScore::Parts& parts) {
    QByteArray text;
    for (const auto& [name, value] : namedParts(parts))
        text += (text.isEmpty() ? "" : ", ") + QByteArray(name).replace('_', ' ') + ' ' + number(value);
    return text;
}

QByteArray scorePartsJson(const NameScore::Parts& parts) {
    QByteArray json = "{";
    for (const auto& [name, value] : namedParts(parts))
        json += (json.size() > 1 ? ",\"" : "\"") + QByteArray(name) + "\":" + number(value);
    return json + '}';
}

void rankRow(ResultRow& row, const NameModel& model) {
    const auto s = freeNameScore(model, row);
    // Written for other rows too, so a score left from an earlier ranking is cleared.
    row.score = s ? s->score : -1;
    row.scoreParts = s ? scorePartsText(s->parts) : QByteArray();
}
