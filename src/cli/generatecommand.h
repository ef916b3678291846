#pragma once

#include "cli/command.h"
#include "core/generate/generator.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

// The generator's sources and filters as options (--pattern, --words, --prefixes, --suffixes, --combine,
// --hyphen, --min-length, --max-length, --no-digits, --no-hyphens), read the same way by the generate verb and
// by a search's --generate.
class GenerateSource {
public:
    // The rows of these options; `withWords` false leaves --words out (a search has its own row for it).
    static std::vector<OptionRow> optionRows(bool withWords = true);
    // The usage error, if any: a bad value, or no source at all.
    std::optional<QString> read(const QCommandLineParser& parser);
    // The lists read from their files. Throws AppError naming a file that cannot be read or has no words.
    GenerateOptions load(const QByteArray& lineEnd) const;
    // Every file the options read, with the option that gave it.
    std::vector<std::pair<QString, QString>> inputFiles() const;
    // The options as given, for a journal's or the store's name of the words: "--pattern CVCV --words a.txt".
    QString described() const;

private:
    std::vector<QByteArray> patterns_;
    QString words_;
    QString prefixes_, suffixes_; // as given: a comma list or @FILE
    QStringList combine_;
    bool hyphen_ = false;
    int minLength_ = 0, maxLength_ = 0;
    bool noDigits_ = false, noHyphens_ = false;
};

// What --count prints for a count made up to `maxNames`, with what it says on `err` (the bound it stopped
// at, or what was left out).
void printCount(const GenerateTally& counted, uint64_t maxNames, FILE* err);
// Throws AppError when the count is above `maxNames`, naming the count and the option that lifts the bound.
void refuseAboveBound(const GenerateTally& counted, uint64_t maxNames);
// Reads --max-names; the usage error when it is no number above 0.
std::optional<QString> readMaxNames(const QCommandLineParser& parser, uint64_t& maxNames);

// taliscope-batch generate: candidate labels, one a line, on standard output (LF line ends, for
// `taliscope-batch --words -`) or in a file (--output, CR LF as every word file the program writes, written
// whole or not at all). --count prints how many the options give instead. A line on standard error counts
// what was left out and why. Exit status: 0, 1 bad usage or input (nothing written), 130 or 143 after SIGINT
// or SIGTERM (a file output is left as it was).
class GenerateCommand : public BatchCommand {
public:
    static CommandLine parse(const QStringList& arguments, const CommandFiles& files);
    int run(FILE* err) override;

    static constexpr uint64_t DefaultMaxNames = 20'000'000;

private:
    static std::optional<QString> readOptions(const QCommandLineParser& parser, GenerateCommand& c);
    void refuseOverwritingInputs() const;
    int generate(const Generator& g, FILE* err) const;

    GenerateSource source_;
    QString output_; // empty or "-": standard output
    bool count_ = false;
    uint64_t maxNames_ = DefaultMaxNames;
};
