#pragma once

#include "cli/command.h"
#include "core/generate/generator.h"

#include <QString>
#include <vector>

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
    GenerateOptions loadOptions() const;
    void refuseOverwritingInputs() const;
    int generate(const Generator& g, FILE* err) const;

    std::vector<QByteArray> patterns_;
    QString words_;
    QString prefixes_, suffixes_; // as given: a comma list or @FILE
    QStringList combine_;
    bool hyphen_ = false;
    int minLength_ = 0, maxLength_ = 0;
    bool noDigits_ = false, noHyphens_ = false;
    QString output_; // empty or "-": standard output
    bool count_ = false;
    uint64_t maxNames_ = DefaultMaxNames;
};
