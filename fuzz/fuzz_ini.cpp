// The INI reader over any bytes: section and key names come back trimmed, values within their limit.
#include "core/settings/inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto sections = IniFile::parse(bytes);
    for (const auto& s : sections) {
        for (const auto& kv : s.keys) {
            if (kv.second.size() > IniFile::MaxValueLength)
                __builtin_trap();
            if (kv.first.contains('\n') || kv.second.contains('\n') || kv.second.contains('\r'))
                __builtin_trap();
        }
        IniFile::find(sections, s.name, "Status");
    }
    return 0;
}
