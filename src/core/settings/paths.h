#pragma once

#include <QStandardPaths>
#include <QString>

// Where the program's files are. Built once when the program starts and handed to every part that needs a
// file, so nothing finds its files through program-wide state.
struct AppPaths {
    QString appDir;      // the executable's folder, with a trailing separator
    QString zonesDir;    // the zone files
    QString configFile;  // config.ini
    QString helpFile;    // the help page
    QString serversFile; // the server profiles (servers.ini)
    QString rdapDir;     // the shipped RDAP bootstrap file (dns.json) and the registries missing from it
    QString cacheDir;    // what can be fetched again: the refreshed RDAP bootstrap file
    QString dataDir;     // the user's own data the program keeps: the journals of searches

    // The layout of a program run from its build folder: everything next to the executable.
    static AppPaths besideExecutable(const QString& exeDir) {
        QString dir = exeDir;
        if (!dir.endsWith(QLatin1Char('/')))
            dir += QLatin1Char('/');
        return {dir,
                dir + QStringLiteral("zones"),
                dir + QStringLiteral("config.ini"),
                dir + QStringLiteral("docs/help.html"),
                dir + QStringLiteral("servers.ini"),
                dir + QStringLiteral("rdap"),
                QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/taliscope"),
                QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/taliscope")};
    }
};
