#include "core/engine/internal/classify.h"

#include "core/engine/internal/dropping.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

namespace {

// Texts that open a line of a reply. All lower case; a line is compared after its leading blanks and
// comment marks (% # * > and blanks) are taken off, without regard to case.
constexpr auto kLimitTexts = std::to_array<std::string_view>({
    "your connection limit exceeded",
    "whois limit exceeded",
    "limit exceeded",
    "query limit exceeded",
    "rate limit exceeded",
    "quota exceeded",
    "you have exceeded",
    "exceeded the maximum allowable number",
    "maximum daily connection limit reached",
    "maximum query rate reached",
    "number of allowed queries exceeded",
    "queried interval is too short",
    "can temporarily not be answered",
    "server too busy",
    "the server is too busy",
    "try again later",
    "please try again later",
    "too many requests",
    "too many queries",
    "error: rate limit",
});
constexpr auto kRefusalTexts = std::to_array<std::string_view>({
    "440 request denied",
    "request denied",
    "access denied",
    "not allowed",
    "query refused",
    "connection refused",
});
constexpr auto kFreeTexts = std::to_array<std::string_view>({
    "no match found",
    "no match",
    "domain not found",
    "the queried object does not exist",
    "no data found",
    "no entries found",
    "nothing found",
    "no such domain",
    "no information available about domain name",
    "we do not have an entry in our database matching your query",
    "no data was found to match the request criteria",
    "no_se_encontro_el_objeto",
    "object_not_found",
    "not found: $name",
    "domain \"$name\" not found",
    "$name is free",
    "domain $name is available for registration",
    "error:101: no entries found",
    "error: no entries found",
    "nincs talalat",
    "this domain name has not been registered",
    "no object found",
    "data not found",
    "the domain name is not registered",
});
// What a line says of the asked name right after naming it, when the name is free: "Domain NAME not
// registered.", "The domain NAME was not found.", "Sorry, but domain: "NAME", not found in database".
constexpr auto kFreeAfterName = std::to_array<std::string_view>({
    "is not registered",
    "not registered",
    "was not found",
    "is not found",
    "not found",
    "does not exist",
    "is available",
    "is free",
    "no existe",
});
// Texts limits are written in that may stand anywhere in a line ("Query limit exceeded for 192.0.2.1", "The
// quota for 192.0.2.1 has been exceeded"), and the reply a server gives in place of the whole one while a
// limit holds. None of them is in the registries' boilerplate, which speaks of "exceeding" limits.
constexpr auto kLimitPhrases = std::to_array<std::string_view>({
    "limit exceeded",
    "limits exceeded",
    "quota exceeded",
    "limit has been exceeded",
    "quota has been exceeded",
    "limit reached",
    "limit is reached",
    "exceeded the limit",
    "exceeded the quota",
    "reduced information",
});
// Values of a status line that say the name is free.
constexpr auto kFreeStatus = std::to_array<std::string_view>({
    "free",
    "available",
    "220 available",
    "no object found",
    "not registered",
    "libre",
    "disponible",
    "no registrado",
});

// Labels of a registration's own lines, lower case, with runs of blanks as one, in the languages the
// registries write them: English, French, Spanish, Portuguese, German, Japanese (JPRS without '/e') and
// Korean (KRNIC's first block).
constexpr auto kDomainKeys = std::to_array<std::string_view>({
    "domain",
    "domain name",
    "domainname",
    "nom de domaine",
    "nombre de dominio",
    "dominio",
    "domínio",
    "nome de domínio",
    "ドメイン名",
    "도메인이름",
    "도메인 이름",
});
constexpr auto kStatusKeys = std::to_array<std::string_view>({
    "status",
    "state",
    "domain status",
    "registration status",
    "domaintype",
    "query_status",
    "domain state",
    "statut",
    "état",
    "etat",
    "estado",
    "estatus",
    "estatus del dominio",
    "状態",
});
// Labels of the date the registry last changed the name: for a dropping name, when its stage began.
constexpr auto kUpdatedKeys = std::to_array<std::string_view>({
    "updated date",
    "last updated",
    "last modified",
    "changed",
    "last-update",
    "last update",
    "dernière modification",
    "derniere modification",
    "date de mise à jour",
    "última actualización",
    "ultima actualización",
    "ultima actualizacion",
    "fecha de modificación",
    "最終更新",
});
// Lines of a registration's own facts, beside its status, dates and expiry: who holds it with which registrar,
// where it is delegated, when it was made.
constexpr auto kFactKeys = std::to_array<std::string_view>({
    // the registrar, or a reseller of one
    "registrar",
    "sponsoring registrar",
    "registrar name",
    "registrar organization",
    "registrar url",
    "registrar iana id",
    "reseller",
    "bureau d'enregistrement",
    "registraire",
    "agente registrador",
    "registrador",
    // the holder
    "registrant",
    "registrant name",
    "registrant organization",
    "registrant organisation",
    "registrant contact",
    "holder",
    "holder-c",
    "holder of domain name",
    "owner",
    "owner name",
    "owner-c",
    "titulaire",
    "titular",
    "registrante",
    "inhaber",
    "登録者名",
    "등록인",
    // where it is delegated
    "name server",
    "nameserver",
    "name servers",
    "nameservers",
    "nserver",
    "domain nameservers",
    "serveur de noms",
    "serveurs de noms",
    "servidor de nombres",
    "servidores de nombres",
    "servidor(es) de nombres de dominio",
    "servidores dns",
    "ネームサーバ",
    // when it was made
    "creation date",
    "created",
    "created on",
    "registered",
    "registered on",
    "registration date",
    "registration time",
    "date de création",
    "date de creation",
    "date d'enregistrement",
    "fecha de creación",
    "fecha de creacion",
    "fecha de registro",
    "data de criação",
    "登録年月日",
    "등록일",
    "first registration date",
});
// Words that make a short label one of a registration's facts where the tables lack the label itself
// ("record created", "Registrar WHOIS Server", "holder-c", "expiry date (utc)").
constexpr auto kFactWords = std::to_array<std::string_view>({
    "created",
    "creation",
    "registered",
    "registrar",
    "registrant",
    "holder",
    "owner",
    "nameserver",
    "nameservers",
    "nserver",
    "expires",
    "expiry",
    "expiration",
    "titular",
    "titulaire",
    "création",
    "creación",
    "vencimiento",
});

// Expiry labels in the order they are preferred: the registry's own date before a registrar's.
constexpr auto kExpiryLabels = std::to_array<std::string_view>({
    "registry expiry date",
    "expiry date",
    "expiration date",
    "expiration time",
    "expire date",
    "expires on",
    "expires",
    "expire",
    "paid-till",
    "renewal date",
    "valid until",
    "validity",
    "expiry",
    "expiration",
    "domain expiration date",
    "registrar registration expiration date",
    "registrar expiration date",
    "record expires on",
    "domain expires",
    "date d'expiration",
    "expire le",
    "date d'échéance",
    "fecha de vencimiento",
    "fecha de expiración",
    "fecha de expiracion",
    "fecha de caducidad",
    "data de expiração",
    "有効期限",
    "사용 종료일",
    "renewal",
    "renewal due",
    "next renewal date",
    "currently expires on",
    "currently expires",
    "record will expire on",
});

bool startsWith(const QByteArray& text, std::string_view prefix) {
    return text.size() >= qsizetype(prefix.size()) && (prefix.empty() || text[0] == prefix[0]) &&
           std::memcmp(text.constData(), prefix.data(), prefix.size()) == 0;
}

// One line of a reply: its text without leading marks, lower case, and its key and value when it has them
// ("Key: value", "Key.....: value", "[Key]  value").
struct Line {
    QByteArray text; // as written, without leading marks, trimmed
    QByteArray lower;
    QByteArray key;         // lower case, without trailing dots; empty when the line has none
    QByteArray value;       // as written, trimmed
    qsizetype valueAt = -1; // where in `text` the value starts; -1 when the line has no key
};

// "Record expires on 2020-10-31 (YYYY-MM-DD)", "Currently expires on Tuesday 23rd March 2027": an expiry label of
// several words, a space and a date, without a colon (the time's colons are no key's). The label's length, or 0.
qsizetype spacedExpiryLabel(const QByteArray& lower) {
    if (lower.isEmpty())
        return 0;
    for (const std::string_view label : kExpiryLabels) {
        const auto n = qsizetype(label.size());
        if (label[0] != lower[0] || label.find(' ') == std::string_view::npos)
            continue;
        if (startsWith(lower, label) && lower.size() > n + 1 && lower[n] == ' ' && parseExpiryDate(lower.mid(n + 1)))
            return n;
    }
    return 0;
}

// "1a. domain", "6a. primnsfqdn": a label numbered as a form's field is read without its number.
QByteArray withoutFieldNumber(const QByteArray& key) {
    qsizetype i = 0;
    while (i < key.size() && std::isdigit(static_cast<unsigned char>(key[i])))
        ++i;
    if (i == 0 || i > 3)
        return key;
    if (i < key.size() && key[i] >= 'a' && key[i] <= 'z')
        ++i;
    if (i + 1 >= key.size() || key[i] != '.' || (key[i + 1] != ' ' && key[i + 1] != '\t'))
        return key;
    return key.mid(i + 1).trimmed();
}

// A label as the tables hold it: lower case (letters outside ASCII too: "FECHA DE CREACIÓN"), the typographic
// apostrophe as ', runs of blanks as one ("Domain   name"), without trailing dots or a form's field number.
QByteArray labelOf(const QByteArray& raw) {
    const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    QByteArray key = ascii ? raw.toLower() : QString::fromUtf8(raw).toLower().toUtf8();
    key.replace("\xe2\x80\x99", "'");
    key = key.simplified();
    while (key.endsWith('.'))
        key.chop(1);
    return withoutFieldNumber(key.trimmed());
}

template <size_t N>
bool isOneOf(const QByteArray& text, const std::array<std::string_view, N>& set) {
    const auto n = size_t(text.size());
    for (std::string_view s : set)
        if (s.size() == n && n > 0 && s[0] == text[0] && std::memcmp(s.data(), text.constData(), n) == 0)
            return true;
    return false;
}

// A label of a registration's own facts: one of the tables', or a label of at most three words one of which
// names a fact.
bool isFactLabel(const QByteArray& key) {
    if (isOneOf(key, kFactKeys) || isOneOf(key, kUpdatedKeys))
        return true;
    const std::string_view k(key.constData(), size_t(key.size()));
    int words = 0;
    bool fact = false;
    for (size_t at = 0; at < k.size() && words <= 3;) {
        const size_t end = std::min(k.find_first_of(" -_", at), k.size());
        if (end > at) {
            ++words;
            fact = fact || std::find(kFactWords.begin(), kFactWords.end(), k.substr(at, end - at)) != kFactWords.end();
        }
        at = end + 1;
    }
    return fact && words <= 3;
}

// A label the rules read, which SWITCH writes without a colon: "Registrar<TAB>MarkMonitor", "Name servers" and
// its values on the lines below.
bool isKnownLabel(const QByteArray& key) {
    return isOneOf(key, kDomainKeys) || isOneOf(key, kStatusKeys) || isOneOf(key, kExpiryLabels) || isFactLabel(key);
}

std::vector<Line> splitLines(const QByteArray& reply) {
    std::vector<Line> lines;
    qsizetype start = 0;
    const qsizetype n = reply.size();
    while (start <= n) {
        qsizetype end = start;
        while (end < n && reply[end] != '\n' && reply[end] != '\r')
            ++end;
        QByteArray text = reply.mid(start, end - start);
        qsizetype b = 0;
        while (b < text.size() && (text[b] == ' ' || text[b] == '\t' || text[b] == '%' || text[b] == '#' ||
                                   text[b] == '*' || text[b] == '>'))
            ++b;
        Line line;
        const QByteArray body = text.mid(b).trimmed();
        line.text = body;
        line.lower = body.toLower();
        qsizetype keyEnd = -1; // where the key's text ends
        if (body.startsWith('[')) {
            if (const qsizetype close = body.indexOf(']'); close > 1)
                line.key = labelOf(body.mid(1, close - 1)), keyEnd = close + 1;
        } else if (const qsizetype label = spacedExpiryLabel(line.lower); label > 0) {
            line.key = line.lower.left(label), keyEnd = label;
        } else if (const qsizetype colon = body.indexOf(':'); colon > 0 && !body.left(colon).contains("//")) {
            line.key = labelOf(body.left(colon)), keyEnd = colon + 1;
        } else if (const qsizetype tab = body.indexOf('\t'), labelEnd = tab < 0 ? body.size() : tab;
                   labelEnd <= 40 && isKnownLabel(labelOf(body.left(labelEnd)))) {
            line.key = labelOf(body.left(labelEnd)), keyEnd = labelEnd;
        }
        if (keyEnd >= 0) {
            line.value = body.mid(keyEnd).trimmed();
            line.valueAt = keyEnd;
        }
        lines.push_back(std::move(line));
        if (end < n && reply[end] == '\r' && end + 1 < n && reply[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

// A key's value, or the first non-empty line after it when the key stands alone ("Domain name:" and the
// name on the next line).
QByteArray valueOf(const std::vector<Line>& lines, size_t i) {
    if (!lines[i].value.isEmpty())
        return lines[i].value;
    for (size_t k = i + 1; k < lines.size() && k <= i + 2; ++k)
        if (!lines[k].lower.isEmpty())
            return lines[k].key.isEmpty() ? lines[k].text : QByteArray();
    return {};
}

// A text of a profile is compared as a line is: without its leading blanks and comment marks.
QByteArray bareText(const QByteArray& text) {
    qsizetype b = 0;
    while (b < text.size() &&
           (text[b] == ' ' || text[b] == '\t' || text[b] == '%' || text[b] == '#' || text[b] == '*' || text[b] == '>'))
        ++b;
    return text.mid(b).trimmed().toLower();
}

// A profile's texts as lines are compared, with the asked name in place of $NAME: made once for a reply.
struct ProfileTexts {
    std::vector<QByteArray> free, limits, refusals, registered;
};

ProfileTexts profileTexts(const ServerProfile& profile, const QByteArray& name) {
    const auto prepare = [&name](const std::vector<QByteArray>& texts) {
        std::vector<QByteArray> out;
        for (const QByteArray& t : texts)
            if (QByteArray text = bareText(t).replace("$name", name); !text.isEmpty())
                out.push_back(std::move(text));
        return out;
    };
    return {prepare(profile.free), prepare(profile.limits), prepare(profile.refusals), prepare(profile.registered)};
}

bool lineStartsWithAny(const Line& line, const std::vector<QByteArray>& texts) {
    return std::any_of(texts.begin(), texts.end(), [&line](const QByteArray& t) { return line.lower.startsWith(t); });
}

template <size_t N>
bool lineStartsWithAny(const Line& line, const std::array<std::string_view, N>& texts) {
    for (std::string_view t : texts)
        if (startsWith(line.lower, t))
            return true;
    return false;
}

// Binary noise: NUL bytes, or more than one byte in twenty a control character other than tab and line
// ends.
bool looksBinary(const QByteArray& reply) {
    qsizetype control = 0;
    for (const char c : reply) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0)
            return true;
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
            ++control;
    }
    return control * 20 > reply.size();
}

// A line as evidence: one line of at most 80 characters.
QByteArray shortened(const QByteArray& line) { return line.size() <= 80 ? line : line.left(77) + "..."; }

bool namesDomain(const QByteArray& value, const QByteArray& domain) {
    const QByteArray v = value.toLower();
    if (!v.startsWith(domain))
        return false;
    return v.size() == domain.size() || v[domain.size()] == ' ' || v[domain.size()] == '\t' ||
           v[domain.size()] == '(' || v[domain.size()] == '.';
}

// A limit said anywhere in a line: one of the limit phrases as words of their own, or a quota or limit that a
// later word of the line says "has been exceeded" ("The quota of queries for 192.0.2.1 has been exceeded").
bool saysLimitInLine(const QByteArray& lower) {
    if (!lower.contains("exceeded") && !lower.contains("limit") && !lower.contains("reduced"))
        return false;
    for (std::string_view p : kLimitPhrases)
        for (qsizetype at = lower.indexOf(QByteArrayView(p.data(), qsizetype(p.size()))); at >= 0;
             at = lower.indexOf(QByteArrayView(p.data(), qsizetype(p.size())), at + 1)) {
            const qsizetype end = at + qsizetype(p.size());
            if ((at == 0 || !std::isalpha(static_cast<unsigned char>(lower[at - 1]))) &&
                (end == lower.size() || !std::isalpha(static_cast<unsigned char>(lower[end]))))
                return true;
        }
    const qsizetype exceeded = std::max(lower.indexOf("has been exceeded"), lower.indexOf("was exceeded"));
    if (exceeded < 0)
        return false;
    const QByteArray before = lower.left(exceeded);
    return before.contains("quota") || before.contains("limit");
}

// A limit reply or a refusal, which the rest of the reply is not read for, with the line that said so.
std::optional<std::pair<UnknownReason, QByteArray>> limitOrRefusal(const std::vector<Line>& lines,
                                                                   const ProfileTexts& profile) {
    for (const Line& line : lines) {
        if (lineStartsWithAny(line, kLimitTexts) || lineStartsWithAny(line, profile.limits) ||
            saysLimitInLine(line.lower))
            return std::pair{UnknownReason::RateLimited, line.text};
        if (lineStartsWithAny(line, kRefusalTexts) || lineStartsWithAny(line, profile.refusals))
            return std::pair{UnknownReason::Refused, line.text};
    }
    return std::nullopt;
}

// The first lines of a reply the rules could not read, notices ('%', '#', '>>>') left out where there is more,
// for the user to see why.
QByteArray unreadEvidence(const QByteArray& reply) {
    const QList<QByteArray> raw = QByteArray(reply).replace('\r', '\n').split('\n');
    QByteArrayList shown;
    for (int pass = 0; pass < 2 && shown.isEmpty(); ++pass)
        for (const QByteArray& line : raw) {
            const QByteArray text = line.trimmed();
            const bool notice = text.startsWith('%') || text.startsWith('#') || text.startsWith(">>>");
            if (!text.isEmpty() && (pass == 1 || !notice))
                shown << text;
            if (shown.size() == 3)
                break;
        }
    const QByteArray joined = shown.join(" | ");
    return "reply: " + (joined.size() <= 160 ? joined : joined.left(157) + "...");
}

bool blankOrQuote(char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; }

// The word at `i` of a line, moving `i` past it; a sentence's closing dots are left to be read as its end.
QByteArray nextWord(const QByteArray& lower, qsizetype& i) {
    const qsizetype start = i;
    while (i < lower.size() && !blankOrQuote(lower[i]) &&
           std::string_view(",;:!?()/").find(lower[i]) == std::string_view::npos)
        ++i;
    if (i > start && lower.mid(i).startsWith("(s)")) // "source(s)"
        i += 3;
    while (i > start && lower[i - 1] == '.')
        --i;
    return lower.mid(start, i - start);
}

// "for "NAME"", "for domain NAME", "for query NAME", "for the selected source(s)", "for registration": what a
// free phrase was asked for, when it is the name. "for transfer" and "for backorder" are not.
bool forTheName(const QByteArray& lower, qsizetype& i, const QByteArray& name) {
    while (i < lower.size() && blankOrQuote(lower[i]))
        ++i;
    if (lower.mid(i).startsWith("the selected source")) {
        i += qsizetype(std::strlen("the selected source"));
        if (lower.mid(i).startsWith("(s)"))
            i += 3;
        return true;
    }
    const QByteArray label = name.left(name.indexOf('.'));
    for (int words = 0; words < 4 && i < lower.size(); ++words) {
        const QByteArray w = nextWord(lower, i);
        if (w == name || w == label || w == "registration" || w == "purchase")
            return true;
        if (w != "the" && w != "domain" && w != "name" && w != "query" && w != "object")
            return false;
        while (i < lower.size() && blankOrQuote(lower[i]))
            ++i;
    }
    return false;
}

// "in database", "in the AFNIC Database", "in the Registry NASK database", "in the selected source(s)": where
// nothing was found, when it is the registry's own records. A reseller's or a registrar's database says nothing
// of the registry.
bool inTheRegistry(const QByteArray& lower, qsizetype& i) {
    bool place = false;
    for (int words = 0; words < 6 && i < lower.size(); ++words) {
        while (i < lower.size() && blankOrQuote(lower[i]))
            ++i;
        const qsizetype before = i;
        const QByteArray w = nextWord(lower, i);
        if (w.isEmpty() || w == "for" || w == "with" || w == "but" || w == "by") {
            i = before;
            break;
        }
        if (w.startsWith("reseller") || w.startsWith("registrar"))
            return false;
        place = place || w == "database" || w == "registry" || w == "whois" || w == "db" || w.startsWith("source");
    }
    return place;
}

// Whether a free phrase that ends at `at` of a line (lower case) is a whole statement: what follows ends the
// sentence or the line, after at most a few qualifiers of what was asked and where nothing was found. "NAME is
// available for transfer", "NAME is not registered with this registrar", "NAME: not registered, reserved by the
// registry", "No match for NAME in the reseller database" go on to say something else: no free text.
bool endsStatement(const QByteArray& lower, qsizetype at, const QByteArray& name) {
    qsizetype i = at;
    for (int qualifiers = 0; qualifiers < 4; ++qualifiers) {
        while (i < lower.size() && blankOrQuote(lower[i]))
            ++i;
        if (i == lower.size() || std::string_view(".!;:/").find(lower[i]) != std::string_view::npos)
            return true;
        const QByteArray word = nextWord(lower, i);
        if (word == name) // "No information available about domain name NAME in the Registry NASK database."
            continue;
        if (word == "for" || word == "about" || word == "of") {
            if (!forTheName(lower, i, name))
                return false;
        } else if (word != "in" || !inTheRegistry(lower, i)) {
            return false;
        }
    }
    return false;
}

// A generic free phrase of `texts` at `at` of a line, as a whole statement; `phrase` is set when one starts
// there at all, whole or not.
template <size_t N>
bool statesFree(const QByteArray& lower, qsizetype at, const std::array<std::string_view, N>& texts,
                const QByteArray& name, bool& phrase) {
    const std::string_view rest(lower.constData() + at, size_t(lower.size() - at));
    if (rest.empty())
        return false;
    for (std::string_view t : texts) {
        qsizetype length = qsizetype(t.size());
        if (t[0] != '$' && t[0] != rest[0])
            continue;
        if (t.find("$name") == std::string_view::npos) {
            if (!rest.starts_with(t))
                continue;
        } else {
            const QByteArray text = QByteArray(t.data(), length).replace("$name", name);
            if (!rest.starts_with(std::string_view(text.constData(), size_t(text.size()))))
                continue;
            length = text.size();
        }
        phrase = true;
        if (endsStatement(lower, at + length, name))
            return true;
    }
    return false;
}

// A profile's free text at `at` of a line, as its server writes it (the profile holds the whole of it).
bool profileSaysFree(const QByteArray& lower, qsizetype at, const ProfileTexts& profile) {
    const QByteArrayView rest = QByteArrayView(lower).sliced(at);
    return std::any_of(profile.free.begin(), profile.free.end(),
                       [&rest](const QByteArray& t) { return rest.startsWith(t); });
}

// A line that names the asked name, anywhere, and then says it is free: "example.cl: no entries found.",
// "example.pt - No Match", "The domain NAME was not found.", "Sorry, but domain: "NAME", not found".
bool namesItFree(const QByteArray& lower, const QByteArray& name, const ProfileTexts& profile, bool& phrase) {
    const auto before = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '(' || c == ':'; };
    const auto after = [&before](char c) { return before(c) || c == ',' || c == ')' || c == '-'; };
    for (qsizetype at = lower.indexOf(name); at >= 0; at = lower.indexOf(name, at + 1)) {
        qsizetype end = at + name.size();
        if ((at > 0 && !before(lower[at - 1])) || end == lower.size() || !after(lower[end]))
            continue; // inside a longer name, or nothing said of it
        while (end < lower.size() && after(lower[end]))
            ++end;
        if (statesFree(lower, end, kFreeAfterName, name, phrase) || statesFree(lower, end, kFreeTexts, name, phrase) ||
            profileSaysFree(lower, end, profile))
            return true;
    }
    return false;
}

// "No match" and "NOT FOUND", written so, anywhere in a line ("%% NOT FOUND", "NAMENOT FOUND"), as a whole
// statement and not inside the value of a labelled line ("Titular: NOT FOUND Records SL").
bool markerSaysFree(const Line& line, const QByteArray& name) {
    for (const char* marker : {"No match", "NOT FOUND"})
        for (qsizetype at = line.text.indexOf(marker); at >= 0; at = line.text.indexOf(marker, at + 1)) {
            if (line.valueAt >= 0 && at >= line.valueAt)
                break;
            if (endsStatement(line.lower, at + qsizetype(std::strlen(marker)), name))
                return true;
        }
    return false;
}

// A line saying the registry keeps the name: beside a free phrase, the name is reserved, not free.
bool saysReserved(const Line& line) {
    static constexpr auto kReserved = std::to_array<std::string_view>({
        "reserved by",
        "reserved for",
        "is reserved",
        "been reserved",
        "reserved name",
        "reserved domain",
        "not available for registration",
    });
    for (std::string_view r : kReserved)
        if (line.lower.contains(QByteArrayView(r.data(), qsizetype(r.size()))))
            return true;
    // "Not available for second level registration."
    if (const qsizetype at = line.lower.indexOf("not available for");
        at >= 0 && line.lower.indexOf("registration", at) > at)
        return true;
    return isOneOf(line.key, kStatusKeys) && line.value.toLower().contains("reserved");
}

// What in a reply says the name is free.
struct FreeSigns {
    bool text = false;     // a free text
    bool status = false;   // a status line with a free status
    bool reserved = false; // a free phrase, whole or not, beside a line saying the name is reserved
    QByteArray line;       // the line that said free (or reserved), as the evidence of the verdict
};

FreeSigns readFreeSigns(const std::vector<Line>& lines, const ProfileTexts& profile, const QByteArray& name) {
    FreeSigns f;
    bool phrase = false; // a free phrase anywhere, whole or not
    QByteArray reservedLine;
    for (const Line& line : lines) {
        const bool freeBefore = f.text || f.status;
        bool phraseHere = false;
        if (statesFree(line.lower, 0, kFreeTexts, name, phraseHere) || profileSaysFree(line.lower, 0, profile) ||
            namesItFree(line.lower, name, profile, phraseHere) || markerSaysFree(line, name))
            f.text = true;
        if (isOneOf(line.key, kStatusKeys) && isOneOf(line.value.toLower(), kFreeStatus))
            f.status = true;
        if (!freeBefore && (f.text || f.status) && f.line.isEmpty())
            f.line = line.text;
        phrase = phrase || phraseHere;
        const bool reservedHere =
            phraseHere && line.lower.contains("reserved") && !line.lower.contains("rights reserved");
        if (reservedLine.isEmpty() && (saysReserved(line) || reservedHere))
            reservedLine = line.text;
    }
    f.reserved = !reservedLine.isEmpty() && (phrase || f.text || f.status);
    if (f.reserved)
        f.line = reservedLine;
    return f;
}

// The rank of an expiry label: the profile's labels first, in their order, then the generic ones; INT32_MAX
// for a key that is no expiry label.
int expiryRank(const QByteArray& key, const ServerProfile& profile) {
    for (size_t i = 0; i < profile.expiryLabels.size(); ++i)
        if (key == profile.expiryLabels[i])
            return int(i);
    const std::string_view k(key.constData(), size_t(key.size()));
    if (const auto at = std::find(kExpiryLabels.begin(), kExpiryLabels.end(), k); at != kExpiryLabels.end())
        return int(profile.expiryLabels.size() + size_t(at - kExpiryLabels.begin()));
    return INT32_MAX;
}

// What in a reply says the name is registered, with its expiry and drop stage.
struct RegisteredSigns {
    bool evidence = false;
    // Evidence that contradicts a free text: any labelled fact of a registration (a registrar, a holder, name
    // servers, its dates), a status line that is not a free status, an expiry line, or a domain line naming
    // the asked name beside a date. The server's registered form is evidence, but a free text outranks it.
    bool contradicting = false;
    int bestLabel = INT32_MAX;
    QByteArray expiryValue;
    QByteArray expiryLabel;  // as the reply writes it
    QByteArray evidenceLine; // the first line that showed a registration
    QByteArray factLine;     // the first labelled fact of a registration
    QByteArray dropLine;     // the status line that named a drop stage
    DropStage drop = DropStage::None;
    std::optional<QDate> updated;
    bool labelled() const { return bestLabel != INT32_MAX; }
};

RegisteredSigns readRegisteredSigns(const std::vector<Line>& lines, const ServerProfile& profile,
                                    const ProfileTexts& texts, const QByteArray& name, bool freeStatus) {
    RegisteredSigns r;
    qsizetype domainLine = -1; // the first line naming the asked name
    qsizetype evidenceAt = -1; // the line evidenceLine is
    bool facts = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const bool evidenceBefore = r.evidence;
        if (lineStartsWithAny(line, texts.registered))
            r.evidence = true;
        if (line.key.isEmpty()) {
            if (r.evidence && !evidenceBefore)
                r.evidenceLine = line.text, evidenceAt = qsizetype(i);
            continue;
        }
        const QByteArray value = valueOf(lines, i);
        if (isOneOf(line.key, kStatusKeys) && r.drop != DropStage::PendingDelete)
            if (const DropStage named = dropStageOf(value); named != DropStage::None)
                r.drop = named, r.dropLine = line.text;
        if (isOneOf(line.key, kUpdatedKeys) && !r.updated)
            r.updated = parseExpiryDate(value, profile.dateOrder);
        if (isOneOf(line.key, kDomainKeys) && namesDomain(value, name) && domainLine < 0)
            domainLine = qsizetype(i);
        // A registrar, name servers, a holder, or a date of its own; the date the server's database was last
        // updated is in free replies too ("Last update of WHOIS database: ..."). A labelled fact is a
        // registration's wherever it stands: no reply that holds one is free, whatever name it gives.
        const bool labelledFact = isFactLabel(line.key);
        if (!value.isEmpty() && labelledFact && r.factLine.isEmpty())
            r.contradicting = true, r.factLine = line.text;
        if (!facts && !value.isEmpty() && !isOneOf(line.key, kDomainKeys) && !line.key.contains("database") &&
            (labelledFact || parseExpiryDate(value)))
            facts = true;
        if (isOneOf(line.key, kStatusKeys) && !value.isEmpty() && !isOneOf(value.toLower(), kFreeStatus))
            r.evidence = r.contradicting = true;
        if (const int rank = expiryRank(line.key, profile); rank < r.bestLabel && !value.isEmpty()) {
            r.bestLabel = rank;
            r.expiryValue = value;
            r.expiryLabel = line.text.left(line.text.indexOf(':')).trimmed();
            r.contradicting = true;
        }
        if (r.evidence && !evidenceBefore)
            r.evidenceLine = line.text, evidenceAt = qsizetype(i);
    }
    // The line naming the asked name, beside a fact of the registration (a status, a date, an expiry, a
    // registrar, name servers, a holder).
    if (domainLine >= 0 && (facts || r.evidence || r.labelled())) {
        if (!r.evidence || domainLine < evidenceAt)
            r.evidenceLine = lines[size_t(domainLine)].text;
        r.evidence = true;
        r.contradicting = r.contradicting || !freeStatus;
    }
    return r;
}

// A registered (or dropping) name's outcome from the signs of its reply.
void judgeRegistered(const RegisteredSigns& r, const ServerProfile& profile, const ExpiryWindow& window, Outcome& out) {
    out.verdict = Verdict::Registered;
    out.reason = UnknownReason::None;
    const std::optional<QDate> expiry =
        r.labelled() ? parseExpiryDate(r.expiryValue, profile.dateOrder) : std::optional<QDate>();
    if (r.drop != DropStage::None) {
        // On its way back to the pool: the day it can be had is what matters, not its old expiry.
        const QDate today = window.referenceDate.isValid() ? window.referenceDate : QDate::currentDate();
        const QDate release =
            earliestRelease(r.drop, std::nullopt, r.updated && *r.updated <= today ? r.updated : expiry, today);
        out.verdict = Verdict::Dropping;
        out.drop = r.drop;
        out.expiry = release;
        out.expiryText = release.toString(Qt::ISODate).toLatin1();
        out.evidence = "whois: " + shortened(r.dropLine);
        return;
    }
    out.expiryNotPublished = !r.labelled() || !profile.publishesExpiry;
    out.evidence = r.labelled() ? "expiry line: " + shortened(r.expiryLabel) : "whois: " + shortened(r.evidenceLine);
    if (!r.labelled())
        return;
    out.expiryText = r.expiryValue;
    out.expiry = expiry;
    if (out.expiry)
        out.expiring = window.contains(*out.expiry);
}

} // namespace

