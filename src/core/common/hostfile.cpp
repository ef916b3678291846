/*
 * Converts between the tab-separated cache file and a map keyed by host. Reading gives an empty
 * map when the file cannot be opened, so a missing cache looks like an empty one.
 */
#include "core/common/hostfile.h"

#include "core/common/savefile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

std::map<QByteArray, HostLine> readHostFile(const QString& path, int64_t notBeforeMs) {
    std::map<QByteArray, HostLine> lines;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 3 || f[0].isEmpty())
            continue;
        bool ok = false;
        const int64_t at = f[1].toLongLong(&ok);
        // When a host occurs twice, the later line wins, whatever its time.
        if (ok && at >= notBeforeMs)
            lines[f[0]] = HostLine{at, f[2]};
    }
    return lines;
}

bool writeHostFile(const QString& path, const std::map<QByteArray, HostLine>& lines, int64_t notBeforeMs) {
    QByteArray text;
    // An entry with a tab or a line break inside is left out: it would read back as a line with
    // the wrong number of fields.
    for (const auto& [host, line] : lines)
        if (line.atMs >= notBeforeMs && !host.contains('\t') && !host.contains('\n') && !line.value.contains('\t') &&
            !line.value.contains('\n'))
            text += host + '\t' + QByteArray::number(line.atMs) + '\t' + line.value + '\n';
    if (!claimOwnFolder(QFileInfo(path).absolutePath()).isEmpty())
        return false;
    return saveWhole(path, [&text](QIODevice& out) { return out.write(text) == text.size(); }) == SaveResult::Saved;
}
