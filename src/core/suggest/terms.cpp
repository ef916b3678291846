#include "core/suggest/terms.h"

#include "core/engine/domainname.h"

#include <QString>
#include <cstring>

namespace {
// The characters an ASCII result word keeps; letters beyond ASCII are kept too, as letters of a word that
// becomes an A-label. An underscore is no character of a host name.
const char* const AllowedChars = "QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvbnm-0123456789";
} // namespace

QByteArray BuildQueryBody(const QByteArray& word) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    encoded.reserve(word.size() * 3);
    for (char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            encoded += static_cast<char>(c);
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return "mkt=us&lang=en_US&term=" + encoded + "&x=8&y=7";
}

void ExtractTerms(const QByteArray& reply, const std::function<bool(const QByteArray&)>& sink) {
    if (reply.contains("No suggestions"))
        return;
    static const QByteArray marker = "size=1 color=#000000";
    qsizetype from = 0; // the remaining text is reply.mid(from)
    for (;;) {
        const qsizetype m = reply.indexOf(marker, from);
        if (m < 0)
            return;
        from = m + 1; // drop everything before the marker and its first character
        const qsizetype gt = reply.indexOf('>', from);
        const qsizetype lt = reply.indexOf('<', from);
        QByteArray raw;
        if (gt < 0) {
            if (lt >= 0)
                raw = reply.mid(from, lt - from);
        } else if (lt > gt + 1) {
            raw = reply.mid(gt + 1, lt - gt - 1);
        }
        qsizetype b = 0, e = raw.size();
        while (b < e && static_cast<unsigned char>(raw[b]) <= 32)
            ++b;
        while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 32)
            --e;
        if (lt >= 0)
            from = lt + 1;
        if (!sink(raw.mid(b, e - b)))
            return;
    }
}

std::vector<QByteArray> ExtractAllTerms(const QByteArray& reply) {
    std::vector<QByteArray> terms;
    ExtractTerms(reply, [&](const QByteArray& t) {
        terms.push_back(t);
        return true;
    });
    return terms;
}

std::optional<QByteArray> MakeResultWord(QByteArray term, int32_t exclArticles, int32_t wordsLimit,
                                         int32_t charsLimit) {
    if (exclArticles == 1) {
        for (const char* article : {" a ", " the ", " at "}) {
            const qsizetype cut = static_cast<qsizetype>(std::strlen(article)) - 1; // keep one space
            for (qsizetype i; (i = term.indexOf(article)) >= 0;)
                term.remove(i, cut);
        }
    }
    int32_t spaces = 0;
    for (qsizetype i; (i = term.indexOf(' ')) >= 0;) {
        term.remove(i, 1);
        ++spaces;
        if (wordsLimit != 0 && spaces == wordsLimit)
            return std::nullopt;
    }
    QString kept;
    for (const QChar c : QString::fromUtf8(term))
        if (c.unicode() >= 0x80 ? c.isLetterOrNumber() || c.isMark()
                                : c != QChar(0) && std::strchr(AllowedChars, c.toLatin1()))
            kept += c;
    if (charsLimit != 0 && kept.size() > charsLimit)
        return std::nullopt;
    // Only a word that can be a host label is worth a line: the search would refuse any other.
    QByteArray word = kept.toUtf8();
    if (askedWord(word).asked.isEmpty())
        return std::nullopt;
    return word;
}
