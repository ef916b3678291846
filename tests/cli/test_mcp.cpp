// taliscope-batch mcp: malformed messages through a plain pipe, and the official MCP client (TypeScript SDK,
// run by Node) listing the tools, checking names, following progress, cancelling a long call and keeping a
// watch list, against a loopback registry.
#include "support/fakewhois.h"
#include "support/tempdir.h"
#include "support/zonefolder.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A registry that passes the self-test: random names are free, nic.test and taken.* are registered, slow*
// names are free after a tenth of a second.
std::function<WhoisBehaviour(const QByteArray&)> registry() {
    // The handler captures nothing and keeps no state, so a reply depends on the queried name
    // alone and tests can repeat or reorder checks without changing an outcome.
    return [](const QByteArray& q) {
        // The prefix match is case-sensitive and wider than one name: taken.test matches, and so
        // does any longer label that begins with taken.
        // GenerationIsTheBatchVerbsAndChecksWhatItCounted counts on the same prefix when it works
        // out which outcome to expect.
        if (q.startsWith("taken") || q.startsWith("nic."))
            return WhoisBehaviour::reply_(
                "Domain Name: " + q + "\r\nRegistrar: Somebody\r\nRegistry Expiry Date: " + "2099-02-14T00:00:00Z\r\n");
        // The second argument is the delay in milliseconds: slow0.test waits 100, lag1.test 600,
        // free1.test nothing. The name comes back in upper case, and the official client's test
        // compares that text word for word as the evidence.
        return WhoisBehaviour::reply_("No match for \"" + q.toUpper() + "\".\r\n", q.startsWith("slow")  ? 100
                                                                                   : q.startsWith("lag") ? 600
                                                                                                         : 0);
    };
}

// GoogleTest builds a new fixture for each test, so the registry's query count, the zones folder
// and the verdict store start fresh there. Within one test they are shared by the server processes
// it starts one after another.
class Mcp : public ::testing::Test {
protected:
    // The zone is written in the constructor's body, after the members exist, because it needs the
    // address of the registry that is already up. It makes test the one zone the server knows,
    // which is why names in con or zz come back as unknown.
    Mcp() : server(registry()) { zones.zone("test", {server.host()}); }
    // The store's path is the same at each call within a test, so a verdict kept by one server
    // process is there for the next. Tests that need a server without a store spell out their own
    // arguments instead.
    QStringList serverArgs() const {
        return {"--zones-dir",    zones.path(), "--store", dir.file("verdicts.sqlite"),
                "--no-dns-check", "--threads",  "4"};
    }
    FakeWhoisServer server;
    ZoneFolder zones;
    TempDir dir;
};

// Sends each line to a fresh server, waits for `answers` lines back (one a line sent, unless told), then ends its
// input; returns what came back, one JSON value per line.
std::vector<QJsonValue> exchangeValues(const QStringList& args, const std::vector<QByteArray>& lines,
                                       int answers = -1) {
    // A new process per call means that nothing agreed or remembered in memory carries over: an
    // initialize holds for the lines sent with it, and what lasts between calls is what the files
    // named in the arguments hold.
    QProcess p;
    p.start(QStringLiteral(TALISCOPE_BATCH), QStringList{"mcp"} + args);
    EXPECT_TRUE(p.waitForStarted());
    // The lines go out together, without waiting for an answer in between. Tool calls may
    // therefore overlap, and callers whose answers can change places sort them by id.
    for (const QByteArray& line : lines)
        p.write(line + '\n');
    QByteArray got;
    // One deadline covers the whole wait. A server that trickles out partial output cannot stretch
    // it, since the later reads get what is left of the 30 seconds.
    const QDeadlineTimer deadline(30000);
    // Answers are counted by their newlines, so a batch answered as one array counts once and a
    // progress notification would count too. The loop also ends when the process dies, which turns
    // a crash into a failed check below instead of a long wait.
    while (got.count('\n') < (answers < 0 ? qsizetype(lines.size()) : answers) && !deadline.hasExpired() &&
           p.state() == QProcess::Running)
        if (p.waitForReadyRead(int(deadline.remainingTime())))
            got += p.readAllStandardOutput();
    // The input is ended after the answers have come, not straight after the writing, so that the
    // end of input cannot overtake a call still at work. It is also what tells the server to
    // finish.
    p.closeWriteChannel();
    // These are EXPECT checks because GoogleTest's ASSERT macros return without a value and do not
    // compile in a function that returns one. Callers check the number of answers themselves.
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Lines written after the last read are added too. An answer too many, such as one to a
    // notification, then shows up in the size the caller asserts.
    got += p.readAllStandardOutput();
    std::vector<QJsonValue> out;
    for (const QByteArray& l : got.split('\n'))
        if (!l.isEmpty()) {
            // A line that does not parse gives a null document and so an empty object. It still
            // takes its place in the list, so garbage on the output spoils the count or the fields
            // instead of vanishing.
            const QJsonDocument d = QJsonDocument::fromJson(l);
            out.push_back(d.isArray() ? QJsonValue(d.array()) : QJsonValue(d.object()));
        }
    return out;
}

// An array has no object form and would become an empty object here, so tests of batches call
// exchangeValues directly.
std::vector<QJsonObject> exchange(const QStringList& args, const std::vector<QByteArray>& lines, int answers = -1) {
    std::vector<QJsonObject> out;
    for (const QJsonValue& v : exchangeValues(args, lines, answers))
        out.push_back(v.toObject());
    return out;
}

// The id and the arguments are pasted in as raw JSON: "7" becomes the number 7, and a string id
// would have to bring its own quotes. The tool's name is put between quotes without escaping.
QByteArray toolCall(const QByteArray& id, const QByteArray& tool, const QByteArray& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
           R"(","arguments":)" + arguments + "}}";
}

// The id is 0, which keeps this answer apart from the calls, numbered from 1. No
// notifications/initialized follows it in these tests; the server is expected to take requests
// right after.
QByteArray initialize(const char* version) {
    return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + QByteArray(version) +
           R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
}

} // namespace

