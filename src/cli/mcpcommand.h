#pragma once

#include "cli/command.h"
#include "core/session/searchdescription.h"

// taliscope-batch mcp: the engine as a Model Context Protocol server on standard input and output, for AI
// assistants. Newline-delimited JSON-RPC 2.0, protocol revision 2025-06-18 (2025-03-26 and 2024-11-05 when a
// client asks for them). Standard output carries protocol messages only; diagnostics go to standard error.
// End of input, SIGINT or SIGTERM end it, with the calls under way cancelled and the store flushed.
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
