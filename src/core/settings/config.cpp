/*
 * Reads and writes the program's settings as typed values on top of IniFile. Nothing is cached:
 * each reader parses the file again, so a change on disk is seen at the next call. Most single
 * settings fall back to a default when the key is absent or its value unusable, whereas
 * readSTSettings stops at the first bad boolean and reports how far it came.
 */
#include "core/settings/config.h"
#include "core/common/netutil.h"

#include "core/common/editint.h"
#include "core/settings/inifile.h"

namespace {
const char* const Network = "Network";
} // namespace

// One parse serves all four keys, so they come from the same state of the file. An absent key
// stays nullopt, while a key with nothing after '=' gives an empty value, so callers can tell the
// two apart.
MainDefaults readMainDefaults(const QString& path) {
    const auto sections = IniFile(path).sections();
    MainDefaults d;
    if (const QByteArray* v = IniFile::find(sections, "Main", "Dictionary"))
        d.dictionary = *v;
    if (const QByteArray* v = IniFile::find(sections, "Main", "Threads"))
        d.threads = *v;
    if (const QByteArray* v = IniFile::find(sections, "Main", "Zones"))
        d.zones = *v;
    if (const QByteArray* v = IniFile::find(sections, "Main", "ZoneGroup"))
        d.zoneGroup = *v;
    return d;
}

// Each writeString reads and replaces the whole file. If the write of Zones throws, the new
// Dictionary and Threads are already on disk.
void writeMainDefaults(const QString& path, const QByteArray& dictionary, const QByteArray& threads,
                       const QByteArray& zones, const QByteArray& zoneGroup) {
    IniFile ini(path);
    ini.writeString("Main", "Dictionary", dictionary);
    ini.writeString("Main", "Threads", threads);
    ini.writeString("Main", "Zones", zones);
    ini.writeString("Main", "ZoneGroup", zoneGroup);
}

QByteArray checkDomain(const QString& path) {
    QByteArray v = IniFile(path).readString(Network, "CheckDomain", "example.com");
    // readString uses its default only for an absent key. This test covers a line such as
    // "CheckDomain=", whose value is empty; the suggestion host and the bootstrap URL are handled
    // the same way.
    return v.isEmpty() ? QByteArray("example.com") : v;
}

QByteArray suggestionHost(const QString& path) {
    QByteArray v = IniFile(path).readString(Network, "SuggestionHost", "localhost");
    return v.isEmpty() ? QByteArray("localhost") : v;
}

void writeSuggestionHost(const QString& path, const QByteArray& host) {
    IniFile(path).writeString(Network, "SuggestionHost", host);
}

QByteArray rdapBootstrapUrl(const QString& path) {
    static const QByteArray iana = "https://data.iana.org/rdap/dns.json";
    QByteArray v = IniFile(path).readString(Network, "RdapBootstrapURL", iana);
    return v.isEmpty() ? iana : v;
}

bool selfTestsOn(const QString& path) {
    // A value that is no boolean counts as on, so a typing error cannot turn the tests off. The
    // two switches below follow the same rule.
    return parseSettingsBool(IniFile(path).readString(Network, "SelfTest", "1")).value_or(true);
}

bool dnsPreCheckOn(const QString& path) {
    return parseSettingsBool(IniFile(path).readString(Network, "DnsPreCheck", "1")).value_or(true);
}

bool keepVerdictsOn(const QString& path) {
    return parseSettingsBool(IniFile(path).readString("Store", "Keep", "1")).value_or(true);
}

int reuseAgeDays(const QString& path) {
    bool ok = false;
    const int days = IniFile(path).readString("Store", "MaxAge", "30").trimmed().toInt(&ok);
    // "0" is kept as 0, and " 7 " is trimmed to 7. "-5" and "abc" both give 30.
    return ok && days >= 0 ? days : 30;
}