// Every malformed message gets its protocol error, to the id it came with when that can be read, and the server
// goes on: a ping after each is answered.
TEST_F(Mcp, MalformedMessagesGetTheirErrorsAndTheServerGoesOn) {
    // The ping has a string id that none of the cases uses, so its answer cannot be taken for the
    // error that precedes it.
    const QByteArray ping = R"({"jsonrpc":"2.0","id":"p","method":"ping"})";
    // The text stops right after the params key: a case adds the params object and the brace that
    // closes the message.
    const QByteArray call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":)";
    // 5 << 20 is 5,242,880 bytes, above the limit of 4 MiB, which is 4,194,304. The filler alone
    // passes the limit, wherever the id stands around it.
    const QByteArray huge(5 << 20, 'a');
    // The case with its id last carries a decoy: the id 3 inside params belongs to the parameters,
    // and the error must go to "late", the id at the top level, though it comes after five million
    // bytes of filler.
    struct Case {
        const char* what;
        QByteArray line;
        int code; // 0: no answer at all (a notification)
        QByteArray mentions;
        // Null is the expected id where none can be read. An absent member reads as undefined in
        // Qt, which is not equal to null, so the error has to carry an explicit "id": null.
        QJsonValue id = QJsonValue::Null;
    } cases[] = {
        {"no JSON", "{\"jsonrpc\":", -32700, "Parse error"},
        {"a batch under 2025-06-18", "[1,2]", -32600, "batches"},
        {"no jsonrpc", R"({"id":1,"method":"ping"})", -32600, "Invalid Request", 1},
        {"no method", R"({"jsonrpc":"2.0","id":1})", -32600, "Invalid Request", 1},
        {"an id that is an object", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", -32600, "Invalid Request"},
        {"an unknown method", R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", -32601, "resources/list", 1},
        {"params that are no object", R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":[1]})", -32602,
         "params", 1},
        {"an unknown tool", call + R"({"name":"rm","arguments":{}}})", -32602, "unknown tool 'rm'", 7},
        {"an unknown notification", R"({"jsonrpc":"2.0","method":"notifications/whatever"})", 0, ""},
        {"a line over 4 MiB, its id first", R"({"jsonrpc":"2.0","id":1,"method":"ping","x":")" + huge + "\"}", -32600,
         "4 MiB", 1},
        {"a line over 4 MiB, its id last",
         R"({"jsonrpc":"2.0","method":"ping","params":{"id":3,"x":")" + huge + R"("},"id":"late"})", -32600, "4 MiB",
         "late"},
        {"a line over 4 MiB of no id", R"({"jsonrpc":"2.0","method":"ping","x":")" + huge + "\"}", -32600, "4 MiB"},
    };
    // Each case has a server to itself, so one that breaks the process does not hide the results
    // of the others.
    for (const Case& c : cases) {
        // A notification is answered by nothing, so one line is awaited there instead of two;
        // waiting for the default count would use up the full 30 seconds. No initialize is sent,
        // so the batch case shows how a server treats batches before a revision is agreed.
        const std::vector<QJsonObject> out = exchange(serverArgs(), {c.line, ping}, c.code ? 2 : 1);
        ASSERT_EQ(out.size(), c.code ? 2u : 1u) << c.what;
        if (c.code) {
            EXPECT_EQ(out[0]["error"]["code"].toInt(), c.code) << c.what;
            EXPECT_EQ(out[0]["id"], c.id) << c.what;
            EXPECT_TRUE(out[0]["error"]["message"].toString().contains(QString::fromUtf8(c.mentions)))
                << c.what << ": " << out[0]["error"]["message"].toString().toStdString();
        }
        // The ping is sent last, so its answer is the last element whether or not an error came
        // before it.
        EXPECT_EQ(out.back()["id"].toString(), QStringLiteral("p")) << c.what;
        EXPECT_TRUE(out.back()["result"].isObject()) << c.what;
    }
}

// Bad arguments are the tool's error, which the model reads and can mend, not a protocol error; before
// 2025-06-18, whose clients know no such errors, they stay -32602.
TEST_F(Mcp, BadArgumentsAreTheToolsError) {
    struct Case {
        const char* what;
        QByteArray tool, arguments, mentions;
    } cases[] = {
        {"names that are no list", "check_domains", R"({"names":"a.test"})", "names"},
        {"a negative window", "check_domains", R"({"names":["a.test"],"expiring_days":-1})", "expiring_days"},
        {"an unknown argument", "list_zones", R"({"colour":"red"})", "colour"},
        {"too many names", "check_domains", R"({"words":["a","b","c"],"zones":["test"]})", "more names than the 2"},
        {"a name holding a NUL", "check_domains", R"({"names":["a.test","br\u0000avo.test"]})",
         "names[1]: holds a NUL character"},
        {"a word holding a NUL", "check_domains", R"({"words":["alpha","br\u0000avo"],"zones":["test"]})",
         "words[1]: holds a NUL character"},
        {"a watched name holding a NUL", "watch_add", R"({"names":["br\u0000avo.test"]})",
         "names[0]: holds a NUL character"},
    };
    for (const Case& c : cases) {
        // A bound of 2 makes the case of too many names small: three words in one zone are 3
        // names. Without an initialize the server is expected to answer in the newer way, with a
        // result marked isError.
        const auto out = exchange(serverArgs() + QStringList{"--max-names", "2"}, {toolCall("7", c.tool, c.arguments)});
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0]["id"].toInt(), 7) << c.what;
        EXPECT_TRUE(out[0]["result"]["isError"].toBool()) << c.what;
        EXPECT_TRUE(out[0]["result"]["content"][0]["text"].toString().contains(QString::fromUtf8(c.mentions)))
            << c.what << ": " << out[0]["result"]["content"][0]["text"].toString().toStdString();
        // The same call is repeated after agreeing on 2025-03-26. Index 0 then holds the answer to
        // initialize and index 1 the refusal, now a protocol error.
        const auto old = exchange(serverArgs() + QStringList{"--max-names", "2"},
                                  {initialize("2025-03-26"), toolCall("7", c.tool, c.arguments)});
        ASSERT_EQ(old.size(), 2u) << c.what;
        EXPECT_EQ(old[1]["error"]["code"].toInt(), -32602) << c.what;
    }
}

// A name of no known zone, or that is none, is a record of its own beside the others' verdicts; a name is
// kept as it was asked beside the one its registry is asked; the model reads a short text, the records are in
// the structured content only.
TEST_F(Mcp, EachNameHasItsRecordAndTheModelReadsAShortText) {
    // The first call mixes two names the registry calls free, one it calls registered, one in an
    // unknown zone and one that is no name because of its space. The second pairs one word with a
    // known and an unknown zone.
    const auto out = exchange(
        serverArgs(),
        {toolCall("1", "check_domains", R"({"names":["free1.test","taken.test","typo.con","b\u00fccher.test","a b"]})"),
         toolCall("2", "check_domains", R"({"words":["free2"],"zones":["test","zz"]})")});
    ASSERT_EQ(out.size(), 2u);
    // The two checks run beside each other: their answers come in either order.
    std::map<int, QJsonValue> by;
    for (const QJsonObject& o : out)
        by[o["id"].toInt()] = o["result"];
    // The records are read by position, which also checks that they come in the order of the names
    // asked, including those that no registry was asked about.
    const QJsonArray records = by[1]["structuredContent"]["results"].toArray();
    ASSERT_EQ(records.size(), 5);
    EXPECT_EQ(records[0]["outcome"].toString(), "free");
    EXPECT_EQ(records[1]["outcome"].toString(), "registered");
    EXPECT_EQ(records[2]["name"].toString(), "typo.con");
    EXPECT_EQ(records[2]["outcome"].toString(), "unknown");
    EXPECT_TRUE(records[2]["reason"].toString().contains("no zone of 'typo.con' is known"));
    EXPECT_EQ(records[3]["name"].toString(), "xn--bcher-kva.test");
    // The literal is split after \xbc because a hex escape takes in as many hex digits as follow,
    // and the c of cher is one of them.
    EXPECT_EQ(records[3]["asked"].toString(), QString::fromUtf8("b\xc3\xbc"
                                                                "cher.test"));
    EXPECT_EQ(records[3]["outcome"].toString(), "free");
    // The asked field appears where it differs from the name: bücher.test has it, free1.test does
    // not.
    EXPECT_FALSE(records[0].toObject().contains("asked"));
    EXPECT_FALSE(records[0].toObject().contains("expiry")) << "a field with nothing to say is left out";
    EXPECT_EQ(records[1]["expiry"].toString(), "2099-02-14");
    EXPECT_FALSE(records[2].toObject().contains("zone"));
    EXPECT_TRUE(records[4]["reason"].toString().contains("no domain name"));
    const QString text = by[1]["content"][0]["text"].toString();
    // The sum is 2 free (free1.test and xn--bcher-kva.test), 1 registered (taken.test) and 2
    // unknown (typo.con and "a b"), which makes the 5 names.
    EXPECT_TRUE(text.startsWith("Checked 5 names: 2 free, 1 registered, 2 unknown.")) << text.toStdString();
    EXPECT_TRUE(text.contains("Free: free1.test, xn--bcher-kva.test")) << text.toStdString();
    EXPECT_TRUE(text.contains("typo.con (no zone of 'typo.con' is known")) << text.toStdString();
    EXPECT_FALSE(text.contains("\"evidence\"")) << "the records are not repeated as text";
    // One word in two zones gives two records in the order of the zones: free2.test, then
    // free2.zz, which fails alone without spoiling the first.
    const QJsonArray words = by[2]["structuredContent"]["results"].toArray();
    ASSERT_EQ(words.size(), 2);
    EXPECT_EQ(words[0]["outcome"].toString(), "free");
    EXPECT_TRUE(words[1]["reason"].toString().contains("no zone of 'free2.zz'"));
}

