/*
 * Builds a table from zone to RDAP base URLs out of JSON text, fills its gaps from an overrides
 * table and keeps a downloaded copy up to date in a cache folder. Loading parses both the shipped
 * and the cached copy, so a damaged cache leaves the shipped one in use. A refresh puts the
 * download through the same parser before it touches the cache. It changes only files: a table
 * loaded earlier stays as it was until loadRdapBootstrap is called again.
 */
#include "core/engine/rdapbootstrap.h"

#include "core/common/lines.h"
#include "core/common/savefile.h"
#include "core/common/tls.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const char* const CacheName = "dns.json";
const char* const StampName = "dns.json.checked";

// Plain http passes here and is left out in basesFor, so one such entry does not make parse refuse
// the whole file. A query or fragment is refused because withSlash appends at the very end, which
// would then no longer be the path.
bool isBaseUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

QByteArray withSlash(QByteArray base) {
    if (!base.endsWith('/'))
        base += '/';
    return base;
}

// Gives empty bytes when the file cannot be opened: parse refuses them, and addOverrides finds no
// lines in them. At most 8 MiB are read.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(8 << 20);
}

} // namespace

// All or nothing: a single bad service, URL or zone discards everything gathered so far in the
// local table.
std::optional<RdapBootstrap> RdapBootstrap::parse(const QByteArray& json, QString* error) {
    const auto fail = [&](const QString& why) -> std::optional<RdapBootstrap> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return fail(QStringLiteral("not a JSON object"));
    const QJsonObject root = doc.object();
    RdapBootstrap b;
    b.publication_ = QDateTime::fromString(root.value(QLatin1String("publication")).toString(), Qt::ISODate);
    if (!b.publication_.isValid())
        return fail(QStringLiteral("no valid publication date"));
    // A missing or mistyped "services" also turns into an empty array, so one check covers all
    // three cases.
    const QJsonArray services = root.value(QLatin1String("services")).toArray();
    if (services.isEmpty())
        return fail(QStringLiteral("no services"));
    for (const QJsonValue& s : services) {
        const QJsonArray service = s.toArray();
        if (service.size() != 2 || !service[0].isArray() || !service[1].isArray())
            return fail(QStringLiteral("a service is not a list of zones and a list of URLs"));
        std::vector<QByteArray> urls;
        for (const QJsonValue& u : service[1].toArray()) {
            if (!u.isString() || !isBaseUrl(u.toString()))
                return fail(QStringLiteral("a service URL is not an http(s) address"));
            urls.push_back(withSlash(u.toString().toUtf8()));
        }
        for (const QJsonValue& z : service[0].toArray()) {
            const QByteArray zone = z.toString().toLower().toUtf8();
            if (!z.isString() || zone.isEmpty() || zone.contains('/') || zone.contains(' '))
                return fail(QStringLiteral("a service names a zone that is not a zone"));
            // A zone named by several services gathers the bases of all, in file order; the slash
            // added above lets the same base written with and without it count as one.
            auto& list = b.bases_[zone];
            for (const QByteArray& u : urls)
                if (std::find(list.begin(), list.end(), u) == list.end())
                    list.push_back(u);
        }
    }
    return b;
}

void RdapBootstrap::addOverrides(const QByteArray& tsv) {
    forEachTextLine(tsv, [&](QByteArrayView view) {
        const QByteArray line = view.toByteArray();
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            return;
        // Split before trimming, so a line that starts with a tab has an empty zone and is
        // skipped, instead of its URL moving into the zone's place.
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 2)
            return;
        const QByteArray zone = fields[0].trimmed().toLower();
        const QByteArray base = fields[1].trimmed();
        // The count check also turns down a second line for a zone already added, so the first
        // valid line stands.
        if (zone.isEmpty() || !isBaseUrl(QString::fromUtf8(base)) || bases_.count(zone))
            return;
        bases_[zone].push_back(withSlash(base));
    });
}

std::vector<QByteArray> RdapBootstrap::basesFor(const QByteArray& zone) const {
    std::vector<QByteArray> secure;
    if (const auto it = bases_.find(zone.toLower()); it != bases_.end())
        for (const QByteArray& b : it->second)
            if (b.startsWith("https://"))
                secure.push_back(b);
    return secure;
}

std::optional<RdapBootstrap> loadRdapBootstrap(const QString& shippedDir, const QString& cacheDir) {
    auto shipped = RdapBootstrap::parse(readAll(shippedDir + QLatin1String("/dns.json")));
    auto cached = RdapBootstrap::parse(readAll(cacheDir + QLatin1Char('/') + QLatin1String(CacheName)));
    std::optional<RdapBootstrap> chosen = std::move(shipped);
    // On equal dates the cached copy wins. The overrides are added only after the choice, so they
    // fill the gaps of whichever copy was taken.
    if (cached && (!chosen || cached->publication() >= chosen->publication()))
        chosen = std::move(cached);
    if (chosen)
        chosen->addOverrides(readAll(shippedDir + QLatin1String("/overrides.tsv")));
    return chosen;
}

BootstrapRefresh refreshRdapBootstrap(const QByteArray& url, const QString& shippedDir, const QString& cacheDir,
                                      std::shared_ptr<TlsContext> tls, const QDateTime& now, HttpBounds bounds,
                                      std::stop_token stop) {
    const QString stamp = cacheDir + QLatin1Char('/') + QLatin1String(StampName);
    const QFileInfo last(stamp);
    // A stamp dated after `now`, as when the clock was set back, does not hold up the refresh. One
    // 23 hours old does; at exactly 24 hours the download goes ahead.
    if (last.exists() && last.lastModified().secsTo(now) >= 0 && last.lastModified().secsTo(now) < 24 * 3600)
        return BootstrapRefresh::Fresh;
    if (!claimOwnFolder(cacheDir).isEmpty())
        return BootstrapRefresh::Unreachable;
    // The attempt counts whatever comes of it: a machine without the network asks once a day, not at every
    // start.
    if (saveWhole(stamp, [](QIODevice&) { return true; }) == SaveResult::Saved) {
        // Dates the stamp by the caller's `now`, which the check above compares with, instead of
        // the system clock. 1500 ms becomes 1 s and 500,000,000 ns; UTIME_OMIT leaves the access
        // time alone.
        const qint64 ms = now.toMSecsSinceEpoch();
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
        ::utimensat(AT_FDCWD, QFile::encodeName(stamp).constData(), times, AT_SYMLINK_NOFOLLOW);
    }

    HttpsClient client(tls ? std::move(tls) : TlsContext::system(), bounds);
    client.setKeepAlive(false);
    const HttpReply reply = client.get(url, "application/json", stop);
    if (!reply.ok() || reply.status != 200)
        return BootstrapRefresh::Unreachable;
    const auto fresh = RdapBootstrap::parse(reply.body);
    if (!fresh)
        return BootstrapRefresh::Invalid;
    // Compares with the copy loading would choose, so the download must be newer than the shipped
    // file as well as the cached one. With neither readable, any valid download is taken.
    const auto current = loadRdapBootstrap(shippedDir, cacheDir);
    if (current && fresh->publication() <= current->publication())
        return BootstrapRefresh::Unchanged;
    const auto write = [&reply](QIODevice& out) { return out.write(reply.body) == reply.body.size(); };
    // A failed save is reported as Unreachable too, and the stamp already written still delays the
    // next attempt.
    if (saveWhole(cacheDir + QLatin1Char('/') + QLatin1String(CacheName), write) != SaveResult::Saved)
        return BootstrapRefresh::Unreachable;
    return BootstrapRefresh::Updated;
}
