#pragma once

#include "core/zonedata/zonedata.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

class TlsContext;

// The user's account at ICANN's Centralized Zone Data Service, and where its two services answer.
struct CzdsAccount {
    QByteArray user;
    QByteArray password;
    QByteArray authUrl = "https://account-api.icann.org/api/authenticate";
    QByteArray apiUrl = "https://czds-api.icann.org"; // the download links: <apiUrl>/czds/downloads/links
};

// config.ini [ZoneData] CzdsUser, CzdsPassword (CzdsAuthUrl, CzdsApiUrl to point elsewhere), or the
// environment's TALISCOPE_CZDS_USER and TALISCOPE_CZDS_PASSWORD, which come first. A config.ini that holds
// the password and that others may read is made the owner's alone first. Throws AppError when no account is
// set, or when the file cannot be made private.
CzdsAccount readCzdsAccount(const QString& configFile);

// What one fetch did with each zone.
struct CzdsZoneResult {
    QByteArray zone;
    enum class Kind { Imported, SkippedRecent, NotApproved, Failed } kind = Kind::Failed;
    QString detail; // the failure, or when the zone was last downloaded
    ZoneDataEntry entry;
};

struct CzdsFetch {
    std::vector<QByteArray> zones;                                      // empty: every approved zone
    std::function<void(const QString& line)> say;                       // a line of news
    std::function<void(const QByteArray& zone, double share)> progress; // of a zone's download and import
    std::shared_ptr<TlsContext> tls;                                    // absent: the system's trust
    std::stop_token stop;
};

// Signs in, lists the approved zones, and downloads each asked zone at most once in 24 hours (ICANN's terms:
// a zone downloaded less than a day ago is skipped, and said so), resuming a download that broke off, checking
// its length against what the server announced, then imports it (ZoneDataFolder::importFile, the zone as
// asked). The downloads are kept in the folder's downloads/ until imported. Throws AppError when signing in
// or the listing fails, or when an answer is not what the service promises; a zone that fails is reported in
// its result and the others go on.
std::vector<CzdsZoneResult> fetchCzds(ZoneDataFolder& folder, const CzdsAccount& account, const CzdsFetch& how);
