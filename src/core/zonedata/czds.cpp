/*
 * Downloads zone files from ICANN's zone data service and imports them into a ZoneDataFolder.
 * fetchCzds signs in once, asks for the approved zones' links and then takes the zones one after
 * another with the same client and token. What is known of a zone lies in downloads/: a .part and
 * its .from while it downloads, the .zone.gz once whole, and a .czds with the time of the last
 * imported download. A later run uses these files to resume, import again or skip. Sign-in and
 * list failures throw; a failed download or import goes into that zone's result.
 */
#include "core/zonedata/czds.h"

#include "core/common/apperror.h"
#include "core/common/httpsclient.h"
#include "core/common/timetext.h"
#include "core/common/tls.h"
#include "core/settings/inifile.h"
#include "core/zonedata/zonefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>
#include <map>

namespace {

// 86,400,000 ms. The L suffix makes the multiplication 64-bit from the start.
constexpr qint64 DayMs = 24LL * 3600 * 1000;

// The environment wins over the file, and a variable that is set but empty counts as not set.
QByteArray setting(const IniFile& ini, const char* env, const char* key) {
    const QByteArray fromEnv = qgetenv(env);
    return !fromEnv.isEmpty() ? fromEnv : ini.readString("ZoneData", key, "").trimmed();
}

// The password is a secret: the file that holds it is the owner's alone.
void keepPrivate(const QString& configFile) {
    QFile file(configFile);
    const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
    // Touches the file only when the group or others can read or write it. If that cannot be taken
    // away the fetch is refused, so the password is not used from a file others can read.
    if (file.exists() && (file.permissions() & others) &&
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser))
        throw AppError(QStringLiteral("'%1' holds the zone data service's password and others may read it; it could "
                                      "not be made yours alone")
                           .arg(configFile));
}

// HTTP dates end in "GMT" where RFC 2822 writes a numeric offset, so "10:00:00 GMT" is read as
// "10:00:00 +0000". Anything unreadable gives an invalid date, and fetchZone then takes the
// current time.
QDateTime httpDate(const QByteArray& value) {
    QString date = QString::fromLatin1(value.trimmed());
    if (date.endsWith(QLatin1String(" GMT")))
        date = date.chopped(4) + QLatin1String(" +0000");
    const QDateTime t = QDateTime::fromString(date, Qt::RFC2822Date);
    return t.isValid() ? t.toUTC() : QDateTime();
}

QString statePath(const ZoneDataFolder& folder, const QByteArray& zone) {
    return folder.dir() + QStringLiteral("/downloads/") + QString::fromLatin1(zone) + QStringLiteral(".czds");
}

// A zone without a state file gives an invalid time, which fetchCzds takes as no download yet.
QDateTime lastDownload(const ZoneDataFolder& folder, const QByteArray& zone) {
    QFile f(statePath(folder, zone));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return readIsoTime(f.readAll().trimmed());
}

// Replaces the earlier time. Called only after an import succeeded, so a download that could not
// be used does not block the zone for a day.
void noteDownload(const ZoneDataFolder& folder, const QByteArray& zone, const QDateTime& when) {
    QFile f(statePath(folder, zone));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(isoUtc(when) + '\n') < 0)
        throw AppError(QStringLiteral("cannot write %1: %2").arg(f.fileName(), f.errorString()));
}

