// The edit-box integer parser against a plain reference for decimal texts.
#include "core/common/editint.h"

#include <cerrno>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto v = parseEditInteger(bytes);
    // A plain decimal text (optional sign, digits only) must agree with strtoll within 32 bits.
    std::string s(bytes.constData(), static_cast<size_t>(bytes.size()));
    size_t i = (s.size() > 0 && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    bool digits = s.size() > i && s.size() < 19;
    for (size_t k = i; k < s.size() && digits; ++k)
        digits = s[k] >= '0' && s[k] <= '9';
    if (digits) {
        const long long ref = std::strtoll(s.c_str(), nullptr, 10);
        const bool fits = ref >= INT32_MIN && ref <= INT32_MAX;
        if (fits != v.has_value() || (fits && *v != ref))
            __builtin_trap();
    }
    parseDecimalNumber(bytes);
    return 0;
}
