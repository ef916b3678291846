/*
 * Speaks newline-delimited JSON-RPC over a descriptor and a FILE, and turns tool calls into domain
 * checks. serve() reads and splits the input on one thread; a line goes through handleLine,
 * handleMessage and handleRequest to callTool. Quick tools are answered there, while checks, watch
 * runs and explanations get a thread from startCall and take turns at the search engine through
 * takeEngine. callsLock_ guards the table of calls, outLock_ the output, and gone_ tells the
 * reader and the calls that the client no longer reads. The calls' threads use the server's
 * members, so endCalls(true) must join them before it goes.
 */
#include "cli/mcpserver.h"

#include "cli/mcptools.h"
#include "core/batch/outcomewriter.h"
#include "core/common/apperror.h"
#include "core/engine/hostcheck.h"
#include "core/engine/outcome.h"
#include "core/session/collectingsink.h"
#include "core/session/searchservices.h"
#include "core/session/searchsession.h"
#include "core/store/verdictstore.h"
#include "core/watch/watchcheck.h"
#include "core/watch/watchlist.h"
#include "core/zones/zonefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <cerrno>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// The revisions with the initialize handshake, newest first, and the stateless one.
const QStringList Handshake = {QStringLiteral("2025-11-25"), QStringLiteral("2025-06-18"), QStringLiteral("2025-03-26"),
                               QStringLiteral("2024-11-05")};
// Newer by date than the handshake revisions, so structuredRevision holds for it too. It stays out
// of Handshake, so initialize cannot agree on it; a request chooses it through its _meta.
const QString Stateless = QStringLiteral("2026-07-28");
const QString MetaVersion = QStringLiteral("io.modelcontextprotocol/protocolVersion");
// Required beside the revision in a stateless request's _meta; an empty object will do.
const QString MetaCapabilities = QStringLiteral("io.modelcontextprotocol/clientCapabilities");

// JSON-RPC's error codes, and the stateless revision's for a revision the server does not speak.
enum Code {
    ParseError = -32700,
    InvalidRequest = -32600,
    MethodNotFound = -32601,
    // Also the answer to bad tool arguments before 2025-06-18; later revisions get a tool error
    // for those.
    InvalidParams = -32602,
    UnsupportedVersion = -32022
};

// Structured tool results and tool errors that the model reads came with 2025-06-18.
bool structuredRevision(const QString& version) { return version >= QLatin1String("2025-06-18"); }

// The id as the key of the calls table. The array keeps the types apart: 7 gives [7] and "7" gives
// ["7"], which are two different calls. replyStructured takes the brackets off again to get the
// bare id.
QByteArray keyOf(const QJsonValue& id) { return QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact); }

// Compact JSON holds no line break, which the one-message-a-line framing relies on.
QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// JSON text as a JSON string. The text is JSON already (valid UTF-8, control characters escaped), so only
// quotes and backslashes need escaping.
QByteArray quotedJson(const QByteArray& json) {
    QByteArray out;
    // An eighth more room for the escapes and two bytes for the outer quotes: 800 bytes of JSON
    // reserve 902. More escapes than that just make the buffer grow.
    out.reserve(json.size() + json.size() / 8 + 2);
    out += '"';
    for (const char c : json) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out += '"';
}

// Has Qt escape the text by wrapping it in an array, then takes the brackets off: hi becomes
// ["hi"] and then "hi". Unlike quotedJson it takes plain text, line breaks included.
QByteArray jsonString(const QString& text) {
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).chopped(1).sliced(1);
}

// The full form. initialize removes the fields its older revisions do not have; the stateless
// answers carry it whole.
QJsonObject serverInfo() {
    return {{"name", "taliscope-batch"},
            {"title", "Quorvane Taliscope"},
            {"version", QCoreApplication::applicationVersion()},
            {"description", "Checks whether domain names are free to register"}};
}