// The revision a client asks for is agreed when the server speaks it; another gets the server's latest.
TEST_F(Mcp, TheProtocolRevisionIsNegotiated) {
    // The map's keys are pointers, so the pairs come in no particular order. That does no harm, as
    // each pair talks to its own server. The last one asks for a revision from the future and gets
    // the latest, 2025-11-25.
    for (const auto& [asked, agreed] : std::map<const char*, const char*>{{"2025-11-25", "2025-11-25"},
                                                                          {"2025-06-18", "2025-06-18"},
                                                                          {"2024-11-05", "2024-11-05"},
                                                                          {"2031-01-01", "2025-11-25"}}) {
        const auto out =
            exchange(serverArgs(), {initialize(asked), R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"});
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0]["result"]["protocolVersion"].toString(), QString::fromLatin1(agreed));
        // Structured results came with 2025-06-18; an older client gets no output schemas.
        EXPECT_EQ(out[1]["result"]["tools"][0].toObject().contains("outputSchema"), QByteArray(agreed) >= "2025-06-18");
    }
}

// The stateless revision: server/discover, and requests that each carry their revision in their _meta, served
// whatever an initialize agreed; a revision it does not speak is refused with the ones it does.
TEST_F(Mcp, TheStatelessRevisionIsServedRequestByRequest) {
    // This is a bare member without outer braces, so it can stand alone in params or follow a
    // comma beside a tool's name and arguments.
    const QByteArray meta =
        R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
    // No initialize is sent at all: the revision in each request is what decides how it is served.
    // Request 4 names an unknown revision, and request 6 leaves out the client's capabilities.
    const auto out = exchange(
        serverArgs(),
        {R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{)" + meta + "}}",
         R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{)" + meta + "}}",
         R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"check_domains","arguments":{"names":["free1.test"]},)" +
             meta + "}}",
         R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})",
         R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{)" + meta + "}}",
         R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})"});
    ASSERT_EQ(out.size(), 6u);
    // The whole messages are kept by id, not just their results, because three of the six answers
    // are errors.
    std::map<int, QJsonValue> by;
    for (const QJsonObject& o : out)
        by[o["id"].toInt()] = o;
    const QJsonObject discovered = by[1]["result"].toObject();
    EXPECT_EQ(discovered["resultType"].toString(), "complete");
    // Discovery lists the stateless revision and those agreed through initialize side by side, so
    // a client of either kind can tell whether it will be understood.
    EXPECT_TRUE(discovered["supportedVersions"].toArray().contains("2026-07-28"));
    EXPECT_TRUE(discovered["supportedVersions"].toArray().contains("2025-11-25"));
    EXPECT_TRUE(discovered["capabilities"]["tools"].isObject());
    EXPECT_EQ(discovered["_meta"]["io.modelcontextprotocol/serverInfo"]["name"].toString(), "taliscope-batch");
    EXPECT_EQ(by[2]["result"]["resultType"].toString(), "complete");
    EXPECT_TRUE(by[2]["result"]["tools"][0].toObject().contains("outputSchema"));
    EXPECT_GT(by[2]["result"]["ttlMs"].toInt(), 0);
    EXPECT_EQ(by[3]["result"]["resultType"].toString(), "complete");
    EXPECT_EQ(by[3]["result"]["structuredContent"]["results"][0]["outcome"].toString(), "free");
    // The refusal carries data a client can act on: the revision it asked for and the list it can
    // choose from for another try.
    EXPECT_EQ(by[4]["error"]["code"].toInt(), -32022);
    EXPECT_EQ(by[4]["error"]["data"]["requested"].toString(), "2099-01-01");
    EXPECT_TRUE(by[4]["error"]["data"]["supported"].toArray().contains("2026-07-28"));
    EXPECT_EQ(by[5]["error"]["code"].toInt(), -32601) << "the stateless revision has no ping";
    EXPECT_EQ(by[6]["error"]["code"].toInt(), -32602) << "client capabilities are required";
}

// JSON-RPC batches: received under 2025-03-26 (answered as one array), refused from 2025-06-18 on.
TEST_F(Mcp, BatchesAreReceivedUnder2025_03_26) {
    // The two raw strings join into one line, as the server reads one message per line. The batch
    // holds three requests and one notification; the method of the last request does not exist.
    const QByteArray batch =
        R"([{"jsonrpc":"2.0","id":"a","method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},)"
        R"({"jsonrpc":"2.0","id":"b","method":"tools/list"},{"jsonrpc":"2.0","id":"c","method":"nothing"}])";
    // The plain values are needed here, because the answer to a batch is an array.
    const auto old = exchangeValues(serverArgs(), {initialize("2025-03-26"), batch});
    ASSERT_EQ(old.size(), 2u);
    const QJsonArray answers = old[1].toArray();
    // The notification adds no element, so four messages give three answers. The unknown method
    // fails in its own place and leaves the other two answered.
    ASSERT_EQ(answers.size(), 3);
    EXPECT_EQ(answers[0]["id"].toString(), "a");
    EXPECT_TRUE(answers[1]["result"]["tools"].isArray());
    EXPECT_EQ(answers[2]["error"]["code"].toInt(), -32601);
    // From 2025-06-18 on the batch is refused as a whole, with a single error object instead of an
    // array.
    const auto now = exchangeValues(serverArgs(), {initialize("2025-06-18"), batch});
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[1]["error"]["code"].toInt(), -32600);
}

// Progress only ever increases, also while the names under way take longer than one report's interval.
TEST_F(Mcp, ProgressOnlyIncreases) {
    // The process is driven by hand because exchange stops after a known number of lines, and how
    // many progress notifications will come is not known beforehand.
    QProcess p;
    // Six names of 600 ms each over two threads take about 1.8 seconds (three rounds), which
    // leaves time for reports while no name has finished. The empty store means that no verdict
    // can be taken from an earlier check.
    p.start(QStringLiteral(TALISCOPE_BATCH),
            QStringList{"mcp", "--zones-dir", zones.path(), "--store", "", "--no-dns-check", "--threads", "2"});
    ASSERT_TRUE(p.waitForStarted());
    // toolCall has no place for a _meta, so it is slipped in before the arguments key, which
    // occurs once in the message. The token 9 is what asks the server for progress.
    p.write(toolCall("1", "check_domains",
                     R"({"names":["lag1.test","lag2.test","lag3.test","lag4.test","lag5.test","lag6.test"]})")
                .replace(R"("arguments")", R"("_meta":{"progressToken":9},"arguments")") +
            '\n');
    QByteArray got;
    // Progress notifications have no id, so this text marks the final answer. The match is on
    // bytes and needs the server to write its JSON without spaces.
    for (const QDeadlineTimer until(30000); !got.contains(R"("id":1)") && !until.hasExpired();)
        if (p.waitForReadyRead(int(until.remainingTime())))
            got += p.readAllStandardOutput();
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    std::vector<int> progress;
    // The output mixes notifications with the answer and ends in an empty piece after the last
    // newline. An empty piece parses to an empty object, whose method matches nothing.
    for (const QByteArray& l : got.split('\n'))
        if (const QJsonObject m = QJsonDocument::fromJson(l).object(); m["method"] == "notifications/progress")
            progress.push_back(m["params"]["progress"].toInt());
    ASSERT_TRUE(got.contains(R"("id":1)"));
    // Without this check a server that reports nothing would pass, since the loop below would have
    // nothing to compare.
    EXPECT_FALSE(progress.empty());
    // The comparison is strict: a report that repeats the previous number fails as much as one
    // that goes back.
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i], progress[i - 1]) << "notification " << i;
}

