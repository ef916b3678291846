// taliscope-batch generate end to end: the built command, its output, its counts and its refusals.
#include "core/session/searchwords.h"
#include "support/fakewhois.h"
#include "support/tempdir.h"
#include "support/zonefolder.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <set>

namespace {

// An exitCode of -1 means the process did not end normally, which keeps a crash apart from the
// command's own exit codes.
struct Result {
    int exitCode = -1;
    QByteArray out, err;
};

// Runs the built program once and collects what it left. When stdoutFile is given, output goes to
// that file and Result::out stays empty.
Result batch(const QStringList& args, const QByteArray& input = {}, const QString& stdoutFile = {}) {
    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile, QIODevice::Append); // as the shell's >> would
    p.start(QStringLiteral(TALISCOPE_BATCH), args);
    EXPECT_TRUE(p.waitForStarted());
    p.write(input);
    // A command reading standard input waits for its end, so without this close a run with
    // "--words -" would not finish.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(120000));
    // QProcess gives a meaningful exit code only after a normal exit, hence the check of the
    // status first.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// Puts the subcommand in front. The search itself has no such word and is started through batch()
// directly.
Result generate(const QStringList& args) { return batch(QStringList{"generate"} + args); }

TEST(GenerateCommand, WritesLabelsOneALineForTheSearchsStandardInput) {
    const Result r = generate({"--pattern", "CVCV"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString(); // nothing left out, nothing to say
    // Standard output ends its lines with LF alone, unlike the CR LF of a file written by
    // --output.
    EXPECT_FALSE(r.out.contains('\r'));
    // The last position changes fastest: "baba" is followed by "babe".
    EXPECT_TRUE(r.out.startsWith("baba\nbabe\n"));
    // The search's word reader takes the lines as they are: every label a word, once.
    const SearchWords words = prepareWordsFromText(r.out);
    // C stands for 21 letters and V for 5, so CVCV gives 21 * 5 * 21 * 5 = 11025.
    EXPECT_EQ(words.asked.size(), 11025u);
    EXPECT_TRUE(words.refused.empty());
    const Result counted = generate({"--pattern", "CVCV", "--count"});
    EXPECT_EQ(counted.exitCode, 0);
    EXPECT_EQ(counted.out, "11025\n");
}

TEST(GenerateCommand, APipeIntoTheSearchSearchesEveryLabel) {
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
    ZoneFolder zones;
    zones.zone("com", {server.host()});
    // The two patterns offer four candidates, but "freeb" is in both and is written once, at its
    // first place.
    const Result labels = generate({"--pattern", "free[ab]", "--pattern", "free[b-c]"});
    ASSERT_EQ(labels.out, "freea\nfreeb\nfreec\n");
    // The output of the first run becomes the standard input of the second, where "-" names it as
    // the word list. The zone folder sends "com" to the fake server, so its "No match" replies
    // decide the result.
    const Result r = batch({"--words", "-", "--zones", "com", "--zones-dir", zones.path(), "--quiet", "--no-self-test",
                            "--no-dns-check", "--format", "tsv"},
                           labels.out);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const char* name : {"freea.com\tcom\tfree", "freeb.com\tcom\tfree", "freec.com\tcom\tfree"})
        EXPECT_TRUE(r.out.contains(name)) << name << "\n" << r.out.toStdString();
    // One query for each of the three labels: none was lost in the pipe and none was asked twice.
    EXPECT_EQ(server.queryCount(), 3u);
}

TEST(GenerateCommand, SourcesFiltersAndWhatWasLeftOut) {
    const TempDir dir;
    // The words bring a capital, CR LF line ends and a leading hyphen. "-bad" fails as it stands,
    // yet "my-bad" is a valid label, so affixes must be added before the hyphen rule is applied.
    const QString words = dir.write("words.txt", "Shop\r\ngo\r\n-bad\r\n");
    const QString first = dir.write("first.txt", "sun\nmoon\n");
    const QString second = dir.write("second.txt", "shop\nbox\n");
    // The blank line between the suffixes is skipped and not read as an empty suffix.
    const QString suffixes = dir.write("suffixes.txt", "ly\n\nhub\n");
    // A limit of 8 splits the candidates closely: "myshoply" has 8 characters and stays, while
    // "getshoply" and "moon-shop" have 9 and go.
    const Result r = generate({"--words", words, "--prefixes", "my, get", "--suffixes", "@" + suffixes, "--combine",
                               first + "," + second, "--hyphen", "--pattern", "go", "--max-length", "8"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Trimmed first, because the final line end would otherwise yield an empty last entry.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    const std::set<QByteArray> got(lines.begin(), lines.end());
    EXPECT_EQ(got.size(), size_t(lines.size())); // each once
    for (const char* label : {"go", "shop", "myshop", "getshop", "shoply", "shophub", "myshoply", "mygo", "gohub",
                              "my-bad", "sunshop", "sun-shop", "moonbox", "moon-box"})
        EXPECT_TRUE(got.count(label)) << label;
    // "Shop" is absent because labels are written in lower case, as "shop".
    for (const char* label : {"Shop", "-bad", "getshoply", "moon-shop", "getshophub"})
        EXPECT_FALSE(got.count(label)) << label;
    EXPECT_TRUE(r.err.contains("labels written; left out: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("too long")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("with a hyphen first or last")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("1 repeated")) << r.err.toStdString(); // "go": the pattern gave it first
    // The same options with --count must give the number of lines written, so the count applies
    // the same filters and drops the same repeats.
    const Result counted =
        generate({"--words", words, "--prefixes", "my, get", "--suffixes", "@" + suffixes, "--combine",
                  first + "," + second, "--hyphen", "--pattern", "go", "--max-length", "8", "--count"});
    EXPECT_EQ(counted.out, QByteArray::number(lines.size()) + "\n");
}

TEST(GenerateCommand, OutputFileIsWrittenWholeAndNeverOverAnInput) {
    const TempDir dir;
    const QString words = dir.write("words.txt", "alpha\nbeta\n");
    const QString out = dir.file("labels.txt");
    Result r = generate({"--words", words, "--output", out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(TempDir::read(out), "alpha\r\nbeta\r\n"); // a word file as the program writes them
    // Writing to the file being read is refused, as it would destroy the words.
    r = generate({"--words", words, "--output", words});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("is the file given to --words")) << r.err.toStdString();
    const QString suffixes = dir.write("suffixes.txt", "ly\n");
    // The "/./" spells the same file another way, so comparing the two paths as text would not
    // notice it.
    r = generate({"--words", words, "--suffixes", "@" + suffixes, "--output", dir.path() + "/./suffixes.txt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("is the file given to --suffixes")) << r.err.toStdString();
    EXPECT_EQ(TempDir::read(suffixes), "ly\n");
    // Standard output sent into an input (as `>> words.txt` would) is refused before a label is written.
    r = batch({"generate", "--words", words}, {}, words);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("standard output is the file")) << r.err.toStdString();
    EXPECT_EQ(TempDir::read(words), "alpha\nbeta\n");
}

TEST(GenerateCommand, ABoundTheUserDidNotLiftIsRefused) {
    // Six letters give 26^6 = 308915776 labels. The refusal comes before any output, so a pipe
    // receives nothing.
    Result r = generate({"--pattern", "LLLLLL"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("the options give 308915776 labels, more than 20000000")) << r.err.toStdString();
    // The bound is inclusive: LLL makes 26^3 = 17576 labels, refused at 17575 and accepted at
    // 17576.
    r = generate({"--pattern", "LLL", "--max-names", "17575"});
    EXPECT_EQ(r.exitCode, 1);
    r = generate({"--pattern", "LLL", "--max-names", "17576"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count('\n'), 17576);
    // A count is given past the bound: a pattern's is computed; the words' would have to be held.
    EXPECT_EQ(generate({"--pattern", "LLLLLL", "--count"}).out, "308915776\n");
    const TempDir dir;
    const QString a = dir.write("a.txt", "a\nb\nc\n");
    // The file paired with itself offers 3 * 3 = 9 different labels, so the count gives up past 5
    // and says so instead of printing a number.
    r = generate({"--combine", a + "," + a, "--count", "--max-names", "5"});
    EXPECT_EQ(r.out, "more than 5\n");
    EXPECT_TRUE(r.err.contains("a larger --max-names counts further")) << r.err.toStdString();
}

TEST(GenerateCommand, BadUsageNamesWhatIsWrong) {
    const TempDir dir;
    const QString words = dir.write("words.txt", "alpha\n");
    // A file that exists but holds only blank lines is reported differently from a missing one.
    const QString empty = dir.write("empty.txt", "\r\n\r\n");
    // Positions in the messages count from 1, so the X of "LXL" is at 2. The pattern of 64 letters
    // is one over the longest label allowed.
    const std::vector<std::pair<QStringList, const char*>> cases = {
        {{}, "generate needs a source"},
        {{"--pattern", "LXL"}, "unknown class letter 'X' at position 2"},
        {{"--pattern", "[ab"}, "'[' at position 1 that is not closed"},
        {{"--pattern", "[]"}, "empty class"},
        {{"--pattern", QString(64, 'L')}, "more than 63 positions"},
        {{"--words", words, "--prefixes", ""}, "--prefixes is empty"},
        {{"--words", words, "--suffixes", "ly,,er"}, "has an empty entry"},
        {{"--words", words, "--prefixes", "@" + empty}, "has no entries"},
        {{"--pattern", "L", "--prefixes", "my"}, "--prefixes and --suffixes go with --words"},
        {{"--words", empty}, "has no words"},
        {{"--words", dir.file("missing.txt")}, "does not exist"},
        {{"--combine", words}, "--combine needs two or three files"},
        {{"--combine", words + "," + empty}, "has no words"},
        {{"--pattern", "L", "--hyphen"}, "--hyphen goes with --combine"},
        {{"--pattern", "L", "--min-length", "0"}, "--min-length must be a number from 1 to 63"},
        {{"--pattern", "L", "--min-length", "4", "--max-length", "3"}, "--min-length 4 is more than --max-length 3"},
        {{"--pattern", "L", "--max-names", "many"}, "--max-names must be a number"},
        {{"--pattern", "L", "stray"}, "unexpected argument 'stray'"},
    };
    for (const auto& [args, message] : cases) {
        const Result r = generate(args);
        EXPECT_EQ(r.exitCode, 1) << message;
        EXPECT_TRUE(r.err.contains(message)) << message << ": " << r.err.toStdString();
        // Errors go to standard error alone, so that a message can't be taken for a label further
        // down a pipe.
        EXPECT_TRUE(r.out.isEmpty()) << message;
    }
    const Result help = generate({"--help"});
    // Help that was asked for is no error: it exits with 0 and goes to standard output.
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option :
         {"--pattern", "--words", "--prefixes", "--suffixes", "--combine", "--hyphen", "--min-length", "--max-length",
          "--no-digits", "--no-hyphens", "--output", "--count", "--max-names"})
        EXPECT_TRUE(help.out.contains(option)) << option;
}

} // namespace