// The id of a message too long to read whole, from its first bytes on: the top level's "id" member, read as
// the bytes come, so that the refusal reaches the request the client waits on.
class IdScanner {
public:
    // May be called for one chunk after another: the state lives in the members, so an id split
    // between two reads is still put together. Once the id is found, the bytes that follow are
    // ignored.
    void feed(const char* data, qsizetype n) {
        for (qsizetype i = 0; i < n && !found_; ++i)
            step(data[i]);
    }
    QJsonValue id() const {
        if (!found_)
            return QJsonValue::Null;
        // Parsed inside an array, since the value may be a bare number: 7 becomes [7]. Characters
        // that form no number, such as 1-2, fail to parse, which leaves the array empty and the id
        // null.
        const QJsonArray a = QJsonDocument::fromJson("[" + value_ + "]").array();
        const QJsonValue v = a.isEmpty() ? QJsonValue() : a.first();
        return v.isString() || v.isDouble() ? v : QJsonValue(QJsonValue::Null);
    }

private:
    // Takes one byte and follows strings, escapes and nesting just far enough to recognize a
    // member name at the top level. It builds no JSON values, so a message of any length costs no
    // more memory than its longest token.
    void step(char c) {
        if (inString_) {
            token_ += c;
            // The character after a backslash belongs to the string whatever it is, so an escaped
            // quote does not end it, and a second backslash does not start another escape.
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                inString_ = false;
            // A string id is complete at its closing quote; token_ then holds both quotes, as id()
            // needs for parsing.
            if (inValue_ && !inString_)
                return finishValue();
            return;
        }
        if (inValue_) {
            // The characters a JSON number may contain. Whether they form a number is left to the
            // parser in id().
            if (c == '-' || (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+')
                return void(token_ += c);
            if (c == '"' && token_.isEmpty())
                return void((token_ += c, inString_ = true));
            // Space between the colon and the value is skipped; space after a number ends it.
            if (c == ' ' || c == '\t' || c == '\r')
                return token_.isEmpty() ? void() : finishValue();
            // The comma or brace after a number ends it. The n of null comes here with an empty
            // token, which leaves found_ false and the id null.
            return finishValue();
        }
        // token_ keeps the latest string, so at a colon it is the member's name. Depth 1 is the
        // message's own object: an id inside params lies deeper and is passed over. In a batch the
        // messages' ids lie at depth 2, so a batch over the bound is refused with a null id.
        if (c == '"') {
            inString_ = true;
            token_ = QByteArray(1, c);
        } else if (c == ':' && depth_ == 1 && token_ == "\"id\"") {
            inValue_ = true;
            token_.clear();
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if (c == '}' || c == ']') {
            --depth_;
        } else if (c == ',') {
            token_.clear();
        }
    }
    void finishValue() {
        value_ = token_;
        found_ = !value_.isEmpty();
        inValue_ = false;
        token_.clear();
    }
    int depth_ = 0;
    bool inString_ = false, escaped_ = false, inValue_ = false, found_ = false;
    // token_ is the string or number being read; value_ is the finished id, still as JSON text.
    QByteArray token_, value_;
};

// Where the answers of a JSON-RPC batch are gathered, on the thread that reads it, to go out as one array.
thread_local std::vector<QJsonObject>* batchAnswers = nullptr;

} // namespace

// services_ is built from settings_, not from the parameter, which has been moved from by then.
// This needs settings_ to be declared before services_ in the class.
McpServer::McpServer(McpCommand::Settings settings, int in, FILE* out, FILE* err)
    : settings_(std::move(settings)), in_(in), out_(out), err_(err),
      services_(std::make_unique<SearchServices>(
          SearchServices::Files{settings_.files.store, settings_.files.selfTestCache, settings_.files.paceCache})) {}

// The calls' threads use this object, so they are stopped and joined before its members are
// destroyed. After serve() has ended them there is nothing left to join.
McpServer::~McpServer() { endCalls(true); }

// While a batch is read, the answers made on the reading thread are gathered for its array; a
// message with a method is a notification and goes out at once. batchAnswers is null on a call's
// own thread, so a call started from a batch answers on a line of its own.
void McpServer::send(const QJsonObject& message) {
    if (batchAnswers && !message.contains(QStringLiteral("method")))
        return batchAnswers->push_back(message);
    sendLine(compact(message) + '\n');
}

// A write that fails (SIGPIPE is ignored) means the client has gone: nothing is written after it, and the
// calls under way stop at their next look.
void McpServer::sendLine(const QByteArray& line) {
    // The reading thread and the calls' threads write to the same stream. The lock covers the
    // whole line and its flush, so that two messages cannot mix.
    std::lock_guard<std::mutex> g(outLock_);
    if (gone_)
        return;
    // The flush sends the message now instead of leaving it in the stdio buffer, where the client
    // would wait for it, and it brings a closed pipe to light here.
    if (std::fwrite(line.constData(), 1, size_t(line.size()), out_) != size_t(line.size()) || std::fflush(out_) != 0)
        gone_ = true;
}

// Stateless answers carry the server's name in their _meta, as no handshake told it. A _meta
// already in the result is added to, not replaced.
void McpServer::reply(const Asked& asked, QJsonObject result) {
    if (asked.modern) {
        result.insert(QStringLiteral("resultType"), QStringLiteral("complete"));
        QJsonObject meta = result.value(QStringLiteral("_meta")).toObject();
        meta.insert(QStringLiteral("io.modelcontextprotocol/serverInfo"), serverInfo());
        result.insert(QStringLiteral("_meta"), meta);
    }
    send({{"jsonrpc", "2.0"}, {"id", asked.id}, {"result", result}});
}

// A check's result, whose structured content is JSON text already: the answer is written as text around it, so
// a check of thousands of names is never built as JSON objects and serialized again. The model reads the short
// text; the records go in the structured content only (as the text for a revision without structured content).
void McpServer::replyStructured(const Asked& asked, const CheckAnswer& answer) {
    const bool structured = structuredRevision(asked.version);
    // Joined as text, so both parts must be valid JSON already. For the id, [7] loses its brackets
    // and leaves 7. A revision without structured content gets the records as an escaped string in
    // the text field.
    QByteArray line = R"({"jsonrpc":"2.0","id":)" + keyOf(asked.id).chopped(1).sliced(1) +
                      R"(,"result":{"content":[{"type":"text","text":)" +
                      (structured ? jsonString(answer.text) : quotedJson(answer.structured)) + "}]";
    if (structured)
        line += R"(,"structuredContent":)" + answer.structured;
    if (asked.modern)
        line +=
            R"(,"resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":)" + compact(serverInfo()) + "}";
    // These two braces close the result and the message; the one that closes _meta was added with
    // it above.
    sendLine(line + "}}\n");
}

// Undefined data leaves the member out of the error; a JSON null would be sent as data.
void McpServer::fail(const QJsonValue& id, int code, const QString& message, const QJsonValue& data) {
    QJsonObject error{{"code", code}, {"message", message}};
    if (!data.isUndefined())
        error.insert(QStringLiteral("data"), data);
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", error}});
}

// Has no id, so the client sends no answer to it.
void McpServer::notify(const char* method, const QJsonObject& params) {
    send({{"jsonrpc", "2.0"}, {"method", QLatin1String(method)}, {"params", params}});
}

// Reads until the input ends, a stop signal comes, polling fails or the client has gone. It then
// ends the calls and returns 0, or 128 plus the signal's number: SIGINT, which is 2, gives 130.
int McpServer::serve() {
    const StopSignals stops;
    int stoppedBy = 0;
    QByteArray pending;
    std::optional<IdScanner> skipping; // the rest of a line over the bound, which is refused whole
    const auto refuseLong = [&] {
        fail(skipping->id(), InvalidRequest, QStringLiteral("Invalid Request: a message over 4 MiB"));
    };
    char chunk[65536];
    while (!gone_) {
        // The second descriptor wakes the poll when a signal comes. The bound of 200 ms is there
        // for gone_, which a call's thread may set while no input arrives to wake this loop.
        pollfd fds[2] = {{in_, POLLIN, 0}, {stops.signalFd(), POLLIN, 0}};
        if (::poll(fds, 2, 200) < 0 && errno != EINTR)
            break;
        bool ended = false;
        // Looked at before the input, so a steady flow of messages cannot put off a stop.
        if (const int signal = stops.wait(0, ended)) {
            stoppedBy = signal;
            break;
        }
        // A hangup or an error goes on to read() as well, whose 0 or -1 then ends the loop. Passed
        // over here, it would make poll return at once again and again.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // Read straight from the descriptor: a stdio buffer could hold lines that poll knows
        // nothing of, and they would wait there until more input came.
        const ssize_t n = ::read(in_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the end of input ends the session
        qsizetype from = 0;
        // Still inside a line over the bound: its bytes feed the id scanner and are dropped, so
        // memory does not grow with the line. The refusal goes out at its newline, and the rest of
        // the chunk is read as usual.
        if (skipping) {
            const char* nl = static_cast<const char*>(std::memchr(chunk, '\n', size_t(n)));
            skipping->feed(chunk, nl ? nl - chunk : n);
            if (!nl)
                continue;
            refuseLong();
            skipping.reset();
            from = nl - chunk + 1;
        }
        pending.append(chunk + from, n - from);
        // One chunk may end several lines or none. What follows the last newline stays in pending
        // for the next read to complete.
        for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0;) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            // A line may cross the bound and end within the same chunk, before the check of
            // pending below could see it. It is whole here, so it is scanned and refused at once.
            if (line.size() > MaxLine) {
                skipping.emplace();
                skipping->feed(line.constData(), line.size());
                refuseLong();
                skipping.reset();
            } else if (!line.trimmed().isEmpty()) {
                handleLine(line);
            }
        }
        // No newline yet and over the bound already. The scanner gets what has come so far,
        // pending is emptied, and the reads that follow stay in the skipping branch up to the
        // newline.
        if (pending.size() > MaxLine) {
            skipping.emplace();
            skipping->feed(pending.constData(), pending.size());
            pending.clear();
        }
    }
    // The input may end without a last newline: a line over the bound is still refused, and an
    // ordinary one is still handled.
    if (skipping && !gone_)
        refuseLong();
    else if (!gone_ && !pending.trimmed().isEmpty())
        handleLine(pending);
    // The client has gone or said its last: the calls under way stop now (what they judged is kept) and answer
    // what they judged while someone may read it.
    endCalls(true);
    return stoppedBy ? 128 + stoppedBy : 0;
}

void McpServer::handleLine(const QByteArray& line) {
    endCalls(false); // the threads of calls that have answered
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    // Text that is not JSON has no id to answer to, so the error carries null. Qt's parser takes
    // an object or an array at the top, so a bare 7 ends here too.
    if (error.error != QJsonParseError::NoError)
        return fail(QJsonValue::Null, ParseError, QStringLiteral("Parse error: ") + error.errorString());
    if (!doc.isArray())
        return handleMessage(doc.object());
    // JSON-RPC batches: 2025-03-26 (and JSON-RPC itself before it) has servers receive them; 2025-06-18 took
    // them out of the protocol.
    if (structuredRevision(version_))
        return fail(QJsonValue::Null, InvalidRequest,
                    QStringLiteral("Invalid Request: revision %1 has no JSON-RPC batches; send each message on its "
                                   "own line")
                        .arg(version_));
    if (doc.array().isEmpty())
        return fail(QJsonValue::Null, InvalidRequest, QStringLiteral("Invalid Request: an empty batch"));
    std::vector<QJsonObject> answers;
    // From here to the reset below, send() on this thread adds to the local vector. The pointer
    // must not outlive this function, or a later answer would be written to a vector that is gone.
    batchAnswers = &answers;
    for (const QJsonValue& m : doc.array())
        handleMessage(m);
    batchAnswers = nullptr;
    QJsonArray all;
    for (const QJsonObject& a : answers)
        all.append(a);
    // A batch of notifications, or of calls that answer later from their own threads, leaves
    // nothing to send, and no empty array is written.
    if (!all.isEmpty())
        sendLine(QJsonDocument(all).toJson(QJsonDocument::Compact) + '\n');
}

void McpServer::handleMessage(const QJsonValue& message) {
    if (!message.isObject())
        return fail(QJsonValue::Null, InvalidRequest, QStringLiteral("Invalid Request: a message is a JSON object"));
    const QJsonObject m = message.toObject();
    const bool hasId = m.contains(QStringLiteral("id"));
    const QJsonValue id = m.value(QStringLiteral("id"));
    // A string or a whole number. 7 and 7.0 pass; 1.5 does not, as the cast makes it 1. A null id
    // is no valid id either, though hasId is true for it, so such a message is refused and not
    // taken for a notification.
    const bool idOk = id.isString() || (id.isDouble() && id.toDouble() == double(qint64(id.toDouble())));
    if (m.contains(QStringLiteral("result")) || m.contains(QStringLiteral("error")))
        return; // a response: this server asks nothing of the client
    if (m.value(QStringLiteral("jsonrpc")) != QStringLiteral("2.0") || !m.value(QStringLiteral("method")).isString() ||
        (hasId && !idOk))
        return fail(idOk ? id : QJsonValue::Null, InvalidRequest,
                    QStringLiteral("Invalid Request: jsonrpc \"2.0\", a method and a string or integer id are needed"));
    const QString method = m.value(QStringLiteral("method")).toString();
    const QJsonValue params = m.value(QStringLiteral("params"));
    // Missing params are fine and read as an empty object later; an array or a plain value is not.
    // A notification gets no answer, so one with bad params is dropped silently.
    if (!params.isUndefined() && !params.isObject()) {
        if (hasId)
            fail(id, InvalidParams, QStringLiteral("Invalid params: params must be an object"));
        return;
    }
    // A message without an id is a notification. Cancelling is the one kind acted on here, and a
    // cancellation for an unknown id does nothing.
    if (!hasId) {
        if (method == QLatin1String("notifications/cancelled"))
            cancel(params.toObject().value(QStringLiteral("requestId")));
        return; // notifications/initialized and the others need nothing
    }
    // The revision is copied into the request, so a call that answers much later still uses the
    // one in force when it was asked. Before initialize it is empty, which compares as older than
    // the rest: no structured content.
    handleRequest({id, version_, false}, method, params.toObject());
}

void McpServer::handleRequest(Asked asked, const QString& method, const QJsonObject& params) {
    // A request that names its revision in its _meta is stateless: it is served under that revision alone,
    // whatever an initialize agreed.
    const QJsonObject meta = params.value(QStringLiteral("_meta")).toObject();
    if (meta.contains(MetaVersion)) {
        const QJsonValue version = meta.value(MetaVersion);
        // A version that is not a string reads as empty text and is refused here as well. The
        // error lists what the server speaks, so that the client can choose again.
        if (version.toString() != Stateless) {
            QJsonArray supported{Stateless};
            for (const QString& v : Handshake)
                supported.append(v);
            return fail(asked.id, UnsupportedVersion, QStringLiteral("Unsupported protocol version"),
                        QJsonObject{{"supported", supported}, {"requested", version}});
        }
        if (!meta.value(MetaCapabilities).isObject())
            return fail(asked.id, InvalidParams,
                        QStringLiteral("Invalid params: _meta needs %1, an object").arg(MetaCapabilities));
        // From here on the request carries the stateless revision itself. version_ stays
        // untouched, so plain requests on the same connection keep the revision they agreed on.
        asked = {asked.id, Stateless, true};
    }
    if (method == QLatin1String("server/discover"))
        return reply(asked, discover());
    // With a revision in its _meta, initialize falls through to Method not found and cannot change
    // version_.
    if (method == QLatin1String("initialize") && !asked.modern)
        return reply(asked, initialize(params));
    if (method == QLatin1String("ping") && !asked.modern) // the stateless revision has no ping
        return reply(asked, {});
    if (method == QLatin1String("tools/list"))
        return reply(asked, toolList(asked));
    // Answers by itself, for a long tool later and from another thread, so there is no result to
    // pass to reply() here.
    if (method == QLatin1String("tools/call"))
        return callTool(asked, params);
    fail(asked.id, MethodNotFound, QStringLiteral("Method not found: ") + method);
}

QString McpServer::instructions() const {
    QString text = QStringLiteral(
        "Checks whether domain names are free to register. Each verdict carries its evidence; 'unknown' means the "
        "registry could not be read, never 'free'. Registries are asked at the pace they allow, so large checks "
        "take time: check a few hundred names a call. To try many names, count them with generate_names first; "
        "check_domains checks the same generation (generate) when given the count it showed (expected_count).");
    // Looked up each time the text is made, so zones added while the server runs are known to the
    // next initialize or server/discover.
    if (!QDir(settings_.search.zonesDir).exists() || ListZones(settings_.search.zonesDir).empty())
        text += QStringLiteral(" This server knows no zone: its zones folder %1 is missing or empty, so no name can "
                               "be checked until it is given (--zones-dir).")
                    .arg(settings_.search.zonesDir);
    return text;
}

QJsonObject McpServer::initialize(const QJsonObject& params) {
    // The client's revision when this server speaks it, else the latest it does, for the client to decide.
    const QString asked = params.value(QStringLiteral("protocolVersion")).toString();
    // A client that asks for 2025-06-18 gets it; one that names no revision, or 2026-07-28, gets
    // 2025-11-25. The choice holds for the later requests without a revision of their own, and it
    // decides whether batches are taken.
    version_ = Handshake.contains(asked) ? asked : Handshake.first();
    QJsonObject info = serverInfo();
    // Revisions are dates written year first, so comparing them as text compares them in time. A
    // client on 2025-03-26 loses both fields, one on 2025-06-18 the description alone.
    if (version_ < QLatin1String("2025-11-25"))
        info.remove(QStringLiteral("description"));
    if (version_ < QLatin1String("2025-06-18"))
        info.remove(QStringLiteral("title"));
    return {{"protocolVersion", version_},
            {"capabilities", QJsonObject{{"tools", QJsonObject{{"listChanged", false}}}}},
            {"serverInfo", info},
            {"instructions", instructions()}};
}

// Gives the same list of revisions as the refusal in handleRequest, the stateless one first.
QJsonObject McpServer::discover() const {
    QJsonArray supported{Stateless};
    for (const QString& v : Handshake)
        supported.append(v);
    return {{"supportedVersions", supported},
            {"capabilities", QJsonObject{{"tools", QJsonObject{}}}},
            {"instructions", instructions()},
            {"ttlMs", 60000},
            {"cacheScope", "public"}};
}

QJsonObject McpServer::toolList(const Asked& asked) const {
    QJsonObject list{{"tools", mcpTools(structuredRevision(asked.version), settings_.maxNames)}};
    if (asked.modern) {
        // Lets a client keep the list for 60000 ms, one minute. Handshake revisions get the plain
        // list.
        list.insert(QStringLiteral("ttlMs"), 60000);
        list.insert(QStringLiteral("cacheScope"), QStringLiteral("public"));
    }
    return list;
}

// The note every answer carries while verdicts cannot be kept, for the model to pass on.
QString McpServer::storeNote() {
    // Running without a store is a choice made at the start, not a problem to report.
    if (settings_.files.store.isEmpty())
        return {};
    try {
        // Opening the store is the test: it throws when the store cannot be used, and the result
        // itself is not needed here.
        services_->store();
        return {};
    } catch (const AppError& e) {
        return QStringLiteral("verdicts are not kept: ") + e.text();
    }
}

// With structured content the text is the short version for the model. An older revision, or an
// answer without a text, gets the JSON itself as the text, so nothing is lost.
QJsonObject McpServer::toolResult(const Asked& asked, const QJsonObject& structured, const QString& text) const {
    const bool withStructure = structuredRevision(asked.version);
    QJsonObject result{
        {"content", QJsonArray{QJsonObject{
                        {"type", "text"},
                        {"text", withStructure && !text.isEmpty() ? text : QString::fromUtf8(compact(structured))}}}}};
    if (withStructure)
        result.insert(QStringLiteral("structuredContent"), structured);
    return result;
}

// A successful JSON-RPC result marked isError, not a JSON-RPC error, so the text reaches the model
// as the tool's output.
QJsonObject McpServer::toolError(const QString& text) const {
    return {{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}, {"isError", true}};
}

void McpServer::callTool(const Asked& asked, const QJsonObject& params) {
    const QJsonValue name = params.value(QStringLiteral("name"));
    const QJsonValue arguments = params.value(QStringLiteral("arguments"));
    if (!name.isString())
        return fail(asked.id, InvalidParams, QStringLiteral("Invalid params: name: the tool's name is needed"));
    if (!arguments.isUndefined() && !arguments.isObject())
        return fail(asked.id, InvalidParams, QStringLiteral("Invalid params: arguments must be an object"));
    const QString tool = name.toString();
    // Tested before the tool runs, so an unknown name is a protocol error under every revision,
    // unlike bad arguments.
    if (!longTool(tool) && !isQuickTool(tool))
        return fail(asked.id, InvalidParams, QStringLiteral("Invalid params: unknown tool '%1'").arg(tool));
    try {
        // Undefined when the client sent no token, in which case the check reports no progress.
        const QJsonValue progressToken =
            params.value(QStringLiteral("_meta")).toObject().value(QStringLiteral("progressToken"));
        // The three long tools return as soon as their thread is started, so the reading loop
        // stays free to take a cancellation. Their arguments are tested on this thread first, and
        // what that throws is caught below; errors of the work itself are caught in startCall.
        if (tool == QLatin1String("check_domains"))
            return startCheck(asked, arguments.toObject(), progressToken);
        if (tool == QLatin1String("watch_run"))
            return startWatchRun(asked, arguments.toObject(), progressToken);
        if (tool == QLatin1String("explain"))
            return startExplain(asked, arguments.toObject());
        // Runs on the reading thread, so the next message waits until the answer is made.
        const ToolAnswer answer =
            quickTool(tool, arguments.toObject(), *services_, {settings_.search, settings_.maxNames});
        QJsonObject structured = answer.structured;
        QString text = answer.text;
        // Added to both forms of the answer, since an older revision sees the structured one alone
        // and the model of a newer one reads the text.
        if (const QString note = storeNote(); !note.isEmpty()) {
            structured.insert(QStringLiteral("store"), note);
            text += QStringLiteral("\nNote: ") + note;
        }
        reply(asked, toolResult(asked, structured, text));
    } catch (const ArgumentError& e) {
        // From 2025-06-18 on, bad arguments are the tool's error, which the model reads and can mend.
        if (structuredRevision(asked.version))
            return reply(asked, toolError(e.message));
        fail(asked.id, InvalidParams, QStringLiteral("Invalid params: ") + e.message);
    } catch (const AppError& e) { // the store cannot be used: the tool's error, for the assistant to read
        reply(asked, toolError(e.text()));
    }
}

void McpServer::startCheck(const Asked& asked, const QJsonObject& arguments, const QJsonValue& progressToken) {
    AskedNames names = askedNames(arguments, settings_.search.zonesDir, settings_.maxNames); // throws ArgumentError
    // The names move into the call, which goes on after this function and its arguments are gone.
    startCall(asked, [this, names = std::move(names), progressToken](std::stop_token stop) {
        return checkDomains(names, progressToken, stop);
    });
}

void McpServer::startCall(const Asked& asked, std::function<CheckAnswer(std::stop_token)> work) {
    // Held until the new thread is stored in its Call. A thread that finishes at once has to wait
    // for the lock before it sets done, so the table never shows a call half made.
    std::lock_guard<std::mutex> g(callsLock_);
    // A new id gets an empty slot. A call that has answered may still have its slot, as endCalls
    // runs once a line, and its id may then be used again.
    std::unique_ptr<Call>& call = calls_[keyOf(asked.id)];
    if (call && !call->done)
        return fail(asked.id, InvalidRequest, QStringLiteral("Invalid Request: a call with this id is under way"));
    // Joining under the lock cannot block for good: done is set under the same lock, so the old
    // thread is past its last use of it.
    if (call)
        call->thread.join();
    call = std::make_unique<Call>();
    // Points at the Call itself, not at its slot: the address stays the same when endCalls moves
    // the owning pointer out of the table.
    Call* c = call.get();
    c->thread = std::jthread([this, c, asked, work = std::move(work)] {
        const std::stop_token stop = c->stop.get_token();
        std::optional<CheckAnswer> answer;
        QString error;
        // An exception that left the thread would end the whole program, so these two kinds become
        // the text of a tool error.
        try {
            answer = work(stop);
        } catch (const ArgumentError& e) {
            error = e.message;
        } catch (const AppError& e) {
            error = e.text();
        }
        bool answerIt = false;
        {
            // The lock is given back before the answer is written, so a slow client does not hold
            // up other calls or a cancellation. One that comes after this look is too late, and
            // the answer still goes out.
            std::lock_guard<std::mutex> look(callsLock_);
            answerIt = c->answer; // a call the client cancelled is answered nothing: it has stopped waiting
        }
        if (answerIt && answer)
            replyStructured(asked, *answer);
        else if (answerIt)
            reply(asked, toolError(error));
        // Comes after the answer is written: until then the id counts as under way, and
        // endCalls(false) joins just those threads that have nothing left to do.
        std::lock_guard<std::mutex> done(callsLock_);
        c->done = true;
    });
}

// One search at a time: every server's pace is the one pace of this program. False when the call stopped
// while it waited.
bool McpServer::takeEngine(std::unique_lock<std::mutex>& engine, std::stop_token stop) {
    // Tries every 20 ms, as a plain mutex cannot be waited for together with a stop. The lock
    // lives in the caller's variable and is given back when that goes out of scope.
    engine = std::unique_lock<std::mutex>(engineLock_, std::defer_lock);
    while (!engine.try_lock())
        if (stop.stop_requested() || gone_)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The stop may have come just as the lock was won; the search is then not started, and the
    // caller's variable frees the engine.
    return !stop.stop_requested() && !gone_;
}

namespace {

// A record without its empty fields, which say nothing and would make up a good part of a large answer. In
// compact JSON an unescaped `,"key":""` is structure: within a string every quote is escaped.
QByteArray withoutEmptyFields(const QByteArray& record) {
    // Copies the record and leaves out the empty fields:
    // {"name":"a.example","reason":"","server":"s"} becomes {"name":"a.example","server":"s"}.
    QByteArray out;
    out.reserve(record.size());
    for (qsizetype i = 0; i < record.size();) {
        // A field is looked at from the comma before it, so an empty first field stays, and the
        // result cannot begin with a stray comma.
        if (record[i] == ',' && i + 1 < record.size() && record[i + 1] == '"') {
            const qsizetype keyEnd = record.indexOf('"', i + 2);
            if (keyEnd > 0 && record.mid(keyEnd, 4) == "\":\"\"" &&
                (keyEnd + 4 == record.size() || record[keyEnd + 4] == ',' || record[keyEnd + 4] == '}')) {
                // keyEnd is the key's closing quote, and the four characters from it on are that
                // quote, the colon and the empty string. Copying goes on at the comma or brace
                // after them, where the next field may be left out in the same way.
                i = keyEnd + 4;
                continue;
            }
        }
        out += record[i++];
    }
    return out;
}

// The short text the model reads of a check: the counts, the free names, the unknown ones with their reasons,
// and what to call next; the records stay in the structured content.
struct CheckSummary {
    // Sorted by outcome, so the counts come in the same order in each answer.
    std::map<QByteArray, int> counts;
    QStringList free, unknown;
    int notChecked = 0;