// A client that has gone leaves nothing running: with both its pipes closed, or only the one the server writes
// to, the check under way stops within a second or two and the server ends.
TEST_F(Mcp, AClientThatHasGoneStopsTheCheck) {
    // At 100 ms a name and four threads, 400 names need about 10 seconds. A server that ends
    // within the 3 seconds allowed below has therefore dropped the check, not completed it.
    QByteArray names;
    for (int i = 0; i < 400; ++i)
        names += (i ? "," : "") + QByteArray("\"slow") + QByteArray::number(i) + ".test\"";
    for (const bool closeInput : {true, false}) {
        // The server writes into a pipe whose reading end the test holds, to close it as a client that goes does.
        const QString fifo = dir.file(closeInput ? "out-both" : "out-only");
        // Each round has a FIFO of its own name, since mkfifo fails on a path that already exists.
        ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        // The reading end is opened before the server starts. O_NONBLOCK lets the open return
        // although nobody writes yet, and O_CLOEXEC keeps the server from inheriting this end:
        // with a copy of its own, the pipe would still have a reader after the close below and its
        // writes would not fail.
        const int reader = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        QProcess p;
        p.setStandardOutputFile(fifo);
        p.start(QStringLiteral(TALISCOPE_BATCH), QStringList{"mcp"} + serverArgs());
        ASSERT_TRUE(p.waitForStarted());
        // The registry is shared by both rounds, so its count is taken as a difference from here.
        const std::size_t before = server.queryCount();
        p.write(
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"check_domains","arguments":{"names":[)" +
            names + R"(]},"_meta":{"progressToken":"t"}}})" + "\n");
        // No event loop runs in the test, so the write stays in QProcess's buffer until a wait
        // function pushes it out.
        ASSERT_TRUE(p.waitForBytesWritten(5000));
        // The pipe is closed once 20 more queries have arrived, so the client is sure to leave in
        // the middle of the check and not before it began.
        for (const QDeadlineTimer until(20000); server.queryCount() < before + 20 && !until.hasExpired();)
            QThread::msleep(10); // the registry is being asked
        ASSERT_GE(server.queryCount(), before + 20);
        ::close(reader);
        // In the second round the input stays open, so the server can learn of the loss only from
        // its failing writes. The progress token in the call gives it something to write while it
        // checks.
        if (closeInput)
            p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(3000))
            << (closeInput ? "both pipes closed" : "its output closed") << p.readAllStandardError().toStdString();
        // The count is read after the wait, so it includes the queries sent between the closing of
        // the pipe and the end of the process.
        const std::size_t atEnd = server.queryCount();
        EXPECT_LT(atEnd - before, 300u) << "the check went on after the client left";
        // A server that failed to stop is killed here, so that it does not go on asking the
        // registry during the next round and spoil that count too.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    }
}

// A missing zones folder and a store that cannot be opened are said, in the instructions and in each answer.
TEST_F(Mcp, WhatTheServerLacksIsSaid) {
    // The folder does not exist, yet the server starts and answers: the lack is told in words, in
    // the instructions at initialize and in the note of list_zones, and exchange still expects an
    // exit code of 0.
    const auto noZones = exchange({"--zones-dir", dir.file("nowhere"), "--store", "", "--no-dns-check"},
                                  {initialize("2025-06-18"), toolCall("1", "list_zones", "{}")});
    ASSERT_EQ(noZones.size(), 2u);
    EXPECT_TRUE(noZones[0]["result"]["instructions"].toString().contains("knows no zone"));
    EXPECT_TRUE(noZones[1]["result"]["structuredContent"]["note"].toString().contains("missing"));
    // A plain file stands where the store's folder should be, so the path below it cannot be
    // opened, whatever the rights of the user running the test.
    const auto noStore =
        exchange({"--zones-dir", zones.path(), "--store", dir.write("a-file", "not a folder") + "/verdicts.sqlite",
                  "--no-dns-check", "--threads", "2"},
                 {toolCall("1", "check_domains", R"({"names":["free1.test"]})")});
    ASSERT_EQ(noStore.size(), 1u);
    // The check itself still works without the store, and the warning is given twice: in the notes
    // for programs and in the text for the model.
    EXPECT_EQ(noStore[0]["result"]["structuredContent"]["results"][0]["outcome"].toString(), "free");
    EXPECT_TRUE(noStore[0]["result"]["structuredContent"]["notes"][0].toString().contains("not kept"));
    EXPECT_TRUE(noStore[0]["result"]["content"][0]["text"].toString().contains("verdicts are not kept"));
    // The limits the server enforces are in the schemas.
    const auto listed =
        exchange(serverArgs() + QStringList{"--max-names", "7"}, {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"});
    ASSERT_EQ(listed.size(), 1u);
    // Tool 0 is check_domains, as the official client's test asserts. The 7 given on the command
    // line must appear in its schema, so a client can see the bound before it runs into it.
    const QJsonObject input = listed[0]["result"]["tools"][0]["inputSchema"]["properties"].toObject();
    EXPECT_EQ(input["names"]["maxItems"].toInt(), 7);
    EXPECT_EQ(input["expiring_days"]["maximum"].toInt(), 100000);
}

// The official client, as an assistant: tools, checks with their evidence, progress, a cancelled long call
// that leaves the server answering, and the watch list.
TEST_F(Mcp, TheOfficialClientListsChecksFollowsCancelsAndWatches) {
    QProcess node;
    // The client's error output goes straight to the test's own. It shows up when something fails
    // and stays out of the JSON lines read from standard output.
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The script gets the steps to run, then the server's program and that server's arguments, the
    // same ones the plain-pipe tests use.
    node.start(QStringLiteral("node"), QStringList{TALISCOPE_SOURCE_DIR "/tests/mcp/client.mjs",
                                                   "tools,check,progress,cancel,watch", TALISCOPE_BATCH} +
                                           serverArgs());
    ASSERT_TRUE(node.waitForStarted());
    ASSERT_TRUE(node.waitForFinished(180000));
    ASSERT_EQ(node.exitCode(), 0);
    // Each line of output is one object that names its step. Looking up a step that did not report
    // creates an empty object, so the checks on its values fail instead of crashing the test.
    std::map<QString, QJsonObject> step;
    for (const QByteArray& l : node.readAllStandardOutput().split('\n'))
        if (!l.isEmpty())
            step[QJsonDocument::fromJson(l).object()["step"].toString()] = QJsonDocument::fromJson(l).object();

    EXPECT_EQ(step["tools"]["agreed"].toString(), "2025-11-25") << "the client's latest revision is spoken";
    EXPECT_TRUE(step["tools"]["instructions"].toString().contains("generate_names"));
    const QJsonArray tools = step["tools"]["tools"].toArray();
    // The number is exact and check_domains is expected first, so adding, removing or reordering
    // tools means changing this test, and the checks above that read tool 0.
    ASSERT_EQ(tools.size(), 10);
    EXPECT_EQ(tools[0]["name"].toString(), QStringLiteral("check_domains"));
    EXPECT_TRUE(tools[0]["readOnly"].toBool() && tools[0]["openWorld"].toBool() && tools[0]["output"].toBool());
    EXPECT_EQ(step["tools"]["schemaErrors"].toArray(), QJsonArray()) << "every schema is valid JSON Schema 2020-12";
    const QJsonObject checkInput = step["tools"]["checkInput"].toObject()["properties"].toObject();
    // The generate option shares its schema with generate_names except for sample, which shapes
    // what that tool shows and has no use in a check. Unknown options are closed off in the schema
    // as well.
    const QJsonObject generate = checkInput["generate"].toObject();
    EXPECT_TRUE(generate["properties"].toObject().contains("combine")) << "check_domains takes generate_names' options";
    EXPECT_FALSE(generate["properties"].toObject().contains("sample"));
    EXPECT_FALSE(generate["additionalProperties"].toBool());
    EXPECT_EQ(checkInput["expected_count"]["type"].toString(), "integer");

    const QJsonArray results = step["check"]["results"].toArray();
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0]["name"].toString(), QStringLiteral("free1.test"));
    EXPECT_EQ(results[0]["outcome"].toString(), QStringLiteral("free"));
    // The evidence is the registry's own line after the protocol's name, with the upper case the
    // fake registry gives it and without the line ending.
    EXPECT_EQ(results[0]["evidence"].toString(), QStringLiteral("whois: No match for \"FREE1.TEST\"."));
    EXPECT_EQ(results[1]["outcome"].toString(), QStringLiteral("registered"));
    EXPECT_EQ(results[1]["expiry"].toString(), QStringLiteral("2099-02-14"));
    EXPECT_EQ(results[1]["server"].toString(), QString::fromUtf8(server.host()));
    EXPECT_EQ(step["check"]["words"][0]["name"].toString(), QStringLiteral("free2.test"));

    EXPECT_EQ(step["progress"]["results"].toInt(), 60);
    const QJsonArray progress = step["progress"]["progress"].toArray();
    ASSERT_FALSE(progress.isEmpty());
    // The total is the number of names in the call, 60, and the last report must already carry it.
    EXPECT_EQ(progress.last()["total"].toInt(), 60);
    for (qsizetype i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i]["progress"].toInt(), progress[i - 1]["progress"].toInt()) << "progress must increase";

    EXPECT_TRUE(step["cancel"]["cancelled"].toBool());
    EXPECT_LT(step["cancel"]["afterMs"].toInt(), 20000) << "a cancelled call ends, not at the end of its names";
    // A further check after the cancelled one comes back free, so the cancelling ended that one
    // call and not the session.
    EXPECT_EQ(step["cancel"]["next"][0]["outcome"].toString(), QStringLiteral("free"));
    EXPECT_GE(step["cancel"]["slow0"].toInt(), 1) << "what the cancelled call judged is kept";

    EXPECT_EQ(step["watch"]["added"].toObject()["added"].toInt(), 1);
    EXPECT_EQ(step["watch"]["listed"][0]["name"].toString(), QStringLiteral("taken.test"));
    EXPECT_EQ(step["watch"]["listed"][0]["note"].toString(), QStringLiteral("for later"));
    EXPECT_EQ(step["watch"]["removed"].toObject()["removed"].toInt(), 1);
    // A name that is not on the list is refused by name, both in the text for the model and as a
    // list for programs.
    EXPECT_TRUE(step["watch"]["refused"].toString().contains("Not on the watch list: taken.test"));
    EXPECT_EQ(step["watch"]["notWatched"].toArray(), QJsonArray{QStringLiteral("taken.test")});
    EXPECT_EQ(step["watch"]["zones"].toArray(), QJsonArray{QStringLiteral("test")});
}

