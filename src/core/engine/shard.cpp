/*
 * Reads a shard given as text and hands back nothing unless the whole text is a valid index and
 * count.
 */
#include "core/engine/shard.h"

std::optional<Shard> Shard::parse(const QByteArray& text) {
    const qsizetype slash = text.indexOf('/');
    if (slash <= 0 || slash == text.size() - 1 || text.count('/') != 1)
        return std::nullopt;
    bool okIndex = false, okCount = false;
    const QByteArray k = text.left(slash), n = text.mid(slash + 1);
    // Digits only: no sign, no spaces, no hexadecimal.
    for (const QByteArray& part : {k, n})
        for (const char c : part)
            if (c < '0' || c > '9')
                return std::nullopt;
    const qulonglong index = k.toULongLong(&okIndex);
    const qulonglong count = n.toULongLong(&okCount);
    // The upper bound on count makes both casts to 32 bits lossless; a number too long for 64 bits
    // fails through okIndex or okCount.
    if (!okIndex || !okCount || count < 1 || count > 1000000 || index >= count)
        return std::nullopt;
    return Shard{static_cast<uint32_t>(index), static_cast<uint32_t>(count)};
}
