// The score of free names in the batch command's records and in the exports.
#include "core/batch/outcomewriter.h"
#include "core/lists/exports.h"
#include "core/lists/namerank.h"
#include "core/lists/resultmodel.h"
#include "support/tempdir.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Loads the model on the first call and keeps it until the program ends, so the address of the
// result can be put into RecordExtras and stays valid while a writer uses it.
const NameModel& model() {
    static const NameModel m = NameModel::load(QStringLiteral(TALISCOPE_NAME_MODEL));
    return m;
}

// Only a free outcome keeps the count passed in; the other verdicts get -1, which stands for no
// count. The check time of 0 ms is what the expected records show as 1970-01-01T00:00:00Z.
Outcome outcome(const QByteArray& label, Verdict v, int takenIn = -1) {
    Outcome o;
    o.word = label;
    o.zone = "com";
    o.domain = label + ".com";
    o.verdict = v;
    o.server = "whois.example";
    o.checkedAtMs = 0;
    o.takenIn = v == Verdict::Free ? takenIn : -1;
    return o;
}

// Runs outcomes through a real writer into a folder of its own and gives back the bytes of the
// file. The inner block destroys the writer before the file is read, so nothing can still be held
// back in it.
QByteArray written(OutputFormat format, RecordExtras extras, const std::vector<Outcome>& outcomes,
                   bool byScore = false) {
    const TempDir dir;
    const QString path = dir.file(QStringLiteral("out"));
    {
        auto w = OutcomeWriter::open(format, path, extras, byScore);
        for (const Outcome& o : outcomes)
            EXPECT_TRUE(w->write(o));
        EXPECT_TRUE(w->finish());
    }
    return TempDir::read(path);
}

// Asks the model directly, so the expected texts follow the model file in use instead of holding
// fixed scores. A count of 0 is also what the sorting test below uses for a name without one.
QByteArray scoreOf(const QByteArray& label, int takenIn = 0) {
    return QByteArray::number(model().score(label, takenIn).score);
}

} // namespace

TEST(RankedRecords, ScoreColumnsOnlyWithARankAndOnlyFreeNamesScored) {
    // One name that gets a score and one that must leave the same column empty; the count of 3
    // shows up in taken_in and also goes into the score.
    const std::vector<Outcome> two{outcome("house", Verdict::Free, 3), outcome("taken", Verdict::Registered)};
    const QByteArray base = "name,zone,outcome,reason,expiry,server,checked_at,evidence";
    const QByteArray at = "whois.example,1970-01-01T00:00:00Z,";
    struct Case {
        OutputFormat format;
        RecordExtras extras;
        QByteArray expected;
    } cases[] = {
        {OutputFormat::Csv,
         {},
         base + "\r\nhouse.com,com,free,,," + at + "\r\ntaken.com,com,registered,,," + at + "\r\n"},
        {OutputFormat::Csv,
         {false, false, &model()},
         base + ",score\r\nhouse.com,com,free,,," + at + "," + scoreOf("house", 3) + "\r\ntaken.com,com,registered,,," +
             at + ",\r\n"},
        // After taken_in, whose count the score reads.
        {OutputFormat::Csv,
         {true, true, &model()},
         base + ",previous,taken_in,score\r\nhouse.com,com,free,,," + at + ",,3," + scoreOf("house", 3) +
             "\r\ntaken.com,com,registered,,," + at + ",,,\r\n"},
        {OutputFormat::Tsv,
         {false, false, &model()},
         QByteArray(base).replace(',', '\t') +
             "\tscore\nhouse.com\tcom\tfree\t\t\twhois.example\t1970-01-01T00:00:"
             "00Z\t\t" +
             scoreOf("house", 3) + "\ntaken.com\tcom\tregistered\t\t\twhois.example\t1970-01-01T00:00:00Z\t\t\n"},
        {OutputFormat::Txt,
         {false, false, &model()},
         QByteArray(TxtHeader) + "   Score\r\n" +
             txtLineWithScore({"house.com", "Free", "", "com", {}, false, -1, scoreOf("house", 3).toInt()})},
    };
    // The whole file is compared, so separators, line ends and empty trailing cells count too. The
    // format number in the message tells which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(written(c.format, c.extras, two).toStdString(), c.expected.toStdString()) << int(c.format);
    // Without this check the cases above would pass even if the writer left the count out of the
    // score.
    EXPECT_NE(scoreOf("house", 3), scoreOf("house")); // the count of zones reaches the score

    // jsonl: score a string like every field, score_parts an object of the numbers that sum to it.
    const QList<QByteArray> lines = written(OutputFormat::Jsonl, {false, false, &model()}, two).split('\n');
    // Two records each end in a newline, so the split gives two lines and an empty piece after the
    // last.
    ASSERT_EQ(lines.size(), 3);
    const QJsonObject free = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(free.value("score").toString().toLatin1(), scoreOf("house", 3));
    const QJsonObject parts = free.value("score_parts").toObject();
    // QJsonObject gives its keys in alphabetical order, so this list says nothing about the order
    // in the file.
    EXPECT_EQ(parts.keys(), (QStringList{"dictionary", "digits", "hyphens", "length", "pronounceable", "taken_in"}));
    double sum = 0;
    for (const QString& k : parts.keys())
        sum += parts.value(k).toDouble();
    // The score is a whole number while its parts may have fractions; rounding to the nearest
    // moves the sum by up to 0.5, and 0.6 leaves a little room above that.
    EXPECT_NEAR(sum, free.value("score").toString().toDouble(), 0.6);
    EXPECT_EQ(parts.value("dictionary").toDouble(), 25.0); // a dictionary word
    const QJsonObject taken = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(taken.value("score").toString(), QString());
    // The key has to be there even for a name without a score: a missing one would fail isObject.
    EXPECT_TRUE(taken.value("score_parts").isObject() && taken.value("score_parts").toObject().isEmpty());
    EXPECT_FALSE(
        QJsonDocument::fromJson(written(OutputFormat::Jsonl, {}, two).split('\n')[0]).object().contains("score_parts"));
}