// A server run without a store keeps no watch list: its watch tools say so as the tool's error, and it goes on.
TEST_F(Mcp, WithoutAStoreTheWatchToolsSaySo) {
    // The call has no arguments member at all, which is allowed for a tool that needs none. The
    // error it gets is thus about the missing store and not about its form.
    const auto out = exchange({"--zones-dir", zones.path(), "--store", "", "--no-dns-check"},
                              {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"watch_list"}})",
                               R"({"jsonrpc":"2.0","id":2,"method":"ping"})"});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0]["result"]["isError"].toBool());
    EXPECT_TRUE(out[0]["result"]["content"][0]["text"].toString().contains("keeps none"));
    EXPECT_TRUE(out[1]["result"].isObject());
}

// generate_names counts and samples without asking anything; every label comes when the names fit one check.
TEST_F(Mcp, GenerateNamesCountsAndSamples) {
    // The counts show that C stands for 21 letters and V for 5: CV makes 21 × 5 = 105 labels, CVC
    // 105 × 21 = 2205. The same zone given twice counts twice, so 4410 names exceed the 4000
    // allowed. The words give go, run, mygo and myrun, and the minimum of 3 drops go. The
    // combinations give bigbox, big-box, redbox and red-box.
    struct Case {
        const char* what;
        QByteArray arguments;
        qint64 labels, names;
        bool fits;
        int sample;
    } cases[] = {
        {"a pattern", R"({"patterns":["CV"],"sample":3})", 105, 105, true, 3},
        {"a pattern in two zones over the bound", R"({"patterns":["CVC"],"zones":["test","test"],"sample":0})", 2205,
         4410, false, 0},
        {"words with affixes, a length bound", R"({"words":["go","run"],"prefixes":["my"],"min_length":3})", 3, 3, true,
         3},
        {"combinations", R"({"combine":[["big","red"],["box"]],"hyphen":true})", 4, 4, true, 4},
    };
    // The count is taken once before the cases and compared after them, so a single query from one
    // of the four would show.
    const std::size_t queries = server.queryCount();
    for (const Case& c : cases) {
        const auto out =
            exchange(serverArgs() + QStringList{"--max-names", "4000"}, {toolCall("1", "generate_names", c.arguments)});
        ASSERT_EQ(out.size(), 1u) << c.what;
        const QJsonObject r = out[0]["result"]["structuredContent"].toObject();
        EXPECT_EQ(r["labels"].toInteger(), c.labels) << c.what;
        EXPECT_EQ(r["names"].toInteger(), c.names) << c.what;
        EXPECT_EQ(r["fits_one_check"].toBool(), c.fits) << c.what;
        EXPECT_EQ(r["sample"].toArray().size(), c.sample) << c.what;
        // The full list is there exactly when the names fit one check; otherwise the member is
        // absent, not empty.
        EXPECT_EQ(r.contains("all"), c.fits) << c.what;
        if (c.fits) {
            EXPECT_EQ(r["all"].toArray().size(), c.labels) << c.what;
        }
    }
    EXPECT_EQ(server.queryCount(), queries) << "a count asks no registry";
    // Q is no letter of the pattern language and zz no known zone. Both are errors of the tool
    // that quote the offending piece, so it can be corrected.
    const auto bad = exchange(serverArgs(), {toolCall("1", "generate_names", R"({"patterns":["CVQ"]})"),
                                             toolCall("2", "generate_names", R"({"words":["a"],"zones":["zz"]})")});
    ASSERT_EQ(bad.size(), 2u);
    EXPECT_TRUE(bad[0]["result"]["isError"].toBool());
    EXPECT_TRUE(bad[0]["result"]["content"][0]["text"].toString().contains("'Q'"));
    EXPECT_TRUE(bad[1]["result"]["content"][0]["text"].toString().contains("unknown zone 'zz'"));
}

