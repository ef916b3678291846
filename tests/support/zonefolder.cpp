#include "support/zonefolder.h"

#include <QDir>

ZoneFolder::ZoneFolder() { QDir(dir_.path()).mkdir("zones"); }

QByteArray ZoneFolder::section(const QByteArray& host, const char* status) {
    return "[" + host + "]\r\nStatus=" + status + "\r\n";
}

ZoneFolder& ZoneFolder::file(const QString& zone, const QByteArray& content) {
    dir_.write("zones/" + zone + ".ini", content);
    return *this;
}

ZoneFolder& ZoneFolder::zone(const QString& zone, std::initializer_list<QByteArray> hosts) {
    QByteArray content;
    for (const QByteArray& h : hosts)
        content += section(h);
    return file(zone, content);
}
