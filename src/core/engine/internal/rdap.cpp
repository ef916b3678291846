#include "core/engine/internal/rdap.h"

#include "core/engine/internal/dropping.h"

#include "core/engine/internal/expiry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>

bool isRdapHost(const QByteArray& host) {
    const QByteArray head = host.left(8).toLower();
    return head.startsWith("https://") || head.startsWith("http://");
}

QByteArray rdapServerHost(const QByteArray& base) {
    const QUrl url = QUrl::fromEncoded(base);
    QByteArray host = url.host(QUrl::FullyEncoded).toLower().toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() > 0)
        host += ':' + QByteArray::number(url.port());
    return host.isEmpty() ? base : host;
}

QByteArray rdapDomainUrl(const QByteArray& base, const QByteArray& asciiName) {
    return base + (base.endsWith('/') ? "" : "/") + "domain/" + asciiName;
}

namespace {

// The expiry event, by preference: the registry's own name for it first.
const char* const ExpiryEvents[] = {"expiration", "registrar expiration", "reregistration"};

// The date of the first event of that action, when it reads as one.
std::optional<QDate> eventDate(const QJsonArray& events, const char* action) {
    for (const QJsonValue& e : events) {
        const QJsonObject event = e.toObject();
        if (event.value(QLatin1String("eventAction")).toString().compare(QLatin1String(action), Qt::CaseInsensitive))
            continue;
        if (auto d = parseExpiryDate(event.value(QLatin1String("eventDate")).toString().toUtf8()))
            return d;
    }
    return std::nullopt;
}

// A name in the redemption period or pending delete is dropping, with the earliest day it can be had.
bool judgeDropping(const QJsonObject& object, const QJsonArray& events, QDate today, Outcome& out) {
    DropStage stage = DropStage::None;
    for (const QJsonValue& s : object.value(QLatin1String("status")).toArray())
        if (const DropStage named = dropStageOf(s.toString().toUtf8()); named != DropStage::None)
            stage = stage == DropStage::PendingDelete ? stage : named; // the later stage wins
    if (stage == DropStage::None)
        return false;
    if (!today.isValid())
        today = QDate::currentDate();
    std::optional<QDate> began = eventDate(events, "last changed");
    if (!began || *began > today)
        began = eventDate(events, "expiration");
    const QDate release = earliestRelease(stage, eventDate(events, "deletion"), began, today);
    out.verdict = Verdict::Dropping;
    out.drop = stage;
    out.expiry = release;
    out.expiryText = release.toString(Qt::ISODate).toLatin1();
    return true;
}

// A server's text as one line of evidence: control characters as spaces, blanks squeezed.
QByteArray oneLine(const QByteArray& text) {
    QByteArray line = text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return line.simplified();
}

// At most `most` bytes of UTF-8 text, cut between characters, "..." marking a cut.
QByteArray shortened(const QByteArray& text, qsizetype most) {
    if (text.size() <= most)
        return text;
    qsizetype cut = most - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.left(cut) + "...";
}

// What a 404 read as free said: its status line, then the error object's title and description (RFC 9083,
// section 6), or else an object without them whole, as WHOIS free verdicts give the line that said free.
QByteArray notFoundEvidence(const HttpReply& reply) {
    const QByteArray phrase = oneLine(reply.statusText);
    const QByteArray said = phrase.isEmpty() ? QByteArray("rdap 404") : "rdap 404 " + phrase;
    const QJsonObject error = QJsonDocument::fromJson(reply.body).object();
    QByteArrayList lines;
    // A title that repeats the status line ("Not Found"), or a line said twice, says nothing more.
    const auto take = [&](const QByteArray& text) {
        const QByteArray line = oneLine(text);
        const auto same = [&line](const QByteArray& other) { return line.compare(other, Qt::CaseInsensitive) == 0; };
        if (!line.isEmpty() && lines.size() < 3 && !same(phrase) && std::none_of(lines.begin(), lines.end(), same))
            lines << line;
    };
    take(error.value(QLatin1String("title")).toString().toUtf8());
    for (const QJsonValue& d : error.value(QLatin1String("description")).toArray())
        take(d.toString().toUtf8());
    if (!error.contains(QLatin1String("title")) && !error.contains(QLatin1String("description")) && !error.isEmpty())
        take(QJsonDocument(error).toJson(QJsonDocument::Compact));
    return lines.isEmpty() ? said : said + ": " + shortened(lines.join(" | "), 160);
}

} // namespace

