#include "core/zones/zonefiles.h"

#include "core/common/apperror.h"
#include "core/engine/hosttext.h"
#include "core/settings/inifile.h"
#include "core/zones/zonegroups.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <functional>
#include <map>
#include <set>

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
    // Every name is checked before anything is written: a name that would reach outside the folder fails
    // like a refused write, and the folder is as it was.
    for (const ZoneToWrite& zone : zones)
        if (zone.zone.contains('/') || zone.zone.contains('\0'))
            throw AppError(QStringLiteral("Unable to write to %1").arg(zoneFilePath(zonesDir, zone.zone)));

    // Each zone's file is made whole in memory and put in its place at once; the same zone twice keeps the
    // later one.
    std::map<QString, std::pair<QByteArray, bool>> files; // path -> contents, has hosts
    std::vector<QString> order;
    for (const ZoneToWrite& zone : zones) {
        QByteArray contents;
        for (const ZoneHost& host : zone.hosts)
            contents = IniFile::withKey(contents, host.host, "Status", host.active ? "Active" : "Inactive");
        const QString path = zoneFilePath(zonesDir, zone.zone);
        if (!files.count(path))
            order.push_back(path);
        files[path] = {contents, !zone.hosts.empty()};
    }
    std::set<QString> written;
    for (const QString& path : order) {
        const auto& [contents, hasHosts] = files[path];
        try {
            IniFile::replaceFile(path, contents);
        } catch (const AppError&) {
            // A zone without hosts that cannot be written is left out silently, as a read-only file of it is.
            if (hasHosts)
                throw;
        }
        written.insert(QFileInfo(path).fileName());
    }

    // Only then are the zone files of zones no longer there removed; other files, folders and read-only
    // files stay.
    QDir dir(zonesDir);
    if (zonesDir.isEmpty() || !dir.exists())
        return;
    for (const ZoneFileEntry& entry : ListZones(zonesDir)) {
        const QFileInfo info(dir.filePath(entry.fileName));
        if (written.count(entry.fileName) || !info.isFile() || looksReadOnly(info))
            continue;
        QFile::remove(info.filePath());
    }
}

int addRdapServices(const QString& zonesDir,
                    const std::function<std::vector<QByteArray>(const QByteArray&)>& basesFor) {
    int changed = 0;
    QByteArray carried;
    for (const ZoneFileEntry& z : ListZones(zonesDir)) {
        const QString path = zonesDir + QLatin1Char('/') + z.fileName;
        std::vector<ZoneHost> hosts = ReadZoneHosts(path, carried);
        if (hosts.empty() || z.zone.contains('/') || z.fileName != QString::fromUtf8(z.zone) + QStringLiteral(".ini"))
            continue; // a zone file of another spelling is the user's to edit
        std::vector<ZoneHost> added;
        for (const QByteArray& base : basesFor(z.zone))
            if (std::none_of(hosts.begin(), hosts.end(), [&](const ZoneHost& h) { return h.host == base; }))
                added.push_back({base, true});
        if (added.empty())
            continue;
        hosts.insert(hosts.begin(), added.begin(), added.end());
        QByteArray contents;
        for (const ZoneHost& host : hosts)
            contents = IniFile::withKey(contents, host.host, "Status", host.active ? "Active" : "Inactive");
        try {
            IniFile::replaceFile(path, contents);
            ++changed;
        } catch (const AppError&) {
            // A file that cannot be written keeps its hosts; the zones window's "RDAP from bootstrap" can add them.
        }
    }
    return changed;
}

std::vector<ZonePlan> readZonePlans(const QString& zonesDir, const std::vector<QByteArray>& wanted) {
    std::vector<ZonePlan> plans;
    // One reading pass over every zone file of the run: the carried status runs on from file to file.
    QByteArray carried;
    for (const ZoneFileEntry& z : ListZones(zonesDir)) {
        if (std::find(wanted.begin(), wanted.end(), z.zone) == wanted.end())
            continue;
        const auto hosts = ReadZoneHosts(zonesDir + QLatin1Char('/') + z.fileName, carried);
        if (hosts.empty())
            continue;
        ZonePlan plan{z.zone, {}, isGenericZone(z.zone)};
        for (const ZoneHost& h : hosts)
            if (h.active)
                plan.hosts.push_back(h.host);
        // RDAP first wherever the zone has it: its answers are structured, where port 43's are text to read.
        std::stable_partition(plan.hosts.begin(), plan.hosts.end(), isRdapHost);
        plans.push_back(std::move(plan));
    }
    return plans;
}
