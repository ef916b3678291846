#pragma once

#include "support/tempdir.h"

#include <QByteArray>
#include <QString>
#include <initializer_list>

// A zones folder in a temporary folder, built zone by zone.
class ZoneFolder {
public:
    ZoneFolder();
    QString path() const { return dir_.file("zones"); }
    const TempDir& dir() const { return dir_; }

    // One section of a zone file.
    static QByteArray section(const QByteArray& host, const char* status = "Active");
    // Writes zones/NAME.ini with exactly these bytes.
    ZoneFolder& file(const QString& zone, const QByteArray& content);
    // Writes zones/NAME.ini with every host active.
    ZoneFolder& zone(const QString& zone, std::initializer_list<QByteArray> hosts);

private:
    TempDir dir_;
};