void JudgeRdap(const HttpReply& reply, const QByteArray& asciiName, const ExpiryWindow& window, Outcome& out) {
    out.verdict = Verdict::Unknown;
    out.clearJudgement();
    if (!reply.ok()) {
        out.reason = reply.failure;
        return;
    }
    out.evidence = "rdap " + QByteArray::number(reply.status);
    if (reply.status == 404) {
        // Registries send an empty body or a JSON error object. A web page means the base URL is not an
        // RDAP service at all (a moved or mistyped base), whose every name would otherwise read as free.
        if (!reply.body.trimmed().isEmpty() && !QJsonDocument::fromJson(reply.body).isObject()) {
            out.reason = UnknownReason::UnrecognisedReply;
            return;
        }
        out.verdict = Verdict::Free;
        out.reason = UnknownReason::None;
        out.evidence = notFoundEvidence(reply);
        return;
    }
    if (reply.status == 429) {
        out.reason = UnknownReason::RateLimited;
        return;
    }
    if (reply.status != 200) {
        out.reason = UnknownReason::HttpError;
        return;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
    const QJsonObject object = doc.object();
    const QString objectClass = object.value(QLatin1String("objectClassName")).toString();
    QByteArray ldhName = object.value(QLatin1String("ldhName")).toString().toLower().toUtf8();
    if (ldhName.endsWith('.'))
        ldhName.chop(1);
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        (!objectClass.isEmpty() && objectClass != QLatin1String("domain")) || ldhName != asciiName) {
        out.reason = UnknownReason::UnrecognisedReply;
        return;
    }
    out.verdict = Verdict::Registered;
    out.reason = UnknownReason::None;
    QByteArrayList statuses;
    for (const QJsonValue& s : object.value(QLatin1String("status")).toArray())
        statuses << s.toString().toUtf8();
    if (!statuses.isEmpty())
        out.evidence += " status " + statuses.join(", ");
    const QJsonArray events = object.value(QLatin1String("events")).toArray();
    if (judgeDropping(object, events, window.referenceDate, out))
        return;
    for (const char* wanted : ExpiryEvents) {
        for (const QJsonValue& e : events) {
            const QJsonObject event = e.toObject();
            if (event.value(QLatin1String("eventAction"))
                    .toString()
                    .compare(QLatin1String(wanted), Qt::CaseInsensitive))
                continue;
            const QByteArray date = event.value(QLatin1String("eventDate")).toString().toUtf8();
            if (date.isEmpty())
                continue;
            out.expiryText = date;
            out.expiry = parseExpiryDate(date);
            if (out.expiry)
                out.expiring = window.contains(*out.expiry);
            return;
        }
    }
    out.expiryNotPublished = true;
}

QByteArray rdapReplyText(const HttpReply& reply) {
    if (!reply.ok())
        return QByteArray(reasonName(reply.failure).data(), static_cast<qsizetype>(reasonName(reply.failure).size())) +
               (reply.detail.isEmpty() ? QByteArray() : ": " + reply.detail);
    QByteArray text = "HTTP " + QByteArray::number(reply.status) + '\n';
    if (!reply.url.isEmpty())
        text += reply.url + '\n';
    text += '\n';
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
    if (!reply.body.isEmpty() && !doc.isNull())
        text += doc.toJson(QJsonDocument::Indented);
    else
        text += reply.body;
    return text;
}
