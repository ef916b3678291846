// The zone file line reader: any bytes, a line at a time, end in labels or an AppError, never a crash; every
// label it hands on is one label (no dot) of 1 to 63 bytes, and the zone it names is a plain name.
#include "core/common/apperror.h"
#include "core/zonedata/zonefile.h"

#include <QList>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ZoneLineReader reader({}, [](const char* label, size_t n) {
        if (n == 0 || n > 63 || std::memchr(label, '.', n))
            __builtin_trap();
    });
    try {
        for (const QByteArray& line : bytes.split('\n'))
            reader.line(line.constData(), size_t(line.size()));
        reader.finish();
        if (reader.zone().isEmpty() || reader.zone().contains("..") || reader.zone().contains('/'))
            __builtin_trap();
    } catch (const AppError&) {
    }
    return 0;
}
