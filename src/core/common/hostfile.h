#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>

// A small cache file of what the program learned of each server: one line per host, "host TAB time TAB
// value", the time in milliseconds since the epoch. Lines older than the caller's limit are dropped when
// read and when written; a damaged line is skipped. The file is replaced whole when written, so a reader
// never sees half of it.
struct HostLine {
    int64_t atMs = 0;
    QByteArray value;
};

std::map<QByteArray, HostLine> readHostFile(const QString& path, int64_t notBeforeMs);
// Makes the folder when it is missing, and writes nothing in one that is not the user's own (claimOwnFolder);
// false when the file could not be written (a cache: the caller carries on without it).
bool writeHostFile(const QString& path, const std::map<QByteArray, HostLine>& lines, int64_t notBeforeMs);
