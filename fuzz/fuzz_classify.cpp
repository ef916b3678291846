// The reply classification: any reply, any mode and window, must classify without reading outside the
// reply; an expiring result's date text lies inside the reply; the verdict agrees with the row.
#include "engine/classify.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    int32_t days;
    std::memcpy(&days, data + 1, 4);
    const QByteArray reply(reinterpret_cast<const char*>(data + 5), static_cast<qsizetype>(size - 5));
    const ReplyClass r = ClassifyReply(reply, (data[0] & 1) + 1, days, QDate(2005, 8, 1));
    if (r.kind == ReplyKind::Expiring && !reply.contains(r.dateText))
        __builtin_trap();
    // The verdict agrees with the row: a free reply is free, an expiring one registered and inside the window.
    Outcome o;
    JudgeReply(reply, ExpiryWindow{(data[0] & 1) == 1, days, QDate(2005, 8, 1)}, o);
    if ((r.kind == ReplyKind::Free) != (o.verdict == Verdict::Free))
        __builtin_trap();
    if ((r.kind == ReplyKind::Expiring) != o.expiring || (o.expiring && o.verdict != Verdict::Registered))
        __builtin_trap();
    if ((o.verdict == Verdict::Unknown) != (o.reason == UnknownReason::UnrecognisedReply))
        __builtin_trap();
    return 0;
}
