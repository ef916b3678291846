#pragma once

#include "core/engine/zoneplan.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

// The zone files: one INI file per zone in the zones folder, one section per WHOIS host with the key
// Status ("Active" or anything else). Zone and host names are 8-bit texts kept byte for byte.

struct ZoneFileEntry {
    QByteArray zone;  // the entry name before the first ".ini" (case-sensitive search); may be empty
    QString fileName; // the entry's own name inside the zones folder
};

struct ZoneHost {
    QByteArray host;
    bool active = false;
};

struct ZoneToWrite {
    QByteArray zone;
    std::vector<ZoneHost> hosts;
};

// Entries of the folder matching *.ini (letter case ignored, entries of every kind), sorted by name
// without regard to case as the original platform's listing returns them. A missing folder gives nothing.
std::vector<ZoneFileEntry> ListZones(const QString& zonesDir);

// The hosts of one zone file in section order. `carried` is the status text carried over from the
// previous section of the same reading pass; it is updated for the next call. A missing or unreadable
// file gives no hosts.
std::vector<ZoneHost> ReadZoneHosts(const QString& path, QByteArray& carried);

// Puts the RDAP services `basesFor` gives a zone (the RDAP bootstrap's) in front of the hosts of its file,
// active, where the file lists them nowhere: a registry that starts an RDAP service is asked there first,
// after the bootstrap refresh that brings it. A base the user turned off stays off. Returns how many files
// changed; one that cannot be written stays as it was.
int addRdapServices(const QString& zonesDir,
                    const std::function<std::vector<QByteArray>(const QByteArray& zone)>& basesFor);

// Replaces the zones of the zones folder with the given zones: checks every name first (one holding '/' or
// NUL fails like a refused write, before anything is written), writes each zone's file whole (a failed
// write leaves the old file), then removes the *.ini files of zones no longer there. Files of other kinds,
// folders and read-only files stay. Throws AppError "Unable to write to %s" at the first zone with hosts
// whose file cannot be written; a zone without hosts that cannot be written is left out silently.
void WriteZoneFiles(const QString& zonesDir, const std::vector<ZoneToWrite>& zones);

// The path of a zone's own file, built from its name (the detail window's way).
QString zoneFilePath(const QString& zonesDir, const QByteArray& zone);

// The zones of the zones folder that are in `wanted`, in the folder's listing order, each with its active
// hosts: its RDAP services first, then its WHOIS servers, each in file order. The status carried from one
// section to the next runs on across the files of one reading; a file without any section gives no zone.
std::vector<ZonePlan> readZonePlans(const QString& zonesDir, const std::vector<QByteArray>& wanted);