    // Every name is counted, but just the free and the unknown ones are listed by name, to keep
    // the model's text short.
    void add(const QByteArray& name, const QByteArray& outcome, const QByteArray& reason) {
        ++counts[outcome];
        if (outcome == "free")
            free << QString::fromUtf8(name);
        else if (outcome == "unknown")
            unknown << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(name), QString::fromUtf8(reason));
    }
    // Bounds the length of the text: 103 free names with a bound of 100 give the first 100 and
    // then "and 3 more".
    static QString listed(const QStringList& names, int most) {
        QString text = names.mid(0, most).join(QStringLiteral(", "));
        if (names.size() > most)
            text += QStringLiteral(" and %1 more").arg(names.size() - most);
        return text;
    }
    // total is the count of names asked, so it includes refused ones and those a stop left over.
    // Two unknown names and a free one read "Checked 3 names: 1 free, 2 unknown."
    QString text(size_t total, const QStringList& notes) const {
        QStringList parts;
        for (const auto& [outcome, n] : counts)
            parts << QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(outcome));
        QString t = QStringLiteral("Checked %1 names: %2.").arg(total).arg(parts.join(QStringLiteral(", ")));
        if (!free.isEmpty())
            t += QStringLiteral("\nFree: ") + listed(free, 100);
        if (!unknown.isEmpty())
            t += QStringLiteral("\nUnknown: ") + listed(unknown, 20);
        // These names are among the unknown ones counted above as well; this line tells the model
        // which kind of unknown is worth another call.
        if (notChecked)
            t += QStringLiteral("\nThe check was stopped: %1 names were not checked (check them again).")
                     .arg(notChecked);
        for (const QString& note : notes)
            t += QStringLiteral("\nNote: ") + note;
        t += QStringLiteral("\nEvery record with its evidence is in the structured content. Next: watch_add to be told "
                            "when a taken name frees, explain for how a verdict was reached, name_history for a "
                            "name's past verdicts.");
        return t;
    }
};

} // namespace

