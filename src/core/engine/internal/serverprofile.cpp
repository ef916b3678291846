/*
 * Turns the text of an ini file into per-host settings and answers lookups on them. load() reads
 * the file and hands its bytes to parse(), which fills a map keyed by lower-case host, plus the
 * lists of reserved labels; find() then gives the host's entry or the generic defaults. Keys are
 * lowered when stored and again when looked up, so both sides must keep doing so.
 */
#include "core/engine/internal/serverprofile.h"
#include "core/common/netutil.h"

#include "core/settings/inifile.h"

#include <QFile>
#include <algorithm>

namespace {

// The slowest rate accepted other than 0: one query in 10,000 seconds. The message in parse()
// spells this number out as text, so the two must change together.
const double MinRate = 0.0001;

// Blank items are dropped and the order is kept: " a || b " gives "a" and "b". An empty value
// gives an empty list, which replaces the default where the caller assigns it.
std::vector<QByteArray> list(const QByteArray& value) {
    std::vector<QByteArray> items;
    for (const QByteArray& part : value.split('|')) {
        const QByteArray item = part.trimmed();
        if (!item.isEmpty())
            items.push_back(item);
    }
    return items;
}

} // namespace

QByteArray ServerProfile::queryFor(const QByteArray& name) const {
    QByteArray line = query;
    return line.replace("$NAME", name);
}

// A probe with a dot is taken as a whole name and the zone is ignored; "nic" in zone "DE" gives
// "nic.de".
QByteArray ServerProfile::registeredProbeIn(const QByteArray& zone) const {
    const QByteArray probe = registeredProbe.toLower();
    return probe.contains('.') ? probe : probe + '.' + zone.toLower();
}

// The zone's own list adds to the generic one and does not replace it. Only the word is lowered
// here, so the lists must already hold lower-case labels, as parse() makes them.
bool ReservedNames::contains(const QByteArray& word, const ZonePlan& zone) const {
    const QByteArray label = word.toLower();
    const auto kept = [&label](const std::vector<QByteArray>& labels) {
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    };
    if (zone.generic && kept(everyGeneric))
        return true;
    const auto it = byZone.find(zone.zone.toLower());
    return it != byZone.end() && kept(it->second);
}

ServerProfiles ServerProfiles::load(const QString& path, QString* problem) {
    QFile file(path);
    // Failure to open leaves `problem` untouched, and the result still carries the default
    // reserved labels.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll(), problem, path);
}

ServerProfiles ServerProfiles::parse(const QByteArray& iniText, QString* problem, const QString& fileName) {
    ServerProfiles profiles;
    for (const IniFile::Section& section : IniFile::parse(iniText)) {
        if (section.name.trimmed().toLower() == "reserved names") {
            for (const auto& [rawKey, value] : section.keys) {
                const QByteArray key = rawKey.trimmed().toLower();
                // Generic= replaces the built-in labels as a whole; a section with zone keys alone
                // leaves them in force.
                if (key == "generic")
                    profiles.reserved_.everyGeneric = list(value.toLower());
                else if (!key.isEmpty())
                    profiles.reserved_.byZone[key] = list(value.toLower());
            }
            continue;
        }
        ServerProfile p;
        // A limit key changes what it names; the rest keeps the default of such a server.
        ServerLimit limit = isLocalHost(section.name) ? LocalLimit : CarefulLimit;
        // Set only by a limit key with a valid value. Otherwise p.limit stays empty and the values
        // prepared in `limit` are dropped.
        bool limited = false;
        for (size_t k = 0; k < section.keys.size(); ++k) {
            const QByteArray& rawKey = section.keys[k].first;
            const QByteArray& value = section.keys[k].second;
            const QByteArray key = rawKey.toLower();
            // A rate below MinRate would make the wait for the next query longer than any clock can count.
            const auto number = [&](const QByteArray& v) -> std::optional<double> {
                bool ok = false;
                const double d = v.trimmed().toDouble(&ok);
                // NaN fails the first comparison and infinity the second; the upper bound also
                // keeps the cast of Concurrency to int in range.
                if (ok && d >= 0 && d < 1e6 && (key != "rate" || d == 0 || d >= MinRate))
                    return d;
                // Only the first bad value is reported, so the caller must pass an empty string to
                // hear of it.
                if (problem && problem->isEmpty())
                    *problem = QStringLiteral("%1 line %2: %3=%4 is not a number from %5 to 999999")
                                   .arg(fileName)
                                   .arg(section.keyLines[k])
                                   .arg(QString::fromUtf8(rawKey), QString::fromUtf8(value))
                                   .arg(key == "rate" ? QStringLiteral("0 or 0.0001") : QStringLiteral("0"));
                return std::nullopt;
            };
            if (key == "query" && !value.isEmpty())
                p.query = value;
            else if (key == "free")
                p.free = list(value);
            else if (key == "limit")
                p.limits = list(value);
            else if (key == "refusal")
                p.refusals = list(value);
            else if (key == "registered")
                p.registered = list(value);
            else if (key == "expirylabel")
                p.expiryLabels = list(value.toLower());
            else if (key == "registeredprobe" && !value.trimmed().isEmpty())
                p.registeredProbe = value.trimmed();
            else if (key == "dateorder")
                p.dateOrder = value.trimmed().toLower() == "mdy"   ? NumericDateOrder::MonthFirst
                              : value.trimmed().toLower() == "dmy" ? NumericDateOrder::DayFirst
                                                                   : NumericDateOrder::Unknown;
            else if (key == "expiry")
                p.publishesExpiry = !(value.trimmed().toLower() == "no" || value.trimmed() == "0");
            else if (key == "concurrency" && number(value))
                limited = true, limit.concurrency = static_cast<int>(*number(value));
            else if (key == "rate" && number(value))
                limited = true, limit.rate = *number(value), limit.minInterval = {};
            else if (key == "burst" && number(value))
                limited = true, limit.burst = std::max(1.0, *number(value));
        }
        // For example, Rate=2 alone on a host that is not local keeps the concurrency and burst of
        // CarefulLimit, but drops its minimum interval and turns learning off.
        if (limited) {
            limit.learn = false; // a limit written down is kept as it is
            p.limit = limit;
        }
        // A second section for the same host replaces the first entirely; their keys are not
        // merged.
        profiles.profiles_[section.name.toLower()] = std::move(p);
    }
    return profiles;
}

// The reference points into this object, so it must not outlive it.
const ServerProfile& ServerProfiles::find(const QByteArray& host) const {
    const auto it = profiles_.find(host.toLower());
    return it == profiles_.end() ? generic_ : it->second;
}