// With zone data the names a zone's file lists are registered at once, and free names say how taken their
// label is in the zones with data.
TEST_F(Mcp, ZoneDataSettlesTheNamesItListsAndGivesFreeNamesTakenIn) {
    // The file is written in master-file form with tabs between the fields, and the zone's SOA
    // record both opens and closes it, as in a zone transfer. For test and listed it holds one
    // delegation, that of listed.test.
    const auto zoneFile = [&](const QByteArray& zone, const QByteArray& label) {
        const QByteArray soa = zone + ".\t900\tin\tsoa\tns.\th.\t1\t1\t1\t1\t1\n";
        return dir.write(QString::fromLatin1(zone) + ".txt", soa + label + '.' + zone + ".\t1\tin\tns\tns1.x.\n" + soa);
    };
    const QString data = dir.file("zonedata");
    // The import runs as its own process and has to finish before the server starts, so that the
    // data is there when the check begins.
    QProcess import;
    import.start(QStringLiteral(TALISCOPE_BATCH),
                 {"zone", "import", zoneFile("test", "listed"), zoneFile("other", "free1"), "--zone-data", data});
    ASSERT_TRUE(import.waitForFinished(30000));
    ASSERT_EQ(import.exitCode(), 0) << import.readAllStandardError().toStdString();
    const auto out = exchange(
        serverArgs() + QStringList{"--zone-data", data},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"check_domains","arguments":{"names":["listed.test","free1.test"]}}})"});
    ASSERT_EQ(out.size(), 1u);
    std::map<QString, QJsonObject> by;
    for (const QJsonValue& r : out[0]["result"]["structuredContent"]["results"].toArray())
        by[r["name"].toString()] = r.toObject();
    // The fake registry would answer "No match" for listed.test, so a registered outcome can come
    // from the zone file alone, and the server field says so.
    EXPECT_EQ(by["listed.test"]["server"].toString(), "zone file");
    EXPECT_EQ(by["listed.test"]["outcome"].toString(), "registered");
    EXPECT_EQ(by["free1.test"]["outcome"].toString(), "free");
    // free1 is listed in other but not in test, so it is free here and taken in one zone. The
    // number is a string in these records, while zone_status gives a JSON number.
    EXPECT_EQ(by["free1.test"]["taken_in"].toString(), "1");
    EXPECT_FALSE(by["listed.test"].contains("taken_in"));
}

// zone_status reads the zone data alone: where a label is registered, in how many zones, and what left a zone.
TEST_F(Mcp, ZoneStatusLooksLabelsUp) {
    // The serial goes into both the SOA record and the file's name, so two states of the same zone
    // are test1.txt and test2.txt and do not overwrite each other.
    const auto zoneFile = [&](const QByteArray& zone, const QByteArray& serial, const QByteArrayList& labels) {
        const QByteArray soa = zone + ".\t900\tin\tsoa\tns.\th.\t" + serial + "\t1\t1\t1\t1\n";
        QByteArray text = soa;
        for (const QByteArray& label : labels)
            text += label + '.' + zone + ".\t1\tin\tns\tns1.x.\n";
        return dir.write(QString::fromLatin1(zone + serial) + ".txt", text + soa);
    };
    const QString data = dir.file("zonedata");
    // The order of the two imports matters: the first has listed and gone in test, the second,
    // with a higher serial, has listed alone. The difference is what makes gone.test a name that
    // left. All three files are written before the first import runs.
    for (const QStringList& files :
         {QStringList{zoneFile("test", "1", {"listed", "gone"}), zoneFile("other", "1", {"listed"})},
          QStringList{zoneFile("test", "2", {"listed"})}}) {
        QProcess import;
        import.start(QStringLiteral(TALISCOPE_BATCH),
                     QStringList{"zone", "import"} + files + QStringList{"--zone-data", data});
        ASSERT_TRUE(import.waitForFinished(30000));
        ASSERT_EQ(import.exitCode(), 0) << import.readAllStandardError().toStdString();
    }
    // The first call gives a full name in mixed case where a label is wanted. The second asks
    // about a label that was there once, and the third leaves out the zone that since depends on.
    const auto out =
        exchange(serverArgs() + QStringList{"--zone-data", data},
                 {toolCall("1", "zone_status", R"({"label":"Listed.test"})"),
                  toolCall("2", "zone_status", R"({"label":"gone","zones":["test"],"since":"2000-01-01"})"),
                  toolCall("3", "zone_status", R"({"since":"2000-01-01"})")});
    ASSERT_EQ(out.size(), 3u);
    // The zone's ending and the capital are taken off, so Listed.test is looked up as listed. It
    // is found in test and in other, hence the 2.
    const QJsonObject listed = out[0]["result"]["structuredContent"].toObject();
    EXPECT_EQ(listed["label"].toString(), "listed");
    EXPECT_EQ(listed["taken_in"].toInt(), 2);
    EXPECT_EQ(listed["listed_in"].toArray().size(), 2);
    // By the newest data gone is in no zone, and test is named as one searched without finding it.
    // That is separate from left, which compares the two imports and still knows gone.test.
    const QJsonObject gone = out[1]["result"]["structuredContent"].toObject();
    EXPECT_EQ(gone["taken_in"].toInt(), 0);
    EXPECT_EQ(gone["not_listed_in"].toArray(), QJsonArray{"test"});
    EXPECT_EQ(gone["left"]["count"].toInt(), 1);
    EXPECT_EQ(gone["left"]["names"].toArray(), QJsonArray{"gone.test"});
    EXPECT_TRUE(out[2]["result"]["isError"].toBool()) << "since needs its one zone";
    const auto without =
        exchange(serverArgs() + QStringList{"--no-zone-data"}, {toolCall("1", "zone_status", R"({"label":"listed"})")});
    ASSERT_EQ(without.size(), 1u);
    EXPECT_TRUE(without[0]["result"]["content"][0]["text"].toString().contains("no zone data"));
}