McpServer::CheckAnswer McpServer::checkDomains(const AskedNames& asked, const QJsonValue& progressToken,
                                               std::stop_token stop) {
    QStringList notes;
    std::unordered_map<QByteArray, Judged> judged;
    std::unique_lock<std::mutex> engine;
    // Without pairs there is nothing to ask and the engine is not waited for. If the wait is
    // stopped, judged stays empty, and the loop below still gives each name a record.
    if (!asked.pairs.empty() && takeEngine(engine, stop))
        notes = runCheck(asked, progressToken, stop, judged);
    // runCheck may have noted the same store problem already; the same text is not put in twice.
    // When no run took place, this is where it is noticed.
    if (const QString note = storeNote(); !note.isEmpty() && !notes.contains(note))
        notes << note;
    // The batch command's jsonl records, in the order the names were asked; a name of no known zone, or that
    // is none, is a record of its own, as is one a stopped check left.
    CheckSummary summary;
    QByteArray results = R"({"results":[)";
    const auto append = [&](const QByteArray& record) {
        if (!results.endsWith('['))
            results += ',';
        results += record;
    };
    // names and given run in step: names[i] is the form the registry is asked about, given[i] what
    // the client wrote. Walking them, not judged, keeps the order of the request, as an unordered
    // map has none.
    for (size_t i = 0; i < asked.names.size(); ++i) {
        const QByteArray& name = asked.names[i];
        const QByteArray& given = asked.given[i];
        QByteArray record;
        if (const auto refused = asked.refused.find(name); refused != asked.refused.end()) {
            record = refusedRecord(given, refused->second);
            summary.add(given, "unknown", refused->second.toUtf8());
        } else if (const auto it = judged.find(name); it != judged.end()) {
            record = it->second.record;
            summary.add(name, it->second.outcome, it->second.reason);
        } else {
            // Neither refused nor judged: the call was stopped before this name's turn, or before
            // the engine was free.
            record = refusedRecord(name, QStringLiteral("not checked: the call was stopped"));
            ++summary.notChecked;
            summary.add(name, "unknown", "not checked");
        }
        // Goes in just before the last character, so the record must end with its closing brace
        // and nothing after it.
        if (given != name) // the name as asked beside the one its registry is asked
            record.insert(record.size() - 1, R"(,"asked":)" + jsonString(QString::fromUtf8(given)));
        append(withoutEmptyFields(record));
    }
    results += ']';
    if (!notes.isEmpty())
        results += R"(,"notes":)" + QJsonDocument(QJsonArray::fromStringList(notes)).toJson(QJsonDocument::Compact);
    return {results + '}', summary.text(asked.names.size(), notes)};
}

