#pragma once

#include "core/engine/internal/expiry.h"
#include "core/engine/internal/pacing.h"
#include "core/engine/zoneplan.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <vector>

// What the program knows of one server: how to ask it, how to read its replies, how fast to ask it. Profiles come
// from servers.ini beside the zones (one section per server host, user-editable, read when a run starts);
// a server without one is read by the generic rules alone, which every profile extends.
//
// Keys of a section (lists separated by '|', matched without regard to case at the start of a line of the
// reply, after leading blanks and comment marks; $NAME stands for the name asked):
//   Query=-T dn,ace $NAME      the query line (default: the bare name)
//   Free=...                   texts that mean "no such domain"
//   Limit=... / Refusal=...    texts that mean the server would not answer (rate limited / refused)
//   Registered=...             texts that show a registration
//   ExpiryLabel=...            labels of the expiry date, tried before the generic ones
//   DateOrder=dmy|mdy          numeric dates with the year last are day or month first (default: only dates
//                              one reading alone makes are read)
//   Expiry=no                  the replies never publish an expiry date
//   RegisteredProbe=NAME       a name surely registered, for the self-test: a label (google: google.ZONE
//                              in each zone of the server) or a whole name (default: nic)
//   Concurrency=3              exchanges at once at most (0: no limit)
//   Rate=2                     queries a second at most (0.2: one every five seconds; 0: not paced;
//                              at least 0.0001, about one in three hours)
//   Burst=2                    queries that may start at once after a quiet spell
// The section [Reserved names] is no server's: see ReservedNames.
// A section with any of the last three sets the server's limit; what it leaves out keeps the default of
// an unknown server (CarefulLimit), or none for this machine and private networks.
struct ServerProfile {
    QByteArray query = "$NAME";
    std::vector<QByteArray> free, limits, refusals, registered, expiryLabels;
    NumericDateOrder dateOrder = NumericDateOrder::Unknown;
    bool publishesExpiry = true;
    std::optional<ServerLimit> limit;
    QByteArray registeredProbe = "nic";

    // The query line for a name (without its line end).
    QByteArray queryFor(const QByteArray& name) const;
    // The name the self-test asks in `zone` as surely registered.
    QByteArray registeredProbeIn(const QByteArray& zone) const;
};

// Second-level names that registries keep for themselves. A registry may answer "not found" for them, yet
// nobody can register them: such a name is never asked and never free. Section [Reserved names] of
// servers.ini: Generic=nic|whois|... holds for every generic top-level zone, ZONE=label|... for that zone.
// Without the section, the labels every generic registry keeps by its contract with ICANN.
struct ReservedNames {
    std::vector<QByteArray> everyGeneric = {"nic", "whois", "www", "rdap", "example"};
    std::map<QByteArray, std::vector<QByteArray>> byZone; // by lower-case zone

    // Whether the word (one label, as asked) is kept by the zone's registry; letter case is ignored.
    bool contains(const QByteArray& word, const ZonePlan& zone) const;
};

class ServerProfiles {
public:
    // A missing or unreadable file gives no profiles. A Concurrency, Rate or Burst that is not a number in
    // its range is left out, and the first such is described in `problem` ("servers.ini line 12: ...").
    static ServerProfiles load(const QString& path, QString* problem = nullptr);
    static ServerProfiles parse(const QByteArray& iniText, QString* problem = nullptr,
                                const QString& fileName = QStringLiteral("servers.ini"));

    // The profile of a host (compared without regard to case), or the generic one.
    const ServerProfile& find(const QByteArray& host) const;
    size_t size() const { return profiles_.size(); }
    const ReservedNames& reserved() const { return reserved_; }

private:
    std::map<QByteArray, ServerProfile> profiles_; // by lower-case host
    ServerProfile generic_;
    ReservedNames reserved_;
};