TEST(RankedRecords, SortByScoreHoldsEveryRecordAndWritesTheBestFirst) {
    // The name house comes twice, without a count and with 40, so that only the count can part
    // them. The two names that are not free stand between free ones, so the sort has to move them.
    const std::vector<Outcome> outcomes{outcome("xqzvkw", Verdict::Free),   outcome("apple", Verdict::Registered),
                                        outcome("house", Verdict::Free),    outcome("ho-u5e", Verdict::Free),
                                        outcome("tree", Verdict::Free),     outcome("bark", Verdict::Unknown),
                                        outcome("house", Verdict::Free, 40)};
    // Skips the header and cuts each record at its first comma, which leaves the domain. A record
    // holding ",40," gets a "+", so house.com taken in 40 zones reads as "house.com+" and differs
    // from the plain one.
    const auto names = [](const QByteArray& out) {
        QList<QByteArray> lines = out.split('\n');
        std::vector<QByteArray> n;
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (!lines[i].isEmpty())
                n.push_back(lines[i].left(lines[i].indexOf(',')) + (lines[i].contains(",40,") ? "+" : ""));
        return n;
    };
    // Free names by their score, best first, equal scores by name; the others after, in the order they came.
    std::vector<std::pair<int, QByteArray>> free;
    // The expected order is worked out from the model itself. A missing count of -1 is raised to 0
    // before scoring, and the "+" matches the mark that names() sets.
    for (const Outcome& o : outcomes)
        if (o.verdict == Verdict::Free)
            free.emplace_back(model().score(labelOf(o.domain, o.zone), std::max(0, o.takenIn)).score,
                              o.domain + (o.takenIn == 40 ? "+" : ""));
    std::stable_sort(free.begin(), free.end(),
                     [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : false; });
    std::vector<QByteArray> expected;
    for (const auto& f : free)
        expected.push_back(f.second);
    expected.insert(expected.end(), {"apple.com", "bark.com"});
    const QByteArray sorted = written(OutputFormat::Csv, {false, true, &model()}, outcomes, true);
    EXPECT_EQ(names(sorted), expected);
    EXPECT_EQ(names(sorted).front(), "house.com+"); // taken in 40 zones adds the most
    // Without the sort the records come as they arrive.
    const std::vector<QByteArray> arrival = names(written(OutputFormat::Csv, {false, true, &model()}, outcomes, false));
    // The first outcome passed in is still first, although the sorted file starts with another
    // name.
    EXPECT_EQ(arrival.front(), "xqzvkw.com");
    EXPECT_EQ(arrival.size(), outcomes.size());
}