// Runs one search and fills judged, keyed by domain; the result is the notes for the model. The
// caller must hold the engine, as both callers do through takeEngine.
QStringList McpServer::runCheck(const AskedNames& asked, const QJsonValue& progressToken, std::stop_token stop,
                                std::unordered_map<QByteArray, Judged>& judged, const Tune& tune) {
    // A copy, so what this call adds or changes does not reach the next one.
    SearchDescription d = settings_.search;
    d.pairs = asked.pairs;
    d.checkZones = false;
    d.wordsSource = QStringLiteral("mcp");
    // Without expiringDays the window is off and its length 0.
    d.window = {asked.expiringDays.has_value(), asked.expiringDays.value_or(0), QDate::currentDate()};
    d.store.use = !settings_.files.store.isEmpty();
    d.store.frontEnd = "mcp";
    // Runs after the values above are set, so a caller's choices win over the server's; explain
    // uses this to ask the registry alone.
    if (tune.description)
        tune.description(d);
    QStringList notes;
    CollectingSink sink; // outlives the session, whose workers feed it
    OpenedSearch opened = openSearch(std::move(d), *services_);
    // A store that cannot be used does not stop the check: the verdicts are still given, with a
    // note that they are not kept.
    if (!opened.storeProblem.isEmpty()) {
        std::fprintf(err_, "taliscope-batch: %s; the check goes on without storing\n",
                     opened.storeProblem.toUtf8().constData());
        notes << QStringLiteral("verdicts are not kept: ") + opened.storeProblem;
    }
    for (const QString& note : opened.zoneDataNotes)
        std::fprintf(err_, "taliscope-batch: %s\n", note.toUtf8().constData());
    SearchSession& session = *opened.session;
    // Each name's record, made as its outcome comes (while the run waits on its servers), not all at the end.
    const bool previous = !settings_.files.store.isEmpty();
    const auto keep = [&](std::vector<Outcome> outcomes) {
        for (const Outcome& o : outcomes) {
            // A second outcome for the same domain replaces the first. chopped(1) takes the line
            // end off, so the record ends with the brace that checkDomains inserts in front of.
            judged[o.domain] = {jsonRecord(o, RecordExtras(previous, o.takenIn >= 0)).chopped(1), outcomeName(o),
                                reasonField(o)};
            if (tune.each)
                tune.each(o);
        }
    };
    // Names settled before the run starts. They are in judged already when the first progress is
    // counted, so they are part of it.
    keep(session.refusedOutcomes());
    keep(session.reused());
    session.dropReused();
    const int64_t total = int64_t(asked.pairs.size());
    if (session.start(sink) > 0) {
        auto nextReport = std::chrono::steady_clock::now();
        int64_t reported = 0; // each notification's progress is more than the last's
        // Wakes at least every 50 ms, both to notice a stop and to make records while the search
        // goes on.
        while (!sink.waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
            if (stop.stop_requested() || gone_)
                session.cancel(); // what was judged stays in the store
            keep(sink.take());
            const int64_t done = int64_t(judged.size());
            // Sent at most twice a second, and not while the count stands still, so a check of
            // thousands of names does not flood the client.
            if (!progressToken.isUndefined() && done > reported && std::chrono::steady_clock::now() >= nextReport) {
                nextReport = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
                reported = done;
                notify("notifications/progress",
                       {{"progressToken", progressToken},
                        {"progress", qint64(done)},
                        {"total", qint64(total)},
                        {"message", QStringLiteral("%1 of %2 names checked").arg(done).arg(total)}});
            }
        }
        session.wait();
    }
    // Takes up what came in between the last look in the loop and the end of the run.
    keep(sink.take());
    // A store that failed during the run, as against one that could not be opened. It is asked
    // here because the session is gone a few lines further down.
    if (const auto why = session.storeFailure()) {
        std::fprintf(err_, "taliscope-batch: %s\n", why->toUtf8().constData());
        notes << QStringLiteral("verdicts are not kept: ") + *why;
    }
    opened = {}; // the search's run and its workers' memory go before the answer is made
    // Between calls the server holds what a server that waits holds: the store's page caches and the memory
    // the call's workers freed go back.
    if (const auto store = services_->openStore())
        store->releaseMemory();
    malloc_trim(0);
    return notes;
}

