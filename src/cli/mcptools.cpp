/*
 * Publishes the tools of an MCP session and answers the quick ones, and turns the arguments of
 * check_domains into the names to check. The schemas in the JSON literal also rule the arguments:
 * onlyKnownArguments and generatedWords look up the allowed keys in them, so an argument read by
 * the code must stand there too. quickTool checks the keys, then hands over to one function a
 * tool; isQuickTool tells whether a name is for it. Bad arguments throw ArgumentError; an absent
 * store, unused zone data or a generation too large or not counted first throws AppError. The
 * parsed tool array is the one state kept between calls.
 */
#include "cli/mcptools.h"

#include "cli/watchcommand.h"
#include "core/common/apperror.h"
#include "core/engine/domainname.h"
#include "core/generate/generator.h"
#include "core/session/searchservices.h"
#include "core/store/verdictstore.h"
#include "core/watch/watchlist.h"
#include "core/zonedata/zonedata.h"
#include "core/zonedata/zoneindex.h"
#include "core/zones/zonefiles.h"
#include "core/zones/zonegroups.h"

#include <QDir>
#include <QJsonDocument>
#include <algorithm>
#include <climits>
#include <set>

namespace {

// The tools as tools/list gives them. The records of check_domains have the batch command's jsonl keys.
// clang-format off
const char* const ToolsJson = R"json([
{"name": "check_domains", "title": "Check domain names",
 "description": "Checks whether domain names are free to register (at most 5000 a call), asking each zone's registry (RDAP or WHOIS) at the pace it allows, after testing that the registry's answers can be read. Each record carries the evidence of its verdict. Give whole names, or words and zones to check every word in every zone, or generate (generate_names' options) and zones to check every generated label in every zone, with expected_count, the names count generate_names reported for the same options and zones; with expiring_days, registered names expiring within that many days are marked 'expiring'. Outcomes: free, registered, expiring, dropping (on its way back to the pool), unknown (with the reason).",
 "inputSchema": {"type": "object", "properties": {
   "names": {"type": "array", "items": {"type": "string"}, "maxItems": 5000, "description": "Whole domain names, such as example.com"},
   "words": {"type": "array", "items": {"type": "string"}, "description": "Words to check in every zone of 'zones'"},
   "zones": {"type": "array", "items": {"type": "string"}, "description": "Zones (top-level or second-level), such as com or co.uk"},
   "generate": {"type": "object", "description": "Check the labels of this generation (the options of generate_names, without zones and sample) in every zone of 'zones'"},
   "expected_count": {"type": "integer", "minimum": 0, "description": "With generate: the names count generate_names reported for the same options and zones"},
   "expiring_days": {"type": "integer", "minimum": 0, "maximum": 100000, "description": "Also mark registered names that expire within this many days"}},
  "additionalProperties": false},
 "outputSchema": {"type": "object", "properties": {"results": {"type": "array", "items": {"type": "object", "properties": {
   "name": {"type": "string"}, "zone": {"type": "string"},
   "outcome": {"type": "string", "enum": ["free", "registered", "expiring", "dropping", "unknown"]},
   "reason": {"type": "string"}, "expiry": {"type": "string"}, "server": {"type": "string"},
   "checked_at": {"type": "string"}, "evidence": {"type": "string"}, "previous": {"type": "string"},
   "taken_in": {"type": "string"}, "asked": {"type": "string", "description": "The name as it was given, when it differs"}},
   "required": ["name", "outcome"]}, "description": "One record a name; a field with nothing to say is left out"},
   "notes": {"type": "array", "items": {"type": "string"}, "description": "What the model should know, such as verdicts not being kept"}},
  "required": ["results"]},
 "annotations": {"title": "Check domain names", "readOnlyHint": true, "openWorldHint": true}},
{"name": "name_history", "title": "A name's stored verdicts",
 "description": "The verdicts the store keeps of one domain name, newest first: when it was checked, the outcome, its expiry, the server and the evidence.",
 "inputSchema": {"type": "object", "properties": {"name": {"type": "string", "description": "A whole domain name"}},
  "required": ["name"], "additionalProperties": false},
 "outputSchema": {"type": "object", "properties": {"name": {"type": "string"}, "verdicts": {"type": "array", "items": {"type": "object", "properties": {
   "checked_at": {"type": "string"}, "outcome": {"type": "string"}, "reason": {"type": "string"}, "expiry": {"type": "string"},
   "server": {"type": "string"}, "protocol": {"type": "string"}, "evidence": {"type": "string"}},
   "required": ["checked_at", "outcome", "reason", "expiry", "server", "protocol", "evidence"]}}},
  "required": ["name", "verdicts"]},
 "annotations": {"title": "A name's stored verdicts", "readOnlyHint": true, "openWorldHint": false}},
{"name": "watch_add", "title": "Watch names",
 "description": "Adds names to the watch list, which checks them again and again (watch_run, taliscope-batch watch run, or the program's timer) and tells when one changes: free, dropping, taken.",
 "inputSchema": {"type": "object", "properties": {
   "names": {"type": "array", "items": {"type": "string"}, "minItems": 1},
   "note": {"type": "string"},
   "interval_hours": {"type": "integer", "minimum": 0, "maximum": 8784, "description": "Check every this many hours instead of by the name's state (0: by its state)"}},
  "required": ["names"], "additionalProperties": false},
 "outputSchema": {"type": "object", "properties": {"added": {"type": "integer"}, "watched": {"type": "integer"}},
  "required": ["added", "watched"]},
 "annotations": {"title": "Watch names", "readOnlyHint": false, "destructiveHint": false, "idempotentHint": true, "openWorldHint": false}},
{"name": "watch_remove", "title": "Stop watching names",
 "description": "Removes names from the watch list.",
 "inputSchema": {"type": "object", "properties": {"names": {"type": "array", "items": {"type": "string"}, "minItems": 1}},
  "required": ["names"], "additionalProperties": false},
 "outputSchema": {"type": "object", "properties": {"removed": {"type": "integer"},
   "not_watched": {"type": "array", "items": {"type": "string"}, "description": "Names given that were not on the watch list"}},
  "required": ["removed", "not_watched"]},
 "annotations": {"title": "Stop watching names", "readOnlyHint": false, "destructiveHint": true, "idempotentHint": true, "openWorldHint": false}},
{"name": "watch_list", "title": "The watch list",
 "description": "Every watched name with its state, expiry, the day it drops from, its last and next checks, and its note.",
 "inputSchema": {"type": "object", "properties": {}, "additionalProperties": false},
 "outputSchema": {"type": "object", "properties": {"names": {"type": "array", "items": {"type": "object", "properties": {
   "name": {"type": "string"}, "state": {"type": "string"}, "expiry": {"type": "string"}, "drops_from": {"type": "string"},
   "last_checked": {"type": "string"}, "next_check": {"type": "string"}, "interval_hours": {"type": "string"},
   "reason": {"type": "string"}, "evidence": {"type": "string"}, "note": {"type": "string"}}}}},
  "required": ["names"]},
 "annotations": {"title": "The watch list", "readOnlyHint": true, "openWorldHint": false}},
{"name": "list_zones", "title": "The zones",
 "description": "The zones the program can check, each with its group; narrowed by a filter (parts of zone names, separated by spaces or commas: .co finds co, com and co.uk) and a group.",
 "inputSchema": {"type": "object", "properties": {
   "filter": {"type": "string"},
   "group": {"type": "string", "description": "One of the groups list_zones returns"}},
  "additionalProperties": false},
 "outputSchema": {"type": "object", "properties": {
   "zones": {"type": "array", "items": {"type": "object", "properties": {"zone": {"type": "string"}, "shown": {"type": "string"}, "group": {"type": "string"}},
    "required": ["zone", "shown", "group"]}},
   "groups": {"type": "array", "items": {"type": "string"}},
   "note": {"type": "string", "description": "Why no zone is known, when none is"}},
  "required": ["zones", "groups"]},
 "annotations": {"title": "The zones", "readOnlyHint": true, "openWorldHint": false}},
{"name": "generate_names", "title": "Count generated names",
 "description": "Counts the labels a generation makes, from patterns (L a letter, V a vowel, C a consonant, D a digit, N a letter or digit, [a-f] a class, lower-case letters, digits and - for themselves: CVCV, get[a-z]D), words with prefixes and suffixes, or the combinations of two or three word lists, and gives a sample. Nothing is asked of any registry. With zones, the names are the labels in each zone; when they fit one check (at most 5000 names), every label is given, ready for check_domains' words and zones.",
 "inputSchema": {"type": "object", "properties": {
   "patterns": {"type": "array", "items": {"type": "string"}, "maxItems": 20, "description": "Letter patterns such as CVCV or CVC-D"},
   "words": {"type": "array", "items": {"type": "string"}},
   "prefixes": {"type": "array", "items": {"type": "string"}, "description": "Put before each word"},
   "suffixes": {"type": "array", "items": {"type": "string"}, "description": "Put after each word"},
   "combine": {"type": "array", "items": {"type": "array", "items": {"type": "string"}}, "minItems": 2, "maxItems": 3, "description": "Every word of the first list followed by every word of the next"},
   "hyphen": {"type": "boolean", "description": "Also the combinations with a hyphen at a seam"},
   "min_length": {"type": "integer", "minimum": 1, "maximum": 63},
   "max_length": {"type": "integer", "minimum": 1, "maximum": 63},
   "no_digits": {"type": "boolean"}, "no_hyphens": {"type": "boolean"},
   "zones": {"type": "array", "items": {"type": "string"}, "description": "The zones the labels would be checked in"},
   "sample": {"type": "integer", "minimum": 0, "maximum": 200, "description": "How many labels to show (default 20)"}},
  "additionalProperties": false},
 "outputSchema": {"type": "object", "properties": {
   "labels": {"type": "integer", "description": "How many labels the generation makes"},
   "beyond": {"type": "boolean", "description": "The count went past what was counted: there are more"},
   "names": {"type": "integer", "description": "Labels times zones: the names a check would ask"},
   "check_bound": {"type": "integer"}, "fits_one_check": {"type": "boolean"},
   "left_out": {"type": "string"},
   "sample": {"type": "array", "items": {"type": "string"}},
   "all": {"type": "array", "items": {"type": "string"}, "description": "Every label, when the names fit one check"}},
  "required": ["labels", "beyond", "names", "check_bound", "fits_one_check", "left_out", "sample"]},
 "annotations": {"title": "Count generated names", "readOnlyHint": true, "openWorldHint": false}},
{"name": "zone_status", "title": "A label in the zone data",
 "description": "Looks a label up in the zone data (zone files imported by taliscope-batch zone import), without asking any registry: in which zones it is registered, how many zones with data have it, and, with since and one zone, which names left that zone since that date (free again, or about to be).",
 "inputSchema": {"type": "object", "properties": {
   "label": {"type": "string", "description": "A label (example), or a whole name (example.com) whose label is looked up"},
   "zones": {"type": "array", "items": {"type": "string"}, "description": "Only these zones (default: every zone with data)"},
   "since": {"type": "string", "description": "yyyy-mm-dd: the names that left the one zone given since that day"}},
  "additionalProperties": false},
 "outputSchema": {"type": "object", "properties": {
   "label": {"type": "string"},
   "zones_with_data": {"type": "array", "items": {"type": "string"}},
   "listed_in": {"type": "array", "items": {"type": "string"}},
   "not_listed_in": {"type": "array", "items": {"type": "string"}},
   "taken_in": {"type": "integer"},
   "unused": {"type": "array", "items": {"type": "string"}, "description": "Zone data not used, with why"},
   "left": {"type": "object", "properties": {"zone": {"type": "string"}, "since": {"type": "string"}, "kept_from": {"type": "string"},
     "count": {"type": "integer"}, "names": {"type": "array", "items": {"type": "string"}}}}},
  "required": ["zones_with_data", "listed_in", "not_listed_in", "taken_in", "unused"]},
 "annotations": {"title": "A label in the zone data", "readOnlyHint": true, "openWorldHint": false}},
{"name": "watch_run", "title": "Check the watch list now",
 "description": "Checks the watched names now, asking each registry (never the store's verdicts nor the name servers), and reports what changed since each name's last check: free, taken, dropping, expiry moved. Takes as long as the registries' pace allows.",
 "inputSchema": {"type": "object", "properties": {
   "due_only": {"type": "boolean", "description": "Only the names whose next check is due (default: every watched name)"}},
  "additionalProperties": false},
 "outputSchema": {"type": "object", "properties": {
   "checked": {"type": "integer"}, "unknown": {"type": "integer", "description": "Names that could not be checked"},
   "changes": {"type": "array", "items": {"type": "object", "properties": {
     "name": {"type": "string"}, "from": {"type": "string"}, "to": {"type": "string"}, "expiry": {"type": "string"},
     "drops_from": {"type": "string"}, "reason": {"type": "string"}, "evidence": {"type": "string"}, "server": {"type": "string"},
     "checked_at": {"type": "string"}}, "required": ["name", "from", "to"]}},
   "notes": {"type": "array", "items": {"type": "string"}}},
  "required": ["checked", "unknown", "changes"]},
 "annotations": {"title": "Check the watch list now", "readOnlyHint": false, "destructiveHint": false, "idempotentHint": false, "openWorldHint": true}},
{"name": "explain", "title": "Explain a verdict",
 "description": "Checks one name afresh with its registry alone (no store, no name servers, no zone data) and explains the verdict: the steps that decided it and the registry's own reply lines, with the verdict the store kept before.",
 "inputSchema": {"type": "object", "properties": {"name": {"type": "string", "description": "A whole domain name"}},
  "required": ["name"], "additionalProperties": false},
 "outputSchema": {"type": "object", "properties": {
   "name": {"type": "string"}, "asked": {"type": "string"}, "outcome": {"type": "string"}, "reason": {"type": "string"},
   "server": {"type": "string"}, "evidence": {"type": "string"}, "expiry": {"type": "string"},
   "steps": {"type": "array", "items": {"type": "string"}},
   "reply": {"type": "array", "items": {"type": "string"}, "description": "The registry's reply, line by line (the first 200 lines)"},
   "reply_failure": {"type": "string"}, "stored_before": {"type": "object"}},
  "required": ["name", "outcome", "steps", "reply"]},
 "annotations": {"title": "Explain a verdict", "readOnlyHint": true, "openWorldHint": true}}
])json";
// clang-format on

