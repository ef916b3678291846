#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// The groups a zone list can be narrowed to, and the filter text's rule. A zone is named by its file name
// (ASCII, A-labels for other scripts) and shown in Unicode.

enum class ZoneGroup {
    All,
    Popular,     // the zones most searched, whatever their kind
    Generic,     // the generic zones from before 2012 (com, net, org, info, ...)
    CountryCode, // two letters, or a country's name in its own script
    NewGeneric,  // every other top-level zone
    SecondLevel, // under another zone (co.uk, br.com)
    Checked,     // whatever is checked now; decided by the list, not here
};

// The groups in the order a chooser offers them, with their captions.
struct ZoneGroupChoice {
    ZoneGroup group;
    const char* caption;
};
const std::vector<ZoneGroupChoice>& zoneGroupChoices();
// The group of a caption, letter case ignored; none for a caption no group has.
std::optional<ZoneGroup> zoneGroupNamed(const QByteArray& caption);
const char* zoneGroupCaption(ZoneGroup group);

// The one kind a zone is (Generic, CountryCode, NewGeneric or SecondLevel).
ZoneGroup zoneKind(const QByteArray& zone);
bool isPopularZone(const QByteArray& zone);
// A generic top-level zone, of before 2012 or after.
bool isGenericZone(const QByteArray& zone);
// Whether the zone belongs in the group; Checked and All hold every zone here.
bool inZoneGroup(const QByteArray& zone, ZoneGroup group);

// How a zone is shown: its Unicode form.
QString zoneDisplayName(const QByteArray& zone);

// A filter typed by the user: words separated by spaces or commas, any of which may match; a word matches a
// zone when it occurs in ".zone" in either form, letter case ignored (".co" finds co, com and co.uk). An
// empty filter matches everything.
class ZoneFilter {
public:
    explicit ZoneFilter(const QString& text = {});
    bool isEmpty() const { return words_.empty(); }
    // `key` is zoneFilterKey() of the zone, computed once per zone.
    bool matches(const QString& key) const;

private:
    std::vector<QString> words_;
};
QString zoneFilterKey(const QByteArray& zone);
