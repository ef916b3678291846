// taliscope-batch mcp: malformed messages through a plain pipe, and the official MCP client (TypeScript SDK,
// run by Node) listing the tools, checking names, following progress, cancelling a long call and keeping a
// watch list, against a loopback registry.
#include "support/fakewhois.h"
#include "support/tempdir.h"
#include "support/zonefolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <map>

namespace {

// A registry that passes the self-test: random names are free, nic.test and taken.* are registered, slow*
// names are free after a tenth of a second.
std::function<WhoisBehaviour(const QByteArray&)> registry() {
    return [](const QByteArray& q) {
        if (q.startsWith("taken") || q.startsWith("nic."))
            return WhoisBehaviour::reply_(
                "Domain Name: " + q + "\r\nRegistrar: Somebody\r\nRegistry Expiry Date: " + "2099-02-14T00:00:00Z\r\n");
        return WhoisBehaviour::reply_("No match for \"" + q.toUpper() + "\".\r\n", q.startsWith("slow") ? 100 : 0);
    };
}

class Mcp : public ::testing::Test {
protected:
    Mcp() : server(registry()) { zones.zone("test", {server.host()}); }
    QStringList serverArgs() const {
        return {"--zones-dir",    zones.path(), "--store", dir.file("verdicts.sqlite"),
                "--no-dns-check", "--threads",  "4"};
    }
    FakeWhoisServer server;
    ZoneFolder zones;
    TempDir dir;
};

// Sends each line to a fresh server and returns what came back, one JSON object per line.
std::vector<QJsonObject> exchange(const QStringList& args, const std::vector<QByteArray>& lines) {
    QProcess p;
    p.start(QStringLiteral(TALISCOPE_BATCH), QStringList{"mcp"} + args);
    EXPECT_TRUE(p.waitForStarted());
    for (const QByteArray& line : lines)
        p.write(line + '\n');
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::vector<QJsonObject> out;
    for (const QByteArray& l : p.readAllStandardOutput().split('\n'))
        if (!l.isEmpty())
            out.push_back(QJsonDocument::fromJson(l).object());
    return out;
}

} // namespace

