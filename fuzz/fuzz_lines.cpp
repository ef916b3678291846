// The dictionary line splitter: no line ever holds a line break or a NUL, and the lines put back
// together are the text before the first NUL without its line ends.
#include "core/common/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QByteArray joined;
    for (const QByteArray& line : splitTextLines(bytes)) {
        if (line.contains('\r') || line.contains('\n') || line.contains('\0'))
            __builtin_trap();
        joined += line;
    }
    QByteArray text = bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'));
    text.replace('\r', "").replace('\n', "");
    if (joined != text)
        __builtin_trap();
    return 0;
}
