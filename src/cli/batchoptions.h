#pragma once

#include "core/batch/outcomewriter.h"
#include "core/engine/shard.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// taliscope-batch watch VERB ...: the watch list.
struct WatchCommand {
    enum class Verb { Add, Remove, List, Run } verb = Verb::List;
    std::vector<QByteArray> names; // add and remove: as given
    QString wordsFile;             // add --words: each word in each of `zones`
    std::vector<QByteArray> zones;
    QByteArray note;        // add --note
    int intervalHours = -1; // add --interval HOURS (0: by the rules); -1: not given
    bool all = false;       // run --all: every name, due or not
};

// What taliscope-batch was asked to do.
struct BatchOptions {
    QString wordsFile;             // "-" for standard input
    std::vector<QByteArray> zones; // as given; empty with allZones
    bool allZones = false;
    QString zonesDir;
    QString serversFile; // the server profiles; a missing file means the generic rules alone
    int threads = 100;
    std::optional<int> expiringDays;
    OutputFormat format = OutputFormat::Csv;
    QString output; // empty or "-": standard output
    Shard shard;
    enum class Progress { Auto, On, Off } progress = Progress::Auto;
    QString journal;       // --resume: the run's journal, carried on from when it exists
    bool pacing = true;    // off with --no-pacing
    bool selfTests = true; // off with --no-self-test
    bool dnsCheck = true;  // off with --no-dns-check
    QByteArray dnsServers; // --dns-servers: asked about every zone instead of each zone's own
    // With --shard: whether the shards share this machine's address (--shared-address, the default) and so
    // each server's pace, or each has its own (--own-address, as on several machines).
    bool sharedAddress = true;
    QString selfTestCache; // where passed self-tests are kept for a day; empty: nowhere
    QString paceCache;     // where learned paces are kept for a week; empty: nowhere
    // --store [FILE]: every outcome goes into the store of verdicts, and its fresh registered verdicts are
    // taken up instead of asking; empty: no store (the default, so scripts have no side effects).
    QString store;
    int maxAgeDays = 30;               // --max-age: how old a stored verdict may be to be taken up; 0 asks everything
    QStringList imports;               // --import FILE.jsonl...: brought into the store; nothing is searched
    std::optional<WatchCommand> watch; // the watch verbs; their store is `store`
    QString configFile;                // config.ini: the webhook of watch run
};

// The outcome of reading the command line: options to run with, or text to print and an exit code
// (--help and --version give 0; a usage error 1 with its message).
struct BatchCommandLine {
    std::optional<BatchOptions> options;
    QString text;
    int exitCode = 0;
};

BatchCommandLine parseBatchCommandLine(const QStringList& arguments, const QString& defaultZonesDir,
                                       const QString& defaultServersFile, const QString& defaultStore = {});