// Marks the call before it stops it, so a worker that ends at once already finds that no answer is
// wanted. The call stays in the table until its thread is done and endCalls collects it.
void McpServer::cancel(const QJsonValue& requestId) {
    std::lock_guard<std::mutex> g(callsLock_);
    if (const auto it = calls_.find(keyOf(requestId)); it != calls_.end()) {
        it->second->answer = false;
        it->second->stop.request_stop();
    }
}

// Joins the calls that have answered, or, with `stopThem`, stops every call and joins it.
void McpServer::endCalls(bool stopThem) {
    std::vector<std::unique_ptr<Call>> ended;
    {
        std::lock_guard<std::mutex> g(callsLock_);
        for (auto it = calls_.begin(); it != calls_.end();)
            if (it->second->done || stopThem) {
                // Every call is told to stop before the first is joined, so they wind down side by
                // side and the wait is about that of the slowest, not the sum of them.
                if (stopThem)
                    it->second->stop.request_stop();
                ended.push_back(std::move(it->second));
                it = calls_.erase(it);
            } else {
                ++it;
            }
    }
    ended.clear(); // joins, outside the lock the calls take at their end
}

void McpServer::startWatchRun(const Asked& asked, const QJsonObject& arguments, const QJsonValue&) {
    onlyKnownArguments(arguments, QStringLiteral("watch_run"));
    const QJsonValue due = arguments.value(QStringLiteral("due_only"));
    if (!due.isUndefined() && !due.isBool())
        throw ArgumentError{QStringLiteral("due_only: true or false is needed")};
    // Thrown before a thread is started; callTool turns it into a tool error.
    if (settings_.files.store.isEmpty())
        throw AppError(QStringLiteral("the watch list lives in the store of verdicts, and this server keeps none "
                                      "(--store)"));
    // Without due_only the value is undefined and reads as false, so the whole list is checked.
    startCall(asked, [this, dueOnly = due.toBool()](std::stop_token stop) { return watchRun(dueOnly, stop); });
}

