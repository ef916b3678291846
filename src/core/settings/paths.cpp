/*
 * Works out where the program's files lie and gets the user's folders ready. detect() looks at the
 * disk and hands over to one of two builders, which fill an AppPaths by joining strings and create
 * nothing. prepareUserFiles() does the disk work: it has claimFolders() check the folders first,
 * and copies files only in an installed layout. Failures travel back as texts, so an empty QString
 * means success.
 */
#include "core/settings/paths.h"

#include "core/common/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Lets callers append a name directly: "/opt/app" becomes "/opt/app/", and a path already ending
// in a slash stays as it is.
QString withSlash(QString dir) {
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// The result has no trailing slash, unlike that of withSlash(), so names joined to it start with
// "/".
QString userFolder(QStandardPaths::StandardLocation location) {
    return QStandardPaths::writableLocation(location) + QStringLiteral("/taliscope");
}

} // namespace

QString programVersion() { return QStringLiteral(TALISCOPE_VERSION_TEXT); }

AppPaths AppPaths::besideExecutable(const QString& exeDir) {
    const QString dir = withSlash(exeDir);
    AppPaths p;
    p.appDir = dir;
    p.zonesDir = dir + QStringLiteral("zones");
    p.configFile = dir + QStringLiteral("config.ini");
    p.helpFile = dir + QStringLiteral("docs/help.html");
    p.serversFile = dir + QStringLiteral("servers.ini");
    p.rdapDir = dir + QStringLiteral("rdap");
    p.cacheDir = userFolder(QStandardPaths::GenericCacheLocation);
    p.dataDir = userFolder(QStandardPaths::GenericDataLocation);
    p.storeFile = dir + QStringLiteral("verdicts.sqlite");
    p.zoneDataDir = dir + QStringLiteral("zonedata");
    p.shippedDir = dir;
    p.shippedZonesDir = dir + QStringLiteral("shipped-zones"); // the build refreshes it; zones/ is the user's
    return p;
}

AppPaths AppPaths::installedIn(const QString& shareDir) {
    const QString share = withSlash(QDir::cleanPath(shareDir));
    const QString config = userFolder(QStandardPaths::GenericConfigLocation);
    AppPaths p;
    p.appDir = share;
    // Set before the zones, store and zone data paths, which are built from it.
    p.dataDir = userFolder(QStandardPaths::GenericDataLocation);
    p.zonesDir = p.dataDir + QStringLiteral("/zones");
    p.storeFile = p.dataDir + QStringLiteral("/verdicts.sqlite");
    p.zoneDataDir = p.dataDir + QStringLiteral("/zonedata");
    p.configFile = config + QStringLiteral("/config.ini");
    p.helpFile = share + QStringLiteral("docs/help.html");
    p.serversFile = config + QStringLiteral("/servers.ini");
    p.rdapDir = share + QStringLiteral("rdap");
    p.cacheDir = userFolder(QStandardPaths::GenericCacheLocation);
    p.shippedDir = share;
    p.shippedZonesDir = share + QStringLiteral("zones");
    p.installed = true;
    return p;
}

AppPaths AppPaths::detect(const QString& exeDir) {
    // cleanPath() resolves the ".." in the text alone: "/usr/bin" gives "/usr/share/taliscope".
    const QString share = QDir::cleanPath(exeDir + QStringLiteral("/../share/taliscope"));
    if (QFileInfo(exeDir + QStringLiteral("/zones")).isDir() || !QFileInfo(share + QStringLiteral("/zones")).isDir())
        return besideExecutable(exeDir);
    return installedIn(share);
}

QString AppPaths::claimFolders() const {
    QStringList folders{cacheDir, dataDir};
    if (installed)
        folders << QFileInfo(configFile).path();
    // The folders the program keeps in them, where one is there already: made while its folder was open to
    // others, it could be theirs.
    QStringList inside{dataDir + QStringLiteral("/journals")};
    if (installed)
        inside << zonesDir << zoneDataDir;
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to have
    // such a link checked too.
    for (const QString& dir : inside)
        if (const QFileInfo info(dir); info.exists() || info.isSymLink())
            folders << dir;
    // The outer folders come first in the list, so dataDir is claimed before anything inside it is
    // judged; the first refusal ends the check.
    for (const QString& dir : folders)
        if (const QString refused = claimOwnFolder(dir); !refused.isEmpty())
            return refused;
    return {};
}

namespace {

// Copies a shipped file the user does not have yet: made afresh, never through a link found in its place.
bool copyShipped(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    // readAll() returns what it got even when a read fails, so the error is checked before
    // anything is saved; a short write makes the callback return false.
    return in.error() == QFileDevice::NoError &&
           saveWhole(to, [&bytes](QIODevice& out) { return out.write(bytes) == bytes.size(); }) == SaveResult::Saved;
}

} // namespace

QString AppPaths::prepareUserFiles() const {
    if (const QString refused = claimFolders(); !refused.isEmpty())
        return refused;
    if (!installed)
        return {}; // the build folder's files are placed by the build
    if (!QDir().mkpath(zonesDir))
        return QStringLiteral("Cannot create the folder %1").arg(zonesDir);
    // The zones folder is filled once; a zone the user deleted later stays deleted.
    const QString stamp = dataDir + QStringLiteral("/zones.copied");
    if (!QFileInfo::exists(stamp)) {
        const QDir shipped(shippedDir + QStringLiteral("zones"));
        for (const QString& name : shipped.entryList({QStringLiteral("*.ini")}, QDir::Files)) {
            const QString target = zonesDir + QLatin1Char('/') + name;
            if (!QFileInfo::exists(target) && !copyShipped(shipped.filePath(name), target))
                return QStringLiteral("Cannot copy the zone file %1 to %2").arg(name, zonesDir);
        }
        // Written only once the loop has finished: a failed copy leaves no stamp, and the next
        // start tries again, skipping the zones already in place.
        if (saveWhole(stamp, [](QIODevice&) { return true; }) != SaveResult::Saved)
            return QStringLiteral("Cannot write %1").arg(stamp);
    }
    // No stamp guards this file: unlike a deleted zone, a deleted servers.ini is copied again at
    // the next start.
    if (!QFileInfo::exists(serversFile) && !copyShipped(shippedDir + QStringLiteral("servers.ini"), serversFile))
        return QStringLiteral("Cannot copy the server profiles to %1").arg(serversFile);
    return {};
}
