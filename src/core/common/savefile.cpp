#include "core/common/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file a chain of links ends at (a missing one included); a loop of links is written as the link.
QString linkEnd(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

// A file system that takes only part of a write (a file size limit) does not always report an error: what
// reached the file must be all that was written.
bool writeAll(int fd, const std::function<bool(QIODevice&)>& write) {
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return false;
    return write(file) && file.flush() && file.error() == QFileDevice::NoError && file.size() == file.pos();
}

SaveResult writeInPlace(const QByteArray& path, const std::function<bool(QIODevice&)>& write) {
    const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return SaveResult::CannotCreate;
    bool ok = writeAll(fd, write);
    ok = ::close(fd) == 0 && ok;
    return ok ? SaveResult::Saved : SaveResult::CannotWrite;
}

// A new file beside `path`, made afresh: O_EXCL fails on anything already there under the name, a link
// included, so nothing is ever written through one.
int createBeside(const QByteArray& path, mode_t mode, QByteArray& made) {
    for (int i = 0; i < 100; ++i) {
        made = path + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        const int fd = ::open(made.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Makes the folders of `dir` that are missing, each the user's alone.
bool makePrivateFolders(const QString& dir) {
    const QStringList parts = dir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (::stat(native.constData(), &st) != 0 && ::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

SaveResult saveWhole(const QString& path, const std::function<bool(QIODevice&)>& write, Links links) {
    if (path.isEmpty())
        return SaveResult::CannotCreate;
    const QByteArray target = QFile::encodeName(links == Links::Follow ? linkEnd(path) : path);
    struct stat st {};
    const bool exists = ::lstat(target.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return SaveResult::CannotCreate;
    // Renaming over a device or a pipe would replace it with a plain file.
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return writeInPlace(target, write);
    const bool regular = exists && S_ISREG(st.st_mode);
    QByteArray temporary;
    const int fd = createBeside(target, regular ? 0600 : 0666, temporary);
    if (fd < 0)
        return regular ? writeInPlace(target, write) : SaveResult::CannotCreate;
    if (regular)
        (void)::fchmod(fd, st.st_mode & 0777);
    bool ok = writeAll(fd, write);
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // rename() puts the file in the place of whatever has the name, a link itself rather than its target.
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return SaveResult::CannotWrite;
    }
    return SaveResult::Saved;
}

QString claimOwnFolder(const QString& dir) {
    const QString folder = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    if (!makePrivateFolders(folder))
        return QStringLiteral("Cannot create the folder %1: %2").arg(folder, systemError());
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return QStringLiteral("Cannot use the folder %1: %2").arg(folder, systemError());
    if (S_ISLNK(st.st_mode)) {
        if (st.st_uid != ::geteuid())
            return QStringLiteral("The folder %1 is a link another user (uid %2) made; it is not used, since the "
                                  "program would write where they chose. Remove the link.")
                .arg(folder)
                .arg(st.st_uid);
        if (::stat(native.constData(), &st) != 0)
            return QStringLiteral("Cannot use the folder %1: %2").arg(folder, systemError());
    }
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("Cannot use the folder %1: it is not a folder").arg(folder);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("The folder %1 belongs to another user (uid %2); it is not used, since they could "
                              "have the program write through links of theirs. Move it away, and the program "
                              "makes a folder of your own.")
            .arg(folder)
            .arg(st.st_uid);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("Others may write in the folder %1 (mode %2); it is not used, since they could have "
                              "the program write through links of theirs. Make it yours alone: chmod go-w %1")
            .arg(folder)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}