TEST(RankedExports, AScoreColumnOnlyWhenARowWasRanked) {
    std::vector<ResultRow> rows{{"house.com", "Free", "", "com"}, {"soon.com", "Busy", "14-feb-2099", "com"}};
    // Each row is offered for ranking, and rankRow itself passes over those that are not free: the
    // Busy row keeps a score of -1.
    for (ResultRow& r : rows)
        rankRow(r, model());
    EXPECT_EQ(rows[0].score, scoreOf("house").toInt());
    EXPECT_TRUE(rows[0].scoreParts.startsWith("length ")) << rows[0].scoreParts.constData();
    EXPECT_EQ(rows[1].score, -1); // only free names are ranked
    EXPECT_TRUE(rows[1].scoreParts.isEmpty());
    // Takes the writer as a function pointer, so the CSV and TXT exports run through the same
    // in-memory buffer.
    const auto render = [](bool (*writer)(QIODevice&, const std::vector<ResultRow>&), const std::vector<ResultRow>& r) {
        QBuffer b;
        b.open(QIODevice::WriteOnly);
        EXPECT_TRUE(writer(b, r));
        return b.data();
    };
    // One ranked row is enough to add the column; the unranked row then ends in a comma with
    // nothing after it, and its -1 is not written.
    EXPECT_EQ(render(writeCsv, rows), "Domain,Status,ExpDate,Zone,Score\r\nhouse.com,Free,,com," + scoreOf("house") +
                                          "\r\nsoon.com,Busy,14-feb-2099,com,\r\n");
    const QByteArray txt = render(writeTxt, rows);
    // The header is the first line, so an offset in the whole text is also a column. The row below
    // must have its score at the same place.
    EXPECT_EQ(txt.indexOf("Score"), 108); // where a row's fifth value starts
    EXPECT_EQ(txt.split('\n')[1].indexOf(scoreOf("house")), 108);
    // A name in another script: the score stays fifth, the A-label comes after it.
    rows.push_back({"xn--mnchen-3ya.com", "Free", "", "com"});
    rankRow(rows.back(), model());
    const QByteArray idn = render(writeCsv, rows);
    EXPECT_TRUE(idn.startsWith("Domain,Status,ExpDate,Zone,Score,A-label\r\n")) << idn.constData();
    EXPECT_TRUE(idn.contains(",com," + QByteArray::number(rows.back().score) + ",xn--mnchen-3ya.com\r\n"));
    const QByteArray idnTxt = render(writeTxt, rows);
    EXPECT_EQ(idnTxt.indexOf("A-label"), 135);
    // Rows none of which was ranked keep the columns they always had.
    rows = {{"house.com", "Free", "", "com"}};
    EXPECT_EQ(render(writeCsv, rows), "Domain,Status,ExpDate,Zone\r\nhouse.com,Free,,com\r\n");
}

TEST(RankedList, TheScoreColumnShowsSortsByNumberAndTellsItsParts) {
    ResultModel m;
    std::vector<ResultRow> rows{{"soon.com", "Busy", "14-feb-2099", "com"},
                                {"house.com", "Free", "", "com"},
                                {"xqzvkw.com", "Free", "", "com"},
                                {"free.com", "Free", "", "com"}, // found before ranking was on
                                {"sun.com", "Free", "", "com"}};
    // Row 3 is left out, so it is free and yet has no score.
    for (size_t i = 0; i < rows.size(); ++i)
        if (i != 3)
            rankRow(rows[i], model());
    // Scores of 9 and 10 sort as numbers, not as texts.
    rows[2].score = 9;
    // As texts "10" would come before "9"; the two sorts below would then swap sun.com and
    // xqzvkw.com.
    rows[4].score = 10;
    m.append(rows);
    EXPECT_EQ(m.columnCount(), 5);
    EXPECT_EQ(m.headerData(ResultModel::ScoreColumn, Qt::Horizontal, Qt::DisplayRole).toString(), "Score");
    const auto shown = [&](int row) { return m.index(row, ResultModel::ScoreColumn).data().toString(); };
    EXPECT_EQ(shown(1), scoreOf("house"));
    EXPECT_EQ(shown(0), QString()); // only free names
    EXPECT_EQ(shown(3), QString());
    const QString tip = m.index(1, 0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("Score " + scoreOf("house") + ": length ")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("dictionary 25")) << tip.toStdString();
    EXPECT_FALSE(m.index(0, 0).data(Qt::ToolTipRole).toString().contains("Score"));

    // Reads the rows of the model itself, so the sort has to rearrange the stored rows and not
    // just a view of them.
    const auto order = [&] {
        std::vector<QByteArray> d;
        for (const ResultRow& r : m.rows())
            d.push_back(r.domain);
        return d;
    };
    m.sort(ResultModel::ScoreColumn, Qt::DescendingOrder);
    EXPECT_EQ(order(), (std::vector<QByteArray>{"house.com", "sun.com", "xqzvkw.com", "soon.com", "free.com"}));
    // Turning the order round affects only the rows with a score. soon.com and free.com stay last
    // in the order they came, although -1 is less than 9.
    m.sort(ResultModel::ScoreColumn, Qt::AscendingOrder);
    EXPECT_EQ(order(), (std::vector<QByteArray>{"xqzvkw.com", "sun.com", "house.com", "soon.com", "free.com"}));
}