QJsonObject toolNamed(const QJsonArray& tools, const QString& name) {
    for (const QJsonValue& t : tools)
        if (t[QStringLiteral("name")].toString() == name)
            return t.toObject();
    // An unknown name gives an empty object rather than an error, and lookups chained on it end in
    // empty objects too. Code that passes a fixed name therefore depends on that name standing in
    // ToolsJson: a misspelt one would give an empty schema, not a failure.
    return {};
}

// check_domains' generate takes generate_names' options: its schema is made from theirs, so the two never part.
QJsonArray withGenerateSchema(QJsonArray all) {
    // Takes the whole input schema, with the bounds and descriptions of its options, so an option
    // added to generate_names in the literal is at once accepted inside generate. generateOptions
    // still has to read it, or it would be accepted and do nothing.
    QJsonObject options = toolNamed(all, QStringLiteral("generate_names"))[QStringLiteral("inputSchema")].toObject();
    QJsonObject fields = options.value(QStringLiteral("properties")).toObject();
    // The zones of a check stand beside generate, not in it, and a sample has no use there. As
    // generatedWords tests keys against this reduced set, either of the two inside generate is
    // refused as an unknown option.
    fields.remove(QStringLiteral("zones"));
    fields.remove(QStringLiteral("sample"));
    options.insert(QStringLiteral("properties"), fields);
    // Qt's JSON objects are values: toObject gives a copy, so a change deep in the schema shows
    // only once each level is put back into the one above, from the properties up to the array
    // element.
    for (qsizetype i = 0; i < all.size(); ++i) {
        QJsonObject tool = all[i].toObject();
        if (tool.value(QStringLiteral("name")) != QStringLiteral("check_domains"))
            continue;
        QJsonObject input = tool.value(QStringLiteral("inputSchema")).toObject();
        QJsonObject properties = input.value(QStringLiteral("properties")).toObject();
        // The copied schema has no description of its own for this place, so the one the literal
        // gives for generate is carried over. It must be read before the insert below replaces
        // that entry.
        options.insert(QStringLiteral("description"),
                       properties.value(QStringLiteral("generate"))[QStringLiteral("description")]);
        properties.insert(QStringLiteral("generate"), options);
        input.insert(QStringLiteral("properties"), properties);
        tool.insert(QStringLiteral("inputSchema"), input);
        all[i] = tool;
    }
    return all;
}

