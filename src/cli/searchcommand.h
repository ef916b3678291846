#pragma once

#include "cli/command.h"
#include "cli/generatecommand.h"
#include "core/batch/outcomewriter.h"
#include "core/common/samefile.h"
#include "core/session/searchdescription.h"

// taliscope-batch --words FILE --zones LIST ...: every word in every zone, one record per name and zone on
// standard output or in a file, progress on standard error. SIGINT and SIGTERM stop the run; every finished
// outcome is written before the command ends. Exit status: 0 every name checked, 2 some unknown, 1 bad input,
// 130 after SIGINT and 143 after SIGTERM.
class SearchCommand : public BatchCommand {
public:
    // The search the options ask for, or --import's command, or help, the version or a usage error.
    static CommandLine parse(const QStringList& arguments, const CommandFiles& files);
    int run(FILE* err) override;

private:
    enum class Progress { Auto, On, Off };

    static std::optional<QString> readOptions(const QCommandLineParser& parser, SearchCommand& c);
    static std::optional<QString> readOutputOptions(const QCommandLineParser& parser, SearchCommand& c);
    static std::optional<QString> readEngineOptions(const QCommandLineParser& parser, SearchCommand& c);
    static std::optional<QString> readGenerateOptions(const QCommandLineParser& parser, SearchCommand& c);
    static std::optional<QString> readRankOptions(const QCommandLineParser& parser, SearchCommand& c);
    // With --generate: the labels made into the search's words (or, with --count, only counted: then the
    // exit status to end with).
    std::optional<int> generateWords(FILE* err);
    int runOpened(OpenedSearch& opened, FILE* err);
    std::vector<KnownFile> inputFiles() const;

    SearchDescription search_;
    CommandFiles files_;
    OutputFormat format_ = OutputFormat::Csv;
    QString output_; // empty or "-": standard output
    Progress progress_ = Progress::Auto;
    // --generate: the labels are made in memory (the search holds its words), so --max-names bounds them.
    bool generate_ = false;
    GenerateSource source_;
    bool count_ = false;
    uint64_t maxNames_ = GenerateCommand::DefaultMaxNames;
    // --rank, and --sort score (every record held until the end).
    bool rank_ = false;
    bool byScore_ = false;
    std::optional<NameModel> model_;
};

// taliscope-batch --import FILE.jsonl... [--store FILE]: each file into the store, whole or not at all.
class ImportCommand : public BatchCommand {
public:
    ImportCommand(QStringList files, QString store, QString output)
        : files_(std::move(files)), store_(std::move(store)), output_(std::move(output)) {}
    int run(FILE* err) override;

private:
    QStringList files_;
    QString store_;
    QString output_; // nothing is written there; it must not name an input all the same
};
