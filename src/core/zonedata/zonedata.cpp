#include "core/zonedata/zonedata.h"

#include "core/common/apperror.h"
#include "core/common/timetext.h"
#include "core/settings/inifile.h"
#include "core/zonedata/zonefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>

namespace {

const QString IndexSuffix = QStringLiteral(".zidx");
const QString PrevIndexSuffix = QStringLiteral(".prev.zidx");
const QByteArray ChangesHead = "# zone changes";

QString dateText(const QDateTime& t) { return QString::fromLatin1(isoUtc(t)); }

struct ChangesHeader {
    QByteArray zone;
    QDateTime since, until;
    int64_t left = -1, entered = -1;
};

std::optional<ChangesHeader> readChangesHeader(const QByteArray& line) {
    const QList<QByteArray> f = line.trimmed().split('\t');
    if (f.size() != 6 || f[0] != ChangesHead)
        return std::nullopt;
    ChangesHeader h;
    h.zone = f[1];
    h.since = QDateTime::fromMSecsSinceEpoch(f[2].toLongLong(), Qt::UTC);
    h.until = QDateTime::fromMSecsSinceEpoch(f[3].toLongLong(), Qt::UTC);
    bool a = false, b = false;
    h.left = f[4].toLongLong(&a);
    h.entered = f[5].toLongLong(&b);
    if (!a || !b)
        return std::nullopt;
    return h;
}

void replace(const QString& from, const QString& to) {
    QFile::remove(to);
    if (!QFile::rename(from, to))
        throw AppError(QStringLiteral("cannot put %1 in place of %2").arg(from, to));
}

} // namespace

QString ZoneDataFolder::indexPath(const QByteArray& zone, bool previous) const {
    return dir_ + QLatin1Char('/') + QString::fromLatin1(zone) + (previous ? PrevIndexSuffix : IndexSuffix);
}

QString ZoneDataFolder::labelsPath(const QByteArray& zone, bool previous) const {
    return dir_ + QLatin1Char('/') + QString::fromLatin1(zone) +
           (previous ? QStringLiteral(".prev.labels") : QStringLiteral(".labels"));
}

QString ZoneDataFolder::changesPath(const QByteArray& zone) const {
    return dir_ + QLatin1Char('/') + QString::fromLatin1(zone) + QStringLiteral(".changes");
}

ZoneDataFolder::Build::Build(ZoneDataFolder& folder, const Import& how) : folder_(folder), how_(how) {
    if (!QDir().mkpath(folder.dir_))
        throw AppError(QStringLiteral("cannot make the zone data folder %1").arg(folder.dir_));
    const QString stem = folder.dir_ + QStringLiteral("/.import-%1-%2")
                                           .arg(QCoreApplication::applicationPid())
                                           .arg(QRandomGenerator::global()->generate64(), 0, 36);
    tempLabels_ = stem + QStringLiteral(".labels");
    tempIndex_ = stem + QStringLiteral(".zidx");
    labels_ = std::make_unique<LabelFileWriter>(tempLabels_);
}

ZoneDataFolder::Build::~Build() {
    labels_.reset();
    if (!committed_) {
        QFile::remove(tempLabels_);
        QFile::remove(tempIndex_);
    }
}

std::unique_ptr<ZoneDataFolder::Build> ZoneDataFolder::begin(const Import& how) {
    return std::unique_ptr<Build>(new Build(*this, how));
}

void ZoneDataFolder::Build::add(const char* label, size_t size) {
    labels_->add(label, size);
    index_.add(label, size);
}

void ZoneDataFolder::Build::setZone(const QByteArray& zone, uint32_t serial) {
    if (!isPlainZoneName(zone))
        throw AppError(QStringLiteral("the zone %1 is not a name this program keeps zone data of")
                           .arg(QString::fromUtf8(zone.left(80))));
    if (!how_.expectedZone.isEmpty() && zone != how_.expectedZone)
        throw AppError(QStringLiteral("the data is the zone %1, not %2")
                           .arg(QString::fromUtf8(zone), QString::fromUtf8(how_.expectedZone)));
    zone_ = zone;
    serial_ = serial;
}

