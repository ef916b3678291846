// Term extraction and the result-word filter over any reply: terms are trimmed, result words hold only
// the allowed characters and respect the length limit.
#include "core/suggest/terms.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const int32_t words = static_cast<int8_t>(data[0]);
    const int32_t chars = static_cast<int8_t>(data[1]);
    const int32_t articles = data[2] & 1;
    const QByteArray reply(reinterpret_cast<const char*>(data + 3), static_cast<qsizetype>(size - 3));
    for (const QByteArray& term : ExtractAllTerms(reply)) {
        if (!term.isEmpty() &&
            (static_cast<unsigned char>(term.front()) <= 32 || static_cast<unsigned char>(term.back()) <= 32))
            __builtin_trap();
        const auto word = MakeResultWord(term, articles, words, chars);
        if (!word)
            continue;
        for (char c : *word)
            if (!std::strchr("QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvbnm_-0123456789", c) || c == 0)
                __builtin_trap();
        if (chars != 0 && word->size() > chars)
            __builtin_trap();
    }
    BuildQueryBody(reply);
    return 0;
}
