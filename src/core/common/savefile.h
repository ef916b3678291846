#pragma once

#include <QIODevice>
#include <QString>
#include <functional>

enum class SaveResult { Saved, CannotCreate, CannotWrite };

// Writes a file the program owns whole or not at all: the contents go to a file beside it that takes its
// place only when every write succeeded, so a full disk leaves the old file as it was. A file that is no
// regular file (a device such as /dev/null, a pipe) is written directly, as is a file in a folder where
// no new file can be made. `write` returns false when a write failed.
SaveResult saveWhole(const QString& path, const std::function<bool(QIODevice&)>& write);
