#include "core/common/savefile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

SaveResult saveWhole(const QString& path, const std::function<bool(QIODevice&)>& write) {
    const QFileInfo info(path);
    if (path.isEmpty() || info.isDir())
        return SaveResult::CannotCreate;
    if (info.exists() && !info.isFile()) {
        // Renaming over a device or a pipe would replace it with a plain file.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return SaveResult::CannotCreate;
        return write(file) && file.flush() && file.error() == QFileDevice::NoError ? SaveResult::Saved
                                                                                   : SaveResult::CannotWrite;
    }
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return SaveResult::CannotCreate;
    // A file system that takes only part of a write (a file size limit) is not always reported by the save
    // file itself: what reached the file must be all that was written.
    if (!write(file) || !file.flush() || file.error() != QFileDevice::NoError || file.size() != file.pos()) {
        file.cancelWriting();
        return SaveResult::CannotWrite;
    }
    return file.commit() ? SaveResult::Saved : SaveResult::CannotWrite;
}
