/*
 * Writes candidate labels made from patterns, word files and affix lists, or prints only how many
 * there are. Parsing fills a GenerateCommand, whose GenerateSource checks option values without
 * opening a file. run() then refuses an output that is also an input, loads the lists and counts
 * the labels; only a count within the bound reaches generate(), which writes on a worker thread
 * that a stop signal can halt. Problems in the options come back as usage errors, while later ones
 * are thrown as AppError and end in run() as a message and status 1.
 */
#include "cli/generatecommand.h"

#include "core/common/apperror.h"
#include "core/common/savefile.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const GenerateDescriptionText =
    "taliscope-batch generate: candidate labels, one a line, from patterns, words with affixes and\n"
    "combinations of word lists; every label once, in lower case. Search them with\n"
    "  taliscope-batch generate --pattern CVCV | taliscope-batch --words - --zones com\n"
    "Patterns: L a letter, V a vowel (a e i o u), C a consonant, D a digit, N a letter or a digit,\n"
    "[...] a class ([aeiou], [a-f0-9]); a-z, 0-9 and - stand for themselves, \\ quotes the next character.\n"
    "Labels no host may have (a hyphen first or last, '--' third and fourth outside xn--, over 63 bytes) are\n"
    "never written; a line on standard error counts what was left out and why.\n"
    "Exit status: 0, 1 bad usage or input (nothing written), 130 or 143 after SIGINT or SIGTERM.";

// The names are keys: GenerateSource::read looks the options up by the same text, so a rename must
// be made in both places. The counts in the help are products: CVCV is 21 * 5 * 21 * 5 = 11,025
// and LLLL is 26 to the fourth, 456,976.
const std::vector<OptionRow> SourceOptionRows = {
    {"pattern", "Every label of pattern P (repeatable): CVCV gives 11,025 labels, LLLL 456,976.", "P"},
    {"words", "Each word of FILE (one a line), and with --prefixes and --suffixes each affixed form.", "FILE"},
    {"prefixes", "With --words: prefix+word and prefix+word+suffix for each of LIST (a comma list, or @FILE).", "LIST"},
    {"suffixes", "With --words: word+suffix and prefix+word+suffix for each of LIST (a comma list, or @FILE).", "LIST"},
    {"combine", "Every word of the first file followed by every word of the next (two or three files).",
     "FILE,FILE[,FILE]"},
    {"hyphen", "With --combine: the forms with a hyphen between the words too."},
    {"min-length", "Leave out labels of fewer than N characters.", "N"},
    {"max-length", "Leave out labels of more than N characters.", "N"},
    {"no-digits", "Leave out labels with a digit."},
    {"no-hyphens", "Leave out labels with a hyphen."},
};

// Kept apart from the source rows, which optionRows() hands out alone. The default in the help of
// max-names is plain text and must follow DefaultMaxNames by hand.
const std::vector<OptionRow> OutputOptionRows = {
    {"output", "Write to FILE instead of standard output (CR LF line ends; never one of the input files).", "FILE"},
    {"count", "Print how many labels the options give, without making them."},
    {"max-names", "Refuse to write more than N labels (default 20,000,000).", "N"},
};

bool toStdout(const QString& output) { return output.isEmpty() || output == QStringLiteral("-"); }

