#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

class SearchServices;
struct WatchEntry;

// The MCP server's tools apart from the protocol: their descriptions and what the quick ones answer.

// Bad arguments of a tool call, named: the server answers them with -32602.
struct ArgumentError {
    QString message;
};

// The tools with their input and output schemas and annotations, for tools/list. `structured`: the client's
// protocol revision has structured results (outputSchema and title are left out otherwise).
QJsonArray mcpTools(bool structured);

// The (word, zone) pairs check_domains asks about, and its names in the order given.
struct AskedNames {
    std::vector<std::pair<QByteArray, QByteArray>> pairs;
    std::vector<QByteArray> names;
    std::optional<int> expiringDays;
};
// Reads check_domains' arguments: `names` (whole names), or `words` and `zones`; `expiring_days`. Throws
// ArgumentError naming the field: an unknown zone, a name that is none, more names than `maxNames`.
AskedNames askedNames(const QJsonObject& arguments, const QString& zonesDir, int maxNames);

// The quick tools: name_history, watch_add, watch_remove, watch_list, list_zones. Throws ArgumentError, or
// AppError when the store cannot be used.
QJsonObject quickTool(const QString& name, const QJsonObject& arguments, SearchServices& services,
                      const QString& zonesDir);
bool isQuickTool(const QString& name);
