/*
 * Sorts zones into groups, translates between groups and their captions, and matches zones against
 * a typed filter. A zone's kind is worked out from its spelling and two fixed tables, while
 * Popular is a separate table that cuts across the kinds. For filtering, zoneFilterKey turns a
 * zone into searchable text and ZoneFilter::matches looks for the typed words in it. Both sides
 * are case-folded beforehand, so the match itself is a plain substring search.
 */
#include "core/zones/zonegroups.h"

#include "core/engine/domainname.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <string_view>

namespace {

// Entries must be lower case, because isPopularZone lowers the zone and then compares exactly.
// Second-level zones such as co.uk may stand here beside top-level ones.
constexpr std::array<std::string_view, 30> Popular = {
    "com",  "net",  "org",   "info", "biz", "io", "co",    "ai", "app", "dev", "me", "xyz", "online", "shop",   "store",
    "site", "tech", "cloud", "blog", "us",  "uk", "co.uk", "de", "eu",  "fr",  "nl", "ca",  "ch",     "com.au", "in"};

// Generic zones delegated before the new-gTLD programme.
constexpr std::array<std::string_view, 22> Legacy = {"aero", "arpa", "asia", "biz",  "cat", "com",   "coop",   "edu",
                                                     "gov",  "info", "int",  "jobs", "mil", "mobi",  "museum", "name",
                                                     "net",  "org",  "post", "pro",  "tel", "travel"};

// Country-code zones in a country's own script (IDN ccTLDs).
constexpr std::array<std::string_view, 62> IdnCountry = {"xn--2scrj9c",
                                                         "xn--3e0b707e",
                                                         "xn--3hcrj9c",
                                                         "xn--45br5cyl",
                                                         "xn--45brj9c",
                                                         "xn--54b7fta0cc",
                                                         "xn--80ao21a",
                                                         "xn--90a3ac",
                                                         "xn--90ae",
                                                         "xn--90ais",
                                                         "xn--clchc0ea0b2g2a9gcd",
                                                         "xn--d1alf",
                                                         "xn--e1a4c",
                                                         "xn--fiqs8s",
                                                         "xn--fiqz9s",
                                                         "xn--fpcrj9c3d",
                                                         "xn--fzc2c9e2c",
                                                         "xn--gecrj9c",
                                                         "xn--h2breg3eve",
                                                         "xn--h2brj9c",
                                                         "xn--h2brj9c8c",
                                                         "xn--j1amh",
                                                         "xn--j6w193g",
                                                         "xn--kprw13d",
                                                         "xn--kpry57d",
                                                         "xn--l1acc",
                                                         "xn--lgbbat1ad8j",
                                                         "xn--mgb9awbf",
                                                         "xn--mgba3a3ejt",
                                                         "xn--mgba3a4f16a",
                                                         "xn--mgbaam7a8h",
                                                         "xn--mgbah1a3hjkrd",
                                                         "xn--mgbai9azgqp6j",
                                                         "xn--mgbayh7gpa",
                                                         "xn--mgbbh1a",
                                                         "xn--mgbbh1a71e",
                                                         "xn--mgbc0a9azcg",
                                                         "xn--mgbcpq6gpa1a",
                                                         "xn--mgberp4a5d4ar",
                                                         "xn--mgbgu82a",
                                                         "xn--mgbpl2fh",
                                                         "xn--mgbtx2b",
                                                         "xn--mgbx4cd0ab",
                                                         "xn--mix891f",
                                                         "xn--node",
                                                         "xn--o3cw4h",
                                                         "xn--ogbpf8fl",
                                                         "xn--p1ai",
                                                         "xn--pgbs0dh",
                                                         "xn--q7ce6a",
                                                         "xn--qxa6a",
                                                         "xn--qxam",
                                                         "xn--rvc1e0am3e",
                                                         "xn--s9brj9c",
                                                         "xn--wgbh1c",
                                                         "xn--wgbl6a",
                                                         "xn--xkc2al3hye2a",
                                                         "xn--xkc2dl3a5ee0h",
                                                         "xn--y9a3aq",
                                                         "xn--yfro4i67o",
                                                         "xn--ygbi2ammx"};

// An exact, case-sensitive linear search. The tables are lower case, so callers lower the zone
// first; "COM" passed as it is would not be found.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const QByteArray& zone) {
    // The view borrows the zone's bytes without copying them, so it must not outlive this call.
    const std::string_view z(zone.constData(), static_cast<std::size_t>(zone.size()));
    return std::find(list.begin(), list.end(), z) != list.end();
}

} // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. The caption lookups in both directions search this one table: a group added to the
// enum but not here could not be found by name and would have an empty caption.
const std::vector<ZoneGroupChoice>& zoneGroupChoices() {
    static const std::vector<ZoneGroupChoice> choices = {
        {ZoneGroup::All, "All zones"},          {ZoneGroup::Popular, "Popular"},
        {ZoneGroup::Generic, "Generic"},        {ZoneGroup::CountryCode, "Country-code"},
        {ZoneGroup::NewGeneric, "New generic"}, {ZoneGroup::SecondLevel, "Second-level"},
        {ZoneGroup::Checked, "Checked"}};
    return choices;
}

