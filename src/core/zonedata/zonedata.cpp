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
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString IndexSuffix = QStringLiteral(".zidx");
const QString PrevIndexSuffix = QStringLiteral(".prev.zidx");
const QByteArray ChangesHead = "# zone changes";

QString dateText(const QDateTime& t) { return QString::fromLatin1(isoUtc(t)); }
QString errnoText() { return QString::fromLocal8Bit(strerror(errno)); }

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

std::optional<ChangesHeader> changesHeaderOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? readChangesHeader(f.readLine(512)) : std::nullopt;
}

void replace(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw AppError(QStringLiteral("cannot put %1 in place of %2: %3").arg(from, to, errnoText()));
}

// An index is the zone it says it is, whatever its file is called.
std::unique_ptr<ZoneIndex> openZoneIndex(const QString& path, const QByteArray& zone) {
    auto index = ZoneIndex::open(path);
    if (index->info().zone != zone)
        throw AppError(QStringLiteral("zone index %1 is damaged (it holds the zone %2, not %3); import the zone again")
                           .arg(path, QString::fromUtf8(index->info().zone.left(80)), QString::fromLatin1(zone)));
    return index;
}

// RFC 1982: `a` comes after `b` when it is ahead by less than half the serial space.
bool serialAfter(uint32_t a, uint32_t b) { return a != b && uint32_t(a - b) < (1u << 31); }

// A failure to write the changes: unlike a damaged file of the import before, it ends the import.
struct ChangesWriteError : AppError {
    using AppError::AppError;
};

// The changes file, written as the comparison finds them; the counts of its header are filled in at the end
// (fixed width, so that they fit where they were left).
class ChangesFile {
public:
    explicit ChangesFile(const QString& path) : path_(path) {
        f_ = std::fopen(QFile::encodeName(path).constData(), "wb");
        if (!f_)
            fail();
        std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
    }
    ~ChangesFile() {
        if (f_)
            std::fclose(f_);
    }
    void header(const ChangesHeader& h) {
        const QByteArray text = ChangesHead + '\t' + h.zone + '\t' + QByteArray::number(h.since.toMSecsSinceEpoch()) +
                                '\t' + QByteArray::number(h.until.toMSecsSinceEpoch()) + '\t' +
                                QByteArray::number(qint64(h.left)).rightJustified(19, '0') + '\t' +
                                QByteArray::number(qint64(h.entered)).rightJustified(19, '0') + '\n';
        put(text.constData(), size_t(text.size()));
    }
    // Where the next line goes, and back to there (what was written after it dropped).
    off_t position() {
        if (std::fflush(f_) != 0)
            fail();
        return ftello(f_);
    }
    void rewind(off_t to) {
        if (std::fflush(f_) != 0 || ftruncate(fileno(f_), to) != 0 || fseeko(f_, to, SEEK_SET) != 0)
            fail();
    }
    void line(const QByteArray& change, const QByteArray& label) {
        put(change.constData(), size_t(change.size()));
        put("\t", 1);
        put(label.constData(), size_t(label.size()));
        put("\n", 1);
    }
    void close(const ChangesHeader& h) {
        if (std::fflush(f_) != 0 || std::fseek(f_, 0, SEEK_SET) != 0)
            fail();
        header(h);
        if (std::fflush(f_) != 0 || fsync(fileno(f_)) != 0)
            fail();
        const int closed = std::fclose(f_);
        f_ = nullptr;
        if (closed != 0)
            fail();
    }

private:
    void put(const char* p, size_t n) {
        if (std::fwrite(p, 1, n, f_) != n)
            fail();
    }
    [[noreturn]] void fail() const {
        throw ChangesWriteError(QStringLiteral("cannot write %1: %2").arg(path_, errnoText()));
    }
    std::FILE* f_ = nullptr;
    QString path_;
};

// Fingerprints, open-addressed: 8 bytes a slot, at most three quarters full.
class FingerprintSet {
public:
    // False when it was there already.
    bool insert(uint64_t h) {
        h = h ? h : 1; // 0 marks a free slot
        if ((size_ + 1) * 4 > slots_.size() * 3)
            grow();
        const size_t mask = slots_.size() - 1;
        for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == h)
                return false;
            if (slots_[i] == 0) {
                slots_[i] = h;
                ++size_;
                return true;
            }
        }
    }
    size_t size() const { return size_; }