// An inode number is unique only within its device, so both must match. Two paths to one file, by
// a hard link or through a symbolic link that stat follows, compare equal.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// write() may take only part of a block, as a pipe often does: of 10 bytes it may take 6, and the
// next round sends the 4 from offset 6. A call interrupted by a signal is repeated; after a failed
// one errno is left for the caller's message.
bool writeAll(int fd, QByteArrayView block) {
    for (qsizetype at = 0; at < block.size();) {
        const ssize_t n = ::write(fd, block.data() + at, size_t(block.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

// 63 is the longest label DNS allows. 0 is refused because the length fields use it for an option
// that was not given.
std::optional<int> lengthBound(const QString& value) {
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n >= 1 && n <= 63 ? std::optional<int>(n) : std::nullopt;
}

} // namespace

CommandLine GenerateCommand::parse(const QStringList& arguments, const CommandFiles& files) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(GenerateDescriptionText));
    std::vector<OptionRow> rows = GenerateSource::optionRows();
    rows.insert(rows.end(), OutputOptionRows.begin(), OutputOptionRows.end());
    // Moved out because a CommandLine owns its command through a unique_ptr and cannot be copied.
    if (auto done = parseOptions(parser, arguments, rows, files))
        return std::move(*done);
    auto c = std::make_unique<GenerateCommand>();
    if (const auto problem = readOptions(parser, *c))
        return CommandLine::usageError(*problem);
    return {std::move(c), {}, 0};
}

// Qt's parser refuses a second option of the same name, so a caller with its own --words row must
// ask for these without it.
std::vector<OptionRow> GenerateSource::optionRows(bool withWords) {
    std::vector<OptionRow> rows;
    for (const OptionRow& r : SourceOptionRows)
        if (withWords || std::strcmp(r.name, "words") != 0)
            rows.push_back(r);
    return rows;
}

// Stops at the first problem and leaves the fields read so far as they are, so an object that gave
// an error is not to be used. Patterns are appended, so a second call on one object would double
// them.
std::optional<QString> GenerateSource::read(const QCommandLineParser& parser) {
    const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
    const auto isSet = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
    for (const QString& p : parser.values(QStringLiteral("pattern")))
        patterns_.push_back(p.toUtf8());
    words_ = value("words");
    // An empty `words_` means "not given" to load() and inputFiles(), so `--words=` would
    // otherwise be ignored without a word. The affix lists below are checked for the same reason.
    if (isSet("words") && words_.isEmpty())
        return QStringLiteral("--words needs a file");
    prefixes_ = value("prefixes");
    suffixes_ = value("suffixes");
    for (const char* affix : {"prefixes", "suffixes"})
        if (isSet(affix) && value(affix).trimmed().isEmpty())
            return QStringLiteral("--%1 is empty").arg(QLatin1String(affix));
    if (isSet("combine")) {
        combine_ = value("combine").split(QLatin1Char(','));
        // Empty parts are refused as well: "a.txt,,b.txt" splits into three entries, which passes
        // the size test, but the middle one names no file.
        if (combine_.size() < 2 || combine_.size() > 3 || combine_.contains(QString()))
            return QStringLiteral("--combine needs two or three files, apart by commas, not '%1'")
                .arg(value("combine"));
    }
    hyphen_ = isSet("hyphen");
    // Each option name is paired with the field it fills, so both bounds share one check and one
    // message.
    for (const auto& [name, into] : {std::pair{"min-length", &minLength_}, std::pair{"max-length", &maxLength_}})
        if (isSet(name)) {
            const auto n = lengthBound(value(name));
            if (!n)
                return QStringLiteral("--%1 must be a number from 1 to 63, not '%2'")
                    .arg(QLatin1String(name), value(name));
            *into = *n;
        }
    noDigits_ = isSet("no-digits");
    noHyphens_ = isSet("no-hyphens");
    // Affixes, --hyphen and the filters only shape labels that a source gives, so on their own
    // they are a usage error.
    if (patterns_.empty() && !isSet("words") && !isSet("combine"))
        return QStringLiteral("generate needs a source: --pattern, --words or --combine");
    return std::nullopt;
}

std::vector<std::pair<QString, QString>> GenerateSource::inputFiles() const {
    std::vector<std::pair<QString, QString>> inputs; // file, the option that gave it
    if (!words_.isEmpty())
        inputs.emplace_back(words_, QStringLiteral("--words"));
    // An affix list names a file only with a leading @, which is cut off here: "@pre.txt" becomes
    // "pre.txt", while "my,get" adds no input.
    for (const auto& [list, name] : {std::pair{prefixes_, "--prefixes"}, std::pair{suffixes_, "--suffixes"}})
        if (list.startsWith(QLatin1Char('@')))
            inputs.emplace_back(list.mid(1), QLatin1String(name));
    for (const QString& f : combine_)
        inputs.emplace_back(f, QStringLiteral("--combine"));
    return inputs;
}

// Built from the fields in a fixed order, not the order typed: `--max-length 6 --pattern CVCV` is
// described as "--pattern CVCV --max-length 6". Values are not quoted, so the text serves as a
// name and cannot be split back reliably.
QString GenerateSource::described() const {
    QStringList parts;
    for (const QByteArray& p : patterns_)
        parts << QStringLiteral("--pattern") << QString::fromUtf8(p);
    for (const auto& [option, v] :
         {std::pair{"--words", words_}, std::pair{"--prefixes", prefixes_}, std::pair{"--suffixes", suffixes_},
          std::pair{"--combine", combine_.join(QLatin1Char(','))}})
        if (!v.isEmpty())
            parts << QLatin1String(option) << v;
    if (hyphen_)
        parts << QStringLiteral("--hyphen");
    for (const auto& [option, n] : {std::pair{"--min-length", minLength_}, std::pair{"--max-length", maxLength_}})
        if (n > 0)
            parts << QLatin1String(option) << QString::number(n);
    if (noDigits_)
        parts << QStringLiteral("--no-digits");
    if (noHyphens_)
        parts << QStringLiteral("--no-hyphens");
    return parts.join(QLatin1Char(' '));
}

// Without the option `maxNames` is left alone, so the caller's default stands. With a bad value it
// has been overwritten by the time the error is returned.
std::optional<QString> readMaxNames(const QCommandLineParser& parser, uint64_t& maxNames) {
    const QString value = parser.value(QStringLiteral("max-names"));
    if (!parser.isSet(QStringLiteral("max-names")))
        return std::nullopt;
    bool ok = false;
    maxNames = value.toULongLong(&ok);
    if (!ok || maxNames == 0)
        return QStringLiteral("--max-names must be a number above 0, not '%1'").arg(value);
    return std::nullopt;
}

std::optional<QString> GenerateCommand::readOptions(const QCommandLineParser& parser, GenerateCommand& c) {
    if (const auto problem = c.source_.read(parser))
        return problem;
    c.output_ = parser.value(QStringLiteral("output"));
    c.count_ = parser.isSet(QStringLiteral("count"));
    return readMaxNames(parser, c.maxNames_);
}

// Writing over an input while it is read would lose it; standard output redirected into one (the shell has
// emptied it by now) is refused as well, before anything reads the emptied file.
void GenerateCommand::refuseOverwritingInputs() const {
    const std::vector<std::pair<QString, QString>> inputs = source_.inputFiles();
    struct stat out {};
    const bool file = !toStdout(output_);
    // For a named output a failing stat means there is no file to lose. Standard output matters
    // only when it is a regular file, so /dev/null or a pipe on both sides is not refused.
    if (file ? ::stat(QFile::encodeName(output_).constData(), &out) != 0
             : ::fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode))
        return; // a new file, a pipe or a terminal: no input can be it
    for (const auto& [path, option] : inputs) {
        struct stat in {};
        // An input that stat cannot reach is passed over here; reading it in load() is what
        // reports it.
        if (::stat(QFile::encodeName(path).constData(), &in) == 0 && sameFile(in, out))
            throw AppError(file ? QStringLiteral("--output '%1' is the file given to %2: write the labels elsewhere")
                                      .arg(output_, option)
                                : QStringLiteral("standard output is the file '%1' given to %2: write the labels "
                                                 "elsewhere")
                                      .arg(path, option));
    }
}

