#include "cli/mcpcommand.h"

#include "cli/mcpserver.h"
#include "core/common/apperror.h"
#include "core/zonedata/zonedata.h"

#include <csignal>
#include <malloc.h>
#include <unistd.h>

namespace {

const char* const McpDescriptionText =
    "taliscope-batch mcp: checks domain names for AI assistants, as a Model Context Protocol server on standard\n"
    "input and output. Add it to an assistant's MCP configuration as\n"
    "  {\"command\": \"taliscope-batch\", \"args\": [\"mcp\"]}\n"
    "Tools: check_domains, explain, name_history, watch_add, watch_remove, watch_list, watch_run, list_zones,\n"
    "generate_names, zone_status.\n"
    "Exit status: 0 at the end of input or when the client has gone, 1 bad usage, 130 or 143 after SIGINT or\n"
    "SIGTERM.";

const std::vector<OptionRow> McpOptions = {
    {"zones-dir", "The zones folder (default: %1).", "DIR", "%1"},
    {"servers", "The server profiles (default: %1).", "FILE", "%1"},
    {"store",
     "The store of verdicts: every outcome kept, fresh registered verdicts taken up, the watch list and "
     "the names' histories (default: %1).",
     "FILE", "%1"},
    {"threads", "Workers of each check, 1 to 1000 (default 100).", "N", "100"},
    {"no-self-test", "Trust every server without testing it first."},
    {"no-dns-check", "Ask the registry about every name, never the zone's name servers."},
    {"dns-servers", "Ask these name servers (ADDRESS[:PORT],...) about every zone's names instead of each zone's own.",
     "LIST"},
    {"max-names", "The most names one check_domains call may check (default 5000).", "N", "5000"},
    {"zone-data",
     "The zone data (zone files imported by 'taliscope-batch zone'): a name its zone's file lists is registered "
     "without asking (default: %1).",
     "DIR", "%1"},
    {"no-zone-data", "Use no zone data."},
};

} // namespace

CommandLine McpCommand::parse(const QStringList& arguments, const CommandFiles& files) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(McpDescriptionText));
    if (auto done = parseOptions(parser, arguments, McpOptions, files))
        return std::move(*done);
    auto c = std::make_unique<McpCommand>();
    Settings& s = c->settings_;
    s.files = files;
    s.files.store = parser.value(QStringLiteral("store"));
    s.search.zonesDir = parser.value(QStringLiteral("zones-dir"));
    s.search.serversFile = parser.value(QStringLiteral("servers"));
    const QString threads = parser.value(QStringLiteral("threads"));
    if (const auto n = threadCount(threads))
        s.search.threads = *n;
    else
        return CommandLine::usageError(threadsError(threads));
    bool ok = false;
    s.maxNames = parser.value(QStringLiteral("max-names")).toInt(&ok);
    if (!ok || s.maxNames < 1)
        return CommandLine::usageError(QStringLiteral("--max-names must be a number of names, 1 or more, not '%1'")
                                           .arg(parser.value(QStringLiteral("max-names"))));
    s.search.selfTests = !parser.isSet(QStringLiteral("no-self-test"));
    s.search.dnsCheck = !parser.isSet(QStringLiteral("no-dns-check"));
    if (parser.isSet(QStringLiteral("dns-servers"))) {
        QString error;
        const auto list = dnsServerList(parser.value(QStringLiteral("dns-servers")), error);
        if (!list)
            return CommandLine::usageError(error);
        s.search.dnsServers = *list;
    }
    if (parser.isSet(QStringLiteral("zone-data")) && parser.isSet(QStringLiteral("no-zone-data")))
        return CommandLine::usageError(QStringLiteral("give --zone-data or --no-zone-data, not both"));
    if (!parser.isSet(QStringLiteral("no-zone-data"))) {
        s.search.zoneData.dir = parser.value(QStringLiteral("zone-data"));
        s.search.zoneData.maxAgeDays = readZoneDataSettings(files.configFile).maxAgeDays;
    }
    return {std::move(c), {}, 0};
}

int McpCommand::run(FILE* err) {
    // A client that has gone (its end of the pipe closed) fails the next write instead of killing the server:
    // the server then stops its checks and ends, with what they judged in the store.
    std::signal(SIGPIPE, SIG_IGN);
    // A server that lives for hours runs a hundred workers a call: with an allocation arena per worker, the
    // memory freed between calls stays spread over them. One arena keeps it where it can be given back.
    mallopt(M_ARENA_MAX, 1);
    // And a fixed mmap threshold: by default it rises to the size of the largest block freed, so that after the
    // first call each answer's megabytes come from the heap, whose top stays where the last of them left it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    try {
        return McpServer(settings_, STDIN_FILENO, stdout, err).serve();
    } catch (const AppError& e) {
        say(err, e.text());
        return 1;
    }
}