// Blanks around the caption are ignored as well as letter case: " new GENERIC " gives NewGeneric.
// Inner characters must agree, so "second level" without its hyphen gives no group.
std::optional<ZoneGroup> zoneGroupNamed(const QByteArray& caption) {
    const QByteArray wanted = caption.trimmed().toLower();
    for (const ZoneGroupChoice& c : zoneGroupChoices())
        if (QByteArray(c.caption).toLower() == wanted)
            return c.group;
    return std::nullopt;
}

const char* zoneGroupCaption(ZoneGroup group) {
    for (const ZoneGroupChoice& c : zoneGroupChoices())
        if (c.group == group)
            return c.caption;
    // A group missing from the table gets an empty string rather than null, so the result can be
    // used as text without a check.
    return "";
}

// The tests run in order and the first that fits decides: "co.uk" is SecondLevel, "com" Generic,
// "de" CountryCode and "app" NewGeneric. The last is the fallback, so an unknown or misspelled
// name without a dot usually ends there too. All, Popular and Checked are never returned.
ZoneGroup zoneKind(const QByteArray& zone) {
    const QByteArray z = zone.toLower();
    // Has to come first, since a dotted name is in neither table and would otherwise fall through
    // to NewGeneric.
    if (z.contains('.'))
        return ZoneGroup::SecondLevel;
    if (listed(Legacy, z))
        return ZoneGroup::Generic;
    // Only the letters a to z count, so a two-character name with a digit, such as "a1", is not
    // taken for a country code.
    const bool twoLetters =
        z.size() == 2 && std::all_of(z.begin(), z.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (twoLetters || listed(IdnCountry, z))
        return ZoneGroup::CountryCode;
    return ZoneGroup::NewGeneric;
}

// A second-level zone is not generic even when its parent is: "br.com" gives false.
bool isGenericZone(const QByteArray& zone) {
    const ZoneGroup kind = zoneKind(zone);
    return kind == ZoneGroup::Generic || kind == ZoneGroup::NewGeneric;
}

bool isPopularZone(const QByteArray& zone) { return listed(Popular, zone.toLower()); }

bool inZoneGroup(const QByteArray& zone, ZoneGroup group) {
    switch (group) {
    // Checked cannot be decided from a name, so it lets every zone through and the caller has to
    // apply the check marks itself.
    case ZoneGroup::All:
    case ZoneGroup::Checked:
        return true;
    case ZoneGroup::Popular:
        return isPopularZone(zone);
    // The remaining groups are the kinds, and a zone falls in exactly one of them. A new group
    // that zoneKind does not return would need a case of its own, or it would stay empty.
    default:
        return zoneKind(zone) == group;
    }
}

QString zoneDisplayName(const QByteArray& zone) {
    // Looks for the A-label prefix anywhere, so a label after a dot counts too. Zones without it
    // skip the conversion and keep their letter case; the others are lowered first.
    if (!zone.contains("xn--") && !zone.contains("XN--") && !zone.contains("Xn--") && !zone.contains("xN--"))
        return QString::fromUtf8(zone);
    return QString::fromUtf8(unicodeDomain(zone.toLower()));
}

// The leading dot lets a word be tied to the start of a label: ".co" is found in ".com" and
// ".co.uk" but not in ".eco".
QString zoneFilterKey(const QByteArray& zone) {
    const QString ascii = QLatin1Char('.') + QString::fromUtf8(zone).toCaseFolded();
    const QString shown = QLatin1Char('.') + zoneDisplayName(zone).toCaseFolded();
    // When the two forms differ, both go into the key, so either spelling finds the zone. Filter
    // words never contain a space, so no word can match across the join.
    return shown == ascii ? ascii : ascii + QLatin1Char(' ') + shown;
}

ZoneFilter::ZoneFilter(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    // Folded like the keys, or capitals would never match. Empty pieces are skipped because an
    // empty word occurs in every key and would make the filter match everything: ", .com;;net"
    // leaves just ".com" and "net".
    for (const QString& word : text.toCaseFolded().split(separators, Qt::SkipEmptyParts))
        words_.push_back(word);
}

bool ZoneFilter::matches(const QString& key) const {
    // Needed because any_of over no words is false, which would hide every zone when nothing is
    // typed.
    if (words_.empty())
        return true;
    return std::any_of(words_.begin(), words_.end(), [&](const QString& w) { return key.contains(w); });
}
