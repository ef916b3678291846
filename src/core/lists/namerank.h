#pragma once

#include "core/engine/outcome.h"
#include "core/generate/namescore.h"
#include "core/lists/resultrow.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// The label a name was asked as: the domain without its zone.
QByteArrayView labelOf(const QByteArray& domain, const QByteArray& zone);

// The score of a free name; nothing for any other verdict, which no ranking is for. A count of zones not
// known (-1, no zone data of two zones or more) counts as none.
std::optional<NameScore> freeNameScore(const NameModel& model, const Outcome& o);
std::optional<NameScore> freeNameScore(const NameModel& model, const ResultRow& row);

// The parts as the window's tooltip and the text exports give them:
// "length 25, pronounceable 21.4, dictionary 25, taken in 0, digits 0, hyphens -8".
QByteArray scorePartsText(const NameScore::Parts& parts);
// The parts as a JSON object of numbers (one decimal): {"length":25,"pronounceable":21.4,...}.
QByteArray scorePartsJson(const NameScore::Parts& parts);

// Gives a free row its score and parts (from the model); leaves any other row without.
void rankRow(ResultRow& row, const NameModel& model);
