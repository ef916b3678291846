// The reply classification: any reply, any mode and window, must classify without reading outside the
// reply; an expiring result's date text lies inside the reply.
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
    return 0;
}
