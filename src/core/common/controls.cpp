/*
 * Makes one pass over the bytes, copying or replacing one UTF-8 sequence or one stray byte per
 * step. sequenceLength() sets the size of the step, and its 0 sends the byte down the single-byte
 * path, so the pass always moves on, even over broken input.
 */
#include "core/common/controls.h"

#include <algorithm>

namespace {

const char Replacement[] = "\xEF\xBF\xBD"; // U+FFFD

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong form, no surrogate, nothing
// past U+10FFFF), or 0 when none starts there.
qsizetype sequenceLength(const unsigned char* p, qsizetype left) {
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF)
        return left >= 2 && isContinuation(p[1]) ? 2 : 0;
    // The lead byte narrows the range of the second byte: E0 80 80 is overlong and fails the A0
    // minimum, ED A0 80 would be the surrogate U+D800 and fails the 9F maximum.
    unsigned char low = 0x80, high = 0xBF;
    qsizetype length = 0;
    if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    return std::all_of(p + 2, p + length, isContinuation) ? length : 0;
}

bool printableAscii(QByteArrayView text) {
    // Bytes from 80 up fail whether char is signed (negative, below 0x20) or unsigned (not below
    // 0x7F).
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

} // namespace

QByteArray withoutControls(const QByteArray& text, QByteArrayView kept) {
    if (printableAscii(text)) // nearly every field: shared, not copied
        return text;
    QByteArray out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            const bool control = (c < 0x20 && !kept.contains(char(c))) || c == 0x7F;
            control ? out.append(Replacement) : out.append(char(c));
            ++i;
            continue;
        }
        const qsizetype length = sequenceLength(p + i, n - i);
        if (length == 0) {
            // A lone 9B is replaced, a lone E9 stays.
            c <= 0x9F ? out.append(Replacement) : out.append(char(c)); // no UTF-8: an 8-bit C1 or a Latin-1 byte
            ++i;
        } else {
            // A length above 0 means that p[i + 1] exists. C2 85 is replaced, C2 A9 is copied.
            c == 0xC2 && p[i + 1] <= 0x9F ? out.append(Replacement)
                                          : out.append(reinterpret_cast<const char*>(p + i), length);
            i += length;
        }
    }
    return out;
}