const QJsonArray& tools() {
    // Parsed once, at the first use, and shared from then on; the language makes the
    // initialisation of a local static wait for one thread when several come at once. The array is
    // const, so callers that change a tool work on a copy.
    static const QJsonArray all = withGenerateSchema(QJsonDocument::fromJson(ToolsJson).array());
    return all;
}

} // namespace

// Throws at the first key that the tool's schema does not list, so a misspelt option is reported
// instead of being ignored. Only the top level is looked at: the keys inside generate are tested
// by generatedWords. A tool name that is not in the list passes without a check.
void onlyKnownArguments(const QJsonObject& arguments, const QString& tool) {
    for (const QJsonValue& t : tools())
        if (t[QStringLiteral("name")].toString() == tool) {
            const QJsonObject known = t[QStringLiteral("inputSchema")][QStringLiteral("properties")].toObject();
            for (auto it = arguments.begin(); it != arguments.end(); ++it)
                if (!known.contains(it.key()))
                    throw ArgumentError{QStringLiteral("%1: unknown argument '%2'").arg(tool, it.key())};
        }
}

namespace {

// Reads an array of strings, each trimmed and in UTF-8. An absent optional field gives an empty
// list, but an explicit null is not undefined and is refused like any other value that is no
// array. Empty strings stay in the list, and the index named in an error counts from 0.
std::vector<QByteArray> stringList(const QJsonObject& arguments, const char* field, bool required) {
    const QJsonValue v = arguments.value(QLatin1String(field));
    if (v.isUndefined() && !required)
        return {};
    if (!v.isArray())
        throw ArgumentError{QStringLiteral("%1: an array of strings is needed").arg(QLatin1String(field))};
    std::vector<QByteArray> out;
    for (qsizetype i = 0; i < v.toArray().size(); ++i) {
        const QJsonValue item = v.toArray().at(i);
        if (!item.isString())
            throw ArgumentError{QStringLiteral("%1[%2]: a string is needed").arg(QLatin1String(field)).arg(i)};
        // JSON may carry U+0000, which the words files' readers would take for an end.
        if (item.toString().contains(QChar(0)))
            throw ArgumentError{QStringLiteral("%1[%2]: holds a NUL character").arg(QLatin1String(field)).arg(i)};
        out.push_back(item.toString().trimmed().toUtf8());
    }
    return out;
}

// Gives nothing when the field is absent, so each caller picks its own default or can tell absent
// from 0. Both bounds are allowed values.
std::optional<int> integer(const QJsonObject& arguments, const char* field, int low, int high) {
    const QJsonValue v = arguments.value(QLatin1String(field));
    if (v.isUndefined())
        return std::nullopt;
    const double d = v.toDouble(-1);
    // JSON has one number type, so 20.0 passes as 20, while 20.5 differs from its whole part and
    // is refused. A string such as "20" is refused as well, because isDouble is tested on the
    // value itself and nothing is converted.
    if (!v.isDouble() || d != double(int64_t(d)) || d < low || d > high)
        throw ArgumentError{
            QStringLiteral("%1: a whole number from %2 to %3 is needed").arg(QLatin1String(field)).arg(low).arg(high)};
    return int(d);
}

// The zones as a set, for the lookups by name in splitName and generateNames. Each call builds it
// anew, so nothing here holds on to an earlier list of zones.
std::set<QByteArray> zonesIn(const QString& zonesDir) {
    std::set<QByteArray> zones;
    for (const ZoneFileEntry& z : ListZones(zonesDir))
        zones.insert(z.zone);
    return zones;
}

// A name as its registry is asked it, split into the word and the longest zone the zones folder has; or why it
// cannot be asked.
struct SplitName {
    // Also what askedNames finds duplicates by, so it is filled in for refused names too.
    QByteArray key; // the name as asked of its registry, or as given when it is none
    std::optional<std::pair<QByteArray, QByteArray>> pair;
    QString refused;
};
// Exactly one of pair and refused is set. Case and one closing dot are taken away first, so
// Example.COM. and example.com end in the same key.
SplitName splitName(const QByteArray& given, const std::set<QByteArray>& zones) {
    const auto ascii = asciiDomain(given.toLower().chopped(given.endsWith('.') ? 1 : 0));
    if (!ascii || !ascii->contains('.'))
        return {given, std::nullopt, QStringLiteral("'%1' is no domain name").arg(QString::fromUtf8(given))};
    // Goes from the leftmost dot to the right, so the first zone found is the longest. With co.uk
    // and uk both known, shop.example.co.uk tries example.co.uk, then finds co.uk and gives the
    // pair shop.example and co.uk; searching from the right would have stopped at uk. The word may
    // thus hold dots itself.
    for (qsizetype dot = ascii->indexOf('.'); dot >= 0; dot = ascii->indexOf('.', dot + 1))
        if (zones.count(ascii->mid(dot + 1)))
            return {*ascii, std::pair{ascii->left(dot), ascii->mid(dot + 1)}, {}};
    // The name is well formed here, so the key is its ASCII form, unlike the refusal above, which
    // has only the given text to offer. The message repeats the name as it was given.
    return {*ascii, std::nullopt,
            QStringLiteral("no zone of '%1' is known (see list_zones)").arg(QString::fromUtf8(given))};
}

} // namespace

