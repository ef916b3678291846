/*
 * Tells whether two paths lead to one file, and builds the lists of known files a path is checked
 * against. sameFile lets the file system answer when both paths exist, and compares resolved
 * spellings only when neither does. sameFileAs runs that test down a list which addFolderFiles and
 * addDatabaseFiles append to, so the order of filling decides which role is reported.
 */
#include "core/common/samefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

// Where a path that does not exist would be made: its folder with links followed, and its own link's target
// when it is a dangling link. `depth` bounds a loop of links.
QString resolvedPath(const QString& path, int depth) {
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    if (depth > 40)
        return QDir::cleanPath(info.absoluteFilePath());
    if (info.isSymLink())
        return resolvedPath(info.symLinkTarget(), depth + 1);
    const QString folder = info.absolutePath();
    if (folder == info.absoluteFilePath()) // the root
        return folder;
    // With only /a present, /a/new/x climbs to /a, and new and x are put back as the calls return.
    return QDir::cleanPath(resolvedPath(folder, depth + 1) + QLatin1Char('/') + info.fileName());
}

} // namespace

bool sameFile(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty())
        return false;
    struct stat sa {
    }, sb{};
    // A stat that fails for another reason, such as a folder that may not be searched, also counts
    // as not existing.
    const bool aExists = ::stat(QFile::encodeName(a).constData(), &sa) == 0;
    const bool bExists = ::stat(QFile::encodeName(b).constData(), &sb) == 0;
    if (aExists && bExists)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (aExists || bExists)
        return false;
    return resolvedPath(a, 0) == resolvedPath(b, 0);
}

std::optional<KnownFile> sameFileAs(const QString& path, const std::vector<KnownFile>& files) {
    for (const KnownFile& f : files)
        if (sameFile(path, f.path))
            return f;
    return std::nullopt;
}

void addFolderFiles(std::vector<KnownFile>& files, const QString& role, const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        files.push_back({role, entry.filePath()});
}

void addDatabaseFiles(std::vector<KnownFile>& files, const QString& role, const QString& database) {
    if (database.isEmpty())
        return;
    // The empty suffix gives the database itself. Names are listed without looking at the disk, so
    // a side file not made yet is matched too.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        files.push_back({role, database + QLatin1String(suffix)});
}
