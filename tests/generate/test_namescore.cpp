// The score of a free name, with the model the build made from the word list.
#include "core/common/apperror.h"
#include "core/generate/namescore.h"
#include "support/tempdir.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// The model is loaded on the first call and shared by the tests after that. If the load throws,
// the static stays uninitialised, so the next call tries again and the exception fails whichever
// test made the call.
const NameModel& model() {
    static const NameModel m = NameModel::load(QStringLiteral(TALISCOPE_NAME_MODEL));
    return m;
}

int score(const char* label, int takenIn = 0) { return model().score(label, takenIn).score; }

TEST(NameScore, ClearPairsRankTheBetterNameFirst) {
    // better, worse, why
    const std::vector<std::tuple<const char*, const char*, const char*>> pairs = {
        {"tomo", "brtkvzqp", "a short pronounceable label above a long cluster of consonants"},
        {"velo", "xqzt", "pronounceable above a cluster of the same length"},
        {"garden", "drgena", "a dictionary word above its letters shuffled"},
        {"planet", "ptlaen", "a dictionary word above its letters shuffled"},
        {"market", "mtekra", "a dictionary word above its letters shuffled"},
        {"sunshop", "shnupso", "two words above their letters shuffled"},
        {"shop", "shop1", "a digit costs"},
        {"shop", "sh-op", "a hyphen costs"},
        {"bold", "boldly", "shorter is better"},
    };
    for (const auto& [better, worse, why] : pairs) {
        SCOPED_TRACE(why);
        EXPECT_GT(score(better), score(worse))
            << better << " " << score(better) << ", " << worse << " " << score(worse);
    }
    // The label is the same on both sides, so the zone count alone has to make the difference.
    EXPECT_GT(score("zorbix", 40), score("zorbix", 0)); // wanted in 40 zones
}

TEST(NameScore, PartsAddUpToTheScore) {
    const NameScore s = model().score("garden", 40);
    EXPECT_EQ(s.dictionaryWords, 1);
    EXPECT_DOUBLE_EQ(s.parts.dictionary, 25.0);
    EXPECT_DOUBLE_EQ(s.parts.takenIn, 20.0);
    EXPECT_GT(s.parts.pronounceable, 20.0);
    // For the six letters of "garden" this is 18.75. With 25 for the word, 20 for the zones and
    // more than 20 for the sound, the total is above 83.75.
    EXPECT_NEAR(s.parts.length, 25.0 * 9 / 12, 1e-9);
    // The sum is rounded once. Rounding the parts first could give a different whole number, as
    // 18.75 is not whole.
    EXPECT_EQ(s.score, int(std::lround(s.parts.length + s.parts.pronounceable + s.parts.dictionary + s.parts.takenIn)));
    // Penalties are negative parts: the two digits cost 12 together, the single hyphen 8.
    const NameScore d = model().score("a1-b2", 0);
    EXPECT_DOUBLE_EQ(d.parts.digits, -12.0);
    EXPECT_DOUBLE_EQ(d.parts.hyphens, -8.0);
    // A count of 1000 earns the same 20 as 40 did above, so this part has a ceiling.
    EXPECT_DOUBLE_EQ(model().score("x", 1000).parts.takenIn, 20.0);
}

TEST(NameScore, DictionaryWordsOneOrTwo) {
    // A hyphen may stand between two words but not inside one: "garden-party" gives 2, "ca-tdog"
    // gives 0 although "catdog" gives 2. The whole label must be used up, so "garden1" gives 0
    // rather than 1.
    const std::vector<std::pair<const char*, int>> cases = {
        {"garden", 1}, {"gardenparty", 2}, {"garden-party", 2}, {"gardn", 0},   {"garden1", 0},
        {"a", 0},      {"gar-den-s", 0},   {"xn--garden", 0},   {"münchen", 0}, {"", 0},
        {"cat", 1},    {"catdog", 2},      {"ca-tdog", 0},      {"boston", 0}, // a name, not a common word
    };
    for (const auto& [label, words] : cases)
        EXPECT_EQ(model().dictionaryWords(label), words) << label;
}

TEST(NameScore, EveryLabelScoresFrom0To100) {
    for (const QByteArray& label : {QByteArray(), QByteArray("-"), QByteArray("1234"), QByteArray(63, 'x'),
                                    QByteArray("xn--mnchen-3ya"), QByteArray("m\xc3\xbcnchen"), QByteArray("a")}) {
        const NameScore s = model().score(label, 0);
        EXPECT_GE(s.score, 0) << label.constData();
        EXPECT_LE(s.score, 100) << label.constData();
    }
    // Forty times the same consonant reaches the lower bound exactly.
    EXPECT_EQ(model().score(QByteArray(40, 'q'), 0).score, 0);
    EXPECT_GE(score("go", 50), 75);
}

TEST(NameScore, AMissingOrDamagedModelIsAnError) {
    const TempDir dir;
    EXPECT_THROW(NameModel::load(dir.file(QStringLiteral("names.model"))), AppError);
    QFile real(QStringLiteral(TALISCOPE_NAME_MODEL));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    const QByteArray bytes = real.readAll();
    EXPECT_THROW(NameModel::load(dir.write(QStringLiteral("short"), bytes.left(bytes.size() - 1))), AppError);
    // Only the first byte changes and the length stays right, so a size check alone would not
    // catch this one.
    EXPECT_THROW(NameModel::load(dir.write(QStringLiteral("magic"), "X" + bytes.mid(1))), AppError);
    EXPECT_THROW(NameModel::load(dir.write(QStringLiteral("words"), bytes + "word")), AppError);
    // A folder given with a trailing slash must not lead to a double slash.
    EXPECT_EQ(NameModel::fileIn(QStringLiteral("/usr/share/taliscope/")),
              QStringLiteral("/usr/share/taliscope/names.model"));
    EXPECT_EQ(NameModel::fileIn(QStringLiteral("/opt/bin")), QStringLiteral("/opt/bin/names.model"));
}

} // namespace