GenerateOptions GenerateSource::load(const QByteArray& lineEnd) const {
    GenerateOptions o;
    o.patterns = patterns_;
    // An empty file is an error and not an empty list, since combining with it could give no label
    // at all.
    const auto words = [](const QString& path, const QString& option) {
        std::vector<QByteArray> list = readGenerateWords(path);
        if (list.empty())
            throw AppError(QStringLiteral("%1: the file '%2' has no words").arg(option, path));
        return list;
    };
    if (!words_.isEmpty())
        o.words = words(words_, QStringLiteral("--words"));
    if (!prefixes_.isEmpty())
        o.prefixes = readAffixList(prefixes_, QStringLiteral("--prefixes"));
    if (!suffixes_.isEmpty())
        o.suffixes = readAffixList(suffixes_, QStringLiteral("--suffixes"));
    // The order of the files is kept, as it is the order of the words within a combined label.
    for (const QString& f : combine_)
        o.combine.push_back(words(f, QStringLiteral("--combine")));
    o.hyphen = hyphen_;
    o.minLength = minLength_;
    o.maxLength = maxLength_;
    o.noDigits = noDigits_;
    o.noHyphens = noHyphens_;
    o.lineEnd = lineEnd;
    return o;
}

// Only the number goes to standard output, so a script can read it; the remarks go to `err`. With
// a bound of 1000 that was passed it prints "more than 1000". A count that reached the largest
// 64-bit value gets no advice to raise the bound, as no larger one exists.
void printCount(const GenerateTally& counted, uint64_t maxNames, FILE* err) {
    // Past the bound the words' labels were not all counted: counting them holds them.
    const QString n = !counted.beyond                 ? QString::number(counted.written)
                      : counted.written == UINT64_MAX ? QStringLiteral("more than %1").arg(UINT64_MAX)
                                                      : QStringLiteral("more than %1").arg(maxNames);
    if (counted.beyond && counted.written != UINT64_MAX)
        say(err, QStringLiteral("counted up to --max-names %1; a larger --max-names counts further").arg(maxNames));
    std::fprintf(stdout, "%s\n", n.toUtf8().constData());
    std::fflush(stdout);
    // What was left out is told only for a complete count; past the bound the tally covers just a
    // part of the labels.
    if (const QString left = leftOutText(counted); !left.isEmpty() && !counted.beyond)
        say(err, QStringLiteral("left out: %1").arg(left));
}