// Builds the tool list to send from copies of the cached tools, so calls with other bounds or
// another setting of structured do not affect each other.
QJsonArray mcpTools(bool structured, int maxNames) {
    QJsonArray out;
    for (const QJsonValue& t : tools()) {
        QJsonObject tool = t.toObject();
        if (tool.value(QStringLiteral("name")) == QStringLiteral("check_domains") ||
            tool.value(QStringLiteral("name")) == QStringLiteral("generate_names")) {
            // The bound the server enforces, as it was started with.
            QString text = tool.value(QStringLiteral("description")).toString();
            // The replacement looks for the digits 5000 in the description. A new wording of these
            // two descriptions in the literal has to keep that number, or the text would no longer
            // follow the bound the server was started with.
            tool.insert(QStringLiteral("description"), text.replace(QStringLiteral("5000"), QString::number(maxNames)));
            QJsonObject input = tool.value(QStringLiteral("inputSchema")).toObject();
            QJsonObject properties = input.value(QStringLiteral("properties")).toObject();
            QJsonObject names = properties.value(QStringLiteral("names")).toObject();
            // Of the two tools only check_domains has a names property. Without this test an entry
            // holding nothing but maxItems would be added to the schema of generate_names.
            if (!names.isEmpty()) {
                names.insert(QStringLiteral("maxItems"), maxNames);
                properties.insert(QStringLiteral("names"), names);
                input.insert(QStringLiteral("properties"), properties);
                tool.insert(QStringLiteral("inputSchema"), input);
            }
        }
        // Without structured results there is no output to describe, so the schema goes, and the
        // top-level title with it. The title inside annotations stays.
        if (!structured) {
            tool.remove(QStringLiteral("outputSchema"));
            tool.remove(QStringLiteral("title"));
        }
        out.append(tool);
    }
    return out;
}

namespace {
// Declared ahead because askedNames calls it, while its definition stands further down beside the
// other generation helpers. Both unnamed namespaces of a source file are the same one, so this
// declaration and that definition match.
std::vector<QByteArray> generatedWords(const QJsonObject& arguments, size_t zones, int maxNames);
}

// Turns the three ways of asking into one list of distinct names. names and given grow together,
// so an index means the same name in both; pairs holds only the names that can be asked, and
// refused gives the reason for the others. One name that cannot be asked does not fail the call,
// but a wrong mix of arguments or too many names does.
AskedNames askedNames(const QJsonObject& arguments, const QString& zonesDir, int maxNames) {
    onlyKnownArguments(arguments, QStringLiteral("check_domains"));
    AskedNames asked;
    asked.expiringDays = integer(arguments, "expiring_days", 0, 100000);
    const std::vector<QByteArray> names = stringList(arguments, "names", false);
    std::vector<QByteArray> words = stringList(arguments, "words", false);
    const std::vector<QByteArray> zoneList = stringList(arguments, "zones", false);
    const bool generating = arguments.contains(QStringLiteral("generate"));
    // Refused rather than ignored: the count is compared only in generatedWords, so without
    // generate the caller would believe in a check that does not take place.
    if (!generating && arguments.contains(QStringLiteral("expected_count")))
        throw ArgumentError{QStringLiteral("expected_count: it goes with generate")};
    // Refusing an empty zone list here also protects the arithmetic further on: namesOf and
    // fitsOneCheck divide by the number of zones that generatedWords passes to them.
    if (generating && (!names.empty() || !words.empty() || zoneList.empty()))
        throw ArgumentError{QStringLiteral("check_domains: generate goes with zones, without names or words")};
    // Catches a call with nothing in it, and also words without zones or zones alone. Empty arrays
    // count as absent, since only the lists' contents are looked at.
    if (names.empty() && (words.empty() || zoneList.empty()) && !generating)
        throw ArgumentError{QStringLiteral("check_domains: give names, or words and zones, or generate and zones")};
    if (!names.empty() && (!words.empty() || !zoneList.empty()))
        throw ArgumentError{QStringLiteral("check_domains: give names, or words and zones, not both")};
    // The labels take the place of the words, so from here on a generation goes through the same
    // word and zone loop as words given by hand. Its size and expected_count have been checked by
    // the time this returns.
    if (generating)
        words = generatedWords(arguments, zoneList.size(), maxNames);
    const std::set<QByteArray> zones = zonesIn(zonesDir);
    std::set<QByteArray> seen;
    // Adds one name unless its key was seen. Of Example.com and example.com the first spelling
    // given is kept and the second leaves no trace, so it does not count towards the bound either.
    // Needs the zones set above for the split.
    const auto add = [&](const QByteArray& given) {
        SplitName split = splitName(given, zones);
        if (!seen.insert(split.key).second)
            return;
        asked.names.push_back(split.key);
        asked.given.push_back(given);
        if (split.pair)
            asked.pairs.push_back(std::move(*split.pair));
        else
            asked.refused[split.key] = split.refused;
        // Tested after each new name, refused ones included. With a bound of 5000 the 5000th
        // distinct name passes and the 5001st throws, so words times zones far above the bound
        // stops there instead of building every combination first.
        if (asked.names.size() > size_t(maxNames))
            throw ArgumentError{QStringLiteral("check_domains: more names than the %1 one call may check; ask for "
                                               "fewer at a time")
                                    .arg(maxNames)};
    };
    for (const QByteArray& name : names)
        add(name);
    // Each word is joined to its zone and the whole is split again, so the pair may differ from
    // the two parts: the word shop.co with the zone uk gives shop.co.uk, split at co.uk if that
    // zone is known. A zone nobody knows ends in refused, not in an error for the call.
    for (const QByteArray& word : words)
        for (const QByteArray& zone : zoneList)
            add(word + '.' + zone.toLower());
    return asked;
}