// Every malformed message gets its error and the server goes on: a ping after each is answered.
TEST_F(Mcp, MalformedMessagesGetTheirErrorsAndTheServerGoesOn) {
    const QByteArray ping = R"({"jsonrpc":"2.0","id":"p","method":"ping"})";
    const QByteArray call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":)";
    struct Case {
        const char* what;
        QByteArray line;
        int code; // 0: no answer at all (a notification)
        QByteArray mentions;
    } cases[] = {
        {"no JSON", "{\"jsonrpc\":", -32700, "Parse error"},
        {"an array", "[1,2]", -32600, "Invalid Request"},
        {"no jsonrpc", R"({"id":1,"method":"ping"})", -32600, "Invalid Request"},
        {"no method", R"({"jsonrpc":"2.0","id":1})", -32600, "Invalid Request"},
        {"an id that is an object", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", -32600, "Invalid Request"},
        {"an unknown method", R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", -32601, "resources/list"},
        {"params that are no object", R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":[1]})", -32602,
         "params"},
        {"an unknown tool", call + R"({"name":"rm","arguments":{}}})", -32602, "unknown tool 'rm'"},
        {"names that are no list", call + R"({"name":"check_domains","arguments":{"names":"a.test"}}})", -32602,
         "names"},
        {"a name of no known zone", call + R"({"name":"check_domains","arguments":{"names":["a.nowhere"]}}})", -32602,
         "names[0]"},
        {"an unknown zone", call + R"({"name":"check_domains","arguments":{"words":["a"],"zones":["zz"]}}})", -32602,
         "zones[0]"},
        {"a negative window", call + R"({"name":"check_domains","arguments":{"names":["a.test"],"expiring_days":-1}}})",
         -32602, "expiring_days"},
        {"an unknown argument", call + R"({"name":"list_zones","arguments":{"colour":"red"}}})", -32602, "colour"},
        {"too many names", call + R"({"name":"check_domains","arguments":{"words":["a","b","c"],"zones":["test"]}}})",
         -32602, "more names than the 2"},
        {"a name holding a NUL",
         call + R"({"name":"check_domains","arguments":{"names":["a.test","br\u0000avo.test"]}}})", -32602,
         "names[1]: holds a NUL character"},
        {"a word holding a NUL",
         call + R"({"name":"check_domains","arguments":{"words":["alpha","br\u0000avo"],"zones":["test"]}}})", -32602,
         "words[1]: holds a NUL character"},
        {"a watched name holding a NUL", call + R"({"name":"watch_add","arguments":{"names":["br\u0000avo.test"]}}})",
         -32602, "names[0]: holds a NUL character"},
        {"an unknown notification", R"({"jsonrpc":"2.0","method":"notifications/whatever"})", 0, ""},
        {"a line over 4 MiB",
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"" + QByteArray(5 << 20, 'a') + "\"}", -32600,
         "4 MiB"},
    };
    for (const Case& c : cases) {
        const std::vector<QJsonObject> out = exchange(serverArgs() + QStringList{"--max-names", "2"}, {c.line, ping});
        ASSERT_EQ(out.size(), c.code ? 2u : 1u) << c.what;
        if (c.code) {
            EXPECT_EQ(out[0]["error"]["code"].toInt(), c.code) << c.what;
            EXPECT_TRUE(out[0]["error"]["message"].toString().contains(QString::fromUtf8(c.mentions)))
                << c.what << ": " << out[0]["error"]["message"].toString().toStdString();
        }
        EXPECT_EQ(out.back()["id"].toString(), QStringLiteral("p")) << c.what;
        EXPECT_TRUE(out.back()["result"].isObject()) << c.what;
    }
}

// The revision a client asks for is agreed when the server speaks it; another gets the server's latest.
TEST_F(Mcp, TheProtocolRevisionIsNegotiated) {
    const auto init = [&](const char* version) {
        const QByteArray line = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                                QByteArray(version) +
                                R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
        return exchange(serverArgs(), {line, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"});
    };
    for (const auto& [asked, agreed] : std::map<const char*, const char*>{
             {"2025-06-18", "2025-06-18"}, {"2024-11-05", "2024-11-05"}, {"2031-01-01", "2025-06-18"}}) {
        const auto out = init(asked);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0]["result"]["protocolVersion"].toString(), QString::fromLatin1(agreed));
        // Structured results came with 2025-06-18; an older client gets no output schemas.
        EXPECT_EQ(out[1]["result"]["tools"][0].toObject().contains("outputSchema"), QByteArray(agreed) == "2025-06-18");
    }
}

// The official client, as an assistant: tools, checks with their evidence, progress, a cancelled long call
// that leaves the server answering, and the watch list.
TEST_F(Mcp, TheOfficialClientListsChecksFollowsCancelsAndWatches) {
    QProcess node;
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(QStringLiteral("node"), QStringList{TALISCOPE_SOURCE_DIR "/tests/mcp/client.mjs",
                                                   "tools,check,progress,cancel,watch", TALISCOPE_BATCH} +
                                           serverArgs());
    ASSERT_TRUE(node.waitForStarted());
    ASSERT_TRUE(node.waitForFinished(180000));
    ASSERT_EQ(node.exitCode(), 0);
    std::map<QString, QJsonObject> step;
    for (const QByteArray& l : node.readAllStandardOutput().split('\n'))
        if (!l.isEmpty())
            step[QJsonDocument::fromJson(l).object()["step"].toString()] = QJsonDocument::fromJson(l).object();

    const QJsonArray tools = step["tools"]["tools"].toArray();
    ASSERT_EQ(tools.size(), 6);
    EXPECT_EQ(tools[0]["name"].toString(), QStringLiteral("check_domains"));
    EXPECT_TRUE(tools[0]["readOnly"].toBool() && tools[0]["openWorld"].toBool() && tools[0]["output"].toBool());

    const QJsonArray results = step["check"]["results"].toArray();
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0]["name"].toString(), QStringLiteral("free1.test"));
    EXPECT_EQ(results[0]["outcome"].toString(), QStringLiteral("free"));
    EXPECT_EQ(results[0]["evidence"].toString(), QStringLiteral("whois: No match for \"FREE1.TEST\"."));
    EXPECT_EQ(results[1]["outcome"].toString(), QStringLiteral("registered"));
    EXPECT_EQ(results[1]["expiry"].toString(), QStringLiteral("2099-02-14"));
    EXPECT_EQ(results[1]["server"].toString(), QString::fromUtf8(server.host()));
    EXPECT_EQ(step["check"]["words"][0]["name"].toString(), QStringLiteral("free2.test"));

    EXPECT_EQ(step["progress"]["results"].toInt(), 60);
    const QJsonArray progress = step["progress"]["progress"].toArray();
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last()["total"].toInt(), 60);

    EXPECT_TRUE(step["cancel"]["cancelled"].toBool());
    EXPECT_LT(step["cancel"]["afterMs"].toInt(), 20000) << "a cancelled call ends, not at the end of its names";
    EXPECT_EQ(step["cancel"]["next"][0]["outcome"].toString(), QStringLiteral("free"));
    EXPECT_GE(step["cancel"]["slow0"].toInt(), 1) << "what the cancelled call judged is kept";

    EXPECT_EQ(step["watch"]["added"].toObject()["added"].toInt(), 1);
    EXPECT_EQ(step["watch"]["listed"][0]["name"].toString(), QStringLiteral("taken.test"));
    EXPECT_EQ(step["watch"]["listed"][0]["note"].toString(), QStringLiteral("for later"));
    EXPECT_EQ(step["watch"]["removed"].toObject()["removed"].toInt(), 1);
    EXPECT_TRUE(step["watch"]["refused"].toString().contains("not on the watch list"));
    EXPECT_EQ(step["watch"]["zones"].toArray(), QJsonArray{QStringLiteral("test")});
}

