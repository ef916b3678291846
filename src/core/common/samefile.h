#pragma once

#include <QString>
#include <optional>
#include <vector>

// Whether two paths name one file. When both exist: the same device and inode, links followed, so a hard
// link, a symbolic link or another spelling of the path is the same file. When neither exists yet: the
// same absolute path once the links on the way (a dangling link included) are followed. A path that exists
// is never the same as one that does not; an empty path is the same as nothing.
bool sameFile(const QString& a, const QString& b);

// A file a command reads or keeps, named for a message: "the store of verdicts", say.
struct KnownFile {
    QString role;
    QString path;
};

// The first of `files` that `path` names, if any.
std::optional<KnownFile> sameFileAs(const QString& path, const std::vector<KnownFile>& files);

// The files directly inside `folder` (no subfolders), each with the role `role`; none when it is no folder.
void addFolderFiles(std::vector<KnownFile>& files, const QString& role, const QString& folder);

// An SQLite database and the files SQLite keeps beside it while it is open (-wal, -shm, -journal).
void addDatabaseFiles(std::vector<KnownFile>& files, const QString& role, const QString& database);