QByteArray dnsServers(const QString& path) {
    const QByteArray v = IniFile(path).readString(Network, "DnsServers", "");
    // A list that does not parse is dropped whole, with no error to the caller.
    return v.isEmpty() ? QByteArray() : parseDnsServers(v).value_or(QByteArray());
}

std::optional<bool> parseSettingsBool(const QByteArray& value) {
    // Numbers are tried first, so "-1" is true and "0" is false. A value that is neither a number
    // nor True/False gives nullopt, and the caller decides: the on/off switches take it as true,
    // readSTSettings as an error.
    if (auto n = parseDecimalNumber(value))
        return *n != 0.0;
    if (value.compare("true", Qt::CaseInsensitive) == 0)
        return true;
    if (value.compare("false", Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

STSettingsRead readSTSettings(const QString& path) {
    const auto sections = IniFile(path).sections();
    STSettingsRead r;
    STSettings& s = r.values;
    // An absent key gives `def`; a key that is present but empty gives the empty value.
    auto text = [&](const char* key, const QByteArray& def) {
        const QByteArray* v = IniFile::find(sections, "Stool", key);
        return v ? *v : def;
    };
    // Each boolean either reads or stops the reading at its key.
    auto boolean = [&](const char* key, bool& out) {
        const QByteArray* v = IniFile::find(sections, "Stool", key);
        if (!v) {
            // An absent key is no error: it reads as true, and the reading goes on.
            out = true;
            return true;
        }
        auto b = parseSettingsBool(*v);
        if (!b) {
            r.error = QStringLiteral("'%1' is not a valid boolean value").arg(QString::fromUtf8(*v));
            return false;
        }
        out = *b;
        return true;
    };

    s.source = text("Source", {});
    s.target = text("Target", {});
    // From here keysRead goes up only after a key has been read, so on an early return it is the
    // number of good keys. A bad ExcludeResultsChars returns with 6, and excludeCharsNumber still
    // holds "20".
    r.keysRead = 2;
    if (!boolean("IncludeSRecords", s.includeSRecords))
        return r;
    ++r.keysRead;
    if (!boolean("ExcludeArticles", s.excludeArticles))
        return r;
    ++r.keysRead;
    if (!boolean("ExcludeResultsWords", s.excludeResultsWords))
        return r;
    ++r.keysRead;
    s.excludeWordsNumber = text("ExcludeWordsNumber", "3");
    ++r.keysRead;
    if (!boolean("ExcludeResultsChars", s.excludeResultsChars))
        return r;
    ++r.keysRead;
    s.excludeCharsNumber = text("ExcludeCharsNumber", "20");
    ++r.keysRead;
    // A number that does not parse becomes 0 and does not stop the reading, unlike a bad boolean.
    s.addingResults = parseEditInteger(text("AddingResults", "0")).value_or(0);
    ++r.keysRead;
    s.threads = text("Threads", "50");
    ++r.keysRead;
    return r;
}

void writeSTSettings(const QString& path, const STSettings& s) {
    IniFile ini(path);
    auto b = [](bool v) { return QByteArray(v ? "-1" : "0"); };
    // Section names are compared without regard to case, so "STool" here and "Stool" below are one
    // section. In a file without it, this first write creates the header and the later ones find
    // it.
    ini.writeString("STool", "Source", s.source);
    ini.writeString("Stool", "Target", s.target);
    ini.writeString("Stool", "IncludeSRecords", b(s.includeSRecords));
    ini.writeString("Stool", "ExcludeArticles", b(s.excludeArticles));
    ini.writeString("Stool", "ExcludeResultsWords", b(s.excludeResultsWords));
    ini.writeString("Stool", "ExcludeWordsNumber", s.excludeWordsNumber);
    ini.writeString("Stool", "ExcludeResultsChars", b(s.excludeResultsChars));
    ini.writeString("Stool", "ExcludeCharsNumber", s.excludeCharsNumber);
    ini.writeString("Stool", "AddingResults", QByteArray::number(s.addingResults));
    ini.writeString("Stool", "Threads", s.threads);
}
