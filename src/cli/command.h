#pragma once

#include "core/common/samefile.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

// The program's files a command starts from: the user's zones, server profiles, store, caches and settings.
struct CommandFiles {
    QString zonesDir;
    QString serversFile;
    QString store;
    QString selfTestCache;
    QString paceCache;
    QString configFile;
    QString zoneData;  // the folder of imported zone files
    QString nameModel; // the names' model the score reads (names.model beside the program)
};

// One command of taliscope-batch (a search, an import, the watch verbs): its options read from the command
// line, then run to its end with messages on `err`.
class BatchCommand {
public:
    virtual ~BatchCommand() = default;
    // Returns the exit status.
    virtual int run(FILE* err) = 0;
};

// What the command line asks for: a command to run, or text to print and an exit code (--help and
// --version give 0; a usage error 1 with its message).
struct CommandLine {
    std::unique_ptr<BatchCommand> command;
    QString text;
    int exitCode = 0;

    static CommandLine usageError(const QString& message);
    static CommandLine printed(const QString& text) { return {nullptr, text, 0}; }
};

// Reads the command line (the program's name first): `watch ...` is the watch list, --import an import, and
// anything else a search.
CommandLine parseCommandLine(const QStringList& arguments, const CommandFiles& files);

// One option of a command as a row of its table: name, help (with %1 for the default where it says it),
// value name (none for a switch) and default value ("%1": the program's default, as for the help).
struct OptionRow {
    const char* name;
    const char* help;
    const char* valueName = nullptr;
    const char* defaultValue = nullptr;
};
// Adds the rows to the parser; the %1 of --zones-dir, --servers, --store and --zone-data are the program's files.
void addOptions(QCommandLineParser& parser, const std::vector<OptionRow>& rows, const CommandFiles& files);

// Adds the rows and --help to `parser` and reads `arguments` (the program's name first, the command's name
// taken out): the command line to give back at once (a usage error, an argument that is no option, --help),
// or nothing when the options are the command's to read.
std::optional<CommandLine> parseOptions(QCommandLineParser& parser, const QStringList& arguments,
                                        const std::vector<OptionRow>& rows, const CommandFiles& files);

// A command with verbs (watch, zone): each option with the verbs it is for, apart by spaces (none: all).
struct VerbOption {
    OptionRow row;
    const char* verbs;
};
// Reads `arguments` (the program's name first, the command's name taken out) into `parser`: the verb's index
// in `verbs` and the arguments after it, or the command line to give back at once (--help, a usage error:
// no verb, an unknown one, an option of another verb).
struct VerbLine {
    int verb = -1;
    QStringList arguments;
    std::optional<CommandLine> done;
};
VerbLine parseVerbLine(QCommandLineParser& parser, const QStringList& arguments, const QString& command,
                       const QStringList& verbs, const std::vector<VerbOption>& options, const CommandFiles& files);

// Option values read the same way by every command.
std::optional<int> threadCount(const QString& value); // 1 to 1000
QString threadsError(const QString& value);
// --dns-servers as c-ares takes them; nothing, with `error` set, when an entry is no IP address.
std::optional<QByteArray> dnsServerList(const QString& value, QString& error);
// The zones of --zones, each once, in their order; nothing when one is empty.
std::optional<std::vector<QByteArray>> zoneList(const QString& value);

// "taliscope-batch: <message>" on its own line.
void say(FILE* err, const QString& message);

// Why `output` (a file to write, or empty or "-" for standard output) may not be written: it is one of
// `inputs`, which writing it would destroy (a store left no database, a word list replaced by the results),
// by whatever path, link or redirection. Nothing when it may.
std::optional<QString> outputClash(const QString& output, const std::vector<KnownFile>& inputs);

// SIGINT and SIGTERM are blocked in every thread (see blockStopSignals); these open them or read them.
//
// Opens the stop signals to their default action in this thread while it lives: for a command that has no
// stop of its own to make (an import, a watch list edit), and for a wait on standard input before any thread
// has started, where a Ctrl-C must still end the command.
class DefaultStops {
public:
    DefaultStops();
    ~DefaultStops();
    DefaultStops(const DefaultStops&) = delete;
    DefaultStops& operator=(const DefaultStops&) = delete;
};

// SIGINT and SIGTERM read from a signal descriptor by the calling thread, beside a descriptor written once
// the work has ended. They stay blocked after the work, so that a second Ctrl-C while the command ends
// cannot kill it before its exit status is given.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    bool ok() const { return signalFd_ >= 0 && doneFd_ >= 0; }
    int doneFd() const { return doneFd_; }
    int signalFd() const { return signalFd_; }
    // Marks the work ended.
    void done() const;
    // Waits for the end or a signal (up to `timeoutMs`, -1: no bound). Returns the signal taken, or 0; `ended`
    // says whether the work has ended.
    int wait(int timeoutMs, bool& ended) const;

private:
    int signalFd_ = -1;
    int doneFd_ = -1;
};

// Runs `work` on a thread of its own while this one waits for SIGINT or SIGTERM, which ask the work to stop.
// Returns the signal, or 0; an exception of the work is thrown here.
int runStoppable(const std::function<void(std::stop_token)>& work);

// Blocks SIGINT and SIGTERM in the calling thread. main() calls it first, before any thread starts, so every
// thread inherits the mask and only the command's own stop handling (a signal descriptor) ever sees them;
// a signal landing on another thread would end the process at once, with outcomes unwritten.
void blockStopSignals();
