#pragma once

#include "cli/mcpcommand.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

class SearchServices;
struct AskedNames;

// One MCP session over a pair of descriptors: reads requests line by line, answers each, runs the long
// calls (check_domains) on threads of their own, one search at a time, so that calls at once share every
// server's pace.
class McpServer {
public:
    McpServer(McpCommand::Settings settings, int in, FILE* out, FILE* err);
    ~McpServer();
    // Serves until the end of input or a stop signal; returns the exit status (0, or 128 + the signal).
    int serve();

    static constexpr qsizetype MaxLine = 4 << 20;

private:
    struct Call {
        std::stop_source stop;
        std::jthread thread;
        bool done = false;
    };

    void handleLine(const QByteArray& line);
    void handleRequest(const QJsonValue& id, const QString& method, const QJsonObject& params);
    QJsonObject initialize(const QJsonObject& params);
    QJsonObject toolList() const;
    void callTool(const QJsonValue& id, const QJsonObject& params);
    void startCheck(const QJsonValue& id, const QJsonObject& arguments, const QJsonValue& progressToken);
    QByteArray checkDomains(const AskedNames& asked, const QJsonValue& progressToken, std::stop_token stop);
    QJsonObject toolResult(const QJsonObject& structured, bool isError = false) const;
    void cancel(const QJsonValue& requestId);
    void endCalls(bool cancelThem);

    void reply(const QJsonValue& id, const QJsonObject& result);
    void replyStructured(const QJsonValue& id, const QByteArray& structured);
    void fail(const QJsonValue& id, int code, const QString& message);
    void notify(const char* method, const QJsonObject& params);
    void send(const QJsonObject& message);
    void sendLine(const QByteArray& line);

    McpCommand::Settings settings_;
    const int in_;
    FILE* const out_;
    FILE* const err_;
    std::unique_ptr<SearchServices> services_;
    QString version_ = QStringLiteral("2025-06-18"); // the protocol revision agreed
    std::mutex outLock_;
    std::mutex engineLock_; // one search at a time
    std::mutex callsLock_;
    std::map<QByteArray, std::unique_ptr<Call>> calls_; // check_domains under way, by request id
};
