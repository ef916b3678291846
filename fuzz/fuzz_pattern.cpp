// Candidate patterns: a pattern is read or refused with AppError, never anything else; a read one has 1 to 63
// positions of label bytes; and for a small one, used twice beside a second pattern made of the input's tail,
// with filters chosen by its first byte, what count() computes is what run() makes, each label once.
#include "core/common/apperror.h"
#include "core/generate/generator.h"

#include <set>

namespace {

bool smallEnough(const Pattern& p) {
    uint64_t n = 1;
    for (const CharClass& k : p.positions)
        if ((n *= k.size()) > 20000)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const qsizetype cut = bytes.indexOf('\n');
    const QByteArray first = cut < 0 ? bytes : bytes.left(cut), second = cut < 0 ? QByteArray() : bytes.mid(cut + 1);
    GenerateOptions o;
    for (const QByteArray& text : {first, second}) {
        try {
            const Pattern p = parsePattern(text);
            if (p.positions.empty() || p.positions.size() > 63)
                __builtin_trap();
            for (const CharClass& k : p.positions) {
                if (k.empty())
                    __builtin_trap();
                for (const char c : k.members())
                    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
                        __builtin_trap();
            }
            if (smallEnough(p))
                o.patterns.push_back(text);
        } catch (const AppError&) {
        }
    }
    if (o.patterns.empty())
        return 0;
    o.patterns.push_back(o.patterns.front());
    o.noDigits = data[0] & 1;
    o.noHyphens = data[0] & 2;
    o.minLength = data[0] >> 4 & 3;
    o.maxLength = data[0] & 4 ? o.minLength + 2 : 0;
    const Generator g(o);
    std::set<QByteArray> seen;
    const GenerateTally made = g.forEachLabel([&](QByteArrayView label) {
        if (!seen.insert(label.toByteArray()).second || label.startsWith('-') || label.endsWith('-'))
            __builtin_trap();
        return true;
    });
    if (!(made == g.count()) || made.written != seen.size())
        __builtin_trap();
    return 0;
}
