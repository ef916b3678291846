#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// config.ini in the executable's folder: section STool (the suggestion tool's saved defaults), section
// Main (the main window's), and section Network (the hosts the program talks to besides the zones' WHOIS and
// RDAP servers).

struct MainDefaults {
    std::optional<QByteArray> dictionary;
    std::optional<QByteArray> threads;
    // The zones checked when "Set as default..." was pressed, comma-separated zone file names.
    std::optional<QByteArray> zones;
    // The caption of the group of zones shown when "Set as default..." was pressed ("Popular" ...).
    std::optional<QByteArray> zoneGroup;
};
MainDefaults readMainDefaults(const QString& path);
// Writes Dictionary, then Threads, then Zones, then ZoneGroup. Throws AppError "Unable to write to %s".
void writeMainDefaults(const QString& path, const QByteArray& dictionary, const QByteArray& threads,
                       const QByteArray& zones, const QByteArray& zoneGroup);

// The domain the zones window's host check asks every host about; default example.com.
QByteArray checkDomain(const QString& path);
// The keyword-suggestion service host, may carry a port; default localhost.
QByteArray suggestionHost(const QString& path);
// Keeps the suggestion tool's service for the next time ("Set as default..." of the tool).
void writeSuggestionHost(const QString& path, const QByteArray& host);

// Whether a run tests each host before its answers count (SelfTest=0 turns it off); default on.
bool selfTestsOn(const QString& path);
// Whether a run asks DNS before a registry (DnsPreCheck=0 turns it off); default on.
bool dnsPreCheckOn(const QString& path);
// DnsServers=ADDRESS[:PORT],...: the name servers asked about every zone instead of each zone's own;
// empty (the default, or a list that is not one) for each zone's own.
QByteArray dnsServers(const QString& path);

// Section Store: whether the window keeps every search in the store of verdicts (Keep=0 turns it off; default
// on), and how many days a stored registered verdict is taken up instead of asking (MaxAge, default 30; 0 asks
// every name).
bool keepVerdictsOn(const QString& path);
int reuseAgeDays(const QString& path);

// Where the RDAP bootstrap file is refreshed from; default IANA's.
QByteArray rdapBootstrapUrl(const QString& path);

// The suggestion tool's settings, in the order they are written and read.
struct STSettings {
    QByteArray source;
    QByteArray target;
    bool includeSRecords = true;
    bool excludeArticles = true;
    bool excludeResultsWords = true;
    QByteArray excludeWordsNumber = "3";
    bool excludeResultsChars = true;
    QByteArray excludeCharsNumber = "20";
    int32_t addingResults = 0;
    QByteArray threads = "50";
};

// Reads section STool key by key. A value that is no valid boolean stops the reading: the fields after it
// keep their defaults and `error` names it ("'%s' is not a valid boolean value"). `readUpTo` tells the
// caller how many keys were read, so a window can apply exactly those.
struct STSettingsRead {
    STSettings values;
    int keysRead = 0; // 0..10, in the order of the fields
    QString error;
};
STSettingsRead readSTSettings(const QString& path);
// Writes the ten keys in order. Throws AppError "Unable to write to %s"; the keys before it stay written.
void writeSTSettings(const QString& path, const STSettings& s);

// Booleans as the settings file stores them: "-1"/"0" written; a number (non-zero is true) or True/False
// in any case read.
std::optional<bool> parseSettingsBool(const QByteArray& value);
