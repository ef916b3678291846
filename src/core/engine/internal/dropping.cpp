/*
 * Reads a drop stage from a registry's status text and works out from it the earliest day the name
 * may be free.
 */
#include "core/engine/internal/dropping.h"

DropStage dropStageOf(QByteArrayView status) {
    QByteArray letters;
    for (const char c : status) {
        if (c == ' ' || c == '\t')
            if (!letters.isEmpty() && letters != "redemption" && letters != "pending")
                break; // the status word ends; a link or a note may follow
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            letters += static_cast<char>(c | 0x20);
    }
    if (letters == "redemptionperiod")
        return DropStage::RedemptionPeriod;
    if (letters == "pendingdelete")
        return DropStage::PendingDelete;
    return DropStage::None;
}

QDate earliestRelease(DropStage stage, std::optional<QDate> deletion, std::optional<QDate> began, QDate today) {
    QDate release;
    if (deletion && deletion->isValid())
        release = *deletion;
    else if (began && began->isValid() && *began <= today)
        release = began->addDays(stage == DropStage::RedemptionPeriod ? RedemptionDays + PendingDeleteDays
                                                                      : PendingDeleteDays);
    else
        release = today.addDays(PendingDeleteDays);
    // A deletion date already past, or a stage that has outrun its days, gives today.
    return std::max(release, today);
}