// A server run without a store keeps no watch list: its watch tools say so as the tool's error, and it goes on.
TEST_F(Mcp, WithoutAStoreTheWatchToolsSaySo) {
    const auto out = exchange({"--zones-dir", zones.path(), "--store", "", "--no-dns-check"},
                              {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"watch_list"}})",
                               R"({"jsonrpc":"2.0","id":2,"method":"ping"})"});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0]["result"]["isError"].toBool());
    EXPECT_TRUE(out[0]["result"]["content"][0]["text"].toString().contains("keeps none"));
    EXPECT_TRUE(out[1]["result"].isObject());
}

// With zone data the names a zone's file lists are registered at once, and free names say how taken their
// label is in the zones with data.
TEST_F(Mcp, ZoneDataSettlesTheNamesItListsAndGivesFreeNamesTakenIn) {
    const auto zoneFile = [&](const QByteArray& zone, const QByteArray& label) {
        const QByteArray soa = zone + ".\t900\tin\tsoa\tns.\th.\t1\t1\t1\t1\t1\n";
        return dir.write(QString::fromLatin1(zone) + ".txt", soa + label + '.' + zone + ".\t1\tin\tns\tns1.x.\n" + soa);
    };
    const QString data = dir.file("zonedata");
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
    EXPECT_EQ(by["listed.test"]["server"].toString(), "zone file");
    EXPECT_EQ(by["listed.test"]["outcome"].toString(), "registered");
    EXPECT_EQ(by["free1.test"]["outcome"].toString(), "free");
    EXPECT_EQ(by["free1.test"]["taken_in"].toString(), "1");
    EXPECT_FALSE(by["listed.test"].contains("taken_in"));
}
