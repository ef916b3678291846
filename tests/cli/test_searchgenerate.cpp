// The search with its labels generated (--generate) and its free names ranked (--rank, --sort score): the
// built command against a loopback WHOIS server.
#include "support/fakewhois.h"
#include "support/tempdir.h"
#include "support/zonefolder.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <set>

namespace {

struct Ran {
    int exitCode = -1;
    QByteArray out, err;
};

// Runs the command to its end and collects both streams. The wait is bounded at 60 seconds, and an
// exit that is not normal gives -1, a code no test here expects.
Ran batch(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(TALISCOPE_BATCH), args);
    EXPECT_TRUE(p.waitForStarted());
    // Closing the channel gives the command an end of file on standard input, so a read from it
    // cannot wait for ever.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

QList<QByteArray> lines(const QByteArray& out) {
    QList<QByteArray> l = out.split('\n');
    for (QByteArray& line : l)
        line = line.trimmed();
    // The split leaves an empty item after the last line end; without this the record counts below
    // would be one too high.
    l.removeAll(QByteArray());
    return l;
}

class SearchGenerate : public ::testing::Test {
protected:
    SearchGenerate()
        : server([](const QByteArray& q) {
              // Names starting with t are registered and the others free. Of the eight labels, tad
              // and tan are therefore taken, while bad, ban, house, zzq, myhouse and myzzq are
              // free.
              if (q.startsWith('t'))
                  return WhoisBehaviour::reply_("Domain: " + q + "\r\nExpiration Date: 14-feb-2099\r\n");
              return WhoisBehaviour::reply_("No match for " + q + "\r\n");
          }) {
        zones.zone("com", {server.host()});
        words = files.write("words.txt", "house\r\nzzq\r\n");
    }
    // The generator's options of every test: 4 labels of the pattern, 2 words and their 2 prefixed forms.
    QStringList source() const { return {"--pattern", "[bt]a[dn]", "--words", words, "--prefixes", "my"}; }
    // Four threads let replies arrive in any order, so a sorted result has to come from the sort
    // itself.
    QStringList search(const QStringList& more) const {
        return QStringList{"--generate", "--zones",        "com",           "--zones-dir", zones.path(), "--threads",
                           "4",          "--no-self-test", "--no-dns-check"} +
               source() + more;
    }

    FakeWhoisServer server;
    ZoneFolder zones;
    TempDir files;
    QString words;
};

} // namespace

