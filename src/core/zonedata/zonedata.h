#pragma once

#include "core/zonedata/zoneindex.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

// Which names left a zone and which entered it between two imports.
struct ZoneChanges {
    QByteArray zone;
    QDateTime since; // the zone file before
    QDateTime until; // the zone file after
    std::vector<QByteArray> left;
    std::vector<QByteArray> entered;
};

// One zone's data as the folder holds it.
struct ZoneDataEntry {
    ZoneIndexInfo info;
    uint64_t indexBytes = 0;
    std::optional<ZoneIndexInfo> previous; // the import before, kept for the changes
    int64_t left = -1, entered = -1;       // since the previous import; -1 when there is none
    bool unchanged = false;                // an import of what the data already held: nothing was touched
    QString damaged;                       // why the zone's index cannot be used; empty when it can
};

// The zone data folder (zonedata/ beside the store): per zone its index (ZONE.zidx), the labels it was built
// from (ZONE.labels), the same two of the import before (ZONE.prev.*), and what changed between them
// (ZONE.changes), with the changes of the imports before that (ZONE.changes.MS, by the time of their later zone
// file; the last ChangesKeptDays days). A new import is written beside the live one (.import-PID-*, under a lock
// its process holds) and replaces it only when whole and newer: by its SOA serial (RFC 1982), or of the same
// serial with the same names (nothing changes then).
class ZoneDataFolder {
public:
    static constexpr int ChangesKeptDays = 30;
    static constexpr int ChangesKeptSets = 60;

    explicit ZoneDataFolder(QString dir) : dir_(std::move(dir)) {}
    const QString& dir() const { return dir_; }

    struct Import {
        QByteArray expectedZone;              // the zone the data must be; empty: any
        QString source;                       // as the index records it
        QDateTime zoneDate;                   // when the zone file was made; invalid: now
        std::function<void(double)> progress; // share done, now and then
        std::stop_token stop;
        bool force = false; // import an older serial, or other names under the live serial
    };
    struct Imported {
        ZoneDataEntry entry;
        uint64_t lines = 0;
        bool stopped = false;   // nothing changed
        QString form;           // how the file was told whole ("its SOA record once, whole by its gzip trailer")
        uint64_t unaskable = 0; // delegated labels that are no host name, left out
    };

    // Reads a zone file (gzip or plain) into the zone's new index. Throws AppError naming the file and the
    // fault (an older serial than the live data's, or other names under the same serial, without `force`);
    // the folder is then as it was.
    Imported importFile(const QString& path, const Import& how);

    // The labels of a zone as they come (a zone transfer): begin, add, then commit (or let it go: nothing
    // changes).
    class Build;
    std::unique_ptr<Build> begin(const Import& how);

    // Every zone with data, by name; a damaged one with `damaged` saying why. Removes what dead imports left.
    std::vector<ZoneDataEntry> entries() const;
    std::optional<ZoneDataEntry> entry(const QByteArray& zone) const;
    // The names that left and entered between the zone's last two imports. Throws AppError when the zone
    // has no data or only one import.
    ZoneChanges changes(const QByteArray& zone) const;
    // The same, each name as it is read (those that left, then those that entered, in the order of the zone
    // files) with what is known of the changes (the zone and its dates); the lists of what it returns are empty.
    using EachChange = std::function<void(const ZoneChanges& of, const QByteArray& label, bool left)>;
    ZoneChanges changes(const QByteArray& zone, const EachChange& each) const;
    // Over every import kept that compared a zone file of `since` or later with the one before: a name that
    // left and came back is in neither list, nor one that entered and left. `kept` gets the date of the
    // earliest zone file the kept changes start from (invalid when none are kept).
    ZoneChanges changesSince(const QByteArray& zone, const QDateTime& since, QDateTime* kept = nullptr) const;
    // Removes the temporary files of imports whose process is gone (killed, the machine restarted).
    void removeDeadImports() const;

    QString indexPath(const QByteArray& zone, bool previous = false) const;
    QString labelsPath(const QByteArray& zone, bool previous = false) const;
    QString changesPath(const QByteArray& zone) const;
    // The kept changes files of earlier imports, oldest first.
    QStringList changesHistory(const QByteArray& zone) const;

private:
    friend class Build;
    QString dir_;
};

class ZoneDataFolder::Build {
public:
    ~Build();
    void add(const char* label, size_t size);
    // The same with its fingerprint (zoneLabelHash) worked out already.
    void add(const char* label, size_t size, uint64_t hash);
    // The zone is known (its SOA came): checked against the expected one.
    void setZone(const QByteArray& zone, uint32_t serial);
    // Puts the new data in place; nothing (and nothing changed) when a stop came first. Throws AppError.
    std::optional<ZoneDataEntry> commit();

private:
    void install(bool changes);
    friend class ZoneDataFolder;
    Build(ZoneDataFolder& folder, const Import& how);
    ZoneDataFolder& folder_;
    Import how_;
    QString tempLabels_;
    QString tempIndex_;
    QString tempChanges_;
    QString lockPath_;
    int lockFd_ = -1;
    std::unique_ptr<class LabelFileWriter> labels_;
    ZoneIndexWriter index_;
    QByteArray zone_;
    uint32_t serial_ = 0;
};

// The zone data a search uses: the indexes fresh enough (made at most `maxAgeDays` days before `today`),
// opened once. Each zone with data too old, or damaged, is left out with a line saying so.
class ZoneDataSet {
public:
    static std::shared_ptr<const ZoneDataSet> load(const QString& dir, int maxAgeDays, const QDateTime& now);

    const ZoneIndex* index(const QByteArray& zone) const;
    size_t size() const { return indexes_.size(); }
    bool empty() const { return indexes_.empty(); }
    // Why a zone's data is not used (too old, damaged), by zone.
    const std::map<QByteArray, QString>& unused() const { return unused_; }
    // How many of the loaded zones have this label.
    int takenIn(const QByteArray& label) const;
    // "zone file of 2026-12-16": the evidence of a verdict from this zone's index.
    QByteArray evidence(const QByteArray& zone) const;

private:
    std::map<QByteArray, std::unique_ptr<ZoneIndex>> indexes_;
    std::map<QByteArray, QString> unused_;
};

// The zone data settings of config.ini [ZoneData]: how old an index may be to be used (MaxAgeDays, 2), and the
// window's zone data folder (Folder; empty: zonedata/ beside the store). Use=0 turns zone data off in the window.
struct ZoneDataSettings {
    int maxAgeDays = 2;
    QString folder;
    bool use = true;
};
ZoneDataSettings readZoneDataSettings(const QString& configFile);
