#include "cli/mcpserver.h"

#include "cli/mcptools.h"
#include "core/batch/outcomewriter.h"
#include "core/common/apperror.h"
#include "core/session/collectingsink.h"
#include "core/session/searchservices.h"
#include "core/session/searchsession.h"
#include "core/store/verdictstore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <cerrno>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>
#include <unordered_map>

namespace {

const QStringList Revisions = {QStringLiteral("2025-06-18"), QStringLiteral("2025-03-26"),
                               QStringLiteral("2024-11-05")};

// JSON-RPC's error codes.
enum Code { ParseError = -32700, InvalidRequest = -32600, MethodNotFound = -32601, InvalidParams = -32602 };

QByteArray keyOf(const QJsonValue& id) { return QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact); }

// JSON text as a JSON string. The text is JSON already (valid UTF-8, control characters escaped), so only
// quotes and backslashes need escaping.
QByteArray quotedJson(const QByteArray& json) {
    QByteArray out;
    out.reserve(json.size() + json.size() / 8 + 2);
    out += '"';
    for (const char c : json) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out += '"';
}

} // namespace

McpServer::McpServer(McpCommand::Settings settings, int in, FILE* out, FILE* err)
    : settings_(std::move(settings)), in_(in), out_(out), err_(err),
      services_(std::make_unique<SearchServices>(
          SearchServices::Files{settings_.files.store, settings_.files.selfTestCache, settings_.files.paceCache})) {}

McpServer::~McpServer() { endCalls(true); }