// Signs in; the access token.
QByteArray signIn(HttpsClient& client, const CzdsAccount& account, std::stop_token stop) {
    // Built as JSON by Qt, so quotes and backslashes in the password are escaped. The error texts
    // below name the address without its user info and never the password.
    QJsonObject body{{QStringLiteral("username"), QString::fromUtf8(account.user)},
                     {QStringLiteral("password"), QString::fromUtf8(account.password)}};
    const HttpReply r = client.post(account.authUrl,
                                    {"application/json", QJsonDocument(body).toJson(QJsonDocument::Compact), {}}, stop);
    if (!r.ok())
        throw AppError(QStringLiteral("cannot sign in at %1: %2")
                           .arg(QString::fromUtf8(withoutUserInfo(account.authUrl)),
                                QString::fromUtf8(r.detail.isEmpty() ? QByteArray("no answer") : r.detail)));
    if (r.status == 401 || r.status == 403)
        throw AppError(QStringLiteral("ICANN refused the user name or password (HTTP %1)").arg(r.status));
    if (r.status != 200)
        throw AppError(QStringLiteral("signing in at %1 failed: HTTP %2")
                           .arg(QString::fromUtf8(withoutUserInfo(account.authUrl)))
                           .arg(r.status));
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    const QString token = doc.object().value(QStringLiteral("accessToken")).toString();
    // The token is pasted into an Authorization header line later, where a line break would end
    // that line and start another header.
    if (token.isEmpty() || token.contains(QLatin1Char('\r')) || token.contains(QLatin1Char('\n')))
        throw AppError(QStringLiteral("the sign-in answer holds no access token: not what the service promises"));
    return token.toUtf8();
}

// The approved zones and where each downloads.
std::map<QByteArray, QByteArray> approvedZones(HttpsClient& client, const CzdsAccount& account, const QByteArray& token,
                                               std::stop_token stop) {
    const QByteArray url = account.apiUrl + "/czds/downloads/links";
    const HttpReply r = client.get(url, "application/json", stop, {"Authorization: Bearer " + token});
    if (!r.ok())
        throw AppError(QStringLiteral("cannot list the approved zones at %1: %2")
                           .arg(QString::fromUtf8(withoutUserInfo(url)), QString::fromUtf8(r.detail)));
    if (r.status != 200)
        throw AppError(QStringLiteral("listing the approved zones failed: HTTP %1").arg(r.status));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
    // Made in one place because both a body that is no array and a single wrong entry give this
    // error.
    const auto broken = [] {
        return AppError(QStringLiteral("the list of approved zones is not what the service promises (a JSON array of "
                                       "https links to ZONE.zone)"));
    };
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        throw broken();
    std::map<QByteArray, QByteArray> zones;
    for (const QJsonValue& v : doc.array()) {
        const QUrl link(v.toString(), QUrl::StrictMode);
        const QString file = link.fileName();
        // The link's file name gives the zone: "com.zone" becomes "com". Without the ending
        // nothing is cut off, and the test below refuses the entry.
        const QByteArray zone = file.chopped(file.endsWith(QLatin1String(".zone")) ? 5 : 0).toLatin1().toLower();
        // One entry that does not fit rejects the whole list. The name must be a single label
        // without a dot, as it is the key looked up for each asked zone and becomes part of file
        // names under downloads/.
        if (!v.isString() || !link.isValid() || link.scheme() != QLatin1String("https") ||
            !file.endsWith(QLatin1String(".zone")) || !isPlainZoneName(zone) || zone.contains('.'))
            throw broken();
        // If two links name the same zone, the later one stays.
        zones[zone] = link.toEncoded();
    }
    return zones;
}

// The total length a 206 announces for the bytes from `from`: nothing when it is another range.
std::optional<int64_t> rangeTotal(const QByteArray& contentRange, int64_t from) {
    // With `from` at 1000, "bytes 1000-4999/5000" gives 5000, while a range starting elsewhere
    // gives nothing. A total of "*", meaning unknown, is no number and also gives nothing.
    const QByteArray r = contentRange.trimmed();
    if (!r.startsWith("bytes " + QByteArray::number(from) + '-'))
        return std::nullopt;
    bool ok = false;
    const int64_t total = r.mid(r.indexOf('/') + 1).toLongLong(&ok);
    return ok ? std::optional(total) : std::nullopt;
}

// Exactly one of the two is filled; fetchZone tells them apart by an empty path.
struct DownloadResult {
    QString path;    // the whole download
    QString failure; // or why there is none
};

// What identifies the file a part was downloaded from, to go on with that file only (If-Range): its ETag,
// else its Last-Modified date. Kept beside the part.
QString validatorPath(const QString& part) { return part + QStringLiteral(".from"); }