private:
    void grow() {
        std::vector<uint64_t> old(std::max<size_t>(1024, slots_.size() * 2), 0);
        old.swap(slots_);
        size_ = 0;
        for (const uint64_t h : old)
            if (h)
                insert(h);
    }
    std::vector<uint64_t> slots_;
    size_t size_ = 0;
};

// The labels of `labels` that `other` lacks, each written once to `out` as `change` (a label whose NS records
// were apart in the zone file is in its labels twice); how many, or nothing when stopped. The changed labels'
// fingerprints are held to tell a repeat.
std::optional<int64_t> writeMissingAnyOrder(ChangesFile& out, const QByteArray& change, const QString& labels,
                                            const ZoneIndex& other, std::stop_token stop) {
    FingerprintSet written;
    const bool whole = readLabelFile(
        labels,
        [&](const QByteArray& label) {
            const uint64_t h = zoneLabelHash(label);
            if (!other.contains(h) && written.insert(h))
                out.line(change, label);
        },
        stop);
    if (!whole)
        return std::nullopt;
    return int64_t(written.size());
}

struct OutOfOrder {};

// As the names' lines sort as text: the label followed by its zone's dot ("a-b.com." before "a.com.").
bool beforeAsName(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0 || a.size() == b.size())
        return c < 0;
    return a.size() < b.size() ? '.' <= uchar(b[n]) : uchar(a[n]) < '.';
}

// The same for labels in order, each label's repeats together (a zone file sorted as labels or as its lines'
// text is): a repeat is the label before, so nothing is held a label. Throws OutOfOrder where they are not.
std::optional<int64_t> writeMissingInOrder(ChangesFile& out, const QByteArray& change, const QString& labels,
                                           const ZoneIndex& other, std::stop_token stop) {
    std::string last;
    bool asLabels = true, asNames = true;
    int64_t written = 0;
    const bool whole = readLabelFile(
        labels,
        [&](const QByteArray& label) {
            const std::string_view l(label.constData(), size_t(label.size()));
            if (l == last)
                return;
            asLabels = asLabels && std::string_view(last) < l;
            asNames = asNames && (last.empty() || beforeAsName(last, l));
            if (!asLabels && !asNames)
                throw OutOfOrder{};
            last.assign(l);
            if (!other.contains(zoneLabelHash(label))) {
                out.line(change, label);
                ++written;
            }
        },
        stop);
    if (!whole)
        return std::nullopt;
    return written;
}

// Labels in order need nothing held a name; labels out of order are compared again from the start, this time
// holding the changed ones.
std::optional<int64_t> writeMissing(ChangesFile& out, const QByteArray& change, const QString& labels,
                                    const ZoneIndex& other, std::stop_token stop) {
    const off_t start = out.position();
    try {
        return writeMissingInOrder(out, change, labels, other, stop);
    } catch (const OutOfOrder&) {
        out.rewind(start);
        return writeMissingAnyOrder(out, change, labels, other, stop);
    }
}

