#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Text from outside (a server's reply, a name, a word) made safe for a terminal and for a text file: every
// C0 control (bytes 00 to 1F) but those in `kept`, DEL, and every C1 control (U+0080 to U+009F: in UTF-8 the
// pairs C2 80 to C2 9F, and a lone byte 80 to 9F that is no part of a UTF-8 sequence, which an 8-bit
// terminal takes for one) becomes U+FFFD. A terminal would act on them: ESC and CSI start sequences that
// move the cursor, retitle the window or write the clipboard (OSC 52), BEL rings. Everything else - other
// UTF-8, and bytes that are no UTF-8 such as Latin-1 letters - is kept as it is.
QByteArray withoutControls(const QByteArray& text, QByteArrayView kept = {});