// The value is sent back as a header line, so one with a line break is treated as absent, and a
// broken download then starts from zero.
QByteArray validatorOf(const HttpsClient::Download& d) {
    const QByteArray v = !d.etag.trimmed().isEmpty() ? d.etag.trimmed() : d.lastModified.trimmed();
    return v.contains('\r') || v.contains('\n') ? QByteArray() : v;
}

// A new file: what identifies it goes beside it first, so that a break can go on with it.
bool keepValidator(const QString& part, const HttpsClient::Download& d) {
    // The old validator goes before new bytes are written, or it could end up beside a part of
    // another file. For a status other than 200 none is kept, so the body of an error page is
    // never taken for a part to go on with. A missing validator does not stop the download; it
    // only cannot be resumed.
    QFile::remove(validatorPath(part));
    const QByteArray v = validatorOf(d);
    if (d.reply.status != 200 || v.isEmpty())
        return true;
    QFile f(validatorPath(part));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(v + '\n') > 0;
}

// Downloads one zone into `part` (going on from what it holds when the server still has the same file); the
// whole file's path, or a failure text.
DownloadResult downloadZone(HttpsClient& client, const QByteArray& url, const QByteArray& token, const QString& part,
                            const CzdsFetch& how, const QByteArray& zone, QDateTime& zoneDate) {
    // The part and its .from file belong together. Resuming takes both; the part counts as empty
    // when its validator is missing.
    QFile file(part);
    QFile from(validatorPath(part));
    const QByteArray validator = from.open(QIODevice::ReadOnly) ? from.readAll().trimmed() : QByteArray();
    from.close();
    // Without what identifies the file the part is of, going on could join two days' files: start afresh.
    const int64_t had = file.exists() && !validator.isEmpty() ? file.size() : 0;
    std::vector<QByteArray> headers{"Authorization: Bearer " + token};
    if (had > 0) {
        // With 1000 bytes at hand the request is "bytes=1000-". If-Range makes the server send the
        // rest as 206 only if the file is still the same, and otherwise the whole file as 200.
        headers.push_back("Range: bytes=" + QByteArray::number(had) + '-');
        headers.push_back("If-Range: " + validator);
    }
    std::optional<int64_t> expected;
    int64_t start = 0;
    // Decides from the reply's headers how the body is stored, so it has to run before the first
    // write. A 206 adds to the part, any other status begins it anew. It also sets `expected`, the
    // whole file's length and not just that of the piece sent now.
    const auto head = [&](const HttpsClient::Download& d) {
        if (d.reply.status == 206) {
            expected = rangeTotal(d.contentRange, had);
            start = had;
            if (!expected)
                return false;
        } else {
            expected = d.contentLength;
            start = 0;
            if (!keepValidator(part, d))
                return false;
        }
        return file.open(start > 0 ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate);
    };
    int64_t written = start;
    const auto write = [&](const char* p, size_t n) {
        // A short write, as on a full disk, ends the download.
        if (file.write(p, qint64(n)) != qint64(n))
            return false;
        written += int64_t(n);
        if (how.progress && expected && *expected > 0)
            how.progress(zone, 0.5 * double(written) / double(*expected));
        return !how.stop.stop_requested();
    };
    const HttpsClient::Download d = client.download(url, headers, head, write, how.stop);
    // Closed before the size is checked below, because QFile buffers its writes and the file on
    // disk could still be shorter.
    file.close();
    const auto discard = [&] {
        QFile::remove(part);
        QFile::remove(validatorPath(part));
    };
    // Looked at first, since a download cut off by a stop would otherwise be reported as a
    // failure. The part and its validator stay for the next run.
    if (how.stop.stop_requested())
        return DownloadResult{{}, QStringLiteral("stopped; the next fetch goes on from %1 bytes").arg(written)};
    // 416 says the asked range lies outside the file, as when the part is already as long as the
    // whole. Asking again would get the same answer, so both files go.
    if (d.reply.status == 416) {
        discard();
        return DownloadResult{
            {}, QStringLiteral("the server would not go on with the broken download; it starts afresh next time")};
    }
    if (!d.reply.ok())
        return DownloadResult{
            {},
            QStringLiteral("the download broke off after %1 bytes (%2); the next fetch goes on from there")
                .arg(written)
                .arg(QString::fromUtf8(d.reply.detail))};
    if (d.reply.status == 206 && !expected) {
        discard();
        return DownloadResult{
            {}, QStringLiteral("the server sent another part than asked: not what the service promises; discarded")};
    }
    if (d.reply.status != 200 && d.reply.status != 206)
        return DownloadResult{{}, QStringLiteral("HTTP %1").arg(d.reply.status)};
    const int64_t size = QFileInfo(part).size();
    // The size on disk must equal the announced total, for a resumed download the old and new
    // bytes together. 5000 announced and 4990 found means the file is thrown away, and so is one
    // whose length was never announced.
    if (!d.complete || !expected || size != *expected) {
        discard();
        return DownloadResult{
            {},
            expected ? QStringLiteral("the download is %1 bytes where the server announced %2: discarded")
                           .arg(size)
                           .arg(*expected)
                     : QStringLiteral("the server announced no length, so the download cannot be checked: discarded")};
    }
    // The part is whole now, so nothing is left to resume. The part file itself is renamed by
    // fetchZone.
    QFile::remove(validatorPath(part));
    zoneDate = httpDate(d.lastModified);
    return DownloadResult{part, {}};
}

