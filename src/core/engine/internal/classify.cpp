#include "core/engine/internal/classify.h"

#include "core/engine/internal/dropping.h"

#include <array>
#include <cctype>
#include <string_view>

namespace {

// Texts that open a line of a reply. All lower case; a line is compared after its leading blanks and
// comment marks (% # * > and blanks) are taken off, without regard to case.
constexpr std::array<std::string_view, 20> kLimitTexts = {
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
};
constexpr std::array<std::string_view, 6> kRefusalTexts = {
    "440 request denied", "request denied", "access denied", "not allowed", "query refused", "connection refused",
};
constexpr std::array<std::string_view, 23> kFreeTexts = {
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
    "%error:101: no entries found",
    "error: no entries found",
    "nincs talalat",
    "this domain name has not been registered",
    "no object found",
    "data not found",
    "the domain name is not registered",
};
// What a line says of the asked name right after naming it, when the name is free: "Domain NAME not
// registered.", "The domain NAME was not found.", "Sorry, but domain: "NAME", not found in database".
constexpr std::array<std::string_view, 9> kFreeAfterName = {
    "is not registered", "not registered", "was not found", "is not found", "not found",
    "does not exist",    "is available",   "is free",       "no existe",
};
// Values of a status line that say the name is free.
constexpr std::array<std::string_view, 5> kFreeStatus = {"free", "available", "220 available", "no object found",
                                                         "not registered"};
// Labels of the date the registry last changed the name: for a dropping name, when its stage began.
constexpr std::array<std::string_view, 6> kUpdatedKeys = {"updated date", "last updated", "last modified",
                                                          "changed",      "last-update",  "last update"};

constexpr std::array<std::string_view, 7> kStatusKeys = {
    "status", "state", "domain status", "registration status", "domaintype", "query_status", "domain state",
};
constexpr std::array<std::string_view, 3> kDomainKeys = {"domain", "domain name", "domainname"};
// Lines of a registration's own facts, beside its status, dates and expiry: who holds it with which registrar,
// and where it is delegated. A line naming the asked name is a registration only beside one of these: a free
// reply may repeat the name it was asked.
constexpr std::array<std::string_view, 14> kFactKeys = {"registrar",      "sponsoring registrar",
                                                        "registrar name", "registrar organization",
                                                        "name server",    "nameserver",
                                                        "name servers",   "nameservers",
                                                        "nserver",        "creation date",
                                                        "created",        "registered",
                                                        "registrant",     "holder"};
// Expiry labels in the order they are preferred: the registry's own date before a registrar's.
constexpr std::array<std::string_view, 19> kExpiryLabels = {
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
};

bool startsWith(const QByteArray& text, std::string_view prefix) {
    return text.size() >= qsizetype(prefix.size()) && std::string_view(text.constData(), prefix.size()) == prefix;
}

// One line of a reply: its text without leading marks, lower case, and its key and value when it has them
// ("Key: value", "Key.....: value", "[Key]  value").
struct Line {
    QByteArray text; // as written, without leading marks, trimmed
    QByteArray lower;
    QByteArray key;   // lower case, without trailing dots; empty when the line has none
    QByteArray value; // as written, trimmed
};

// "Record expires on 2020-10-31 (YYYY-MM-DD)", "Record expires on 2021-11-09 00:00:00 (UTC+8)": an expiry label
// of several words, a space and a date, without a colon (the time's colons are no key's). The label's length, or 0.
qsizetype spacedExpiryLabel(const QByteArray& lower) {
    for (const std::string_view label : kExpiryLabels) {
        const auto n = qsizetype(label.size());
        if (label.find(' ') != std::string_view::npos && startsWith(lower, label) && lower.size() > n + 1 &&
            lower[n] == ' ' && std::isdigit(static_cast<unsigned char>(lower[n + 1])))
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
        if (body.startsWith('[')) {
            const qsizetype close = body.indexOf(']');
            if (close > 1) {
                line.key = body.mid(1, close - 1).trimmed().toLower();
                line.value = body.mid(close + 1).trimmed();
            }
        } else if (const qsizetype label = spacedExpiryLabel(line.lower); label > 0) {
            line.key = line.lower.left(label);
            line.value = body.mid(label).trimmed();
        } else if (const qsizetype colon = body.indexOf(':'); colon > 0 && !body.left(colon).contains("//")) {
            QByteArray key = body.left(colon).trimmed().toLower();
            while (key.endsWith('.'))
                key.chop(1);
            line.key = withoutFieldNumber(key.trimmed());
            line.value = body.mid(colon + 1).trimmed();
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

bool lineStartsWithAny(const Line& line, const std::vector<QByteArray>& texts, const QByteArray& domain) {
    for (const QByteArray& t : texts) {
        QByteArray text = bareText(t);
        text.replace("$name", domain);
        if (!text.isEmpty() && line.lower.startsWith(text))
            return true;
    }
    return false;
}

template <size_t N>
bool lineStartsWithAny(const Line& line, const std::array<std::string_view, N>& texts, const QByteArray& domain) {
    for (std::string_view t : texts) {
        if (t.find("$name") == std::string_view::npos) {
            if (startsWith(line.lower, t))
                return true;
            continue;
        }
        QByteArray text(t.data(), qsizetype(t.size()));
        if (line.lower.startsWith(text.replace("$name", domain)))
            return true;
    }
    return false;
}

template <size_t N>
bool isOneOf(const QByteArray& text, const std::array<std::string_view, N>& set) {
    for (std::string_view s : set)
        if (text == QByteArray(s.data(), qsizetype(s.size())))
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

// A limit reply or a refusal, which the rest of the reply is not read for, with the line that said so.
std::optional<std::pair<UnknownReason, QByteArray>>
limitOrRefusal(const std::vector<Line>& lines, const ServerProfile& profile, const QByteArray& name) {
    for (const Line& line : lines) {
        if (lineStartsWithAny(line, kLimitTexts, name) || lineStartsWithAny(line, profile.limits, name))
            return std::pair{UnknownReason::RateLimited, line.text};
        if (lineStartsWithAny(line, kRefusalTexts, name) || lineStartsWithAny(line, profile.refusals, name))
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

// A line that names the asked name, anywhere, and then says it is free: "example.cl: no entries found.",
// "example.pt - No Match", "The domain NAME was not found.", "Sorry, but domain: "NAME", not found".
bool namesItFree(const QByteArray& lower, const QByteArray& name, const ServerProfile& profile) {
    const auto before = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '(' || c == ':'; };
    const auto after = [&before](char c) { return before(c) || c == ',' || c == ')' || c == '-'; };
    for (qsizetype at = lower.indexOf(name); at >= 0; at = lower.indexOf(name, at + 1)) {
        qsizetype end = at + name.size();
        if ((at > 0 && !before(lower[at - 1])) || end == lower.size() || !after(lower[end]))
            continue; // inside a longer name, or nothing said of it
        while (end < lower.size() && after(lower[end]))
            ++end;
        Line rest;
        rest.lower = lower.mid(end);
        if (lineStartsWithAny(rest, kFreeAfterName, name) || lineStartsWithAny(rest, kFreeTexts, name) ||
            lineStartsWithAny(rest, profile.free, name))
            return true;
    }
    return false;
}

// What in a reply says the name is free.
struct FreeSigns {
    bool text = false;   // a free text
    bool status = false; // a status line with a free status
    QByteArray line;     // the line that said free, as the evidence of a free verdict
};

FreeSigns readFreeSigns(const QByteArray& reply, const std::vector<Line>& lines, const ServerProfile& profile,
                        const QByteArray& name) {
    FreeSigns f;
    f.text = reply.contains("No match") || reply.contains("NOT FOUND");
    for (const Line& line : lines)
        if (f.text && f.line.isEmpty() && (line.text.contains("No match") || line.text.contains("NOT FOUND")))
            f.line = line.text;
    for (const Line& line : lines) {
        const bool freeBefore = f.text || f.status;
        if (lineStartsWithAny(line, kFreeTexts, name) || lineStartsWithAny(line, profile.free, name))
            f.text = true;
        if (namesItFree(line.lower, name, profile))
            f.text = true;
        if (isOneOf(line.key, kStatusKeys) && isOneOf(line.value.toLower(), kFreeStatus))
            f.status = true;
        if (!freeBefore && (f.text || f.status) && f.line.isEmpty())
            f.line = line.text;
    }
    return f;
}

// The rank of an expiry label: the profile's labels first, in their order, then the generic ones; INT32_MAX
// for a key that is no expiry label.
int expiryRank(const QByteArray& key, const ServerProfile& profile) {
    for (size_t k = 0; k < profile.expiryLabels.size(); ++k)
        if (key == profile.expiryLabels[k])
            return int(k);
    for (size_t k = 0; k < kExpiryLabels.size(); ++k)
        if (key == QByteArray(kExpiryLabels[k].data(), qsizetype(kExpiryLabels[k].size())))
            return int(profile.expiryLabels.size() + k);
    return INT32_MAX;
}

// What in a reply says the name is registered, with its expiry and drop stage.
struct RegisteredSigns {
    bool evidence = false;
    // Evidence that contradicts a free text: a domain line naming the asked name, a status line that is not a
    // free status, or an expiry line. The server's registered form is evidence, but a free text outranks it.
    bool contradicting = false;
    int bestLabel = INT32_MAX;
    QByteArray expiryValue;
    QByteArray expiryLabel;  // as the reply writes it
    QByteArray evidenceLine; // the first line that showed a registration
    QByteArray dropLine;     // the status line that named a drop stage
    DropStage drop = DropStage::None;
    std::optional<QDate> updated;
    bool labelled() const { return bestLabel != INT32_MAX; }
};

RegisteredSigns readRegisteredSigns(const std::vector<Line>& lines, const ServerProfile& profile,
                                    const QByteArray& name, bool freeStatus) {
    RegisteredSigns r;
    qsizetype domainLine = -1; // the first line naming the asked name
    qsizetype evidenceAt = -1; // the line evidenceLine is
    bool facts = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const bool evidenceBefore = r.evidence;
        if (lineStartsWithAny(line, profile.registered, name))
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
        // updated is in free replies too ("Last update of WHOIS database: ...").
        if (!value.isEmpty() && !isOneOf(line.key, kDomainKeys) && !line.key.contains("database") &&
            (isOneOf(line.key, kFactKeys) || isOneOf(line.key, kUpdatedKeys) || parseExpiryDate(value)))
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
    if (const auto limited = limitOrRefusal(lines, profile, name))
        return unknown(limited->first, "whois: " + shortened(limited->second));
    // Both kinds of evidence are gathered before either decides: a reply that names the asked name with an
    // expiry or status line and also holds a free text somewhere ("Registrant Organization: NOT FOUND Records
    // Ltd") is not free.
    const FreeSigns free = readFreeSigns(reply, lines, profile, name);
    const RegisteredSigns registered = readRegisteredSigns(lines, profile, name, free.status);
    if (free.text || free.status) {
        if (registered.contradicting) // both: a free text beside a registration's own lines
            return unknown(
                UnknownReason::UnrecognisedReply,
                "whois: " + shortened(free.line) + " | " +
                    shortened(registered.evidenceLine.isEmpty() ? registered.expiryLabel : registered.evidenceLine));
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