namespace {

QString dateText(const std::optional<QDate>& d) { return d ? d->toString(Qt::ISODate) : QString(); }

// A date that is not known becomes an empty string, and the time of the check is given in UTC.
QJsonObject changeObject(const WatchChange& c) {
    return {{"name", QString::fromUtf8(c.name)},
            {"from", QString::fromUtf8(c.from)},
            {"to", QString::fromUtf8(c.to)},
            {"expiry", dateText(c.expiry)},
            {"drops_from", dateText(c.dropsFrom)},
            {"reason", QString::fromUtf8(c.reason)},
            {"evidence", QString::fromUtf8(c.evidence)},
            {"server", QString::fromUtf8(c.server)},
            {"checked_at", c.checkedAt.toUTC().toString(Qt::ISODate)}};
}

} // namespace

// The watched names checked now, as taliscope-batch watch run checks them; the changes go to the model (the
// webhooks are the timer's, which delivers what it records).
McpServer::CheckAnswer McpServer::watchRun(bool dueOnly, std::stop_token stop) {
    WatchList list(services_->store()); // throws StoreError, an AppError, when the store cannot be opened
    // The list as it is before the engine is waited for; names added during the wait are left for
    // the next run.
    const std::vector<WatchEntry> names = dueOnly ? list.due(QDateTime::currentDateTimeUtc()) : list.all();
    WatchCheck check;
    std::unique_lock<std::mutex> engine;
    // With no names, or when the wait was stopped, check keeps its empty defaults and the answer
    // below is still built from it.
    if (!names.empty() && takeEngine(engine, stop))
        check = checkWatched(list, *services_, names, settings_.search, false, stop);
    QJsonArray changes;
    QString text = names.empty() ? (dueOnly ? QStringLiteral("No watched name is due.")
                                            : QStringLiteral("The watch list is empty: watch_add adds names."))
                                 : QStringLiteral("Checked %1 watched names: %2 changed, %3 could not be checked.")
                                       .arg(names.size())
                                       .arg(check.changes.size())
                                       .arg(check.unknown);
    for (const WatchChange& c : check.changes) {
        changes.append(changeObject(c));
        text += '\n' + QString::fromUtf8(changeLine(c));
    }
    QStringList notes;
    if (!check.error.isEmpty())
        notes << check.error;
    if (check.reachedNoServer)
        notes << QStringLiteral("no server could be reached: the network may be down");
    // The stop may have come during the wait for the engine or during the run; the note is the
    // same for both.
    if (!names.empty() && (stop.stop_requested() || gone_))
        notes << QStringLiteral("the run was stopped: the names not checked stay due");
    for (const QString& n : notes)
        text += QStringLiteral("\nNote: ") + n;
    QJsonObject out{{"checked", qint64(names.size())}, {"unknown", qint64(check.unknown)}, {"changes", changes}};
    if (!notes.isEmpty())
        out.insert(QStringLiteral("notes"), QJsonArray::fromStringList(notes));
    return {compact(out), text};
}