// The download link's host, when the access token may go there: the service's own API host, or a host of the
// sign-in's domain (account-api.icann.org: icann.org and its hosts). A list of links could name any host.
bool tokenMayGoTo(const CzdsAccount& account, const QUrl& link) {
    // Host names ignore case, so both sides are lowered before they are compared.
    const QString host = link.host().toLower();
    const QString api = QUrl::fromEncoded(account.apiUrl).host().toLower();
    if (!host.isEmpty() && host == api && link.port(443) == QUrl::fromEncoded(account.apiUrl).port(443))
        return true;
    const QString signIn = QUrl::fromEncoded(account.authUrl).host().toLower();
    const qsizetype dot = signIn.indexOf(QLatin1Char('.'));
    const QString domain = signIn.mid(dot + 1);
    // A domain of two labels at least (icann.org), so that no sign-in host makes a whole top-level domain trusted;
    // an address has no domain.
    const bool address = signIn.contains(QLatin1Char(':')) ||
                         std::all_of(signIn.begin(), signIn.end(), [](QChar c) { return c.isDigit() || c == '.'; });
    if (dot < 0 || !domain.contains(QLatin1Char('.')) || address)
        return false;
    // The dot in front matters: "x.icann.org" passes for "icann.org" but "xicann.org" does not.
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

// The zone imported from its whole download, which is removed once imported; kept when the import failed.
void importDownload(ZoneDataFolder& folder, const CzdsFetch& how, const QString& whole, const QDateTime& zoneDate,
                    CzdsZoneResult& r) {
    // expectedZone tells the import which zone the file is supposed to hold.
    ZoneDataFolder::Import import;
    import.expectedZone = r.zone;
    import.source = QStringLiteral("czds");
    import.zoneDate = zoneDate;
    import.stop = how.stop;
    // The download has the first half of a zone's progress and the import the second: a share of
    // 0.5 here is reported as 0.75.
    if (how.progress)
        import.progress = [&](double share) { how.progress(r.zone, 0.5 + share / 2);
};
const ZoneDataFolder::Imported imported = folder.importFile(whole, import);
if (imported.stopped) {
    r.detail = QStringLiteral("stopped while importing; %1 is kept and imported by the next fetch").arg(whole);
    return;
}
r.kind = CzdsZoneResult::Kind::Imported;
r.entry = imported.entry;
// Removed last. If importFile throws or is stopped, this is not reached, and the next fetch finds
// the download again.
QFile::remove(whole);
} // namespace

} // namespace

