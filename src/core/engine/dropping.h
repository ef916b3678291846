#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <optional>

// A registered name on its way back to the pool: after its registration ended, a registry keeps it in the
// redemption period (the holder may still restore it, usually 30 days), then pending delete (nobody may,
// 5 days), then releases it.
enum class DropStage { None, RedemptionPeriod, PendingDelete };

inline constexpr int RedemptionDays = 30;
inline constexpr int PendingDeleteDays = 5;

// The stage a registry status names, in the forms RDAP ("redemption period") and WHOIS ("redemptionPeriod",
// "pendingDelete https://icann.org/epp#pendingDelete") write it; None for any other status.
DropStage dropStageOf(QByteArrayView status);
// "redemption period" or "pending delete".
QByteArray dropStageName(DropStage stage);

// The earliest day the name can be registered again. A deletion date the registry gives is that day;
// otherwise the stage's days after it began (the registry's last change of the name, or else its
// expiry), and at the earliest the stage's last days from today when neither is known. Never before
// today.
QDate earliestRelease(DropStage stage, std::optional<QDate> deletion, std::optional<QDate> began, QDate today);
