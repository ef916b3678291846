#pragma once

#include "core/generate/pattern.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// What a generation is made of. Every source adds its labels; the filters and the host-label rules apply to
// all of them. Words are bytes as given (lines of a file); ASCII letters are taken in lower case, other
// letters stay as they are (the search turns such a label into its A-label).
struct GenerateOptions {
    std::vector<QByteArray> patterns; // as written ("CVCV"), each read by parsePattern
    // Each word, and prefix+word, word+suffix and prefix+word+suffix.
    std::vector<QByteArray> words;
    std::vector<QByteArray> prefixes;
    std::vector<QByteArray> suffixes;
    // Every word of the first list followed by every word of the next (two or three lists); with `hyphen`
    // the forms with a hyphen at one seam or both as well.
    std::vector<std::vector<QByteArray>> combine;
    bool hyphen = false;
    int minLength = 0; // in characters; 0: no bound
    int maxLength = 0;
    bool noDigits = false;
    bool noHyphens = false;
    QByteArray lineEnd = "\n"; // what ends every line handed out
};

// Why a label was left out, in the order a label is judged: the first that applies is its reason.
enum class LeftOut {
    TooShort,     // --min-length
    TooLong,      // --max-length
    Character,    // a byte no host label holds; or letters that make no A-label (judged after EdgeHyphen)
    Over63,       // more than 63 bytes
    EdgeHyphen,   // a hyphen first or last
    Digit,        // --no-digits
    Hyphen,       // --no-hyphens
    DoubleHyphen, // "--" in the third and fourth place of a label that does not start "xn--"
    Repeated,     // an earlier source or combination gave it already
};
constexpr size_t LeftOutKinds = size_t(LeftOut::Repeated) + 1;

// How many labels a generation writes, and how many it leaves out for each reason.
struct GenerateTally {
    uint64_t written = 0;
    std::array<uint64_t, LeftOutKinds> leftOut{};
    // The count went past what could be counted: a pattern of more than 2^64 labels, or the bound count() was
    // given. `written` is then no exact count.
    bool beyond = false;

    uint64_t left(LeftOut why) const { return leftOut[size_t(why)]; }
    uint64_t leftOutTotal() const;
    bool operator==(const GenerateTally&) const = default;
};

// "12 too short, 3 repeated" for what was left out; empty when nothing was.
QString leftOutText(const GenerateTally& t);

// Makes candidate labels, one at a time, in a fixed order: the patterns in their order, then the words with
// their affixes, then the combinations. Every label is written once: a pattern gives distinct labels by
// construction and skips those an earlier pattern gave (a cheap fixed-length match); a label of the words
// or combinations is matched against the patterns and kept in a compact set, so only labels from words are
// ever held. Reentrant: count() and run() may be called any number of times.
class Generator {
public:
    // Reads the patterns and takes the lists. Throws AppError on bad input: a bad pattern, affixes without
    // words, a combination of fewer than two or more than three lists, --hyphen without one, no source,
    // length bounds that exclude every label, more than MaxPatterns patterns.
    explicit Generator(GenerateOptions options);
    ~Generator();
    Generator(Generator&&) noexcept;
    Generator& operator=(Generator&&) noexcept;

    static constexpr size_t MaxPatterns = 20;

    // What run() would write and leave out, without writing: the patterns' part is computed (products, and
    // inclusion and exclusion for labels that two patterns share), the words' part is made and judged but
    // not written. Counting the words' part stops once more than `bound` labels are written in all (the tally
    // then says `beyond`), so that a count too large to generate also costs no more memory than the bound;
    // the patterns' part is counted in full whatever the bound.
    GenerateTally count(uint64_t bound = UINT64_MAX) const;

    // Hands the labels to `out` in blocks of whole lines, each line ended by the options' lineEnd; a block is
    // at most about 1 MiB. `out` returns false to stop the generation (a write failed, a stop was asked for).
    // Returns the tally of what was written and left out up to there.
    GenerateTally run(const std::function<bool(QByteArrayView block)>& out) const;

    // The same labels one by one, without their line ends.
    GenerateTally forEachLabel(const std::function<bool(QByteArrayView label)>& label) const;

private:
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

// An affix list as the user gives it: a comma list ("my,the,get"; each item trimmed of blanks) or "@FILE",
// the lines of FILE (blank lines skipped). Throws AppError when the list is empty, an item of a comma list is
// empty, or the file cannot be read. `what` names the list in messages ("--prefixes").
std::vector<QByteArray> readAffixList(const QString& value, const QString& what);

// The words of a word file (any line end; blank lines skipped). Throws AppError when the file cannot be read.
std::vector<QByteArray> readGenerateWords(const QString& path);