CzdsAccount readCzdsAccount(const QString& configFile) {
    const IniFile ini(configFile);
    CzdsAccount a;
    a.user = setting(ini, "TALISCOPE_CZDS_USER", "CzdsUser");
    a.password = qgetenv("TALISCOPE_CZDS_PASSWORD");
    if (a.password.isEmpty()) {
        // Not trimmed, unlike the user name, since a blank may belong to a password. The file's
        // permissions are looked at only when the password really comes from it.
        a.password = ini.readString("ZoneData", "CzdsPassword", "");
        if (!a.password.isEmpty())
            keepPrivate(configFile);
    }
    if (a.user.isEmpty() || a.password.isEmpty())
        throw AppError(QStringLiteral("no account for ICANN's zone data service: set CzdsUser and CzdsPassword in "
                                      "[ZoneData] of %1, or TALISCOPE_CZDS_USER and TALISCOPE_CZDS_PASSWORD")
                           .arg(configFile));
    // Each key is paired with the field it overrides, and an empty setting leaves the default in
    // place. A final slash is dropped because approvedZones appends a path that begins with one.
    // Only https is taken, as the password and the token go to these addresses.
    for (auto [key, into] : {std::pair{"CzdsAuthUrl", &a.authUrl}, std::pair{"CzdsApiUrl", &a.apiUrl}}) {
        const QByteArray url = ini.readString("ZoneData", key, "").trimmed();
        if (url.isEmpty())
            continue;
        const QUrl parsed = QUrl::fromEncoded(url, QUrl::StrictMode);
        if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty())
            throw AppError(QStringLiteral("[ZoneData] %1 '%2' is not an https address")
                               .arg(QLatin1String(key), QString::fromUtf8(withoutUserInfo(url))));
        *into = url.endsWith('/') ? url.chopped(1) : url;
    }
    return a;
}

namespace {

// One approved zone: a download kept from a fetch before is imported first (a failed import costs no second
// download); else it is downloaded and imported. Only an imported download counts as the day's.
void fetchZone(HttpsClient& client, ZoneDataFolder& folder, const CzdsAccount& account, const CzdsFetch& how,
               const QByteArray& url, const QByteArray& token, CzdsZoneResult& r) {
    const QString part =
        folder.dir() + QStringLiteral("/downloads/") + QString::fromLatin1(r.zone) + QStringLiteral(".zone.gz.part");
    // Cuts the five characters of ".part": "com.zone.gz.part" becomes "com.zone.gz".
    const QString whole = part.chopped(5);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The file carries two times: its modification time is set to the zone's own date after a
    // download, so the time it was put in place has to come from the metadata change time.
    const QFileInfo kept(whole);
    // Downloaded when it was put in place: a day old, it is outdated, and a fresh one may be had (none counted).
    const QDateTime keptAt = kept.metadataChangeTime().toUTC();
    if (kept.exists() && keptAt.isValid() && keptAt.msecsTo(now) < DayMs) {
        const QDateTime made = kept.lastModified().toUTC();
        try {
            importDownload(folder, how, whole, made.isValid() ? made : now, r);
            // Notes when the file was downloaded, not when it was imported, so the day runs from
            // the actual download.
            if (r.kind == CzdsZoneResult::Kind::Imported)
                noteDownload(folder, r.zone, keptAt);
            // Also taken when the import was stopped; the file then stays and no second download
            // follows.
            return;
        } catch (const AppError& e) {
            // Twice refused: the download itself is at fault, and a new one may be had (none was counted).
            if (how.say)
                how.say(QStringLiteral("%1: the download kept from before is refused again (%2); it is discarded and "
                                       "downloaded afresh")
                            .arg(QString::fromLatin1(r.zone), e.text()));
        }
    }
    // Reached when nothing was kept, when it is a day old or when its import was refused. The
    // .part file is another one and is left alone, so a broken download can still be resumed.
    QFile::remove(whole);
    const QUrl link = QUrl::fromEncoded(url);
    // Must come before downloadZone, which sends the token with its very first request.
    if (!tokenMayGoTo(account, link)) {
        r.detail = QStringLiteral("the download link names the host %1, which is not ICANN's zone data service (%2) "
                                  "nor of the sign-in's domain: the access token is not sent there")
                       .arg(link.host(), QUrl::fromEncoded(account.apiUrl).host());
        return;
    }
    QDateTime zoneDate;
    const auto got = downloadZone(client, url, token, part, how, r.zone, zoneDate);
    if (got.path.isEmpty()) {
        r.detail = got.failure;
        return;
    }
    // QFile::rename does not overwrite, so the target must be gone. Only a complete download gets
    // this name, which is why a .zone.gz found by a later fetch needs no further length check.
    QFile::remove(whole);
    if (!QFile::rename(part, whole)) {
        r.detail = QStringLiteral("cannot put the download in place as %1").arg(whole);
        return;
    }
    // Stores the zone's date in the file itself, where a later fetch reads it if this import
    // fails. Qt sets file times only on an open file.
    if (zoneDate.isValid()) {
        QFile f(whole);
        if (f.open(QIODevice::ReadWrite))
            f.setFileTime(zoneDate, QFileDevice::FileModificationTime);
    }
    try {
        importDownload(folder, how, whole, zoneDate.isValid() ? zoneDate : now, r);
        // A stopped import returns without throwing, so the kind is checked before the download is
        // counted.
        if (r.kind == CzdsZoneResult::Kind::Imported)
            noteDownload(folder, r.zone, now);
    } catch (const AppError& e) {
        r.detail = e.text() + QStringLiteral(" (the download is kept, and imported again by the next fetch; it does "
                                             "not count as the day's download)");
    }
}

} // namespace

