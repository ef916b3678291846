#pragma once

#include "cli/mcpcommand.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>

class SearchServices;
struct AskedNames;
struct Outcome;
struct SearchDescription;

// One MCP session over a pair of descriptors: reads requests line by line, answers each, runs the long
// calls (check_domains) on threads of their own, one search at a time, so that calls at once share every
// server's pace. Speaks the handshake revisions (initialize agrees one for the process) and the stateless
// one, whose requests each name their revision in their _meta.
class McpServer {
public:
    McpServer(McpCommand::Settings settings, int in, FILE* out, FILE* err);
    ~McpServer();
    // Serves until the end of input, a client that has gone (a write fails) or a stop signal; returns the exit
    // status (0, or 128 + the signal). The calls under way then stop: what they judged is kept.
    int serve();

    static constexpr qsizetype MaxLine = 4 << 20;

    // What a request is answered under: the revision, and whether it came stateless (its own _meta).
    struct Asked {
        QJsonValue id;
        QString version;
        bool modern = false;
    };

private:
    struct Call {
        std::stop_source stop;
        std::jthread thread;
        bool done = false;
        bool answer = true; // false once the client cancelled it: it has stopped waiting
    };
    struct Judged {
        QByteArray record, outcome, reason;
    };
    struct CheckAnswer {
        QByteArray structured;
        QString text;
    };

    void handleLine(const QByteArray& line);
    void handleMessage(const QJsonValue& message);
    void handleRequest(Asked asked, const QString& method, const QJsonObject& params);
    QJsonObject initialize(const QJsonObject& params);
    QJsonObject discover() const;
    QString instructions() const;
    QJsonObject toolList(const Asked& asked) const;
    void callTool(const Asked& asked, const QJsonObject& params);
    void startCheck(const Asked& asked, const QJsonObject& arguments, const QJsonValue& progressToken);
    CheckAnswer checkDomains(const AskedNames& asked, const QJsonValue& progressToken, std::stop_token stop);
    // What a check other than check_domains changes in its search, and what it takes of each outcome.
    struct Tune {
        std::function<void(SearchDescription&)> description;
        std::function<void(const Outcome&)> each;
    };
    QStringList runCheck(const AskedNames& asked, const QJsonValue& progressToken, std::stop_token stop,
                         std::unordered_map<QByteArray, Judged>& judged, const Tune& tune = {});
    void startCall(const Asked& asked, std::function<CheckAnswer(std::stop_token)> work);
    bool takeEngine(std::unique_lock<std::mutex>& engine, std::stop_token stop);
    void startWatchRun(const Asked& asked, const QJsonObject& arguments, const QJsonValue& progressToken);
    CheckAnswer watchRun(bool dueOnly, std::stop_token stop);
    void startExplain(const Asked& asked, const QJsonObject& arguments);
    CheckAnswer explain(const AskedNames& asked, std::stop_token stop);
    QJsonObject toolResult(const Asked& asked, const QJsonObject& structured, const QString& text) const;
    QJsonObject toolError(const QString& text) const;
    QString storeNote();
    void cancel(const QJsonValue& requestId);
    void endCalls(bool stopThem);

    void reply(const Asked& asked, QJsonObject result);
    void replyStructured(const Asked& asked, const CheckAnswer& answer);
    void fail(const QJsonValue& id, int code, const QString& message, const QJsonValue& data = {});
    void notify(const char* method, const QJsonObject& params);
    void send(const QJsonObject& message);
    void sendLine(const QByteArray& line);

    McpCommand::Settings settings_;
    const int in_;
    FILE* const out_;
    FILE* const err_;
    std::unique_ptr<SearchServices> services_;
    QString version_ = QStringLiteral("2025-06-18"); // the handshake revision agreed
    std::atomic<bool> gone_{false};                  // a write failed: nobody reads the answers any more
    std::mutex outLock_;
    std::mutex engineLock_; // one search at a time
    std::mutex callsLock_;
    std::map<QByteArray, std::unique_ptr<Call>> calls_; // check_domains under way, by request id
};