void JudgeReply(const QByteArray& reply, const QByteArray& domain, const ServerProfile& profile,
                const ExpiryWindow& window, Outcome& out) {
    out.clearJudgement();
    const auto unknown = [&](UnknownReason why, QByteArray evidence = {}) {
        out.verdict = Verdict::Unknown;
        out.reason = why;
        out.evidence = std::move(evidence);
    };
    if (reply.trimmed().isEmpty())
        return unknown(UnknownReason::EmptyReply);
    if (looksBinary(reply))
        return unknown(UnknownReason::UnrecognisedReply, "reply: binary data");

    const QByteArray name = domain.toLower();
    const std::vector<Line> lines = splitLines(reply);
    const ProfileTexts texts = profileTexts(profile, name);
    if (const auto limited = limitOrRefusal(lines, texts))
        return unknown(limited->first, "whois: " + shortened(limited->second));
    // Both kinds of evidence are gathered before either decides: a free text beside any fact of a registration
    // ("No match for NAME in the reseller database" after the name's registrar and name servers) is not free.
    const FreeSigns free = readFreeSigns(lines, texts, name);
    const RegisteredSigns registered = readRegisteredSigns(lines, profile, texts, name, free.status);
    if (free.reserved) // "NAME: not registered, reserved by the registry": nobody can have it
        return unknown(UnknownReason::ReservedName, "whois: " + shortened(free.line));
    if (free.text || free.status) {
        if (registered.contradicting) { // both: a free text beside a registration's own lines
            const QByteArray& fact = !registered.evidenceLine.isEmpty()  ? registered.evidenceLine
                                     : !registered.expiryLabel.isEmpty() ? registered.expiryLabel
                                                                         : registered.factLine;
            return unknown(UnknownReason::UnrecognisedReply,
                           "whois: " + shortened(free.line) + " | " + shortened(fact));
        }
        out.verdict = Verdict::Free;
        out.reason = UnknownReason::None;
        out.evidence = "whois: " + shortened(free.line);
        return;
    }
    if (!registered.evidence && !registered.labelled())
        return unknown(UnknownReason::UnrecognisedReply, unreadEvidence(reply));
    judgeRegistered(registered, profile, window, out);
}

void JudgeReply(const QByteArray& reply, const QByteArray& domain, const ExpiryWindow& window, Outcome& out) {
    static const ServerProfile generic;
    JudgeReply(reply, domain, generic, window, out);
}