// What left (in the labels of `before`, not in `after`) and entered (the other way round), streamed to `path`;
// nothing when stopped.
std::optional<ChangesHeader> writeChanges(const QString& path, const QString& beforeLabels, const ZoneIndex& before,
                                          const QString& afterLabels, const ZoneIndex& after, std::stop_token stop) {
    ChangesHeader h{after.info().zone, before.info().zoneDate, after.info().zoneDate, 0, 0};
    ChangesFile out(path);
    out.header(h);
    const auto left = writeMissing(out, "left", beforeLabels, after, stop);
    after.releasePages();
    if (!left)
        return std::nullopt;
    const auto entered = writeMissing(out, "entered", afterLabels, before, stop);
    before.releasePages();
    if (!entered)
        return std::nullopt;
    h.left = *left;
    h.entered = *entered;
    out.close(h);
    return h;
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

QStringList ZoneDataFolder::changesHistory(const QByteArray& zone) const {
    const QString stem = QString::fromLatin1(zone) + QStringLiteral(".changes.");
    QStringList out;
    for (const QString& name : QDir(dir_).entryList({stem + QLatin1Char('*')}, QDir::Files, QDir::Name)) {
        const QString ms = name.mid(stem.size());
        if (!ms.isEmpty() && std::all_of(ms.begin(), ms.end(), [](QChar c) { return c.isDigit(); }))
            out << dir_ + QLatin1Char('/') + name;
    }
    // By the time they end: numbers of one width sort as text, but their widths may differ.
    std::sort(out.begin(), out.end(), [&](const QString& x, const QString& y) {
        return x.mid(dir_.size() + 1 + stem.size()).toLongLong() < y.mid(dir_.size() + 1 + stem.size()).toLongLong();
    });
    return out;
}

namespace {

// The stem of a temporary file of an import (".import-PID-ID") and its process.
std::optional<std::pair<QString, qint64>> importStem(const QString& name) {
    static const QString head = QStringLiteral(".import-");
    if (!name.startsWith(head))
        return std::nullopt;
    const qsizetype dash = name.indexOf(QLatin1Char('-'), head.size());
    const qsizetype dot = name.indexOf(QLatin1Char('.'), head.size());
    if (dash < 0 || dot < dash)
        return std::nullopt;
    bool ok = false;
    const qint64 pid = name.mid(head.size(), dash - head.size()).toLongLong(&ok);
    return ok ? std::optional(std::pair(name.left(dot), pid)) : std::nullopt;
}

// An import holds a lock on its .lock file while it lives (the system lets it go however the process ends);
// files of an import from before the locks are judged by their process alone.
bool importIsDead(const QString& lockPath, qint64 pid, int* lockFd) {
    *lockFd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
    if (*lockFd >= 0)
        return flock(*lockFd, LOCK_EX | LOCK_NB) == 0;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

void ZoneDataFolder::removeDeadImports() const {
    QDir dir(dir_);
    std::map<QString, std::pair<qint64, QStringList>> stems;
    for (const QString& name : dir.entryList({QStringLiteral(".import-*")}, QDir::Files | QDir::Hidden))
        if (const auto stem = importStem(name)) {
            stems[stem->first].first = stem->second;
            stems[stem->first].second << name;
        }
    for (const auto& [stem, files] : stems) {
        const QString lock = dir_ + QLatin1Char('/') + stem + QStringLiteral(".lock");
        int fd = -1;
        if (importIsDead(lock, files.first, &fd)) {
            for (const QString& name : files.second)
                if (dir_ + QLatin1Char('/') + name != lock)
                    dir.remove(name);
            QFile::remove(lock);
        }
        if (fd >= 0)
            ::close(fd);
    }
}

ZoneDataFolder::Build::Build(ZoneDataFolder& folder, const Import& how) : folder_(folder), how_(how) {
    errno = 0;
    if (!QDir().mkpath(folder.dir_))
        throw AppError(QStringLiteral("cannot make the zone data folder %1: %2")
                           .arg(folder.dir_, errno ? errnoText() : QStringLiteral("not a folder")));
    folder.removeDeadImports();
    const QString stem = folder.dir_ + QStringLiteral("/.import-%1-%2")
                                           .arg(QCoreApplication::applicationPid())
                                           .arg(QRandomGenerator::global()->generate64(), 0, 36);
    lockPath_ = stem + QStringLiteral(".lock");
    lockFd_ = ::open(QFile::encodeName(lockPath_).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lockFd_ < 0)
        throw AppError(QStringLiteral("cannot write %1: %2").arg(lockPath_, errnoText()));
    tempLabels_ = stem + QStringLiteral(".labels");
    tempIndex_ = stem + QStringLiteral(".zidx");
    tempChanges_ = stem + QStringLiteral(".zidx.changes");
    try {
        if (flock(lockFd_, LOCK_EX) != 0)
            throw AppError(QStringLiteral("cannot lock %1: %2").arg(lockPath_, errnoText()));
        labels_ = std::make_unique<LabelFileWriter>(tempLabels_);
    } catch (const AppError&) {
        QFile::remove(tempLabels_);
        QFile::remove(lockPath_);
        ::close(lockFd_);
        throw;
    }
}

ZoneDataFolder::Build::~Build() {
    labels_.reset();
    for (const QString* temp : {&tempLabels_, &tempIndex_, &tempChanges_})
        if (!temp->isEmpty())
            QFile::remove(*temp);
    if (lockFd_ >= 0) {
        QFile::remove(lockPath_);
        ::close(lockFd_);
    }
}

std::unique_ptr<ZoneDataFolder::Build> ZoneDataFolder::begin(const Import& how) {
    return std::unique_ptr<Build>(new Build(*this, how));
}

void ZoneDataFolder::Build::add(const char* label, size_t size) {
    labels_->add(label, size);
    index_.add(label, size);
}

void ZoneDataFolder::Build::add(const char* label, size_t size, uint64_t hash) {
    labels_->add(label, size);
    index_.addHash(hash);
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

// Whether the new data may replace the live one: a later serial may; the same serial with the same names changes
// nothing (true: unchanged); an earlier serial, or other names under the same one, would invent changes.
bool sameAsLive(const ZoneIndex& live, const ZoneIndex& fresh, bool force) {
    const ZoneIndexInfo& l = live.info();
    const ZoneIndexInfo& n = fresh.info();
    if (serialAfter(n.serial, l.serial))
        return false;
    const QString liveText = QStringLiteral("the zone data of %1 imported %2 (%3, serial %4, %5 names)")
                                 .arg(QString::fromLatin1(l.zone), dateText(l.imported), QString::fromUtf8(l.source))
                                 .arg(l.serial)
                                 .arg(l.count);
    if (n.serial == l.serial) {
        if (live.sameNames(fresh))
            return true;
        if (!force)
            throw AppError(QStringLiteral("serial %1 with %2 names, the serial of %3 but other names: refused (--force "
                                          "imports it all the same)")
                               .arg(n.serial)
                               .arg(n.count)
                               .arg(liveText));
    } else if (!force) {
        throw AppError(QStringLiteral("serial %1 is older than %2: refused, as it would list changes that did not "
                                      "happen (--force imports it all the same)")
                           .arg(n.serial)
                           .arg(liveText));
    }
    return false;
}

// The zone's data as the folder holds it, told to be as it was.
ZoneDataEntry unchangedEntry(const ZoneDataFolder& folder, const ZoneIndex& live) {
    ZoneDataEntry e;
    e.info = live.info();
    e.indexBytes = live.fileSize();
    e.unchanged = true;
    if (const auto h = changesHeaderOf(folder.changesPath(e.info.zone))) {
        e.previous = ZoneIndexInfo{e.info.zone, {}, h->since, {}, 0, 0};
        e.left = h->left;
        e.entered = h->entered;
    }
    return e;
}

// The live changes become part of the history, which keeps the last days' and at most so many.
void keepChanges(const ZoneDataFolder& folder, const QByteArray& zone) {
    const QString current = folder.changesPath(zone);
    if (const auto h = changesHeaderOf(current)) {
        qint64 ms = h->until.toMSecsSinceEpoch();
        while (QFileInfo::exists(current + QLatin1Char('.') + QString::number(ms)))
            ++ms; // two zone files of one moment: each set kept
        replace(current, current + QLatin1Char('.') + QString::number(ms));
    }
    QStringList kept = folder.changesHistory(zone);
    const qint64 oldest = QDateTime::currentDateTimeUtc().addDays(-ZoneDataFolder::ChangesKeptDays).toMSecsSinceEpoch();
    for (qsizetype i = 0; i < kept.size(); ++i)
        if (kept.size() - i > ZoneDataFolder::ChangesKeptSets - 1 ||
            kept[i].mid(current.size() + 1).toLongLong() < oldest)
            QFile::remove(kept[i]);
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
    // The fingerprints were let go as they were written, but the arenas of the threads that sorted them keep
    // what they freed: handed back before a comparison maps two indexes (a first import has none to make, and
    // the trim costs it a tenth of its time).
    if (QFileInfo::exists(folder_.indexPath(zone_)))
        malloc_trim(0);
    std::unique_ptr<ZoneIndex> fresh = ZoneIndex::open(tempIndex_);
    const ZoneDataFolder& f = folder_;
    const QString live = f.indexPath(zone_), liveLabels = f.labelsPath(zone_);
    std::optional<ChangesHeader> changes;
    std::unique_ptr<ZoneIndex> before;
    try {
        if (QFileInfo::exists(live))
            before = openZoneIndex(live, zone_);
    } catch (const AppError&) {
        // Damaged: nothing to compare with, nor to keep.
    }
    if (before && sameAsLive(*before, *fresh, how_.force))
        return unchangedEntry(f, *before);
    if (before && QFileInfo::exists(liveLabels)) {
        try {
            changes = writeChanges(tempChanges_, liveLabels, *before, tempLabels_, *fresh, how_.stop);
        } catch (const ChangesWriteError&) {
            throw;
        } catch (const AppError&) {
            changes.reset(); // the labels before are damaged: nothing to compare with
        }
        if (how_.stop.stop_requested())
            return std::nullopt;
    }
    before.reset();
    install(changes.has_value());
    ZoneDataEntry e;
    e.info = fresh->info();
    e.indexBytes = fresh->fileSize();
    if (changes) {
        e.previous = ZoneIndexInfo{zone_, {}, changes->since, {}, 0, 0};
        e.left = changes->left;
        e.entered = changes->entered;
    }
    return e;
}

void ZoneDataFolder::Build::install(bool changes) {
    const ZoneDataFolder& f = folder_;
    const QString live = f.indexPath(zone_), liveLabels = f.labelsPath(zone_);
    // The live files become the previous ones, then the new ones go live.
    if (changes) {
        replace(live, f.indexPath(zone_, true));
        replace(liveLabels, f.labelsPath(zone_, true));
    } else {
        QFile::remove(f.indexPath(zone_, true));
        QFile::remove(f.labelsPath(zone_, true));
    }
    replace(tempLabels_, liveLabels);
    tempLabels_.clear();
    replace(tempIndex_, live);
    tempIndex_.clear();
    keepChanges(f, zone_);
    if (changes) {
        replace(tempChanges_, f.changesPath(zone_));
        tempChanges_.clear();
    }
    QFile::remove(lockPath_);
    ::close(lockFd_);
    lockFd_ = -1;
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
    reader.setHashedLabels([&](const char* label, size_t size, uint64_t hash) { build->add(label, size, hash); });
    try {
        const bool whole = readZoneLines(path, reader, with.progress, with.stop);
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
    done.form = reader.form();
    done.unaskable = reader.unaskable();
    return done;
}

std::vector<ZoneDataEntry> ZoneDataFolder::entries() const {
    removeDeadImports();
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
    if (!isPlainZoneName(zone) || !QFileInfo::exists(indexPath(zone)))
        return std::nullopt;
    ZoneDataEntry e;
    try {
        const auto index = openZoneIndex(indexPath(zone), zone);
        e.info = index->info();
        e.indexBytes = index->fileSize();
    } catch (const AppError& error) {
        e.info.zone = zone;
        e.damaged = error.text();
        return e;
    }
    if (const auto h = changesHeaderOf(changesPath(zone))) {
        e.previous = ZoneIndexInfo{zone, {}, h->since, {}, 0, 0};
        e.left = h->left;
        e.entered = h->entered;
    }
    return e;
}

namespace {

// The changes of one file, each as it comes (those that left, then those that entered, in the order of the zone
// files); the names' lists of what it returns are empty.
ZoneChanges readChanges(const QString& path, const QByteArray& zone, const ZoneDataFolder::EachChange& each) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    const auto h = readChangesHeader(f.readLine(512));
    if (!h || h->zone != zone)
        throw AppError(QStringLiteral("%1 is damaged; import the zone again").arg(path));
    ZoneChanges c;
    c.zone = zone;
    c.since = h->since;
    c.until = h->until;
    int64_t left = 0, entered = 0;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine(256).trimmed();
        if (line.startsWith("left\t") && entered == 0) {
            ++left;
            each(c, line.mid(5), true);
        } else if (line.startsWith("entered\t")) {
            ++entered;
            each(c, line.mid(8), false);
        } else if (!line.isEmpty()) {
            throw AppError(QStringLiteral("%1 is damaged; import the zone again").arg(path));
        }
    }
    if (left != h->left || entered != h->entered)
        throw AppError(QStringLiteral("%1 is cut short; import the zone again").arg(path));
    return c;
}

ZoneChanges readChanges(const QString& path, const QByteArray& zone) {
    std::vector<QByteArray> left, entered;
    ZoneChanges c = readChanges(path, zone, [&](const ZoneChanges&, const QByteArray& label, bool gone) {
        (gone ? left : entered).push_back(label);
    });
    // In the order of the zone files; shown in the order of names.
    std::sort(left.begin(), left.end());
    std::sort(entered.begin(), entered.end());
    c.left = std::move(left);
    c.entered = std::move(entered);
    return c;
}

} // namespace

ZoneChanges ZoneDataFolder::changes(const QByteArray& zone) const {
    if (!isPlainZoneName(zone) || !QFileInfo::exists(indexPath(zone)))
        throw AppError(QStringLiteral("no zone data of %1 in %2").arg(QString::fromUtf8(zone.left(80)), dir_));
    if (!QFileInfo::exists(changesPath(zone)))
        throw AppError(QStringLiteral("the zone %1 has been imported once: its changes come with the next import")
                           .arg(QString::fromUtf8(zone)));
    return readChanges(changesPath(zone), zone);
}

ZoneChanges ZoneDataFolder::changes(const QByteArray& zone, const EachChange& each) const {
    if (!isPlainZoneName(zone) || !QFileInfo::exists(indexPath(zone)))
        throw AppError(QStringLiteral("no zone data of %1 in %2").arg(QString::fromUtf8(zone.left(80)), dir_));
    if (!QFileInfo::exists(changesPath(zone)))
        throw AppError(QStringLiteral("the zone %1 has been imported once: its changes come with the next import")
                           .arg(QString::fromUtf8(zone)));
    return readChanges(changesPath(zone), zone, each);
}

ZoneChanges ZoneDataFolder::changesSince(const QByteArray& zone, const QDateTime& since, QDateTime* kept) const {
    if (!isPlainZoneName(zone) || !QFileInfo::exists(indexPath(zone)))
        throw AppError(QStringLiteral("no zone data of %1 in %2").arg(QString::fromUtf8(zone.left(80)), dir_));
    QStringList files = changesHistory(zone);
    if (QFileInfo::exists(changesPath(zone)))
        files << changesPath(zone);
    ZoneChanges merged;
    merged.zone = zone;
    merged.since = since;
    merged.until = since;
    if (kept)
        *kept = {};
    // Per name, its first change and its last: it left over the range when it was there at the start (its
    // first change is leaving) and not at the end (its last is leaving too).
    std::map<QByteArray, std::pair<bool, bool>> left; // name: first change left, last change left
    bool any = false;
    for (const QString& path : files) {
        const ZoneChanges c = readChanges(path, zone);
        if (kept && !kept->isValid())
            *kept = c.since;
        if (c.since < since)
            continue;
        merged.since = any ? std::min(merged.since, c.since) : c.since;
        merged.until = any ? std::max(merged.until, c.until) : c.until;
        any = true;
        for (const auto& [names, gone] : {std::pair{&c.left, true}, std::pair{&c.entered, false}})
            for (const QByteArray& name : *names) {
                const auto [it, first] = left.try_emplace(name, gone, gone);
                if (!first)
                    it->second.second = gone;
            }
    }
    for (const auto& [name, change] : left)
        if (change.first == change.second)
            (change.first ? merged.left : merged.entered).push_back(name);
    return merged;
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
            auto index = openZoneIndex(folder.indexPath(zone), zone);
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
