// The reply classification: any reply to any name, with any window, is judged without reading outside the
// reply, and the verdict is consistent: a reason exactly for unknown, a date only for a registered name (its
// expiry, as the reply writes it) or a dropping one (the day it can be registered again, yyyy-mm-dd), a drop
// stage exactly for dropping, expiring only inside the window.
#include "core/engine/internal/classify.h"
#include "core/engine/internal/expiry.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6)
        return 0;
    int32_t days;
    std::memcpy(&days, data + 1, 4);
    const size_t nameLength = std::min<size_t>(data[5] % 32, size - 6);
    const QByteArray domain(reinterpret_cast<const char*>(data + 6), static_cast<qsizetype>(nameLength));
    const QByteArray reply(reinterpret_cast<const char*>(data + 6 + nameLength),
                           static_cast<qsizetype>(size - 6 - nameLength));
    ServerProfile profile;
    if (data[0] & 2)
        profile.free = {"object unknown: $NAME"};
    if (data[0] & 4)
        profile.dateOrder = NumericDateOrder::MonthFirst;
    const ExpiryWindow window{(data[0] & 1) == 1, days, QDate(2005, 8, 1)};
    Outcome o;
    JudgeReply(reply, domain, profile, window, o);
    if ((o.verdict == Verdict::Unknown) != (o.reason != UnknownReason::None))
        __builtin_trap();
    if ((o.verdict == Verdict::Dropping) != (o.drop != DropStage::None))
        __builtin_trap();
    if (o.verdict == Verdict::Dropping) {
        if (!o.expiry || !o.expiry->isValid() || o.expiring ||
            o.expiryText != o.expiry->toString(Qt::ISODate).toLatin1())
            __builtin_trap();
    } else if (o.verdict != Verdict::Registered && (o.expiry || o.expiring || !o.expiryText.isEmpty())) {
        __builtin_trap();
    }
    if (o.verdict == Verdict::Registered && !o.expiryText.isEmpty() && !reply.contains(o.expiryText))
        __builtin_trap();
    if (o.expiring && (!o.expiry || !window.contains(*o.expiry)))
        __builtin_trap();
    // The date reader on its own: a date it reads is a valid one.
    if (const auto d = parseExpiryDate(reply, profile.dateOrder); d && !d->isValid())
        __builtin_trap();
    return 0;
}
