#pragma once

#include <QStandardPaths>
#include <QString>

// The program's version ("1.0").
QString programVersion();

// Where the program's files are. Built once when the program starts and handed to every part that needs a
// file, so nothing finds its files through program-wide state.
struct AppPaths {
    QString appDir;          // the executable's folder, with a trailing separator
    QString zonesDir;        // the zone files
    QString configFile;      // config.ini
    QString helpFile;        // the help page
    QString serversFile;     // the server profiles (servers.ini)
    QString rdapDir;         // the shipped RDAP bootstrap file (dns.json) and the registries missing from it
    QString cacheDir;        // what can be fetched again: the refreshed RDAP bootstrap file
    QString dataDir;         // the user's own data the program keeps: the journals of searches
    QString storeFile;       // the store of verdicts (VerdictStore): in dataDir, or beside the executable
    QString zoneDataDir;     // the indexes of imported zone files: zonedata/ beside the store
    QString shippedDir;      // the shipped zones/ and servers.ini, copied for the user when they are missing
    QString shippedZonesDir; // the zone files as shipped, which "Add missing zones" takes from
    bool installed = false;

    // The layout of a program run from its build folder: everything next to the executable.
    static AppPaths besideExecutable(const QString& exeDir);

    // The layout of an installed program (`shareDir` is PREFIX/share/taliscope, read only): the shipped
    // files are read from there; config.ini and servers.ini live in the user's configuration folder
    // ($XDG_CONFIG_HOME/taliscope), the zones in the user's data folder ($XDG_DATA_HOME/taliscope/zones),
    // the bootstrap cache in $XDG_CACHE_HOME/taliscope.
    static AppPaths installedIn(const QString& shareDir);

    // Which of the two the executable in `exeDir` runs in: beside the executable when a zones folder is
    // there (a build folder) or when no installed data sits at ../share/taliscope; installed otherwise.
    static AppPaths detect(const QString& exeDir);

    // Makes the user's folders and copies the shipped zones and server profiles the user does not have
    // yet; never touches a file the user has, nor anything in the install folder. An empty text, or what
    // could not be done (claimFolders() first).
    QString prepareUserFiles() const;

    // The program's cache, data and (installed) configuration folders, made private to the user when they
    // are missing, and the folders it keeps in them that are there; an empty text, or why one is refused:
    // another user's folder, or one others may write in, is never written in (claimOwnFolder).
    QString claimFolders() const;
};
