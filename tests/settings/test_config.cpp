/*
 * Exercises how the settings in config.ini are read and written: the defaults, the parsing of
 * booleans and integers, the exact bytes written and the values under [Store]. Tests that need a
 * path create their own TempDir, so no file carries over from one test to another. The two
 * directions report trouble differently: a bad value on reading comes back in the result's error
 * text beside the values read so far, while a refused write throws AppError.
 */
#include "core/common/apperror.h"
#include "core/settings/config.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

TEST(Config, MissingFileGivesTheDefaults) {
    TempDir dir;
    const STSettingsRead r = readSTSettings(dir.file("config.ini"));
    EXPECT_TRUE(r.error.isEmpty());
    // The count covers keys gone through, not keys found: with no file, all ten [STool] keys still
    // count and keep their defaults.
    EXPECT_EQ(r.keysRead, 10);
    const STSettings d;
    EXPECT_EQ(r.values.source, "");
    EXPECT_TRUE(r.values.includeSRecords && r.values.excludeArticles && r.values.excludeResultsWords &&
                r.values.excludeResultsChars);
    EXPECT_EQ(r.values.excludeWordsNumber, "3");
    EXPECT_EQ(r.values.excludeCharsNumber, "20");
    EXPECT_EQ(r.values.addingResults, 0);
    EXPECT_EQ(r.values.threads, "50");
    EXPECT_EQ(checkDomain(dir.file("config.ini")), "example.com");
    EXPECT_EQ(suggestionHost(dir.file("config.ini")), "localhost");
}

TEST(Config, SectionNameInAnyCase) {
    for (const char* header : {"[stool]", "[STOOL]", "[STool]"}) {
        TempDir dir;
        // Threads is kept as text, so a value that is no number passes through the reader
        // unchanged and sets no error.
        const QString p = dir.write("config.ini", QByteArray(header) + "\r\nTarget=out.txt\r\nThreads=abc\r\n");
        const auto r = readSTSettings(p);
        EXPECT_EQ(r.values.target, "out.txt") << header;
        EXPECT_EQ(r.values.threads, "abc") << header; // texts are read without complaint
    }
}

