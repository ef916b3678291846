#pragma once

#include "cli/command.h"
#include "core/session/searchdescription.h"

// taliscope-batch mcp: the engine as a Model Context Protocol server on standard input and output, for AI
// assistants. Newline-delimited JSON-RPC 2.0: the stateless revision 2026-07-28 (server/discover, each request's
// _meta), and through initialize 2025-11-25 (2025-06-18, 2025-03-26 and 2024-11-05 when a client asks for them).
// Standard output carries protocol messages only; diagnostics go to standard error. End of input, a client that has
// gone, SIGINT or SIGTERM end it, with the calls under way stopped and the store flushed.
class McpCommand : public BatchCommand {
public:
    static CommandLine parse(const QStringList& arguments, const CommandFiles& files);
    int run(FILE* err) override;

    // What a server runs with: every search's choices (zones folder, profiles, threads, self-tests, DNS step),
    // the store, and the most names one call may check.
    struct Settings {
        CommandFiles files;
        SearchDescription search;
        int maxNames = 5000;
    };

private:
    Settings settings_;
};