// `beyond` is tested as well because `written` is then not the full count. The bound itself is
// allowed: with 20,000,000 that many labels pass and one more is refused.
void refuseAboveBound(const GenerateTally& counted, uint64_t maxNames) {
    if (counted.beyond || counted.written > maxNames)
        throw AppError(
            QStringLiteral("the options give %1 labels, more than %2 (--max-names N lifts the bound)")
                .arg(counted.beyond ? QStringLiteral("more than %1").arg(maxNames) : QString::number(counted.written))
                .arg(maxNames));
}

int GenerateCommand::run(FILE* err) {
    try {
        refuseOverwritingInputs();
        const Generator g(source_.load(toStdout(output_) ? "\n" : "\r\n"));
        // Counting the labels before writing is what lets a run above the bound fail with nothing
        // written.
        const GenerateTally counted = g.count(maxNames_);
        // Comes before refuseAboveBound, so --count reports a number above the bound and ends with
        // 0 instead of failing.
        if (count_) {
            printCount(counted, maxNames_, err);
            return 0;
        }
        refuseAboveBound(counted, maxNames_);
        return generate(g, err);
    } catch (const AppError& e) {
        say(err, e.text());
    }
    return 1;
}

// The worker fills `made`, `failed` and `failure` by reference. They are read here only after
// runStoppable has joined it, so they need no lock.
int GenerateCommand::generate(const Generator& g, FILE* err) const {
    GenerateTally made;
    bool failed = false;
    QString failure;
    const int signal = runStoppable([&](std::stop_token stop) {
        if (toStdout(output_)) {
            made = g.run([&](QByteArrayView block) {
                // errno belongs to the thread and later calls may change it, so its text is taken
                // right after the write. The stop is looked at after each block, so a block
                // already begun is written whole.
                failed = !writeAll(STDOUT_FILENO, block);
                failure = failed ? QString::fromLocal8Bit(std::strerror(errno)) : QString();
                return !failed && !stop.stop_requested();
            });
            return;
        }
        const SaveResult saved = saveWhole(output_, [&](QIODevice& file) {
            made = g.run([&](QByteArrayView block) {
                // A short write counts as a failure: part of a block would leave a label cut in
                // two.
                failed = file.write(block.data(), block.size()) != block.size();
                return !failed && !stop.stop_requested();
            });
            // Tells saveWhole whether the content is complete; after a failure or a stop it must
            // not take the place of the old file.
            return !failed && !stop.stop_requested();
        });
        // A stop also keeps the result from being Saved, and is excluded so that it is not
        // reported as a failed write. The text in `failure` is set in any case but read only when
        // `failed` is true.
        failed = saved != SaveResult::Saved && !stop.stop_requested();
        failure =
            saved == SaveResult::CannotCreate ? QStringLiteral("cannot create it") : QStringLiteral("a write failed");
    });
    // Tested before `failed`, so a run that was stopped reports the stop even if a write failed
    // too. The statuses are 128 plus the signal's number: 130 for SIGINT (2) and 143 for SIGTERM
    // (15).
    if (signal) {
        say(err, toStdout(output_) ? QStringLiteral("stopped after %1 labels").arg(made.written)
                                   : QStringLiteral("stopped: %1 is as it was").arg(output_));
        return signal == SIGTERM ? 143 : 130;
    }
    // Thrown on the calling thread, inside run()'s try block, which prints it and returns 1.
    if (failed)
        throw AppError(QStringLiteral("cannot write the labels to %1: %2")
                           .arg(toStdout(output_) ? QStringLiteral("standard output") : output_, failure));
    // Uses the tally of the run itself, not the earlier count. When nothing was left out the
    // command ends without a message.
    if (const QString left = leftOutText(made); !left.isEmpty())
        say(err, QStringLiteral("%1 labels written; left out: %2").arg(made.written).arg(left));
    return 0;
}
