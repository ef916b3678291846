#pragma once

#include "core/engine/outcome.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <optional>

// The stage a registry status names, in the forms RDAP ("redemption period") and WHOIS ("redemptionPeriod",
// "pendingDelete https://icann.org/epp#pendingDelete") write it; None for any other status.
DropStage dropStageOf(QByteArrayView status);

// The earliest day the name can be registered again. A deletion date the registry gives is that day;
// otherwise the stage's days after it began (the registry's last change of the name, or else its
// expiry), and at the earliest the stage's last days from today when neither is known. Never before
// today.
QDate earliestRelease(DropStage stage, std::optional<QDate> deletion, std::optional<QDate> began, QDate today);