// watch_run checks the watched names now and reports what changed since their last check.
TEST_F(Mcp, WatchRunReportsWhatChanged) {
    // The flag is declared before the registry whose handler refers to it, so it is destroyed
    // after that registry. It is atomic so that the handler may read it on another thread than the
    // one that sets it.
    std::atomic<bool> released{false};
    // This registry replaces the fixture's for the whole test. It calls flip.test registered until
    // the flag is set and free afterwards, and keeps nic. names registered throughout.
    FakeWhoisServer flipping([&](const QByteArray& q) {
        if (q.startsWith("nic.") || (q.startsWith("flip") && !released))
            return WhoisBehaviour::reply_("Domain Name: " + q + "\r\nRegistry Expiry Date: 2099-02-14T00:00:00Z\r\n");
        return WhoisBehaviour::reply_("No match for \"" + q.toUpper() + "\".\r\n");
    });
    ZoneFolder flips;
    flips.zone("test", {flipping.host()});
    // The four runs with these arguments share one store. The watch list and the last outcomes
    // pass through it from process to process, and a change can be seen only because they do.
    const QStringList args{"--zones-dir", flips.path(), "--store", dir.file("watch.sqlite"), "--no-dns-check"};
    // Both calls go out at once, and the run has to find the two names the first call adds: a
    // checked count of 2 shows that the adding took effect before the run began.
    const auto first = exchange(args, {toolCall("1", "watch_add", R"({"names":["flip.test","free1.test"]})"),
                                       toolCall("2", "watch_run", "{}")});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1]["result"]["structuredContent"]["checked"].toInt(), 2);
    EXPECT_TRUE(first[1]["result"]["structuredContent"]["changes"].toArray().isEmpty()) << "a first check is no change";
    // The first server has ended by now, so its check cannot see the new answer and its outcome
    // for flip.test is surely registered.
    released = true;
    // Braces evaluate in order: the second run comes after the first.
    const std::vector<QJsonObject> second{exchange(args, {toolCall("3", "watch_run", "{}")}).at(0),
                                          exchange(args, {toolCall("4", "watch_run", R"({"due_only":true})")}).at(0)};
    ASSERT_EQ(second.size(), 2u);
    // Without due_only a run checks both names again although they were checked moments ago. With
    // it, the same names are left alone, and the last run counts 0.
    ASSERT_EQ(second[0]["result"]["structuredContent"]["checked"].toInt(), 2)
        << second[0]["result"]["content"][0]["text"].toString().toStdString();
    // free1.test was free before and is still free, so it is checked but not reported. Only
    // flip.test makes a change.
    const QJsonArray changes = second[0]["result"]["structuredContent"]["changes"].toArray();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0]["name"].toString(), "flip.test");
    EXPECT_EQ(changes[0]["from"].toString(), "registered");
    EXPECT_EQ(changes[0]["to"].toString(), "free");
    EXPECT_TRUE(second[0]["result"]["content"][0]["text"].toString().contains("1 changed"));
    EXPECT_EQ(second[1]["result"]["structuredContent"]["checked"].toInt(), 0) << "nothing is due right after a check";
    const auto noStore =
        exchange({"--zones-dir", flips.path(), "--store", "", "--no-dns-check"}, {toolCall("1", "watch_run", "{}")});
    ASSERT_EQ(noStore.size(), 1u);
    EXPECT_TRUE(noStore[0]["result"]["isError"].toBool());
}

// explain gives the steps of a fresh verdict of the registry alone and the registry's own reply lines.
TEST_F(Mcp, ExplainGivesTheStepsAndTheReply) {
    // This first server leaves a verdict in the shared store. Without it, explain would have no
    // earlier outcome to give as stored_before.
    ASSERT_EQ(exchange(serverArgs(), {toolCall("1", "check_domains", R"({"names":["taken.test"]})")}).size(), 1u);
    const auto out = exchange(serverArgs(), {toolCall("2", "explain", R"({"name":"Taken.test"})"),
                                             toolCall("3", "explain", R"({"name":"typo.con"})")});
    ASSERT_EQ(out.size(), 2u);
    std::map<int, QJsonObject> by;
    for (const QJsonObject& o : out)
        by[o["id"].toInt()] = o["result"].toObject();
    // The name is given in lower case as the registry is asked, with the caller's spelling beside
    // it, as in the records of check_domains.
    const QJsonObject e = by[2]["structuredContent"].toObject();
    EXPECT_EQ(e["name"].toString(), "taken.test");
    EXPECT_EQ(e["asked"].toString(), "Taken.test");
    EXPECT_EQ(e["outcome"].toString(), "registered");
    EXPECT_EQ(e["expiry"].toString(), "2099-02-14");
    const QJsonArray steps = e["steps"].toArray();
    // The whole step is compared, with the registry's address in it: the verdict has to come from
    // a new query over WHOIS and not from the one in the store.
    EXPECT_TRUE(steps.contains(QStringLiteral("asked %1 by WHOIS").arg(QString::fromUtf8(server.host()))))
        << QJsonDocument(steps).toJson().toStdString();
    // The reply is an array of lines without their endings, so the registrar's line can be looked
    // up as a whole.
    EXPECT_TRUE(e["reply"].toArray().contains("Registrar: Somebody")) << QJsonDocument(e).toJson().toStdString();
    EXPECT_EQ(e["stored_before"]["outcome"].toString(), "registered");
    // The text for the model numbers the steps from 1, while the structured content keeps them as
    // a plain array.
    EXPECT_TRUE(by[2]["content"][0]["text"].toString().contains("1. the zone is test"));
    EXPECT_TRUE(by[3]["isError"].toBool());
    EXPECT_TRUE(by[3]["content"][0]["text"].toString().contains("no zone of 'typo.con'"));
}

