#include "zones/zonefiles.h"

#include "common/apperror.h"
#include "settings/inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

bool looksReadOnly(const QFileInfo& info) {
    return !(info.permissions() & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

} // namespace

QString zoneFilePath(const QString& zonesDir, const QByteArray& zone) {
    return zonesDir + QLatin1Char('/') + QFile::decodeName(zone + ".ini");
}

std::vector<ZoneFileEntry> ListZones(const QString& zonesDir) {
    std::vector<ZoneFileEntry> result;
    QDir dir(zonesDir);
    if (zonesDir.isEmpty() || !dir.exists())
        return result;
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::vector<std::pair<QByteArray, ZoneFileEntry>> found; // with the encoded name to sort by
    found.reserve(static_cast<size_t>(names.size()));
    for (const QString& name : names) {
        const QByteArray raw = QFile::encodeName(name);
        if (raw.size() < 4 || raw.right(4).compare(".ini", Qt::CaseInsensitive) != 0)
            continue;
        const qsizetype cut = raw.indexOf(".ini");
        found.push_back({raw, {cut < 0 ? QByteArray() : raw.left(cut), name}});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const int c = a.first.compare(b.first, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.first < b.first;
    });
    result.reserve(found.size());
    for (auto& f : found)
        result.push_back(std::move(f.second));
    return result;
}

std::vector<ZoneHost> ReadZoneHosts(const QString& path, QByteArray& carried) {
    std::vector<ZoneHost> hosts;
    for (const IniFile::Section& s : IniFile(path).sections()) {
        for (const auto& kv : s.keys) {
            if (IniFile::sameName(kv.first, "Status")) {
                carried = kv.second;
                break;
            }
        }
        hosts.push_back({s.name, carried == "Active"});
    }
    return hosts;
}

void WriteZoneFiles(const QString& zonesDir, const std::vector<ZoneToWrite>& zones) {
    QDir dir(zonesDir);
    if (!zonesDir.isEmpty() && dir.exists()) {
        const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            QFileInfo info(dir.filePath(name));
            // Folders and read-only files stay where they are, silently.
            if (info.isDir() || looksReadOnly(info))
                continue;
            QFile::remove(info.filePath());
        }
    }

    for (const ZoneToWrite& zone : zones) {
        const QString path = zoneFilePath(zonesDir, zone.zone);
        const bool nameFits = !zone.zone.contains('/') && !zone.zone.contains('\0');
        if (nameFits) {
            QFileInfo info(path);
            if (!info.isDir() && !(info.exists() && looksReadOnly(info))) {
                QFile f(path);
                if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    f.close();
            }
        }
        for (const ZoneHost& host : zone.hosts) {
            if (!nameFits)
                throw AppError(QStringLiteral("Unable to write to %1").arg(path));
            IniFile(path).writeString(host.host, "Status", host.active ? "Active" : "Inactive");
        }
    }
}
