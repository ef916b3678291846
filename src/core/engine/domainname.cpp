#include "core/engine/domainname.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <idn2.h>
#include <memory>
#include <set>
#include <string>

namespace {

struct FreeIdn {
    void operator()(char* p) const { idn2_free(p); }
};
using IdnText = std::unique_ptr<char, FreeIdn>;

bool isLdhLabel(const char* begin, const char* end) {
    const auto length = end - begin;
    if (length < 1 || length > 63 || *begin == '-' || *(end - 1) == '-')
        return false;
    for (const char* p = begin; p != end; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    // "ab--" is reserved for encodings; the only one in use is "xn--", whose payload must decode.
    if (length >= 4 && begin[2] == '-' && begin[3] == '-') {
        if (begin[0] != 'x' || begin[1] != 'n')
            return false;
        const std::string label(begin, end);
        char* decoded = nullptr;
        if (idn2_to_unicode_8z8z(label.c_str(), &decoded, 0) != IDN2_OK)
            return false;
        IdnText owned(decoded);
        // It must also come back to the same A-label: no upper case, no disallowed code point.
        char* again = nullptr;
        if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(decoded), reinterpret_cast<uint8_t**>(&again),
                           IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK)
            return false;
        IdnText againOwned(again);
        return label == again;
    }
    return true;
}

bool isAscii(const QByteArray& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Why an ASCII word (lower case) cannot be one label of a host name; empty when it can.
QByteArray asciiLabelProblem(const QByteArray& word) {
    if (word.isEmpty())
        return "empty";
    if (word.contains('.'))
        return "holds a dot";
    if (word.size() > 63)
        return "longer than 63 characters";
    for (const char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return "holds characters other than letters, digits and hyphens";
    if (word.startsWith('-') || word.endsWith('-'))
        return "starts or ends with a hyphen";
    if (!isLdhLabel(word.constData(), word.constData() + word.size()))
        return word.startsWith("xn--") ? "not a valid A-label" : "has \"--\" in the third and fourth place";
    return {};
}

} // namespace

std::optional<QByteArray> asciiDomain(const QByteArray& utf8Name) {
    if (utf8Name.isEmpty() || utf8Name.contains('\0'))
        return std::nullopt;
    QByteArray name;
    if (isAscii(utf8Name)) {
        name = utf8Name.toLower();
    } else {
        char* out = nullptr;
        const int rc =
            idn2_lookup_u8(reinterpret_cast<const uint8_t*>(utf8Name.constData()), reinterpret_cast<uint8_t**>(&out),
                           IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL | IDN2_USE_STD3_ASCII_RULES);
        if (rc != IDN2_OK || !out)
            return std::nullopt;
        IdnText owned(out);
        name = QByteArray(out);
    }
    if (name.size() > 253)
        return std::nullopt;
    const char* p = name.constData();
    const char* const end = p + name.size();
    while (true) {
        const char* dot = std::find(p, end, '.');
        if (!isLdhLabel(p, dot))
            return std::nullopt; // an empty label included: "a..b", ".a", "a."
        if (dot == end)
            break;
        p = dot + 1;
    }
    return name;
}

QByteArray unicodeDomain(const QByteArray& asciiName) {
    if (!asciiName.contains("xn--"))
        return asciiName;
    char* out = nullptr;
    if (idn2_to_unicode_8z8z(asciiName.constData(), &out, 0) != IDN2_OK || !out)
        return asciiName;
    IdnText owned(out);
    return QByteArray(out);
}

namespace {

// Whether the scripts of one label are a mix a registry would take: one script, or one of the mixes a
// writing system uses. Digits, hyphens and combining marks (Common, Inherited) belong to every script.
bool scriptsGoTogether(const std::set<QChar::Script>& scripts) {
    if (scripts.size() <= 1)
        return true;
    auto within = [&](std::initializer_list<QChar::Script> allowed) {
        return std::all_of(scripts.begin(), scripts.end(), [&](QChar::Script s) {
            return std::find(allowed.begin(), allowed.end(), s) != allowed.end();
        });
    };
    return within({QChar::Script_Han, QChar::Script_Hiragana, QChar::Script_Katakana}) ||
           within({QChar::Script_Hangul, QChar::Script_Han}) || within({QChar::Script_Han, QChar::Script_Bopomofo});
}

} // namespace

AskedWord askedWord(const QByteArray& utf8Word) {
    if (isAscii(utf8Word)) {
        // Names know no letter case: Alpha and ALPHA are alpha, asked and stored once, as münchen and
        // MÜNCHEN are one A-label.
        QByteArray folded = utf8Word.toLower();
        if (const QByteArray problem = asciiLabelProblem(folded); !problem.isEmpty())
            return {{}, problem};
        return {std::move(folded), {}};
    }
    const QString text = QString::fromUtf8(utf8Word);
    if (text.toUtf8() != utf8Word)
        return {{}, "not UTF-8 text"};
    std::set<QChar::Script> scripts;
    for (const uint c : text.toUcs4()) {
        const QChar::Script s = QChar::script(c);
        if (s != QChar::Script_Common && s != QChar::Script_Inherited && s != QChar::Script_Unknown)
            scripts.insert(s);
    }
    if (!scriptsGoTogether(scripts))
        return {{}, "mixes scripts"};
    const auto name = asciiDomain(utf8Word);
    if (!name || name->contains('.'))
        return {{}, "not a domain name label"};
    return {*name, {}};
}