namespace {

// The labels taliscope-batch generate writes for these options, one a line.
QStringList batchGenerate(const QStringList& options) {
    // The batch verb serves as the reference here: the expected labels come from running it, not
    // from a list written by hand that would have to follow each change of the rules.
    QProcess p;
    p.start(QStringLiteral(TALISCOPE_BATCH), QStringList{"generate"} + options);
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The output ends in a newline, and skipping empty parts keeps that from becoming a label of
    // its own.
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// A missing member or one that is no array gives an empty list, so a caller comparing it with
// expected labels fails cleanly.
QStringList strings(const QJsonValue& array) {
    QStringList out;
    for (const QJsonValue& v : array.toArray())
        out << v.toString();
    return out;
}

} // namespace

// generate_names gives the labels the batch verb writes for the same options, and check_domains with the same
// generation checks exactly those, once the count generate_names showed is given back.
TEST_F(Mcp, GenerationIsTheBatchVerbsAndChecksWhatItCounted) {
    // The verb reads its words from files while the tool takes them as lists. The files must hold
    // the same words in the same order as the options in the cases below, because the results are
    // compared in order.
    const QString words = dir.write("words.txt", "go\nrun\ntaken\ngo-on\n");
    const QString left = dir.write("left.txt", "big\nred\n");
    const QString right = dir.write("right.txt", "box\ncat\n");
    // In the first case go-on falls to the hyphen filter and mytaken, with 7 letters, to the
    // length of 6, while taken stays as the one registered name. In the second, bigbox has 6
    // letters and is dropped but big-box has 7, which leaves four labels: two left words times two
    // right words.
    struct Case {
        const char* what;
        QStringList batch;
        QByteArray options;
    } cases[] = {
        {"patterns and affixed words, filtered",
         {"--pattern", "b[ae]D", "--words", words, "--prefixes", "my", "--suffixes", "ly", "--max-length", "6",
          "--no-hyphens"},
         R"({"patterns":["b[ae]D"],"words":["go","run","taken","go-on"],"prefixes":["my"],"suffixes":["ly"],)"
         R"("max_length":6,"no_hyphens":true})"},
        {"combinations with hyphens",
         {"--combine", left + ',' + right, "--hyphen", "--min-length", "7"},
         R"({"combine":[["big","red"],["box","cat"]],"hyphen":true,"min_length":7})"},
    };
    for (const Case& c : cases) {
        const QStringList expected = batchGenerate(c.batch);
        // More than 3 labels are demanded so that two empty lists cannot pass as equal. The
        // combinations make exactly 4, just enough.
        ASSERT_GT(expected.size(), 3) << c.what;
        // generate_names takes the zones beside the options, so they are added to a parsed copy.
        // The text in the case stays as it is and goes unchanged into generate further down.
        QJsonObject arguments = QJsonDocument::fromJson(c.options).object();
        arguments.insert("zones", QJsonArray{"test"});
        const QByteArray json = QJsonDocument(arguments).toJson(QJsonDocument::Compact);
        const auto counted = exchange(serverArgs(), {toolCall("1", "generate_names", json)});
        ASSERT_EQ(counted.size(), 1u) << c.what;
        const QJsonObject r = counted[0]["result"]["structuredContent"].toObject();
        EXPECT_EQ(strings(r["all"]), expected) << c.what;
        // With one zone the names are as many as the labels. This number is what the check gives
        // back as expected_count.
        ASSERT_EQ(r["names"].toInteger(), expected.size()) << c.what;

        const std::size_t queries = server.queryCount();
        const QByteArray check = R"({"generate":)" + c.options + R"(,"zones":["test"],"expected_count":)" +
                                 QByteArray::number(r["names"].toInteger()) + "}";
        // The check goes to a new server process, which cannot remember the count shown before.
        // The agreement rests on the number carried in the call.
        const auto checked = exchange(serverArgs(), {toolCall("2", "check_domains", check)});
        ASSERT_EQ(checked.size(), 1u) << c.what;
        ASSERT_FALSE(checked[0]["result"]["isError"].toBool())
            << c.what << ": " << checked[0]["result"]["content"][0]["text"].toString().toStdString();
        QStringList names;
        for (const QJsonValue& record : checked[0]["result"]["structuredContent"]["results"].toArray()) {
            names << record["name"].toString();
            // The expected outcome follows the fake registry's rule for the prefix, so the
            // generated label taken is registered and the others are free.
            EXPECT_EQ(record["outcome"].toString(),
                      record["name"].toString().startsWith("taken") ? "registered" : "free")
                << c.what << ": " << record["name"].toString().toStdString();
        }
        QStringList asked;
        for (const QString& label : expected)
            asked << label + ".test";
        // The records must come in the order of the labels, with the zone added and nothing
        // missing or doubled.
        EXPECT_EQ(names, asked) << c.what;
        // The count may be higher than the number of names, since the server can also ask the
        // registry about names of its own choosing, such as nic.test.
        EXPECT_GE(server.queryCount(), queries + std::size_t(expected.size())) << c.what << ": the registry is asked";
    }
}

// A generation is checked only when it fits the server's bound and the call gives back the count generate_names
// showed; a refusal asks nothing and says what to do, whatever the revision.
TEST_F(Mcp, AGenerationOverTheBoundOrNotCountedFirstIsRefused) {
    // 2^63 labels: in two zones, a product in 64 bits would be 0 names.
    const QByteArray wraps = QByteArray("[ab]").repeated(63);
    // CV makes 105 names, so even the right count does not lift the bound of 30. DD makes 10 × 10
    // labels, 200 names in two zones. The 63 pairs doubled are 2^64, which wraps to 0 and would
    // match the expected_count of 0. aD makes 10 labels, and in two zones 20 names: within the
    // bound, but 10 is the count of labels, not of names.
    struct Case {
        const char* what;
        QByteArray arguments;
        QStringList mentions;
    } cases[] = {
        {"over the bound",
         R"({"generate":{"patterns":["CV"]},"zones":["test"],"expected_count":105})",
         {"105 names", "the 30 one call may check", "generate_names"}},
        {"over the bound in two zones",
         R"({"generate":{"patterns":["DD"]},"zones":["test","test"]})",
         {"200 names (100 labels in 2 zones)", "the 30", "generate_names"}},
        {"a count that would wrap past 64 bits",
         R"({"generate":{"patterns":[")" + wraps + R"("]},"zones":["test","test"],"expected_count":0})",
         {"more than", "the 30 one call may check"}},
        {"no expected_count",
         R"({"generate":{"patterns":["aD"]},"zones":["test"]})",
         {"needs expected_count", "makes 10 names", "generate_names"}},
        {"a mismatched expected_count",
         R"({"generate":{"patterns":["aD"]},"zones":["test"],"expected_count":9})",
         {"expected_count is 9", "makes 10 names", "generate_names"}},
        {"the labels' count in two zones",
         R"({"generate":{"patterns":["aD"]},"zones":["test","test"],"expected_count":10})",
         {"expected_count is 10", "makes 20 names"}},
    };
    // This is read once before the loop, so the comparison after it covers all the cases under
    // both revisions.
    const std::size_t queries = server.queryCount();
    for (const Case& c : cases)
        for (const char* version : {"2025-11-25", "2025-03-26"}) {
            // Unlike the badly formed arguments in BadArgumentsAreTheToolsError, these refusals
            // are the tool's result under 2025-03-26 as well, so a model behind an older client
            // can read what to do next.
            const auto out = exchange(serverArgs() + QStringList{"--max-names", "30"},
                                      {initialize(version), toolCall("7", "check_domains", c.arguments)});
            ASSERT_EQ(out.size(), 2u) << c.what;
            EXPECT_TRUE(out[1]["result"]["isError"].toBool()) << c.what << " " << version;
            const QString text = out[1]["result"]["content"][0]["text"].toString();
            for (const QString& m : c.mentions)
                EXPECT_TRUE(text.contains(m)) << c.what << ": " << text.toStdString();
        }
    EXPECT_EQ(server.queryCount(), queries) << "a refused generation asks no registry";
    // The same oversized pattern is no error for generate_names. It reports the count and a sample
    // without listing the labels, which would never end.
    const auto counted = exchange(
        serverArgs() + QStringList{"--max-names", "30"},
        {toolCall("1", "generate_names", R"({"patterns":[")" + wraps + R"("],"zones":["test","test"],"sample":1})")});
    ASSERT_EQ(counted.size(), 1u);
    const QJsonObject huge = counted[0]["result"]["structuredContent"].toObject();
    EXPECT_FALSE(huge["fits_one_check"].toBool());
    EXPECT_FALSE(huge.contains("all"));
    // 2^63 is one more than a signed 64-bit integer can hold, so the value is read as a double,
    // which represents this power of two exactly.
    EXPECT_EQ(huge["labels"].toDouble(), 9223372036854775808.0);
    EXPECT_GE(huge["names"].toDouble(), huge["labels"].toDouble()) << "the names count saturates, never wraps";
    // These calls are wrong in form, whatever their size: no bound is set on the command line, and
    // where an expected_count stands beside aD it is the right one, 10. The last case shows that
    // the count belongs to generate and is refused beside plain names.
    struct Bad {
        const char* what;
        QByteArray arguments, mentions;
    } bad[] = {
        {"no zones", R"({"generate":{"patterns":["aD"]},"expected_count":10})", "generate goes with zones"},
        {"beside words", R"({"generate":{"patterns":["aD"]},"words":["x"],"zones":["test"],"expected_count":10})",
         "without names or words"},
        {"an unknown option", R"({"generate":{"patterns":["aD"],"sample":3},"zones":["test"],"expected_count":10})",
         "unknown option 'sample'"},
        {"a bad pattern", R"({"generate":{"patterns":["aQ"]},"zones":["test"],"expected_count":10})", "'Q'"},
        {"expected_count alone", R"({"names":["a.test"],"expected_count":1})", "expected_count"},
    };
    for (const Bad& b : bad) {
        const auto out = exchange(serverArgs(), {toolCall("7", "check_domains", b.arguments)});
        ASSERT_EQ(out.size(), 1u) << b.what;
        EXPECT_TRUE(out[0]["result"]["isError"].toBool()) << b.what;
        EXPECT_TRUE(out[0]["result"]["content"][0]["text"].toString().contains(QString::fromUtf8(b.mentions)))
            << b.what << ": " << out[0]["result"]["content"][0]["text"].toString().toStdString();
    }
}