namespace {

// The store the watch list lives in; a server run without one (--store "") has no watch list.
std::shared_ptr<VerdictStore> watchStore(SearchServices& services) {
    // Throws AppError and not ArgumentError, since no other arguments would help the call. The
    // pointer returned is not null, so callers build a WatchList on it without a test of their
    // own.
    auto store = services.store();
    if (!store)
        throw AppError(QStringLiteral("the watch list lives in the store of verdicts, and this server keeps none "
                                      "(--store)"));
    return store;
}

// Without a store the answer is an empty list of verdicts, not an error, unlike the watch tools,
// which need the store to do anything. A name the store has nothing on gives the same empty list.
QJsonObject nameHistory(const QJsonObject& arguments, SearchServices& services) {
    const QJsonValue v = arguments.value(QStringLiteral("name"));
    if (!v.isString())
        throw ArgumentError{QStringLiteral("name: a domain name is needed")};
    const QByteArray given = v.toString().trimmed().toLower().toUtf8();
    // A text that cannot be converted is looked up as it was given, in lower case, rather than
    // refused. The answer carries the name in the form that was looked up.
    const QByteArray name = asciiDomain(given).value_or(given);
    QJsonArray verdicts;
    const auto store = services.store();
    if (store)
        store->flush(); // the verdicts of a check just answered are written before they are read
    if (store)
        for (const StoredVerdict& s : store->history(name))
            verdicts.append(QJsonObject{{"checked_at", QString::fromLatin1(s.checkedAt)},
                                        {"outcome", QString::fromUtf8(s.outcome)},
                                        {"reason", QString::fromUtf8(s.reason)},
                                        {"expiry", QString::fromLatin1(s.expiry)},
                                        {"server", QString::fromUtf8(s.server)},
                                        {"protocol", QString::fromUtf8(s.protocol)},
                                        {"evidence", QString::fromUtf8(s.evidence)}});
    return {{"name", QString::fromUtf8(name)}, {"verdicts", verdicts}};
}

// Checks every argument before the watch list is opened, so a call refused for its arguments adds
// none of its names, not even the good ones.
QJsonObject watchAdd(const QJsonObject& arguments, SearchServices& services, const QString& zonesDir) {
    const std::vector<QByteArray> names = stringList(arguments, "names", true);
    const QJsonValue note = arguments.value(QStringLiteral("note"));
    if (!note.isUndefined() && !note.isString())
        throw ArgumentError{QStringLiteral("note: a string is needed")};
    // The upper bound is 8784 hours, a leap year. An absent interval is passed as -1 to keep it
    // apart from an explicit 0, which the schema gives the meaning of checking by the name's
    // state.
    const int interval = integer(arguments, "interval_hours", 0, 24 * 366).value_or(-1);
    const WatchTargets t = watchTargets(names, zonesDir);
    if (!t.error.isEmpty())
        throw ArgumentError{QStringLiteral("names: ") + t.error};
    WatchList list(watchStore(services));
    // An absent note arrives as empty text, since toString of an undefined value is empty. The
    // reply gives the number add reports and, beside it, the size of the whole list afterwards.
    const int added = list.add(t.targets, note.toString().toUtf8(), interval);
    return {{"added", added}, {"watched", qint64(list.count())}};
}

// The names not on the list are named beside the count of those removed: one of them refuses nothing.
ToolAnswer watchRemove(const QJsonObject& arguments, SearchServices& services) {
    // Opened before the names are read, so a server without a store says so first, whatever the
    // arguments are.
    WatchList list(watchStore(services));
    std::vector<QByteArray> names;
    QStringList notWatched;
    for (const QByteArray& n : stringList(arguments, "names", true)) {
        // Brought to the ASCII form, in lower case, before the search; a text that cannot be
        // converted is searched as it is. It then most likely ends among the names not watched,
        // which are reported in the spelling given.
        const QByteArray name = asciiDomain(n.toLower()).value_or(n.toLower());
        if (list.find(name))
            names.push_back(name);
        else
            notWatched << QString::fromUtf8(n);
    }
    // All the lookups are done before anything is removed, so the outcome for one name does not
    // depend on its place in the array. With nothing found, the store is not asked to remove an
    // empty set and the count is 0.
    const int removed = names.empty() ? 0 : list.remove(names);
    QString text = QStringLiteral("Removed %1 names from the watch list.").arg(removed);
    if (!notWatched.isEmpty())
        text += QStringLiteral(" Not on the watch list: %1.").arg(notWatched.join(QStringLiteral(", ")));
    return {{{"removed", removed}, {"not_watched", QJsonArray::fromStringList(notWatched)}}, text};
}

QJsonObject watchListed(SearchServices& services) {
    const WatchList list(watchStore(services));
    QJsonArray names;
    for (const WatchEntry& e : list.all()) {
        QJsonObject record;
        const std::vector<QByteArray> values = watchRecord(e);
        // watchRecord and watchFields are matched by position: value i belongs under field i, so
        // the two must change together, and with them the output schema, whose property names
        // these keys are. All values go out as text, which is why interval_hours is a string in
        // that schema.
        for (size_t i = 0; i < values.size(); ++i)
            record.insert(QString::fromLatin1(watchFields()[i]), QString::fromUtf8(values[i]));
        names.append(record);
    }
    return {{"names", names}};
}

// The groups are returned whole whatever the filter, so a first call shows which values group
// accepts.
QJsonObject listZones(const QJsonObject& arguments, const QString& zonesDir) {
    const QJsonValue filterText = arguments.value(QStringLiteral("filter"));
    const QJsonValue groupText = arguments.value(QStringLiteral("group"));
    if ((!filterText.isUndefined() && !filterText.isString()) || (!groupText.isUndefined() && !groupText.isString()))
        throw ArgumentError{QStringLiteral("filter and group: strings are needed")};
    QJsonArray groups;
    // Checked is left out of the choices offered, and below it is refused by name with the same
    // message as a group that does not exist. The two tests belong together: what is offered is
    // what is accepted.
    for (const ZoneGroupChoice& c : zoneGroupChoices())
        if (c.group != ZoneGroup::Checked)
            groups.append(QString::fromLatin1(c.caption));
    ZoneGroup group = ZoneGroup::All;
    if (groupText.isString()) {
        const auto named = zoneGroupNamed(groupText.toString().toUtf8());
        if (!named || *named == ZoneGroup::Checked)
            throw ArgumentError{QStringLiteral("group: '%1' is none of the groups").arg(groupText.toString())};
        group = *named;
    }
    const ZoneFilter filter(filterText.toString());
    QJsonArray zones;
    std::set<QByteArray> seen;
    // The order of the tests matters: a zone goes into seen before the group and the filter are
    // looked at. seen thus holds every zone of the folder, which lets the code below tell a folder
    // without zones from a filter that matched nothing. It also drops a zone listed by more than
    // one entry.
    for (const ZoneFileEntry& z : ListZones(zonesDir))
        if (!z.zone.isEmpty() && seen.insert(z.zone).second && inZoneGroup(z.zone, group) &&
            (filter.isEmpty() || filter.matches(zoneFilterKey(z.zone))))
            zones.append(QJsonObject{{"zone", QString::fromUtf8(z.zone)},
                                     {"shown", zoneDisplayName(z.zone)},
                                     {"group", QString::fromLatin1(zoneGroupCaption(zoneKind(z.zone)))}});
    QJsonObject out{{"zones", zones}, {"groups", groups}};
    // A missing folder and a folder without zones get different notes. A filter or group that
    // leaves no zone gets none, because the empty list is then the true answer.
    if (!QDir(zonesDir).exists())
        out.insert(QStringLiteral("note"),
                   QStringLiteral("the zones folder %1 is missing: no zone is known and no name can be checked")
                       .arg(zonesDir));
    else if (seen.empty())
        out.insert(QStringLiteral("note"),
                   QStringLiteral("the zones folder %1 has no zone: no name can be checked").arg(zonesDir));
    return out;
}

// The labels of a generation, counted and sampled; every one when the names fit one check. Counting stops
// once past a bound far above any check, so a generation of billions costs its count only.
constexpr uint64_t CountBound = 10'000'000;

// Absent means false. Any other value that is not a boolean, null and the text "true" included, is
// refused rather than taken for false.
bool flag(const QJsonObject& arguments, const char* field) {
    const QJsonValue v = arguments.value(QLatin1String(field));
    if (!v.isUndefined() && !v.isBool())
        throw ArgumentError{QStringLiteral("%1: true or false is needed").arg(QLatin1String(field))};
    return v.toBool();
}

// Reads the options both for generate_names, from its arguments, and for check_domains, from the
// object in generate. Only the types and the two length ranges are tested here; what the Generator
// itself refuses comes back through generator as an ArgumentError.
GenerateOptions generateOptions(const QJsonObject& arguments) {
    GenerateOptions o;
    for (const QByteArray& p : stringList(arguments, "patterns", false))
        o.patterns.push_back(p);
    o.words = stringList(arguments, "words", false);
    o.prefixes = stringList(arguments, "prefixes", false);
    o.suffixes = stringList(arguments, "suffixes", false);
    const QJsonValue combine = arguments.value(QStringLiteral("combine"));
    if (!combine.isUndefined()) {
        if (!combine.isArray())
            throw ArgumentError{QStringLiteral("combine: two or three lists of words are needed")};
        // stringList reads a named field, so each inner list is wrapped in an object of one field
        // named after its place. An error then points at the item: a number first in the second
        // list gives "combine[1][0]: a string is needed". The name is built twice and must come
        // out the same, or the list would be reported as missing.
        for (qsizetype i = 0; i < combine.toArray().size(); ++i)
            o.combine.push_back(stringList(QJsonObject{{"combine[" + QString::number(i) + "]", combine[i]}},
                                           QStringLiteral("combine[%1]").arg(i).toLatin1().constData(), true));
    }
    o.hyphen = flag(arguments, "hyphen");
    o.noDigits = flag(arguments, "no_digits");
    o.noHyphens = flag(arguments, "no_hyphens");
    // 0 stands for no limit given. It cannot be mistaken for a length the caller asked for, since
    // the lowest one accepted is 1.
    o.minLength = integer(arguments, "min_length", 1, 63).value_or(0);
    o.maxLength = integer(arguments, "max_length", 1, 63).value_or(0);
    return o;
}

// Labels times zones. A pattern's count may be near 2^64, so the product saturates rather than wrap to a count
// small enough to pass for one check.
uint64_t namesOf(const GenerateTally& tally, uint64_t zones) {
    // zones must be at least 1. Dividing first keeps the test itself from overflowing: 2^63 labels
    // in 2 zones is above UINT64_MAX / 2, which is 2^63 - 1, so the result is UINT64_MAX, where
    // the plain product would wrap to 0 and look like a tiny generation.
    return tally.written > UINT64_MAX / zones ? UINT64_MAX : tally.written * zones;
}

bool fitsOneCheck(const GenerateTally& tally, uint64_t zones, int maxNames) {
    // Rounding down gives the same answer as comparing the product, without the overflow: for 5000
    // names in 3 zones the limit is 1666 labels, and 1666 make 4998 names while 1667 make 5001. A
    // tally that went beyond is no full count, so it cannot fit whatever its number. zones must be
    // at least 1.
    return !tally.beyond && tally.written <= uint64_t(maxNames) / zones;
}

// A count as JSON: past what qint64 holds, as a double (still a whole number), never negative.
QJsonValue countValue(uint64_t n) { return n > uint64_t(INT64_MAX) ? QJsonValue(double(n)) : QJsonValue(qint64(n)); }

// Used for both tools, so the same bad options get the same message from either, apart from the
// checks of unknown keys, which each tool does first.
Generator generator(const QJsonObject& arguments) {
    try {
        return Generator(generateOptions(arguments));
    } catch (const AppError& e) { // bad patterns, lists or bounds: the model's to mend
        throw ArgumentError{e.text()};
    }
}

// The labels of check_domains' generate. The model is shown the count before any registry is asked: a
// generation above the bound, or whose count the call does not repeat as generate_names gave it, is refused.
std::vector<QByteArray> generatedWords(const QJsonObject& arguments, size_t zones, int maxNames) {
    const QJsonValue options = arguments.value(QStringLiteral("generate"));
    if (!options.isObject())
        throw ArgumentError{QStringLiteral("generate: an object of generate_names' options is needed")};
    // The allowed keys come from the schema that withGenerateSchema completed, which is the one
    // the client was shown. onlyKnownArguments has accepted generate itself by now but did not
    // look inside it.
    const QJsonObject known =
        toolNamed(tools(), QStringLiteral("check_domains"))[QStringLiteral("inputSchema")][QStringLiteral("properties")]
                                                           [QStringLiteral("generate")][QStringLiteral("properties")]
                                                               .toObject();
    for (const QString& key : options.toObject().keys())
        if (!known.contains(key))
            throw ArgumentError{QStringLiteral("generate: unknown option '%1'").arg(key)};
    const Generator g = generator(options.toObject());
    // Counted before any label is kept: a generation too large is refused for the price of the
    // count, and the list below is built only once its size is known to be within the bound.
    const GenerateTally tally = g.count(CountBound);
    const uint64_t names = namesOf(tally, zones);
    // Tested before expected_count, so a generation that is too large is answered with its size
    // and the way to narrow it, not with a request for a count that would not help. The number is
    // called "more than" when counting stopped early or the product was capped.
    if (!fitsOneCheck(tally, zones, maxNames))
        throw AppError(QStringLiteral("check_domains: the generation makes %1%2 names (%3 labels in %4 zones), "
                                      "above the %5 one call may check; nothing was checked. Call generate_names "
                                      "with these options and zones to see the count and a sample, and narrow "
                                      "them (lengths, fewer patterns or words, fewer zones).")
                           .arg(tally.beyond || names == UINT64_MAX ? "more than " : "")
                           .arg(names)
                           .arg(tally.written)
                           .arg(zones)
                           .arg(maxNames));
    const std::optional<int> expected = integer(arguments, "expected_count", 0, INT_MAX);
    // Compares names, not labels: 100 labels in 2 zones need expected_count 200. Both tools
    // multiply by the length of the zone list as given, a repeated zone included, so the same
    // options and zones give the same number. A generation that changed in between is caught here.
    if (!expected || uint64_t(*expected) != names)
        throw AppError(
            QStringLiteral("check_domains: %1, and the generation makes %2 names; nothing was checked. Call "
                           "generate_names with the same options and zones first, and give the names count it "
                           "reports as expected_count.")
                .arg(expected ? QStringLiteral("expected_count is %1").arg(*expected)
                              : QStringLiteral("a generation needs expected_count"))
                .arg(names));
    std::vector<QByteArray> labels;
    labels.reserve(size_t(tally.written));
    // The view owns no bytes, so each label is copied into the list. Returning true asks for the
    // next label; here all are wanted, and the bound has already limited how many there are.
    g.forEachLabel([&](QByteArrayView label) {
        labels.emplace_back(label.data(), label.size());
        return true;
    });
    return labels;
}

ToolAnswer generateNames(const QJsonObject& arguments, const ToolContext& context) {
    const std::vector<QByteArray> zoneList = stringList(arguments, "zones", false);
    const std::set<QByteArray> known = zonesIn(context.search.zonesDir);
    // An unknown zone fails this call, since a count of names that cannot be checked would
    // mislead. The index in the message counts from 0, as in stringList.
    for (size_t z = 0; z < zoneList.size(); ++z)
        if (!known.count(zoneList[z].toLower()))
            throw ArgumentError{QStringLiteral("zones[%1]: unknown zone '%2' (see list_zones)")
                                    .arg(z)
                                    .arg(QString::fromUtf8(zoneList[z]))};
    const int sampleSize = integer(arguments, "sample", 0, 200).value_or(20);
    const Generator g = generator(arguments);
    const GenerateTally tally = g.count(CountBound);
    // Without zones the names are simply the labels. The floor of 1 gives that result and keeps
    // the divisions in fitsOneCheck and namesOf from dividing by 0.
    const uint64_t zones = std::max<uint64_t>(1, zoneList.size());
    const bool fits = fitsOneCheck(tally, zones, context.maxNames);
    QJsonArray sample, all;
    // One pass fills both lists. When the names fit, it runs to the end to collect every label;
    // otherwise it stops once the sample is full, so a generation of billions costs 20 labels by
    // default. With a sample of 0 it ends after the first label, having kept nothing.
    g.forEachLabel([&](QByteArrayView label) {
        const QString text = QString::fromUtf8(label);
        if (sample.size() < sampleSize)
            sample.append(text);
        if (fits)
            all.append(text);
        return fits || sample.size() < sampleSize;
    });
    QJsonObject out{{"labels", countValue(tally.written)},
                    {"beyond", tally.beyond},
                    {"names", countValue(namesOf(tally, zones))},
                    {"check_bound", context.maxNames},
                    {"fits_one_check", fits},
                    {"left_out", leftOutText(tally)},
                    {"sample", sample}};
    QString text =
        QStringLiteral("The generation makes %1%2 labels").arg(tally.beyond ? "more than " : "").arg(tally.written);
    // With one zone or none the names equal the labels, and the sentence would only repeat the
    // number.
    if (zoneList.size() > 1)
        text += QStringLiteral(", %1 names in %2 zones").arg(namesOf(tally, zones)).arg(zoneList.size());
    text += '.';
    if (!leftOutText(tally).isEmpty())
        text += QStringLiteral(" Left out: %1.").arg(leftOutText(tally));
    if (!sample.isEmpty()) {
        QStringList shown;
        for (const QJsonValue& v : sample)
            shown << v.toString();
        text += QStringLiteral("\nSample: ") + shown.join(QStringLiteral(", "));
    }
    // all is there only when it is complete, so its presence means the labels can be passed on as
    // they are. The number in the text is the one generatedWords will compare, provided the same
    // options and zones are given; without zones here it is the count for a single one.
    if (fits) {
        out.insert(QStringLiteral("all"), all);
        text += QStringLiteral("\nThey fit one check: call check_domains with the labels of 'all' as words and the "
                               "zones, or with these options as generate, the zones and expected_count %1.")
                    .arg(namesOf(tally, zones));
    } else {
        text += QStringLiteral("\nA check takes at most %1 names: narrow the generation (lengths, fewer patterns or "
                               "words, fewer zones) before checking.")
                    .arg(context.maxNames);
    }
    return {out, text};
}

// A label as the zone files hold it: the A-label, lower case; of a whole name, its first label.
QByteArray zoneLabel(const QByteArray& given) {
    const QByteArray name = given.trimmed().toLower();
    const auto ascii = asciiDomain(name.contains('.') ? name : name + ".invalid");
    if (!ascii)
        throw ArgumentError{QStringLiteral("label: '%1' is no label of a domain name").arg(QString::fromUtf8(given))};
    return ascii->left(ascii->indexOf('.'));
}

// The names that left one zone since the start of the given day, in local time. zone has to be the
// name as the folder holds it, which zoneStatus gets by turning the argument to lower case.
QJsonObject leftSince(const ZoneDataFolder& folder, const QByteArray& zone, const QString& sinceText) {
    const QDate since = QDate::fromString(sinceText, Qt::ISODate);
    if (!since.isValid())
        throw ArgumentError{QStringLiteral("since: a date yyyy-mm-dd is needed, not '%1'").arg(sinceText)};
    QDateTime kept;
    // kept is filled in by the call. When it comes back invalid, kept_from is empty text, and
    // zoneStatus then leaves that remark out of its sentence.
    const ZoneChanges changes = folder.changesSince(zone, QDateTime(since, QTime(0, 0)), &kept);
    QJsonArray names;
    // Only the names are capped; count below is the full number. With 2500 names gone the answer
    // holds count 2500 and the first 1000, so a reader must not take the length of names for the
    // count.
    for (size_t i = 0; i < changes.left.size() && i < 1000; ++i)
        names.append(QString::fromUtf8(changes.left[i] + '.' + zone));
    return {{"zone", QString::fromUtf8(zone)},
            {"since", since.toString(Qt::ISODate)},
            {"kept_from", kept.isValid() ? kept.date().toString(Qt::ISODate) : QString()},
            {"count", qint64(changes.left.size())},
            {"names", names}};
}

// Answers up to two questions in one call: where a label is registered, and which names left one
// zone since a day. Either may be asked alone. All of it comes from the imported zone data, with
// no registry asked.
ToolAnswer zoneStatus(const QJsonObject& arguments, const ToolContext& context) {
    const QString& dir = context.search.zoneData.dir;
    if (dir.isEmpty())
        throw AppError(QStringLiteral("this server uses no zone data (it was started with --no-zone-data)"));
    const QJsonValue labelValue = arguments.value(QStringLiteral("label"));
    const QJsonValue sinceValue = arguments.value(QStringLiteral("since"));
    if ((!labelValue.isUndefined() && !labelValue.isString()) || (!sinceValue.isUndefined() && !sinceValue.isString()))
        throw ArgumentError{QStringLiteral("label and since: strings are needed")};
    std::vector<QByteArray> only = stringList(arguments, "zones", false);
    for (QByteArray& z : only)
        z = z.toLower();
    if (labelValue.isUndefined() && sinceValue.isUndefined())
        throw ArgumentError{QStringLiteral("zone_status: give a label, or since and one zone")};
    // Exactly one zone, since leftSince is later given only.front(): an empty list would have no
    // front, and of several zones all but the first would be dropped without a word.
    if (!sinceValue.isUndefined() && only.size() != 1)
        throw ArgumentError{QStringLiteral("since: give the one zone whose changes are asked (zones)")};
    // The two views complement each other: folder lists every zone that has data, and set gives
    // the index of those that can be used. A zone in the first without an index in the second is
    // reported as unused.
    const auto set = ZoneDataSet::load(dir, context.search.zoneData.maxAgeDays, QDateTime::currentDateTime());
    const ZoneDataFolder folder(dir);
    QJsonArray withData, listed, notListed, unused;
    // Empty when only since was given. The loop below then fills the zones with data and the
    // unused ones, but puts no zone under listed or not listed.
    const QByteArray label = labelValue.isString() ? zoneLabel(labelValue.toString().toUtf8()) : QByteArray();
    int takenIn = 0;
    for (const ZoneDataEntry& e : folder.entries()) {
        const QByteArray& zone = e.info.zone;
        // The loop goes over the zones that have data, so a zone asked for without any appears in
        // none of the lists. An empty zones argument means all of them.
        if (!only.empty() && std::find(only.begin(), only.end(), zone) == only.end())
            continue;
        withData.append(QString::fromUtf8(zone));
        const ZoneIndex* index = set->index(zone);
        // The reason comes from the set when it names one for this zone, and otherwise from the
        // entry itself. The count test has to come first, as at throws for a key that is not
        // there.
        if (!index)
            unused.append(QStringLiteral("%1: %2").arg(QString::fromUtf8(zone),
                                                       set->unused().count(zone) ? set->unused().at(zone) : e.damaged));
        else if (!label.isEmpty() && index->containsLabel(label))
            ++takenIn, listed.append(QString::fromUtf8(zone));
        else if (!label.isEmpty())
            notListed.append(QString::fromUtf8(zone));
    }
    QJsonObject out{{"zones_with_data", withData},
                    {"listed_in", listed},
                    {"not_listed_in", notListed},
                    {"taken_in", takenIn},
                    {"unused", unused}};
    QString text;
    if (!label.isEmpty()) {
        out.insert(QStringLiteral("label"), QString::fromUtf8(label));
        // The total leaves out zones whose data could not be used, since the label was not looked
        // up there. With 5 zones with data, 1 of them unused and the label in 3, the text says 3
        // of the 4.
        text = QStringLiteral("'%1' is registered in %2 of the %3 zones with data")
                   .arg(QString::fromUtf8(label))
                   .arg(takenIn)
                   .arg(listed.size() + notListed.size());
        if (!listed.isEmpty()) {
            QStringList zones;
            for (const QJsonValue& z : listed)
                zones << z.toString();
            // The sentence names at most 20 zones to stay readable; listed_in carries them all.
            text += QStringLiteral(" (%1)").arg(zones.mid(0, 20).join(QStringLiteral(", ")));
        }
        text += QStringLiteral(". Not in a zone's file is no proof of free: check_domains asks the registry.");
    }
    if (sinceValue.isString()) {
        // The front exists: a since that is given was refused above unless zones held exactly one.
        // The sentence is then made from the object just built, so the text and the structured
        // answer cannot disagree.
        const QJsonObject left = leftSince(folder, only.front(), sinceValue.toString());
        out.insert(QStringLiteral("left"), left);
        text += QStringLiteral("\n%1 names left %2 since %3")
                    .arg(left["count"].toInteger())
                    .arg(left["zone"].toString(), left["since"].toString());
        if (!left["kept_from"].toString().isEmpty())
            text += QStringLiteral(" (changes kept from %1)").arg(left["kept_from"].toString());
        text += '.';
    }
    if (withData.isEmpty())
        text += QStringLiteral("\nNo zone data is imported here (taliscope-batch zone import).");
    if (!unused.isEmpty())
        text += QStringLiteral("\nZone data not used: %1.").arg(unused.size());
    // Without a label the text starts with the line break of a later sentence, which the trim
    // takes away.
    return {out, text.trimmed()};
}
} // namespace