void McpServer::startExplain(const Asked& asked, const QJsonObject& arguments) {
    onlyKnownArguments(arguments, QStringLiteral("explain"));
    const QJsonValue name = arguments.value(QStringLiteral("name"));
    if (!name.isString())
        throw ArgumentError{QStringLiteral("name: a domain name is needed")};
    // Goes through the same reading as check_domains, with a list of one and a bound of 1, so a
    // name means the same in both tools.
    AskedNames names = askedNames({{"names", QJsonArray{name}}}, settings_.search.zonesDir, 1);
    // A refused name is an argument error here, where check_domains would give it a record of its
    // own. It also means that the call starts with a name that can be asked.
    if (!names.refused.empty())
        throw ArgumentError{QStringLiteral("name: ") + names.refused.begin()->second};
    startCall(asked, [this, names = std::move(names)](std::stop_token stop) { return explain(names, stop); });
}

namespace {

// The steps that decided a fresh verdict of the registry alone, as a person would tell them.
QStringList explainSteps(const Outcome& o) {
    QStringList steps{QStringLiteral("the zone is %1; its registry is asked (name servers, zone data and the store's "
                                     "verdicts are left out)")
                          .arg(QString::fromUtf8(o.zone))};
    // Evidence that starts with rdap marks an RDAP answer; the rest is told as WHOIS. Steps whose
    // field is empty are left out, so a failed check gives a shorter list.
    if (!o.server.isEmpty())
        steps << QStringLiteral("asked %1 by %2")
                     .arg(QString::fromUtf8(o.server), o.evidence.startsWith("rdap") ? "RDAP" : "WHOIS");
    if (!o.evidence.isEmpty())
        steps << QStringLiteral("what decided it: %1").arg(QString::fromUtf8(o.evidence));
    if (o.expiry)
        steps << QStringLiteral("expiry %1 (as the reply writes it: %2)")
                     .arg(o.expiry->toString(Qt::ISODate), QString::fromUtf8(o.expiryText));
    else if (o.expiryNotPublished)
        steps << QStringLiteral("the reply publishes no expiry date");
    const QByteArray reason = reasonText(o);
    steps << QStringLiteral("verdict: %1%2")
                 .arg(QString::fromUtf8(outcomeName(o)),
                      reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromUtf8(reason)));
    return steps;
}

// Splits a reply into at most 200 lines without their line ends: "a\r\nb\r\n" splits into a, b and
// an empty rest, which the loop at the end removes, leaving two. Empty lines in the middle stay.
QJsonArray replyLines(const QByteArray& text) {
    QJsonArray lines;
    for (const QByteArray& line : text.split('\n'))
        if (lines.size() < 200)
            lines.append(QString::fromUtf8(line.endsWith('\r') ? line.chopped(1) : line));
    while (!lines.isEmpty() && lines.last().toString().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

McpServer::CheckAnswer McpServer::explain(const AskedNames& asked, std::stop_token stop) {
    const QByteArray& name = asked.names.front();
    QJsonObject before; // read before the fresh verdict joins the history
    if (!settings_.files.store.isEmpty())
        try {
            const auto store = services_->store();
            store->flush();
            // A name without a history leaves before empty, and the answer then has no
            // stored_before.
            if (const auto history = store->history(name); !history.empty())
                before = {{"checked_at", QString::fromLatin1(history.front().checkedAt)},
                          {"outcome", QString::fromUtf8(history.front().outcome)},
                          {"evidence", QString::fromUtf8(history.front().evidence)},
                          {"server", QString::fromUtf8(history.front().server)}};
        } catch (const AppError&) { // no history to show; the check says why verdicts are not kept
        }
    // Filled by the callback below, which runCheck calls on this same thread, so it needs no lock.
    std::optional<Outcome> outcome;
    std::unordered_map<QByteArray, Judged> judged;
    std::unique_lock<std::mutex> engine;
    QStringList notes;
    if (takeEngine(engine, stop))
        notes = runCheck(asked, {}, stop, judged,
                         {[](SearchDescription& d) {
                              // With the DNS step off, no zone data folder and an age of 0 days
                              // for stored verdicts, the registry itself has to answer. Just this
                              // run's copy of the settings is changed.
                              d.dnsCheck = false;
                              d.zoneData.dir.clear();
                              d.store.maxAgeDays = 0;
                          },
                          [&](const Outcome& o) { outcome = o; }});
    // Reached when the call was stopped during the wait for the engine or before an outcome came;
    // startCall makes it the tool's error, unless the client cancelled.
    if (!outcome)
        throw AppError(QStringLiteral("the check of %1 stopped before its registry answered").arg(name));
    // The registry's reply as it came, asked once more: the verdict keeps only its evidence.
    HostAnswer answer;
    // The engine is still held here, so this question does not run beside another call's search.
    if (!outcome->server.isEmpty() && !stop.stop_requested())
        answer = HostCheck().ask(outcome->server, outcome->domain, stop);
    // If the second question got no answer, the reply kept with the outcome is shown;
    // reply_failure below then says why.
    QJsonArray reply = replyLines(answer.answered ? answer.text : outcome->reply);
    const QStringList steps = explainSteps(*outcome);
    QJsonObject out{{"name", QString::fromUtf8(name)},
                    {"outcome", QString::fromUtf8(outcomeName(*outcome))},
                    {"reason", QString::fromUtf8(reasonField(*outcome))},
                    {"server", QString::fromUtf8(outcome->server)},
                    {"evidence", QString::fromUtf8(outcome->evidence)},
                    {"expiry", dateText(outcome->expiry)},
                    {"steps", QJsonArray::fromStringList(steps)},
                    {"reply", reply}};
    if (asked.given.front() != name)
        out.insert(QStringLiteral("asked"), QString::fromUtf8(asked.given.front()));
    if (!answer.answered && !answer.failure.isEmpty())
        out.insert(QStringLiteral("reply_failure"), QString::fromUtf8(answer.failure));
    if (!before.isEmpty())
        out.insert(QStringLiteral("stored_before"), before);
    QString text = QStringLiteral("%1: %2\n").arg(QString::fromUtf8(name), QString::fromUtf8(outcomeName(*outcome)));
    for (int i = 0; i < steps.size(); ++i)
        text += QStringLiteral("%1. %2\n").arg(i + 1).arg(steps[i]);
    if (!before.isEmpty())
        text += QStringLiteral("The store's verdict before: %1 at %2.\n")
                    .arg(before["outcome"].toString(), before["checked_at"].toString());
    // The count is taken after replyLines, so it is that of the lines sent, 200 at most, and not
    // that of the whole reply.
    text += QStringLiteral("The registry's reply (%1 lines) is in the structured content.").arg(reply.size());
    for (const QString& n : notes)
        text += QStringLiteral("\nNote: ") + n;
    return {compact(out), text};
}