namespace {

// What left (in the labels of `before`, not in `after`) and entered (the other way round); nothing when stopped.
std::optional<ZoneChanges> compare(const QString& beforeLabels, const ZoneIndex& before, const QString& afterLabels,
                                   const ZoneIndex& after, std::stop_token stop) {
    ZoneChanges c;
    c.zone = after.info().zone;
    c.since = before.info().zoneDate;
    c.until = after.info().zoneDate;
    const auto collect = [&](const QString& labels, const ZoneIndex& other, std::vector<QByteArray>& into) {
        return readLabelFile(
            labels,
            [&](const QByteArray& label) {
                const uint64_t h = zoneLabelHash(label);
                if (!other.contains(h))
                    into.push_back(label);
            },
            stop);
    };
    if (!collect(beforeLabels, after, c.left) || !collect(afterLabels, before, c.entered))
        return std::nullopt;
    // A label whose NS records were apart in the file came twice.
    for (auto* names : {&c.left, &c.entered}) {
        std::sort(names->begin(), names->end());
        names->erase(std::unique(names->begin(), names->end()), names->end());
    }
    return c;
}

void writeChanges(const QString& path, const ZoneChanges& c) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppError(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    QByteArray text = ChangesHead + '\t' + c.zone + '\t' + QByteArray::number(c.since.toMSecsSinceEpoch()) + '\t' +
                      QByteArray::number(c.until.toMSecsSinceEpoch()) + '\t' +
                      QByteArray::number(qint64(c.left.size())) + '\t' + QByteArray::number(qint64(c.entered.size())) +
                      '\n';
    for (const QByteArray& l : c.left)
        text += "left\t" + l + '\n';
    for (const QByteArray& e : c.entered)
        text += "entered\t" + e + '\n';
    if (f.write(text) != text.size() || !f.flush())
        throw AppError(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
}

} // namespace

std::optional<ZoneDataEntry> ZoneDataFolder::Build::commit() {
    if (zone_.isEmpty())
        throw AppError(QStringLiteral("the data names no zone"));
    labels_->close();
    labels_.reset();
    ZoneIndexInfo info;
    info.zone = zone_;
    info.source = how_.source.toUtf8();
    info.zoneDate = how_.zoneDate.isValid() ? how_.zoneDate : QDateTime::currentDateTimeUtc();
    info.imported = QDateTime::currentDateTimeUtc();
    info.serial = serial_;
    if (!index_.write(tempIndex_, info, how_.stop))
        return std::nullopt;
    std::unique_ptr<ZoneIndex> fresh = ZoneIndex::open(tempIndex_);
    const ZoneDataFolder& f = folder_;
    const QString live = f.indexPath(zone_), liveLabels = f.labelsPath(zone_);
    std::optional<ZoneChanges> changes;
    if (QFileInfo::exists(live) && QFileInfo::exists(liveLabels)) {
        try {
            const std::unique_ptr<ZoneIndex> before = ZoneIndex::open(live);
            changes = compare(liveLabels, *before, tempLabels_, *fresh, how_.stop);
        } catch (const AppError&) {
            changes.reset(); // the data before is damaged: nothing to compare with
        }
        if (how_.stop.stop_requested())
            return std::nullopt;
    }
    const QString tempChanges = tempIndex_ + QStringLiteral(".changes");
    if (changes)
        writeChanges(tempChanges, *changes);
    // The live files become the previous ones, then the new ones go live.
    if (changes) {
        replace(live, f.indexPath(zone_, true));
        replace(liveLabels, f.labelsPath(zone_, true));
    } else {
        QFile::remove(f.indexPath(zone_, true));
        QFile::remove(f.labelsPath(zone_, true));
    }
    replace(tempLabels_, liveLabels);
    replace(tempIndex_, live);
    if (changes)
        replace(tempChanges, f.changesPath(zone_));
    else
        QFile::remove(f.changesPath(zone_));
    committed_ = true;
    ZoneDataEntry e;
    e.info = fresh->info();
    e.indexBytes = fresh->fileSize();
    if (changes) {
        e.previous = ZoneIndexInfo{zone_, {}, changes->since, {}, 0, 0};
        e.left = int64_t(changes->left.size());
        e.entered = int64_t(changes->entered.size());
    }
    return e;
}

ZoneDataFolder::Imported ZoneDataFolder::importFile(const QString& path, const Import& how) {
    Import with = how;
    const QFileInfo file(path);
    if (!file.isFile())
        throw AppError(QStringLiteral("zone file %1 does not exist").arg(path));
    if (with.source.isEmpty())
        with.source = QStringLiteral("file ") + file.fileName();
    if (!with.zoneDate.isValid())
        with.zoneDate = file.lastModified().toUTC();
    Imported done;
    std::unique_ptr<Build> build = begin(with);
    ZoneLineReader reader(with.expectedZone, [&](const char* label, size_t size) { build->add(label, size); });
    try {
        const bool whole = readZoneLines(
            path, [&](const char* p, size_t n) { reader.line(p, n); }, with.progress, with.stop);
        if (!whole) {
            done.stopped = true;
            return done;
        }
        reader.finish();
        build->setZone(reader.zone(), reader.serial());
        const std::optional<ZoneDataEntry> entry = build->commit();
        if (!entry) {
            done.stopped = true;
            return done;
        }
        done.entry = *entry;
    } catch (const AppError& e) {
        throw AppError(QStringLiteral("zone file %1: %2").arg(path, e.text()));
    }
    done.lines = reader.lines();
    return done;
}

std::vector<ZoneDataEntry> ZoneDataFolder::entries() const {
    std::vector<ZoneDataEntry> out;
    const QStringList files = QDir(dir_).entryList({QStringLiteral("*.zidx")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        if (name.endsWith(PrevIndexSuffix) || name.startsWith(QLatin1Char('.')))
            continue;
        if (auto e = entry(name.chopped(IndexSuffix.size()).toLatin1()))
            out.push_back(std::move(*e));
    }
    return out;
}

std::optional<ZoneDataEntry> ZoneDataFolder::entry(const QByteArray& zone) const {
    if (!isPlainZoneName(zone))
        return std::nullopt;
    ZoneDataEntry e;
    try {
        const auto index = ZoneIndex::open(indexPath(zone));
        e.info = index->info();
        e.indexBytes = index->fileSize();
    } catch (const AppError&) {
        return std::nullopt;
    }
    QFile f(changesPath(zone));
    if (f.open(QIODevice::ReadOnly))
        if (const auto h = readChangesHeader(f.readLine(512))) {
            e.previous = ZoneIndexInfo{zone, {}, h->since, {}, 0, 0};
            e.left = h->left;
            e.entered = h->entered;
        }
    return e;
}

ZoneChanges ZoneDataFolder::changes(const QByteArray& zone) const {
    if (!isPlainZoneName(zone) || !QFileInfo::exists(indexPath(zone)))
        throw AppError(QStringLiteral("no zone data of %1 in %2").arg(QString::fromUtf8(zone.left(80)), dir_));
    QFile f(changesPath(zone));
    if (!f.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("the zone %1 has been imported once: its changes come with the next import")
                           .arg(QString::fromUtf8(zone)));
    const auto h = readChangesHeader(f.readLine(512));
    if (!h || h->zone != zone)
        throw AppError(QStringLiteral("%1 is damaged; import the zone again").arg(changesPath(zone)));
    ZoneChanges c;
    c.zone = zone;
    c.since = h->since;
    c.until = h->until;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine(256).trimmed();
        if (line.startsWith("left\t"))
            c.left.push_back(line.mid(5));
        else if (line.startsWith("entered\t"))
            c.entered.push_back(line.mid(8));
        else if (!line.isEmpty())
            throw AppError(QStringLiteral("%1 is damaged; import the zone again").arg(changesPath(zone)));
    }
    if (int64_t(c.left.size()) != h->left || int64_t(c.entered.size()) != h->entered)
        throw AppError(QStringLiteral("%1 is cut short; import the zone again").arg(changesPath(zone)));
    return c;
}

std::shared_ptr<const ZoneDataSet> ZoneDataSet::load(const QString& dir, int maxAgeDays, const QDateTime& now) {
    auto set = std::make_shared<ZoneDataSet>();
    const ZoneDataFolder folder(dir);
    const QStringList files = QDir(dir).entryList({QStringLiteral("*.zidx")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        if (name.endsWith(PrevIndexSuffix) || name.startsWith(QLatin1Char('.')))
            continue;
        const QByteArray zone = name.chopped(IndexSuffix.size()).toLatin1();
        try {
            auto index = ZoneIndex::open(folder.indexPath(zone));
            const QDateTime made = index->info().zoneDate;
            if (made.msecsTo(now) > qint64(maxAgeDays) * 86400 * 1000) {
                set->unused_[zone] =
                    QStringLiteral("zone data of %1 is from %2, older than %3 days ([ZoneData] MaxAgeDays): "
                                   "not used; its names are asked")
                        .arg(QString::fromLatin1(zone), dateText(made))
                        .arg(maxAgeDays);
                continue;
            }
            set->indexes_.emplace(zone, std::move(index));
        } catch (const AppError& e) {
            set->unused_[zone] = e.text() + QStringLiteral(": not used");
        }
    }
    return set;
}

const ZoneIndex* ZoneDataSet::index(const QByteArray& zone) const {
    const auto it = indexes_.find(zone);
    return it == indexes_.end() ? nullptr : it->second.get();
}

int ZoneDataSet::takenIn(const QByteArray& label) const {
    const uint64_t h = zoneLabelHash(label);
    return int(std::count_if(indexes_.begin(), indexes_.end(), [&](const auto& z) { return z.second->contains(h); }));
}

QByteArray ZoneDataSet::evidence(const QByteArray& zone) const {
    const ZoneIndex* i = index(zone);
    return i ? "zone file of " + i->info().zoneDate.date().toString(Qt::ISODate).toLatin1() : QByteArray();
}

ZoneDataSettings readZoneDataSettings(const QString& configFile) {
    ZoneDataSettings s;
    if (configFile.isEmpty())
        return s;
    const IniFile ini(configFile);
    bool ok = false;
    const int days = ini.readString("ZoneData", "MaxAgeDays", "").trimmed().toInt(&ok);
    if (ok)
        s.maxAgeDays = std::clamp(days, 0, 3650);
    s.folder = QString::fromUtf8(ini.readString("ZoneData", "Folder", "").trimmed());
    s.use = ini.readString("ZoneData", "Use", "1").trimmed() != "0";
    return s;
}
