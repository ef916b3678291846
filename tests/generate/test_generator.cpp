// Candidate labels: patterns, affixes and combinations, their filters, the host-label rules and the counts.
#include "core/common/apperror.h"
#include "core/engine/domainname.h"
#include "core/generate/generator.h"
#include "core/generate/labelset.h"
#include "support/tempdir.h"

#include <functional>
#include <gtest/gtest.h>
#include <set>

// Shown by a failed comparison as the command shows it.
void PrintTo(const GenerateTally& t, std::ostream* os) {
    *os << t.written << " written" << (t.beyond ? " (beyond)" : "") << "; left out: " << leftOutText(t).toStdString();
}

namespace {

// What the generator must do, written the plain way: every candidate in order, judged by the documented
// rules, kept once. Slow and simple, so that the generator's arithmetic and shortcuts have something to meet.
struct Reference {
    // In the order of first appearance, which the generator has to match as well.
    std::vector<QByteArray> labels;
    GenerateTally tally;
};

// Gives the first rule a label breaks, or nothing if it may be written. The order of the checks is
// part of the contract: a label that breaks two rules is tallied under the earlier one, and the
// generator's tally is compared reason by reason.
std::optional<LeftOut> referenceJudge(const QByteArray& l, const GenerateOptions& o) {
    // Length is counted in code points and not bytes: "münchen" is 7 characters in 8 bytes. A
    // bound of 0 means that none was set.
    const int chars = int(QString::fromUtf8(l).toUcs4().size());
    if (o.minLength && chars < o.minLength)
        return LeftOut::TooShort;
    if (o.maxLength && chars > o.maxLength)
        return LeftOut::TooLong;
    bool ascii = true;
    for (const char c : l) {
        // Bytes from 0x80 up belong to a multi-byte UTF-8 character and are judged later as part
        // of the whole word. The cast matters because std::isalnum is undefined for negative
        // values other than EOF.
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
        else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            return LeftOut::Character;
    }
    // Only for ASCII, where bytes and characters agree. Other labels are left to askedWord()
    // below.
    if (ascii && l.size() > 63)
        return LeftOut::Over63;
    if (l.startsWith('-') || l.endsWith('-'))
        return LeftOut::EdgeHyphen;
    // An empty result from askedWord() means the word can't be asked for, and it is tallied under
    // Character whatever the cause.
    if (!ascii && askedWord(l).asked.isEmpty())
        return LeftOut::Character;
    if (o.noDigits && std::any_of(l.begin(), l.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return LeftOut::Digit;
    if (o.noHyphens && l.contains('-'))
        return LeftOut::Hyphen;
    // Hyphens in both the third and fourth places are kept for encoded names, so "ab--cd" is out
    // while "xn--abc" passes.
    if (l.size() >= 4 && l.mid(2, 2) == "--" && !l.startsWith("xn"))
        return LeftOut::DoubleHyphen;
    return std::nullopt;
}

// Walks the positions from left to right by recursion, so the last one changes fastest. The label
// must already have one byte for each position. The same buffer is overwritten for the next
// candidate, so a callback that keeps a label has to copy it.
void patternLabels(const Pattern& p, size_t at, QByteArray& label, const std::function<void(const QByteArray&)>& f) {
    if (at == p.positions.size()) {
        f(label);
        return;
    }
    for (const char c : p.positions[at].members()) {
        label[qsizetype(at)] = c;
        patternLabels(p, at + 1, label, f);
    }
}

// Offers the candidates in a fixed order: patterns, then words with their affixes, then
// combinations. That order decides which of two equal labels is kept and which counts as repeated.
Reference reference(const GenerateOptions& o) {
    Reference r;
    std::set<QByteArray> seen;
    const auto offer = [&](QByteArray l) {
        // Folds ASCII letters only; the bytes of other characters stay as they are.
        for (char& c : l)
            if (c >= 'A' && c <= 'Z')
                c = char(c + 32);
        // Judged before the search for repeats, so a bad label offered twice is counted twice
        // under its own reason, and Repeated covers only labels that pass the rules.
        if (const auto why = referenceJudge(l, o))
            ++r.tally.leftOut[size_t(*why)];
        else if (!seen.insert(l).second)
            ++r.tally.leftOut[size_t(LeftOut::Repeated)];
        else {
            r.labels.push_back(l);
            ++r.tally.written;
        }
    };
    for (const QByteArray& text : o.patterns) {
        const Pattern p = parsePattern(text);
        QByteArray label(qsizetype(p.positions.size()), ' ');
        patternLabels(p, 0, label, offer);
    }
    for (const QByteArray& w : o.words) {
        // For each word: bare, then with each prefix, then with each suffix, then with both. The
        // next word starts only after all of these.
        offer(w);
        for (const QByteArray& p : o.prefixes)
            offer(p + w);
        for (const QByteArray& s : o.suffixes)
            offer(w + s);
        for (const QByteArray& p : o.prefixes)
            for (const QByteArray& s : o.suffixes)
                offer(p + w + s);
    }
    if (o.combine.size() == 2)
        for (const QByteArray& a : o.combine[0])
            for (const QByteArray& b : o.combine[1]) {
                // The joined form comes before the hyphenated one for each pair, not in a separate
                // pass.
                offer(a + b);
                if (o.hyphen)
                    offer(a + '-' + b);
            }
    if (o.combine.size() == 3)
        for (const QByteArray& a : o.combine[0])
            for (const QByteArray& b : o.combine[1])
                for (const QByteArray& c : o.combine[2]) {
                    offer(a + b + c);
                    // Three parts have two joints, which gives three more forms: a hyphen at the
                    // first, at the second, or at both.
                    if (o.hyphen)
                        for (const QByteArray& form : {a + '-' + b + c, a + b + '-' + c, a + '-' + b + '-' + c})
                            offer(form);
                }
    return r;
}

std::vector<QByteArray> generated(const Generator& g, GenerateTally* tally = nullptr) {
    std::vector<QByteArray> labels;
    const GenerateTally t = g.forEachLabel([&](QByteArrayView l) {
        // The view does not own its bytes, so the label is copied before it is kept. Returning
        // true asks for the next one.
        labels.push_back(l.toByteArray());
        return true;
    });
    if (tally)
        *tally = t;
    return labels;
}

struct Row {
    const char* name;
    GenerateOptions options;
    uint64_t written; // stated by hand, so that the reference itself is checked on every row
};

GenerateOptions patterns(std::vector<QByteArray> ps) {
    GenerateOptions o;
    o.patterns = std::move(ps);
    return o;
}

// Takes the options by value and returns the changed copy, so a table row can be written as a
// single expression.
template <typename F>
GenerateOptions with(GenerateOptions o, F change) {
    change(o);
    return o;
}

// Each word tries a rule: case, a repeat, an edge hyphen, a bad character, hyphens in third and
// fourth place, the "xn" exception, non-ASCII text, and length. The last has 71 characters with
// one outside ASCII, so the check for 63 bytes passes over it and askedWord() has to refuse it.
const std::vector<QByteArray> Words = {"Shop",
                                       "go",
                                       "shop",
                                       "-bad",
                                       "a_b",
                                       "ab--cd",
                                       "xn--abc",
                                       "München",
                                       QByteArray(70, 'q'),
                                       QByteArray(30, 'z') + "\xc3\xbc" + QByteArray(40, 'z')};

// Sums in the last column follow the sources in order, less what earlier ones gave. For "[ab]L",
// "L[ab]", "[a-c][a-c]": the first gives 2 * 26 = 52; the second also 52, of which aa, ab, ba and
// bb are repeats, leaving 48; of the nine in the third only "cc" is new.
std::vector<Row> rows() {
    return {
        {"one pattern", patterns({"CVCV"}), 11025},
        {"a pattern inside an earlier one", patterns({"LLLL", "CVCV"}), 456976},
        {"an earlier pattern inside a later one", patterns({"CVCV", "LLLL"}), 456976},
        {"three overlapping patterns", patterns({"[ab]L", "L[ab]", "[a-c][a-c]"}), 52 + 48 + 1},
        {"classes, ranges and quotes", patterns({"[a-f0-9]\\-x", "g[-o]\\L"}), 16 + 2},
        {"hyphens first and last", patterns({"[a-]L[-b]"}), 26},
        {"'--' third and fourth, xn-- allowed", patterns({"[xa][na]--D"}), 10},
        {"'--' with several hyphen classes", patterns({"[xb-][n-]-[-d]L", "[xa]n[-a][-]L"}), 130 + 52},
        {"'--' in overlapping patterns", patterns({"[xa]n--L", "x[na]--[a-c]", "[x-][n-][-a][-b]L"}), 26 + 0 + 156},
        {"no digits", with(patterns({"ND", "LN"}), [](auto& o) { o.noDigits = true; }), 676},
        {"no hyphens", with(patterns({"N[-a]N", "[a-]"}), [](auto& o) { o.noHyphens = true; }), 1296 + 1},
        {"length bounds",
         with(patterns({"LL", "LLL", "LLLL", "D"}),
              [](auto& o) {
                  // Equal bounds leave just the three-letter pattern, 26^3 = 17576, and show that
                  // both ends are inclusive.
                  o.minLength = 3;
                  o.maxLength = 3;
              }),
         17576},
        {"words, prefixes and suffixes, beside a pattern",
         with(patterns({"LL"}),
              [](auto& o) {
                  // Of the 31, "shop" gives 6 forms and the second "shop" none; "go" gives 5,
                  // since LL already made the bare word; "-bad" gives 4, only with a prefix;
                  // "ab--cd" 4, as a prefix moves its hyphens along; "xn--abc" and "münchen" 6
                  // each. The suffix "-" gives nothing, because a label can't end in a hyphen.
                  o.words = Words;
                  o.prefixes = {"my", "Get"};
                  o.suffixes = {"ly", "-"};
              }),
         676 + 31},
        {"words with every filter",
         with(GenerateOptions{},
              [](auto& o) {
                  // Only "go" survives. "g0" and the suffix "1" bring digits, "a-b", "g-o" and
                  // "-x" bring hyphens, and "abcdefghij" has 10 characters against a limit of 9.
                  o.words = {"go", "g0", "a-b", "abcdefghij", "g-o"};
                  o.suffixes = {"1", "-x"};
                  o.noDigits = true;
                  o.noHyphens = true;
                  o.maxLength = 9;
              }),
         1},
        {"two lists combined",
         with(GenerateOptions{},
              [](auto& o) {
                  // Different pairs can join to the same label: "a" + "bc" and "ab" + "c" are both
                  // "abc", so four pairs leave three labels.
                  o.combine = {{"a", "ab"}, {"bc", "c"}};
              }),
         3},
        {"two lists with hyphens",
         with(GenerateOptions{},
              [](auto& o) {
                  // With hyphens the split shows: "a-bc" and "ab-c" differ although both joined
                  // forms are "abc". All that starts with the "-" of the first list is left out.
                  o.combine = {{"a", "ab", "-"}, {"bc", "c"}};
                  o.hyphen = true;
              }),
         7},
        {"three lists with hyphens, beside a pattern",
         with(patterns({"L-L", "LLL"}),
              [](auto& o) {
                  // The middle "c" adds 14 labels, its "acd" and "bcd" being repeats of LLL. The
                  // middle "-" adds 6: "a-d" repeats L-L, "a--d" arises from two of the forms, and
                  // "a---d" has hyphens in third and fourth place.
                  o.combine = {{"a", "b"}, {"c", "-"}, {"d", "ef"}};
                  o.hyphen = true;
              }),
         676 + 17576 + 20},
    };
}

TEST(Generator, CountsAndGenerationMeetTheReferenceOnEveryRow) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const Generator g(row.options);
        const Reference ref = reference(row.options);
        GenerateTally made;
        const std::vector<QByteArray> labels = generated(g, &made);
        // The reference is held to the number stated by hand first, so that a mistake shared by it
        // and the generator would still show.
        EXPECT_EQ(ref.tally.written, row.written);
        EXPECT_EQ(labels, ref.labels); // the same labels in the same order
        EXPECT_EQ(made, ref.tally);
        // Counting has to agree with generating on each reason too, not only on the number
        // written.
        EXPECT_EQ(g.count(), ref.tally);
    }
}

TEST(Generator, PatternCountsAreProducts) {
    EXPECT_EQ(Generator(patterns({"CVCV"})).count().written, 11025u);
    EXPECT_EQ(Generator(patterns({"LLLL"})).count().written, 456976u);
    EXPECT_EQ(Generator(patterns({"LLLLL"})).count().written, 11881376u);
    // Close to the top of what 64 bits hold, yet still exact.
    EXPECT_EQ(Generator(patterns({"NNNNNNNNNNNN"})).count().written, 4738381338321616896u); // 36^12
    // 36^63 does not fit in 64 bits, so the tally says beyond instead of giving a wrapped number.
    const GenerateTally huge = Generator(patterns({QByteArray(63, 'N')})).count();
    EXPECT_TRUE(huge.beyond);
}

TEST(Generator, CountStopsPastItsBound) {
    GenerateOptions o;
    o.combine = {{"a", "b", "c", "d"}, {"e", "f", "g", "h"}};
    const Generator g(o);
    // 4 * 4 = 16 labels: reaching the bound is not passing it.
    EXPECT_FALSE(g.count(16).beyond);
    const GenerateTally t = g.count(10);
    EXPECT_TRUE(t.beyond);
    // Counting ends at the first label past the bound, so the tally shows 10 + 1.
    EXPECT_EQ(t.written, 11u);
    const GenerateTally patternsOnly = Generator(patterns({"LLL"})).count(10);
    EXPECT_FALSE(patternsOnly.beyond); // computed, so exact past any bound
    EXPECT_EQ(patternsOnly.written, 17576u);
    o.patterns = {"LLL"};
    // The pattern alone fills this bound, and the first two-letter combination passes it. With 16
    // more there is room for all of them.
    EXPECT_TRUE(Generator(o).count(17576).beyond);
    EXPECT_FALSE(Generator(o).count(17576 + 16).beyond);
}

TEST(Generator, LinesEndAsAskedInBlocksOfWholeLines) {
    GenerateOptions o = patterns({"LLLLL"});
    o.lineEnd = "\r\n";
    const Generator g(o);
    uint64_t lines = 0;
    size_t blocks = 0;
    bool whole = true;
    g.run([&](QByteArrayView block) {
        ++blocks;
        lines += uint64_t(block.count("\r\n"));
        // A block may run past 1 MiB by up to 4096 bytes, but never ends inside a line.
        whole = whole && block.endsWith("\r\n") && block.size() <= (1 << 20) + 64 * 64;
        return true;
    });
    EXPECT_EQ(lines, 11881376u);
    EXPECT_TRUE(whole);
    // 11881376 lines of 7 bytes are about 83 million bytes, which at the largest block allowed
    // makes 79 blocks or more.
    EXPECT_GT(blocks, 50u); // handed out as it is made, never as one list
    // Lines longer than the inner loop's block take the plain way.
    o.patterns = {QByteArray(62, 'a') + "[bc]", "[a-c]-"};
    QByteArray all;
    Generator(o).run([&](QByteArrayView block) {
        all += block.toByteArray();
        return true;
    });
    EXPECT_EQ(all, QByteArray(62, 'a') + "b\r\n" + QByteArray(62, 'a') + "c\r\n");
}

TEST(Generator, StopsWhenTheOutputSaysSo) {
    const Generator g(patterns({"LLLLL"}));
    int calls = 0;
    // The second call returns false and there must be no third, or calls would pass 2.
    const GenerateTally t = g.run([&](QByteArrayView) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
    EXPECT_LT(t.written, 11881376u);
    int seen = 0;
    GenerateOptions words;
    words.words = {"a", "b", "c"};
    // The same rule for single labels: the one that returns false is the last one seen.
    Generator(words).forEachLabel([&](QByteArrayView) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
}

TEST(Generator, BadPatternsAreNamed) {
    // Positions count the characters of the pattern text, backslashes included: in "a\.b" the dot
    // is the third character, though it would be the second of the label.
    const std::vector<std::pair<QByteArray, const char*>> cases = {
        {"", "is empty"},
        {"LQL", "unknown class letter 'Q' at position 2"},
        {"L.", "unknown class letter '.' at position 2"},
        {"L[ab", "'[' at position 2 that is not closed"},
        {"[]L", "empty class '[]' at position 1"},
        {"L]", "']' at position 2, which closes no class"},
        {"[z-a]", "range 'z-a'"},
        {"[a-9]", "range 'a-9'"},
        {"[aB]", "'B' in a class"},
        {"ab\\", "ends in '\\'"},
        {"a\\.b", "'.' at position 3, which no host label holds"},
        {QByteArray(64, 'L'), "more than 63 positions"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text.toStdString());
        try {
            parsePattern(text);
            // Reached only when parsePattern() accepts the text; otherwise it would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_NE(e.text().indexOf(QString::fromUtf8(message)), -1) << e.text().toStdString();
        }
    }
    // The longest pattern allowed, next to the 64 refused above.
    EXPECT_EQ(parsePattern(QByteArray(63, 'L')).positions.size(), 63u);
    // A backslash takes the next character as itself, so the quoted L is the letter "l" and not
    // the class of all letters. A hyphen first in a class has nothing before it to form a range
    // and stands for itself.
    const Pattern quoted = parsePattern("\\L\\-[-a]");
    ASSERT_EQ(quoted.positions.size(), 3u);
    EXPECT_EQ(quoted.positions[0].members(), "l");
    EXPECT_EQ(quoted.positions[1].members(), "-");
    EXPECT_EQ(quoted.positions[2].members(), "-a");
}

TEST(Generator, BadOptionsAreNamed) {
    const std::vector<std::pair<GenerateOptions, const char*>> cases = {
        {GenerateOptions{}, "nothing to generate from"},
        {with(patterns({"L"}), [](auto& o) { o.prefixes = {"a"}; }), "go with --words"},
        {with(GenerateOptions{}, [](auto& o) { o.combine = {{"a"}}; }), "two or three word lists, not 1"},
        {with(GenerateOptions{},
              [](auto& o) {
                  o.combine = {{"a"}, {"b"}, {"c"}, {"d"}};
              }),
         "not 4"},
        {with(patterns({"L"}), [](auto& o) { o.hyphen = true; }), "--hyphen goes with --combine"},
        {with(patterns({"L"}),
              [](auto& o) {
                  o.minLength = 5;
                  o.maxLength = 3;
              }),
         "--min-length 5 is more than --max-length 3"},
        {patterns(std::vector<QByteArray>(21, "L")), "at most 20 patterns"},
        {patterns({"LL", "L["}), "pattern 'L[' has a '['"},
    };
    for (const auto& [options, message] : cases) {
        SCOPED_TRACE(message);
        try {
            // The constructor checks the options, patterns included, so an invalid set never
            // yields a Generator to run.
            Generator g(options);
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_NE(e.text().indexOf(QString::fromUtf8(message)), -1) << e.text().toStdString();
        }
    }
}

TEST(Generator, LeftOutTextNamesEachReason) {
    GenerateTally t;
    // Nothing left out gives an empty text, and reasons with a count of zero are not mentioned.
    EXPECT_EQ(leftOutText(t), QString());
    t.leftOut[size_t(LeftOut::TooShort)] = 12;
    t.leftOut[size_t(LeftOut::Repeated)] = 3;
    EXPECT_EQ(leftOutText(t), QStringLiteral("12 too short, 3 repeated"));
}

TEST(Generator, AffixListsFromCommasOrAFile) {
    const TempDir dir;
    // Spaces around an entry are trimmed.
    EXPECT_EQ(readAffixList(QStringLiteral("my, the ,get"), QStringLiteral("--prefixes")),
              (std::vector<QByteArray>{"my", "the", "get"}));
    // Blank lines in a file are skipped, whereas an empty entry between commas is an error. The
    // last line counts even without a line end.
    const QString file = dir.write(QStringLiteral("p.txt"), "my\r\n\r\nthe\nget");
    EXPECT_EQ(readAffixList(QLatin1Char('@') + file, QStringLiteral("--prefixes")),
              (std::vector<QByteArray>{"my", "the", "get"}));
    // A line of spaces is blank too, so this file has no entries at all.
    const QString blank = dir.write(QStringLiteral("blank.txt"), "\n  \n");
    const std::vector<std::pair<QString, const char*>> bad = {
        {QString(), "--prefixes is empty"},
        {QStringLiteral(" , "), "has an empty entry"},
        {QStringLiteral("a,,b"), "'a,,b' has an empty entry"},
        {QLatin1Char('@') + blank, "has no entries"},
        {QLatin1Char('@') + dir.file(QStringLiteral("missing")), "does not exist"},
        {QLatin1Char('@') + dir.path(), "cannot read"},
    };
    for (const auto& [value, message] : bad) {
        SCOPED_TRACE(value.toStdString());
        try {
            readAffixList(value, QStringLiteral("--prefixes"));
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_NE(e.text().indexOf(QString::fromUtf8(message)), -1) << e.text().toStdString();
        }
    }
}

TEST(LabelSet, KeepsEveryLabelOnceThroughItsGrowth) {
    LabelSet set;
    // The first round must insert each number and the second must find each one, including those
    // stored before the set grew.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 100000; ++i)
            EXPECT_EQ(set.insert(QByteArray::number(i)), round == 0) << i;
    EXPECT_EQ(set.size(), 100000u);
    EXPECT_TRUE(set.contains("99999"));
    EXPECT_FALSE(set.contains("100000"));
    EXPECT_TRUE(set.insert(QByteArray(300, 'a'))); // longer than a length byte holds
    EXPECT_FALSE(set.insert(QByteArray(300, 'a')));
    // 300 and 44 leave the same remainder by 256. A set that kept only the low byte of the length
    // could take this label for the longer one.
    EXPECT_TRUE(set.insert(QByteArray(44, 'a')));
}

} // namespace
