#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/session/searchdescription.h"

class SearchServices;
struct WatchEntry;

// The MCP server's tools apart from the protocol: their descriptions and what the quick ones answer.

// Bad arguments of a tool call, named: the tool's error, which the model reads (-32602 before 2025-06-18).
struct ArgumentError {
    QString message;
};

// The tools with their input and output schemas and annotations, for tools/list. `structured`: the client's
// protocol revision has structured results (outputSchema and title are left out otherwise).
// `maxNames`: the most names a check may ask, which the schemas name.
QJsonArray mcpTools(bool structured, int maxNames);

// The (word, zone) pairs check_domains asks about, and its names in the order given: each as its registry is
// asked (`names`) and as given. A name of no known zone, or that is none, is refused on its own, with why.
struct AskedNames {
    std::vector<std::pair<QByteArray, QByteArray>> pairs;
    std::vector<QByteArray> names;
    std::vector<QByteArray> given;
    std::map<QByteArray, QString> refused;
    std::optional<int> expiringDays;
};
// Reads check_domains' arguments: `names` (whole names), or `words` and `zones`; `expiring_days`. Throws
// ArgumentError naming the field: a field of the wrong type, more names than `maxNames`.
AskedNames askedNames(const QJsonObject& arguments, const QString& zonesDir, int maxNames);

// The record of a name refused before any registry was asked: unknown, with the reason.
QByteArray refusedRecord(const QByteArray& name, const QString& reason);

// What the quick tools work with: the server's search choices (the zones folder, the zone data) and its bound.
struct ToolContext {
    SearchDescription search;
    int maxNames = 5000;
};
// A quick tool's answer: the structured content, and the short text the model reads (empty: the content as
// JSON text).
struct ToolAnswer {
    QJsonObject structured;
    QString text;
};
// The quick tools: name_history, watch_add, watch_remove, watch_list, list_zones. Throws ArgumentError, or
// AppError when the store cannot be used.
ToolAnswer quickTool(const QString& name, const QJsonObject& arguments, SearchServices& services,
                     const ToolContext& context);
bool isQuickTool(const QString& name);
// The tools that ask registries (check_domains, watch_run, explain): they run beside the reading of requests.
bool longTool(const QString& name);
// Throws ArgumentError for arguments a tool does not know.
void onlyKnownArguments(const QJsonObject& arguments, const QString& tool);