std::vector<CzdsZoneResult> fetchCzds(ZoneDataFolder& folder, const CzdsAccount& account, const CzdsFetch& how) {
    // The limits for connecting, for reading and for a request as a whole, and for the size of a
    // body: 16u << 20 is 16 MiB.
    HttpBounds bounds;
    bounds.connect = std::chrono::seconds(30);
    bounds.read = std::chrono::seconds(120);
    bounds.total = std::chrono::seconds(120);
    bounds.maxBody = 16u << 20;
    HttpsClient client(how.tls ? how.tls : TlsContext::system(), bounds);
    const QByteArray token = signIn(client, account, how.stop);
    const std::map<QByteArray, QByteArray> approved = approvedZones(client, account, token, how.stop);
    // Without asked zones, all approved ones are fetched, in the map's order by name.
    std::vector<QByteArray> zones = how.zones;
    if (zones.empty())
        for (const auto& [zone, url] : approved)
            zones.push_back(zone);
    // Made before the loop because the part, validator and state files are opened without creating
    // their folder.
    if (!QDir().mkpath(folder.dir() + QStringLiteral("/downloads")))
        throw AppError(QStringLiteral("cannot make %1/downloads").arg(folder.dir()));
    std::vector<CzdsZoneResult> results;
    for (const QByteArray& asked : zones) {
        // Zones not reached before a stop get no result at all, so the list can be shorter than
        // what was asked for.
        if (how.stop.stop_requested())
            break;
        CzdsZoneResult r;
        // The keys of `approved` are lower-case, so "COM" would not be found as it stands.
        r.zone = asked.toLower();
        const auto link = approved.find(r.zone);
        const QDateTime last = lastDownload(folder, r.zone);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (link == approved.end()) {
            r.kind = CzdsZoneResult::Kind::NotApproved;
            r.detail = QStringLiteral("not among the zones your account is approved for");
        } else if (last.isValid() && last.msecsTo(now) < DayMs) {
            // A rolling 24 hours, not a calendar day: 20 hours after the last download the zone is
            // skipped, 25 hours after it is fetched. The skip comes before any request for the
            // zone.
            r.kind = CzdsZoneResult::Kind::SkippedRecent;
            r.detail =
                QStringLiteral("downloaded at %1; ICANN's terms allow one download a day, so the next is after %2")
                    .arg(QString::fromLatin1(isoUtc(last)), QString::fromLatin1(isoUtc(last.addMSecs(DayMs))));
        } else {
            fetchZone(client, folder, account, how, link->second, token, r);
        }
        results.push_back(r);
    }
    return results;
}