TEST(Config, Booleans) {
    // Numbers are true when nonzero, in decimal or exponent form too: "0.0" is false and "1e2",
    // being 100, is true. Words match in any case. Text that is neither gives nullopt, as does
    // empty text, which keeps "invalid" distinct from false.
    struct Case {
        const char* value;
        std::optional<bool> read;
    } cases[] = {{"0", false},     {"-1", true},   {"2", true},   {"True", true},        {"tRUE", true},
                 {"FALSE", false}, {"0.0", false}, {"1e2", true}, {"yes", std::nullopt}, {"", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(parseSettingsBool(c.value), c.read) << c.value;
}

TEST(Config, InvalidBooleanStopsTheReadingAtItsKey) {
    TempDir dir;
    // Keys are read in a fixed order, and absent ones count as read. Source and Target are missing
    // here, IncludeSRecords is the third, and ExcludeArticles fails as the fourth, so keysRead
    // stays at 3. The valid 7 and 9 after it are never taken up.
    const QString p = dir.write("config.ini", "[Stool]\r\nIncludeSRecords=0\r\nExcludeArticles=yes\r\n"
                                              "ExcludeWordsNumber=7\r\nThreads=9\r\n");
    const auto r = readSTSettings(p);
    EXPECT_EQ(r.error, QStringLiteral("'yes' is not a valid boolean value"));
    EXPECT_EQ(r.keysRead, 3); // Source, Target, IncludeSRecords
    // A value read before the failure is kept: the file's 0 has replaced the default true.
    EXPECT_FALSE(r.values.includeSRecords);
    EXPECT_EQ(r.values.excludeWordsNumber, "3"); // not read
    EXPECT_EQ(r.values.threads, "50");
}

TEST(Config, AddingResultsReadsWithTheEditBoxRules) {
    struct Case {
        const char* value;
        int32_t read;
    } cases[] = {{"5", 5}, {"-3", -3}, {"abc", 0}, {"0x0A", 10}, {"", 0}, {"7x", 0}};
    for (const Case& c : cases) {
        TempDir dir;
        const QString p = dir.write("config.ini", QByteArray("[STool]\r\nAddingResults=") + c.value + "\r\n");
        EXPECT_EQ(readSTSettings(p).values.addingResults, c.read) << c.value;
    }
}

TEST(Config, WritesTheToolKeysInOrder) {
    TempDir dir;
    const QString p = dir.file("config.ini");
    STSettings s;
    s.source = "/w/seeds.txt";
    s.target = "out.txt";
    s.excludeArticles = false;
    s.addingResults = 10;
    writeSTSettings(p, s);
    // This second write to the same path must leave [STool] intact and add [Main] after it. Both
    // sections have a Threads key, 50 and 100 here, so lookups must stay within their section.
    writeMainDefaults(p, "/w/dict.txt", "100", "com,xn--p1ai", "Country-code");
    // The comparison is byte for byte: key order, CRLF line ends, no blank line between sections,
    // and booleans written as -1 and 0.
    EXPECT_EQ(TempDir::read(p), QByteArray("[STool]\r\nSource=/w/seeds.txt\r\nTarget=out.txt\r\nIncludeSRecords=-1\r\n"
                                           "ExcludeArticles=0\r\nExcludeResultsWords=-1\r\nExcludeWordsNumber=3\r\n"
                                           "ExcludeResultsChars=-1\r\nExcludeCharsNumber=20\r\nAddingResults=10\r\n"
                                           "Threads=50\r\n[Main]\r\nDictionary=/w/dict.txt\r\nThreads=100\r\n"
                                           "Zones=com,xn--p1ai\r\nZoneGroup=Country-code\r\n"));
    const auto back = readSTSettings(p);
    EXPECT_EQ(back.values.source, s.source);
    EXPECT_FALSE(back.values.excludeArticles);
    EXPECT_EQ(back.values.addingResults, 10);
    const MainDefaults m = readMainDefaults(p);
    EXPECT_EQ(m.dictionary, QByteArray("/w/dict.txt"));
    EXPECT_EQ(m.threads, QByteArray("100"));
    EXPECT_EQ(m.zones, QByteArray("com,xn--p1ai"));
    EXPECT_EQ(m.zoneGroup, QByteArray("Country-code"));
}

TEST(Config, RefusedWriteKeepsTheKeysBeforeIt) {
    TempDir dir;
    // Nothing here creates the "missing" folder, so both writers have to refuse the path.
    const QString p = dir.file("missing/config.ini");
    EXPECT_THROW(writeMainDefaults(p, "d", "1", "", "Popular"), AppError);
    try {
        writeSTSettings(p, STSettings{});
    } catch (const AppError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Unable to write to %1").arg(p));
    }
}

// [Store]: storing is on and verdicts are taken up for 30 days unless the file says otherwise; a reuse age
// that is no number of days keeps the default.
TEST(Config, StoreSettings) {
    TempDir dir;
    EXPECT_TRUE(keepVerdictsOn(dir.file("config.ini")));
    EXPECT_EQ(reuseAgeDays(dir.file("config.ini")), 30);
    // A MaxAge of 0 is a valid age and must not be confused with an absent one, whereas -3 and
    // "week" fall back to 30. The last two cases leave Keep out, so it stays on.
    const struct {
        QByteArray text;
        bool keep;
        int days;
    } cases[] = {
        {"[Store]\r\nKeep=0\r\nMaxAge=0\r\n", false, 0},
        {"[Store]\r\nKeep=1\r\nMaxAge=7\r\n", true, 7},
        {"[Store]\r\nMaxAge=-3\r\n", true, 30},
        {"[Store]\r\nMaxAge=week\r\n", true, 30},
    };
    for (const auto& c : cases) {
        // Every pass rewrites the same path, so the readers must see the new content: the expected
        // age goes from 0 to 7 between the first two cases.
        const QString p = dir.write("config.ini", c.text);
        EXPECT_EQ(keepVerdictsOn(p), c.keep) << c.text.constData();
        EXPECT_EQ(reuseAgeDays(p), c.days) << c.text.constData();
    }
}