// The tools that ask registries and so take as long as the pace allows. A new tool of that kind
// has to be named here, or isQuickTool would claim it for quickTool.
bool longTool(const QString& name) {
    return name == QLatin1String("check_domains") || name == QLatin1String("watch_run") ||
           name == QLatin1String("explain");
}

// False both for the long tools and for a name that is no tool at all, so false alone does not
// tell the two apart; longTool does.
bool isQuickTool(const QString& name) {
    for (const QJsonValue& t : tools())
        if (t[QStringLiteral("name")].toString() == name)
            return !longTool(name);
    return false;
}

// The record of a name that cannot be asked, with outcome unknown and the reason, as askedNames
// keeps it in refused. Fields that only an asked registry could fill are empty text. Compact JSON
// has no line breaks, so the record stays on one line.
QByteArray refusedRecord(const QByteArray& name, const QString& reason) {
    return QJsonDocument(QJsonObject{{"name", QString::fromUtf8(name)},
                                     {"zone", ""},
                                     {"outcome", "unknown"},
                                     {"reason", reason},
                                     {"expiry", ""},
                                     {"server", ""},
                                     {"checked_at", ""},
                                     {"evidence", ""}})
        .toJson(QJsonDocument::Compact);
}

// Gives the structured answer and, for some tools, a text to go with it; the others leave the text
// empty. Errors are thrown, not returned, so the caller has to catch both ArgumentError and
// AppError.
ToolAnswer quickTool(const QString& name, const QJsonObject& arguments, SearchServices& services,
                     const ToolContext& context) {
    // Before any tool runs, so a call with a misspelt argument changes nothing, which matters for
    // watch_add and watch_remove.
    onlyKnownArguments(arguments, name);
    const QString& zonesDir = context.search.zonesDir;
    if (name == QLatin1String("name_history"))
        return {nameHistory(arguments, services), {}};
    if (name == QLatin1String("watch_add"))
        return {watchAdd(arguments, services, zonesDir), {}};
    if (name == QLatin1String("watch_remove"))
        return watchRemove(arguments, services);
    if (name == QLatin1String("watch_list"))
        return {watchListed(services), {}};
    if (name == QLatin1String("generate_names"))
        return generateNames(arguments, context);
    if (name == QLatin1String("zone_status"))
        return zoneStatus(arguments, context);
    // list_zones has no test of its own: whatever name gets this far is answered with the zones.
    // The name must therefore have passed isQuickTool, and a new quick tool needs its own branch
    // above, or its calls would end here.
    return {listZones(arguments, zonesDir), {}};
}