// The generate verb's output is the reference: the count, then the search, must agree with it for
// the same source options.
TEST_F(SearchGenerate, SearchesTheLabelsTheGenerateVerbWritesRankedBestFirst) {
    const Ran generated = batch(QStringList{"generate"} + source());
    ASSERT_EQ(generated.exitCode, 0) << generated.err.toStdString();
    std::set<QByteArray> labels;
    for (const QByteArray& l : lines(generated.out))
        labels.insert(l);
    // The pattern gives 2 x 1 x 2 = 4 labels (bad, ban, tad, tan) and the words 2 + 2. A set would
    // hide duplicates, but the count of 8 below would not match then.
    EXPECT_EQ(labels.size(), 8u);

    const Ran counted =
        batch({"--generate", "--count", "--pattern", "[bt]a[dn]", "--words", words, "--prefixes", "my"});
    EXPECT_EQ(counted.exitCode, 0) << counted.err.toStdString();
    EXPECT_EQ(counted.out, "8\n");
    // CVCV gives 21 x 5 x 21 x 5 = 11025 labels. Standard output carries that bare number, and the
    // total over three zones, 33075, goes to standard error.
    const Ran inZones = batch({"--generate", "--count", "--zones", "com,net,org", "--pattern", "CVCV"});
    EXPECT_EQ(inZones.out, "11025\n");
    EXPECT_TRUE(inZones.err.contains("11025 labels in 3 zone(s): 33075 names to ask")) << inZones.err.toStdString();
    EXPECT_EQ(server.queryCount(), 0u); // a count asks nothing

    const Ran r = batch(search({"--rank", "--sort", "score"}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> records = lines(r.out);
    // One header and eight records.
    ASSERT_EQ(records.size(), 9);
    EXPECT_TRUE(records[0].endsWith(",evidence,score")) << records[0].constData();
    std::set<QByteArray> searched;
    // Starts above the scores expected, so the first free name passes the comparison.
    int last = 101;
    bool registeredSeen = false;
    for (qsizetype i = 1; i < records.size(); ++i) {
        // A plain split is enough: only the first, third and last fields are read, so a comma
        // within the evidence would not shift them.
        const QList<QByteArray> f = records[i].split(',');
        searched.insert(f[0].chopped(4)); // ".com"
        if (f[2] == "free") {
            // Must stop the test here, as toInt() gives 0 for an empty field, which would pass as
            // a low score below.
            ASSERT_FALSE(f.last().isEmpty()) << records[i].constData();
            EXPECT_FALSE(registeredSeen) << "a free name after the others";
            // Equal scores may follow each other; only a rise is an error.
            EXPECT_LE(f.last().toInt(), last) << records[i].constData();
            last = f.last().toInt();
        } else {
            EXPECT_TRUE(f.last().isEmpty()) << records[i].constData(); // no score but for free names
            registeredSeen = true;
        }
    }
    // With eight records and eight distinct labels, equal sets mean each label was searched
    // exactly once.
    EXPECT_EQ(searched, labels);
    EXPECT_LT(last, 80); // the scores differ: the order is the score's, not the workers'
    // Proves that the branch for taken names ran, through tad and tan.
    EXPECT_TRUE(registeredSeen);

    // Without --rank the records have the fields they always had.
    const Ran plain = batch(search({}));
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_TRUE(plain.out.startsWith("name,zone,outcome,reason,expiry,server,checked_at,evidence\r\n"));
}

TEST_F(SearchGenerate, BadInputIsRefusedNamingWhatIsWrong) {
    // Valid on its own, so each refusal below comes from the options added to it.
    const QStringList zonesOnly{"--zones", "com", "--zones-dir", zones.path()};
    // The message is a part of the expected error text. For the bound, LLLLL gives 26^5 = 11881376
    // labels, far over the 1000 allowed.
    struct Case {
        QStringList args;
        const char* message;
    } cases[] = {
        {zonesOnly + QStringList{"--pattern", "CV"}, "--pattern is an option of --generate"},
        {zonesOnly + QStringList{"--words", words, "--count"}, "--count needs --generate"},
        {zonesOnly + QStringList{"--words", words, "--max-names", "5"}, "--max-names needs --generate"},
        {zonesOnly + QStringList{"--generate"}, "--generate needs a source"},
        {zonesOnly + QStringList{"--generate", "--pattern", "CX"}, "CX"},
        {zonesOnly + QStringList{"--generate", "--words", "-"}, "not standard input"},
        {zonesOnly + QStringList{"--generate", "--words", files.file("missing.txt")}, "missing.txt"},
        {zonesOnly + QStringList{"--generate", "--pattern", "LLLLL", "--max-names", "1000"},
         "the options give 11881376 labels, more than 1000 (--max-names N lifts the bound)"},
        {zonesOnly + QStringList{"--generate", "--pattern", "CV", "--max-names", "0"}, "--max-names must be a number"},
        {zonesOnly + QStringList{"--words", words, "--sort", "score"}, "--sort score needs --rank"},
        {zonesOnly + QStringList{"--words", words, "--rank", "--sort", "name"}, "--sort must be score, not 'name'"},
        {zonesOnly + QStringList{"--words", words, "--rank", "--format", "xlsx", "--output", files.file("o.xlsx")},
         "--rank writes csv, tsv, jsonl or txt"},
        {zonesOnly + QStringList{"--generate", "--combine", words + "," + words, "--output", words},
         "a file of --combine"},
    };
    for (const Case& c : cases) {
        const Ran r = batch(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_TRUE(r.err.contains(c.message)) << c.message << ": " << r.err.toStdString();
        // A refusal leaves standard output empty, so a script reading it gets no partial records.
        EXPECT_TRUE(r.out.isEmpty()) << c.message;
    }
    // The last case names the word file as its output too; it must be refused before that file is
    // opened for writing.
    EXPECT_EQ(TempDir::read(words), "house\r\nzzq\r\n");
    // Counted over all the cases: each refusal came before the first query.
    EXPECT_EQ(server.queryCount(), 0u);
}
