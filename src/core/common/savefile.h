#pragma once

#include <QIODevice>
#include <QString>
#include <functional>

enum class SaveResult { Saved, CannotCreate, CannotWrite };

// What a path that is a symbolic link stands for when it is written.
enum class Links {
    Replace, // a file of the program's own: the link itself is replaced by the file, its target left alone
    Follow,  // a file the user named (an export, a word list): the file the link leads to is written
};

// Writes a file whole or not at all: the contents go to a new file beside it (made afresh, never through a
// link) that takes its place only when every write succeeded, so a full disk leaves the old file as it was.
// A file that is no regular file (a device such as /dev/null, a pipe) is written directly, as is a file in
// a folder where no new file can be made. An existing file keeps its permissions. `write` returns false
// when a write failed.
SaveResult saveWhole(const QString& path, const std::function<bool(QIODevice&)>& write, Links links = Links::Replace);

// Makes `dir` a folder of the program's own (its cache, data or configuration folder), making it and any
// folder missing on the way private to the user (0700): an empty text when it may be used, or why not. A
// folder that belongs to another user, or that others may write in, is refused: whoever can put a link
// there would have the program write through it. A link to a folder is taken only when the user made it.
QString claimOwnFolder(const QString& dir);