void McpServer::send(const QJsonObject& message) {
    sendLine(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

void McpServer::sendLine(const QByteArray& line) {
    std::lock_guard<std::mutex> g(outLock_);
    std::fwrite(line.constData(), 1, size_t(line.size()), out_);
    std::fflush(out_);
}

void McpServer::reply(const QJsonValue& id, const QJsonObject& result) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

// A tool's result whose structured content is JSON text already: the answer is written as text around it, so a
// check of thousands of names is never built as JSON objects and serialized again.
void McpServer::replyStructured(const QJsonValue& id, const QByteArray& structured) {
    QByteArray line = R"({"jsonrpc":"2.0","id":)" + keyOf(id).chopped(1).sliced(1) +
                      R"(,"result":{"content":[{"type":"text","text":)" + quotedJson(structured) + "}]";
    if (version_ >= QLatin1String("2025-06-18"))
        line += R"(,"structuredContent":)" + structured;
    sendLine(line + "}}\n");
}

void McpServer::fail(const QJsonValue& id, int code, const QString& message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", QJsonObject{{"code", code}, {"message", message}}}});
}

void McpServer::notify(const char* method, const QJsonObject& params) {
    send({{"jsonrpc", "2.0"}, {"method", QLatin1String(method)}, {"params", params}});
}

int McpServer::serve() {
    const StopSignals stops;
    int stoppedBy = 0;
    QByteArray pending;
    bool skipping = false; // the rest of a line over the bound, which is refused whole
    char chunk[65536];
    for (;;) {
        pollfd fds[2] = {{in_, POLLIN, 0}, {stops.signalFd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        bool ended = false;
        if (const int signal = stops.wait(0, ended)) {
            stoppedBy = signal;
            break;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(in_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the end of input ends the session
        pending.append(chunk, n);
        for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0;) {
            QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            if (!skipping && line.size() > MaxLine)
                fail(QJsonValue::Null, InvalidRequest, QStringLiteral("Invalid Request: a message over 4 MiB"));
            else if (!skipping && !line.trimmed().isEmpty())
                handleLine(line);
            skipping = false;
        }
        if (pending.size() > MaxLine) {
            if (!skipping)
                fail(QJsonValue::Null, InvalidRequest, QStringLiteral("Invalid Request: a message over 4 MiB"));
            skipping = true;
            pending.clear();
        }
    }
    if (!skipping && !pending.trimmed().isEmpty())
        handleLine(pending);
    // At the end of input the calls under way are answered before the server ends; a stop signal, then too,
    // cancels them (what they judged is kept).
    for (bool underWay = true; !stoppedBy && underWay;) {
        bool ended = false;
        stoppedBy = stops.wait(100, ended);
        endCalls(false);
        std::lock_guard<std::mutex> g(callsLock_);
        underWay = !calls_.empty();
    }
    endCalls(true);
    return stoppedBy ? 128 + stoppedBy : 0;
}

void McpServer::handleLine(const QByteArray& line) {
    endCalls(false); // the threads of calls that have answered
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError)
        return fail(QJsonValue::Null, ParseError, QStringLiteral("Parse error: ") + error.errorString());
    if (!doc.isObject())
        return fail(QJsonValue::Null, InvalidRequest, QStringLiteral("Invalid Request: a message is a JSON object"));
    const QJsonObject m = doc.object();
    const bool hasId = m.contains(QStringLiteral("id"));
    const QJsonValue id = m.value(QStringLiteral("id"));
    const bool idOk = id.isString() || (id.isDouble() && id.toDouble() == double(qint64(id.toDouble())));
    if (m.contains(QStringLiteral("result")) || m.contains(QStringLiteral("error")))
        return; // a response: this server asks nothing of the client
    if (m.value(QStringLiteral("jsonrpc")) != QStringLiteral("2.0") || !m.value(QStringLiteral("method")).isString() ||
        (hasId && !idOk))
        return fail(idOk ? id : QJsonValue::Null, InvalidRequest,
                    QStringLiteral("Invalid Request: jsonrpc \"2.0\", a method and a string or integer id are needed"));
    const QString method = m.value(QStringLiteral("method")).toString();
    const QJsonValue params = m.value(QStringLiteral("params"));
    if (!params.isUndefined() && !params.isObject()) {
        if (hasId)
            fail(id, InvalidParams, QStringLiteral("Invalid params: params must be an object"));
        return;
    }
    if (!hasId) {
        if (method == QLatin1String("notifications/cancelled"))
            cancel(params.toObject().value(QStringLiteral("requestId")));
        return; // notifications/initialized and the others need nothing
    }
    handleRequest(id, method, params.toObject());
}

void McpServer::handleRequest(const QJsonValue& id, const QString& method, const QJsonObject& params) {
    if (method == QLatin1String("initialize"))
        return reply(id, initialize(params));
    if (method == QLatin1String("ping"))
        return reply(id, {});
    if (method == QLatin1String("tools/list"))
        return reply(id, toolList());
    if (method == QLatin1String("tools/call"))
        return callTool(id, params);
    fail(id, MethodNotFound, QStringLiteral("Method not found: ") + method);
}

QJsonObject McpServer::initialize(const QJsonObject& params) {
    // The client's revision when this server speaks it, else the latest it does, for the client to decide.
    const QString asked = params.value(QStringLiteral("protocolVersion")).toString();
    version_ = Revisions.contains(asked) ? asked : Revisions.first();
    return {{"protocolVersion", version_},
            {"capabilities", QJsonObject{{"tools", QJsonObject{{"listChanged", false}}}}},
            {"serverInfo", QJsonObject{{"name", "taliscope-batch"},
                                       {"title", "Quorvane Taliscope"},
                                       {"version", QCoreApplication::applicationVersion()}}},
            {"instructions", "Checks whether domain names are free to register. Each verdict carries its evidence; "
                             "'unknown' means the registry could not be read, never 'free'. Registries are asked "
                             "at the pace they allow, so large checks take time: check a few hundred names a call."}};
}

QJsonObject McpServer::toolList() const { return {{"tools", mcpTools(version_ >= QLatin1String("2025-06-18"))}}; }

QJsonObject McpServer::toolResult(const QJsonObject& structured, bool isError) const {
    QJsonObject result{
        {"content", QJsonArray{QJsonObject{
                        {"type", "text"},
                        {"text", QString::fromUtf8(QJsonDocument(structured).toJson(QJsonDocument::Compact))}}}}};
    if (isError)
        result.insert(QStringLiteral("isError"), true);
    else if (version_ >= QLatin1String("2025-06-18"))
        result.insert(QStringLiteral("structuredContent"), structured);
    return result;
}

void McpServer::callTool(const QJsonValue& id, const QJsonObject& params) {
    const QJsonValue name = params.value(QStringLiteral("name"));
    const QJsonValue arguments = params.value(QStringLiteral("arguments"));
    if (!name.isString())
        return fail(id, InvalidParams, QStringLiteral("Invalid params: name: the tool's name is needed"));
    if (!arguments.isUndefined() && !arguments.isObject())
        return fail(id, InvalidParams, QStringLiteral("Invalid params: arguments must be an object"));
    const QString tool = name.toString();
    try {
        if (tool == QLatin1String("check_domains"))
            return startCheck(id, arguments.toObject(),
                              params.value(QStringLiteral("_meta")).toObject().value(QStringLiteral("progressToken")));
        if (!isQuickTool(tool))
            return fail(id, InvalidParams, QStringLiteral("Invalid params: unknown tool '%1'").arg(tool));
        reply(id, toolResult(quickTool(tool, arguments.toObject(), *services_, settings_.search.zonesDir)));
    } catch (const ArgumentError& e) {
        fail(id, InvalidParams, QStringLiteral("Invalid params: ") + e.message);
    } catch (const AppError& e) { // the store cannot be used: the tool's error, for the assistant to read
        reply(id, toolResult({{"error", e.text()}}, true));
    }
}

void McpServer::startCheck(const QJsonValue& id, const QJsonObject& arguments, const QJsonValue& progressToken) {
    AskedNames asked = askedNames(arguments, settings_.search.zonesDir, settings_.maxNames); // throws ArgumentError
    std::lock_guard<std::mutex> g(callsLock_);
    std::unique_ptr<Call>& call = calls_[keyOf(id)];
    if (call && !call->done)
        return fail(id, InvalidRequest, QStringLiteral("Invalid Request: a call with this id is under way"));
    if (call)
        call->thread.join();
    call = std::make_unique<Call>();
    Call* c = call.get();
    c->thread = std::jthread([this, c, id, asked = std::move(asked), progressToken] {
        const std::stop_token stop = c->stop.get_token();
        QByteArray structured;
        std::optional<QJsonObject> error;
        try {
            structured = checkDomains(asked, progressToken, stop);
        } catch (const AppError& e) {
            error = toolResult({{"error", e.text()}}, true);
        }
        // A cancelled call is answered nothing: the client has stopped waiting for it.
        if (!stop.stop_requested()) {
            if (error)
                reply(id, *error);
            else
                replyStructured(id, structured);
        }
        std::lock_guard<std::mutex> done(callsLock_);
        c->done = true;
    });
}

QByteArray McpServer::checkDomains(const AskedNames& asked, const QJsonValue& progressToken, std::stop_token stop) {
    // One search at a time: every server's pace is the one pace of this program.
    std::unique_lock<std::mutex> engine(engineLock_, std::defer_lock);
    while (!engine.try_lock())
        if (stop.stop_requested())
            return {};
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SearchDescription d = settings_.search;
    d.pairs = asked.pairs;
    d.checkZones = false;
    d.wordsSource = QStringLiteral("mcp");
    d.window = {asked.expiringDays.has_value(), asked.expiringDays.value_or(0), QDate::currentDate()};
    d.store.use = !settings_.files.store.isEmpty();
    d.store.frontEnd = "mcp";
    CollectingSink sink; // outlives the session, whose workers feed it
    OpenedSearch opened = openSearch(std::move(d), *services_);
    if (!opened.storeProblem.isEmpty())
        std::fprintf(err_, "taliscope-batch: %s; the check goes on without storing\n",
                     opened.storeProblem.toUtf8().constData());
    for (const QString& note : opened.zoneDataNotes)
        std::fprintf(err_, "taliscope-batch: %s\n", note.toUtf8().constData());
    SearchSession& session = *opened.session;
    // Each name's record, made as its outcome comes (while the run waits on its servers), not all at the end.
    const bool previous = !settings_.files.store.isEmpty();
    std::unordered_map<QByteArray, QByteArray> judged;
    const auto keep = [&](std::vector<Outcome> outcomes) {
        for (const Outcome& o : outcomes)
            judged[o.domain] = jsonRecord(o, RecordExtras(previous, o.takenIn >= 0)).chopped(1);
    };
    keep(session.refusedOutcomes());
    keep(session.reused());
    session.dropReused();
    const int64_t total = int64_t(asked.pairs.size());
    if (session.start(sink) > 0) {
        auto nextReport = std::chrono::steady_clock::now();
        while (!sink.waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
            if (stop.stop_requested())
                session.cancel(); // what was judged stays in the store
            keep(sink.take());
            if (!progressToken.isUndefined() && std::chrono::steady_clock::now() >= nextReport) {
                nextReport += std::chrono::milliseconds(500);
                notify("notifications/progress",
                       {{"progressToken", progressToken},
                        {"progress", qint64(judged.size())},
                        {"total", qint64(total)},
                        {"message", QStringLiteral("%1 of %2 names checked").arg(judged.size()).arg(total)}});
            }
        }
        session.wait();
    }
    keep(sink.take());
    if (const auto why = session.storeFailure())
        std::fprintf(err_, "taliscope-batch: %s\n", why->toUtf8().constData());
    opened = {}; // the search's run and its workers' memory go before the answer is made
    // Between calls the server holds what a server that waits holds: the store's page caches and the memory
    // the call's workers freed go back.
    if (const auto store = services_->openStore())
        store->releaseMemory();
    malloc_trim(0);
    // The batch command's jsonl records, in the order the names were asked.
    QByteArray results = R"({"results":[)";
    for (const QByteArray& name : asked.names)
        if (const auto it = judged.find(name); it != judged.end()) {
            if (!results.endsWith('['))
                results += ',';
            results += it->second;
        }
    return results + "]}";
}

void McpServer::cancel(const QJsonValue& requestId) {
    std::lock_guard<std::mutex> g(callsLock_);
    if (const auto it = calls_.find(keyOf(requestId)); it != calls_.end())
        it->second->stop.request_stop();
}

// Joins the calls that have answered, or, with `cancelThem`, stops every call and joins it.
void McpServer::endCalls(bool cancelThem) {
    std::vector<std::unique_ptr<Call>> ended;
    {
        std::lock_guard<std::mutex> g(callsLock_);
        for (auto it = calls_.begin(); it != calls_.end();)
            if (it->second->done || cancelThem) {
                if (cancelThem)
                    it->second->stop.request_stop();
                ended.push_back(std::move(it->second));
                it = calls_.erase(it);
            } else {
                ++it;
            }
    }
    ended.clear(); // joins, outside the lock the calls take at their end
}
