/*
 * Turns patterns and word lists into host labels, one a line, and can tell beforehand how many
 * there will be. The constructor checks the options, lower-cases the lists and plans each pattern;
 * count() then adds up the plans by arithmetic, while run() walks them and writes through a
 * LineOut. Labels made from words have no such formula, so both methods send them through
 * walkWords(), without and with an output. A label is written for its first source only, patterns
 * before words, and one left out is tallied under the first rule it breaks.
 */
#include "core/generate/generator.h"

#include "core/common/apperror.h"
#include "core/common/lines.h"
#include "core/engine/domainname.h"
#include "core/generate/labelset.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

namespace {

// Counts of labels: products of class sizes reach past 64 bits long before a pattern's 63 positions are used,
// so they are kept wide and held at Cap, far past anything that could be generated.
using Wide = unsigned __int128;
constexpr Wide Cap = Wide(1) << 120;
constexpr Wide Past64 = Wide(UINT64_MAX) + 1;

// The division tests for overflow before anything is multiplied, so the product cannot wrap even
// 128 bits; the test for zero comes first because `a` is the divisor.
Wide times(Wide a, Wide b) { return a != 0 && b > Cap / a ? Cap : std::min(a * b, Cap); }

uint64_t narrow(Wide v) { return v >= Past64 ? UINT64_MAX : uint64_t(v); }

using Classes = std::vector<CharClass>;

// Positions from skipFrom up to, but not including, skipTo are left out; the defaults skip none.
// An empty class among the rest makes the product 0, an empty list makes it 1.
Wide product(const Classes& ks, size_t skipFrom = 0, size_t skipTo = 0) {
    Wide p = 1;
    for (size_t k = 0; k < ks.size(); ++k)
        if (k < skipFrom || k >= skipTo)
            p = times(p, ks[k].size());
    return p;
}

// The labels of the product of `ks` that are host labels as far as "--" goes: a label of four bytes or more
// with '-' third and fourth is one only when it starts "xn".
Wide validCount(const Classes& ks) {
    const Wide all = product(ks);
    if (ks.size() < 4 || !ks[2].has('-') || !ks[3].has('-'))
        return all;
    // With both hyphens fixed, the other positions are free: four classes of 37 characters give 37
    // * 37 = 1369 labels with "--", less the single "xn--", so 1368 of the 1874161 are bad and
    // 1872793 remain.
    Wide bad = product(ks, 2, 4);
    if (ks[0].has('x') && ks[1].has('n'))
        bad -= product(ks, 0, 4);
    return all - bad;
}

// Reads ks.size() bytes of `label`, so the caller must know it is that long: inPatterns() compares
// lengths first, and emitPattern() asks only about patterns that meets() found equally long.
bool matches(const Classes& ks, const char* label) {
    for (size_t k = 0; k < ks.size(); ++k)
        if (!ks[k].has(label[k]))
            return false;
    return true;
}

// Two products share a label exactly when they are equally long and share a character at every
// position: {a,b}{0-9} and {b,c}{5} meet in "b5". A plan whose classes were cleared meets nothing.
bool meets(const Classes& a, const Classes& b) {
    if (a.size() != b.size() || a.empty())
        return false;
    for (size_t k = 0; k < a.size(); ++k) {
        CharClass both = a[k];
        both.intersect(b[k]);
        if (both.empty())
            return false;
    }
    return true;
}

// The characters of a UTF-8 label: its bytes that start one.
int characters(QByteArrayView label) {
    int n = 0;
    for (const char c : label)
        n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
}

bool isLabelByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// One pattern made ready: its classes cut to what the filters and rules let through, and what that cut
// leaves out. A plan whose classes are empty gives nothing.
struct PatternPlan {
    Classes kept;
    bool checkDoubleHyphen = false;    // the kept classes can still put "--" third and fourth
    std::vector<size_t> earlierShared; // earlier patterns that can give some of the same labels
    GenerateTally cut;                 // left out by cutting the classes: run() never sees these labels
    GenerateTally rest;                // what count() computes of the kept labels: written, "--", repeated
};

// Gathers lines in one buffer and hands them to the sink in blocks of whole lines. Once the sink
// returns false it is not called again and later lines are dropped. The sink is held by reference
// and must outlive this object, and the owner has to call flush() at the end, since the destructor
// does not.
class LineOut {
public:
    LineOut(const std::function<bool(QByteArrayView)>& sink, const QByteArray& end) : sink_(sink), end_(end) {
        buffer_.resize(Capacity + Slack);
    }
    bool stopped() const { return stopped_; }

    void put(const char* label, size_t n) {
        if (used_ + n + size_t(end_.size()) > buffer_.size())
            flush();
        char* at = buffer_.data() + used_;
        std::memcpy(at, label, n);
        std::memcpy(at + n, end_.constData(), size_t(end_.size()));
        used_ += n + size_t(end_.size());
        // Emptying at Capacity keeps used_ below it between calls, which is what lets Slack take
        // the next run without a flush in the middle.
        if (used_ >= Capacity)
            flush();
    }

    // `prefix` followed by each member of `lasts`: the inner loop of a pattern, where most of its time goes. A
    // line is copied whole as a block of fixed size, which the compiler turns into a few moves (the bytes past
    // the line are overwritten by the next one, or never handed out).
    void putRun(const char* prefix, size_t n, const std::string& lasts) {
        const size_t line = n + 1 + size_t(end_.size());
        // The block copy works only for lines of up to 64 bytes. A label of 63 bytes with a
        // one-byte end just fits; with a two-byte end it makes 65 and goes the slow way.
        if (line > Block) {
            char label[128];
            std::memcpy(label, prefix, n);
            for (const char c : lasts) {
                label[n] = c;
                put(label, n + 1);
            }
            return;
        }
        // The extra Block is for the last copy, which writes 64 bytes however short its line: 37
        // lines of 5 bytes take 185, but the last one starts at 180 and writes up to 244.
        if (used_ + line * lasts.size() + Block > buffer_.size())
            flush();
        char model[Block] = {};
        std::memcpy(model, prefix, n);
        std::memcpy(model + n + 1, end_.constData(), size_t(end_.size()));
        char* at = buffer_.data() + used_;
        for (const char c : lasts) {
            std::memcpy(at, model, Block);
            at[n] = c;
            at += line;
        }
        used_ = size_t(at - buffer_.data());
        if (used_ >= Capacity)
            flush();
    }

    void flush() {
        if (used_ > 0 && !stopped_)
            stopped_ = !sink_(QByteArrayView(buffer_.data(), qsizetype(used_)));
        // Reset after a stop too, so that callers may go on putting lines until they next look at
        // stopped().
        used_ = 0;
    }

private:
    static constexpr size_t Capacity = size_t(1) << 20;
    static constexpr size_t Block = 64;
    static constexpr size_t Slack = 64 * Block; // a whole run of lines past the capacity: 37 at most
    const std::function<bool(QByteArrayView)>& sink_;
    const QByteArray end_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    bool stopped_ = false;
};

// A list's words with ASCII letters in lower case. A word given twice stays twice: its second labels are
// counted as repeated, so that the count says where lines went.
std::vector<QByteArray> lowered(const std::vector<QByteArray>& words) {
    std::vector<QByteArray> out;
    out.reserve(words.size());
    for (QByteArray w : words) {
        for (char& c : w)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        // Dropping empty words means no label built in walkWords() is empty, which judge() relies
        // on when it takes front() and back().
        if (!w.isEmpty())
            out.push_back(std::move(w));
    }
    return out;
}

} // namespace

uint64_t GenerateTally::leftOutTotal() const {
    // Held at UINT64_MAX instead of wrapping, as a single count may already have been held there
    // by narrow().
    uint64_t n = 0;
    for (const uint64_t v : leftOut)
        n = v > UINT64_MAX - n ? UINT64_MAX : n + v;
    return n;
}

QString leftOutText(const GenerateTally& t) {
    // Indexed by the value of LeftOut, so the order here must follow that enumeration.
    static const char* const names[LeftOutKinds] = {"too short",
                                                    "too long",
                                                    "with a character no host label holds",
                                                    "over 63 bytes",
                                                    "with a hyphen first or last",
                                                    "with digits",
                                                    "with hyphens",
                                                    "with '--' third and fourth (not xn--)",
                                                    "repeated"};
    QStringList parts;
    for (size_t i = 0; i < LeftOutKinds; ++i)
        if (t.leftOut[i] > 0)
            parts << QStringLiteral("%1 %2").arg(t.leftOut[i]).arg(QLatin1String(names[i]));
    return parts.join(QStringLiteral(", "));
}

// The options and the plans made from them. `o` must be complete before planPattern() runs, as the
// filters are read there, and the patterns keep their order, since earlierShared refers to them by
// index.
struct Generator::Plan {
    GenerateOptions o;
    std::vector<PatternPlan> patterns;

    // The first rule `label` breaks, or nothing when it is written. The same order as the patterns' cuts.
    std::optional<LeftOut> judge(QByteArrayView label) const;
    void planPattern(const Pattern& p);
    Wide sharedWithEarlier(const Classes& current, size_t next, const std::vector<size_t>& earlier) const;
    void emitPattern(const PatternPlan& p, LineOut& out, GenerateTally& t) const;
    bool inPatterns(QByteArrayView label) const;
    void walkWords(GenerateTally& t, LineOut* out, uint64_t bound) const;
};

std::optional<LeftOut> Generator::Plan::judge(QByteArrayView label) const {
    if (o.minLength > 0 || o.maxLength > 0) {
        // Length is counted in characters, not bytes: "münchen" is 7 long though it takes 8 bytes.
        // A bound of 0 is no bound.
        const int n = characters(label);
        if (o.minLength > 0 && n < o.minLength)
            return LeftOut::TooShort;
        if (o.maxLength > 0 && n > o.maxLength)
            return LeftOut::TooLong;
    }
    bool ascii = true, digit = false, hyphen = false;
    for (const char c : label) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        // Only ASCII bytes are judged here; others wait for askedWord() below, which sees the
        // label whole. Capitals would fail too, but lowered() has already changed them.
        if (static_cast<unsigned char>(c) < 0x80 && !isLabelByte(c))
            return LeftOut::Character;
        digit = digit || (c >= '0' && c <= '9');
        hyphen = hyphen || c == '-';
    }
    if (label.size() > 63 && ascii)
        return LeftOut::Over63;
    if (label.front() == '-' || label.back() == '-')
        return LeftOut::EdgeHyphen;
    // Letters outside ASCII must make an A-label of at most 63 bytes, as the search will ask it.
    if (!ascii && askedWord(label.toByteArray()).asked.isEmpty())
        return LeftOut::Character;
    if (o.noDigits && digit)
        return LeftOut::Digit;
    if (o.noHyphens && hyphen)
        return LeftOut::Hyphen;
    // Comes after the hyphen filter, as in planPattern(): with noHyphens set, "ab--cd" counts as
    // Hyphen, without it as DoubleHyphen.
    if (label.size() >= 4 && label[2] == '-' && label[3] == '-' && !(label[0] == 'x' && label[1] == 'n'))
        return LeftOut::DoubleHyphen;
    return std::nullopt;
}

// The labels of `current` that patterns[earlier[next...]] give too: |X ∩ (B1 ∪ B2 ∪ ...)| taken apart as
// |X ∩ B1| + |X ∩ (B2 ∪ ...)| - |X ∩ B1 ∩ (B2 ∪ ...)|, where an empty meet ends a branch.
Wide Generator::Plan::sharedWithEarlier(const Classes& current, size_t next, const std::vector<size_t>& earlier) const {
    if (next >= earlier.size())
        return 0;
    Classes both = current;
    bool inside = true; // every label of `current` is one of this earlier pattern's
    for (size_t k = 0; k < both.size(); ++k) {
        const size_t before = both[k].size();
        // Indexing by k needs both patterns to be equally long, which holds because planPattern()
        // lists only those that meets() accepted.
        both[k].intersect(patterns[earlier[next]].kept[k]);
        if (both[k].empty())
            return sharedWithEarlier(current, next + 1, earlier);
        inside = inside && both[k].size() == before;
    }
    // Nothing a later pattern shares could add to this, so the branch ends. Such early ends matter
    // because each further overlapping pattern can otherwise double the work.
    if (inside)
        return validCount(current);
    // For X = {a,b,c}{x} with earlier {a,b}{x} and {b,c}{x}: 2 + 2 - 1 = 3, as "bx" is in both.
    // validCount() rather than product(), because labels with a bad "--" are tallied under their
    // own reason.
    return validCount(both) + sharedWithEarlier(current, next + 1, earlier) -
           sharedWithEarlier(both, next + 1, earlier);
}

void Generator::Plan::planPattern(const Pattern& p) {
    PatternPlan plan;
    Classes ks = p.positions;
    const size_t n = ks.size();
    const Wide all = product(ks);
    const auto leave = [&](LeftOut why, Wide v) { plan.cut.leftOut[size_t(why)] = narrow(v); };
    // A pattern's labels all have one character per position, so the length filter takes all of
    // them or none. The plan is still stored, without classes, so that its tally reaches count()
    // and run().
    if ((o.minLength > 0 && int(n) < o.minLength) || (o.maxLength > 0 && int(n) > o.maxLength)) {
        leave(int(n) < o.minLength ? LeftOut::TooShort : LeftOut::TooLong, all);
        patterns.push_back(std::move(plan));
        return;
    }
    ks.front().remove('-');
    ks.back().remove('-');
    Wide before = all;
    // Charges a cut with the labels lost since the one before. {a,b,c,-}{0-9,-} has 4 * 11 = 44
    // labels; without edge hyphens 3 * 10 = 30 are left, so EdgeHyphen gets 14. If noDigits then
    // empties the second class, Digit gets the other 30.
    const auto cut = [&](LeftOut why) {
        leave(why, before - product(ks));
        before = product(ks);
    };
    cut(LeftOut::EdgeHyphen);
    if (o.noDigits) {
        for (CharClass& k : ks)
            for (char d = '0'; d <= '9'; ++d)
                k.remove(d);
        cut(LeftOut::Digit);
    }
    if (o.noHyphens) {
        for (CharClass& k : ks)
            k.remove('-');
        cut(LeftOut::Hyphen);
    }
    const Wide kept = validCount(ks);
    // Put in `rest` and not in `cut`, because emitPattern() still meets these labels and counts
    // them itself; in `cut` they would be counted twice by run().
    plan.rest.leftOut[size_t(LeftOut::DoubleHyphen)] = narrow(before - kept);
    plan.checkDoubleHyphen = n >= 4 && ks[2].has('-') && ks[3].has('-');
    // Looking only at earlier patterns gives a shared label to the first that makes it, so plans
    // must be made in the order run() walks them.
    for (size_t j = 0; j < patterns.size(); ++j)
        if (meets(ks, patterns[j].kept))
            plan.earlierShared.push_back(j);
    // Too many to write in any case, so the overlap is not worked out and the count is marked as
    // beyond. Below this limit the products are exact, and the subtraction with them.
    if (product(ks) >= Past64) {
        plan.rest.written = UINT64_MAX;
        plan.rest.beyond = true;
    } else {
        const Wide shared = sharedWithEarlier(ks, 0, plan.earlierShared);
        plan.rest.leftOut[size_t(LeftOut::Repeated)] = narrow(shared);
        plan.rest.written = narrow(kept - shared);
    }
    plan.kept = std::move(ks);
    // A position with no characters left means no labels at all. Clearing the classes makes
    // emitPattern() return before it asks an empty class for its first member, and keeps
    // inPatterns() from matching this plan.
    if (std::any_of(plan.kept.begin(), plan.kept.end(), [](const CharClass& k) { return k.empty(); }))
        plan.kept.clear();
    patterns.push_back(std::move(plan));
}

void Generator::Plan::emitPattern(const PatternPlan& p, LineOut& out, GenerateTally& t) const {
    const Classes& ks = p.kept;
    const size_t n = ks.size();
    if (n == 0)
        return;
    char label[64];
    // index[k] is the place of label[k] among the members of ks[k]; the two must change together.
    // The last position has no use for its index, since each round runs through all of `lasts`.
    uint8_t index[64] = {};
    for (size_t k = 0; k < n; ++k)
        label[k] = ks[k].members()[0];
    const std::string& lasts = ks[n - 1].members();
    // With no "--" to look for and no earlier pattern to compare with, every label of the product
    // is written, so whole runs can be copied unchecked.
    const bool plain = !p.checkDoubleHyphen && p.earlierShared.empty();
    for (;;) {
        if (plain) {
            out.putRun(label, n - 1, lasts);
            t.written += lasts.size();
        } else {
            for (const char c : lasts) {
                label[n - 1] = c;
                // "--" is tested before repetition, matching the counts in planPattern(), where
                // the shared labels exclude bad "--" ones. Swapping the two would make run() and
                // count() disagree on the reasons.
                if (p.checkDoubleHyphen && label[2] == '-' && label[3] == '-' && !(label[0] == 'x' && label[1] == 'n'))
                    ++t.leftOut[size_t(LeftOut::DoubleHyphen)];
                else if (std::any_of(p.earlierShared.begin(), p.earlierShared.end(),
                                     [&](size_t j) { return matches(patterns[j].kept, label); }))
                    ++t.leftOut[size_t(LeftOut::Repeated)];
                else {
                    out.put(label, n);
                    ++t.written;
                }
            }
        }
        if (out.stopped())
            return;
        // The next prefix, as an odometer turns: the last position that can move moves, those after it start
        // over; when none can, every label has been made.
        for (size_t k = n - 1;;) {
            // Reached when every position before the last has wrapped, and at once for a pattern
            // of one position. For {a,b}{0,1}{x,y} the prefixes are a0, a1, b0, b1: after a1 the
            // second position wraps to 0 and the first moves to b.
            if (k == 0)
                return;
            --k;
            if (++index[k] < ks[k].size()) {
                label[k] = ks[k].members()[index[k]];
                break;
            }
            index[k] = 0;
            label[k] = ks[k].members()[0];
        }
    }
}

bool Generator::Plan::inPatterns(QByteArrayView label) const {
    // The label has passed judge(), so lying in a plan's kept classes means that pattern writes
    // it. Sizes are compared first because matches() reads a byte for each class.
    for (const PatternPlan& p : patterns)
        if (p.kept.size() == size_t(label.size()) && matches(p.kept, label.data()))
            return true;
    return false;
}

void Generator::Plan::walkWords(GenerateTally& t, LineOut* out, uint64_t bound) const {
    // Holds only labels made from words. Those of patterns are recognised by their classes in
    // inPatterns(), so a large pattern takes no memory here.
    LabelSet seen;
    QByteArray label;
    // Joins the parts into one label, then judges, tallies and perhaps writes it. False tells the
    // loops to end: the bound is passed or the sink has stopped.
    const auto offer = [&](std::initializer_list<QByteArrayView> parts) {
        label.clear();
        for (const QByteArrayView part : parts)
            label.append(part);
        if (const auto why = judge(label))
            ++t.leftOut[size_t(*why)];
        else if (inPatterns(label) || !seen.insert(label))
            ++t.leftOut[size_t(LeftOut::Repeated)];
        else {
            ++t.written;
            if (out)
                out->put(label.constData(), size_t(label.size()));
        }
        // `t` comes in with the patterns' labels already counted, so the bound is on the total.
        // With a bound of 100 the 101st label ends the walk, and the tally covers only what was
        // seen until then.
        if (t.written > bound)
            t.beyond = true;
        return !t.beyond && !(out && out->stopped());
    };
    // Each word is offered alone, with each prefix, with each suffix and with each pair of both: 2
    // prefixes and 3 suffixes make 1 + 2 + 3 + 6 = 12 offers a word.
    for (const QByteArray& w : o.words) {
        if (!offer({w}))
            return;
        for (const QByteArray& p : o.prefixes)
            if (!offer({p, w}))
                return;
        for (const QByteArray& s : o.suffixes)
            if (!offer({w, s}))
                return;
        for (const QByteArray& p : o.prefixes)
            for (const QByteArray& s : o.suffixes)
                if (!offer({p, w, s}))
                    return;
    }
    if (o.combine.size() == 2) {
        for (const QByteArray& a : o.combine[0])
            for (const QByteArray& b : o.combine[1])
                if (!offer({a, b}) || (o.hyphen && !offer({a, "-", b})))
                    return;
        return;
    }
    // With `hyphen` set each triple is offered in four forms: abc, a-bc, ab-c and a-b-c.
    if (o.combine.size() == 3)
        for (const QByteArray& a : o.combine[0])
            for (const QByteArray& b : o.combine[1])
                for (const QByteArray& c : o.combine[2])
                    if (!offer({a, b, c}) ||
                        (o.hyphen && (!offer({a, "-", b, c}) || !offer({a, b, "-", c}) || !offer({a, "-", b, "-", c}))))
                        return;
}

Generator::Generator(GenerateOptions options) : plan_(std::make_unique<Plan>()) {
    GenerateOptions& o = plan_->o;
    o = std::move(options);
    if (o.patterns.empty() && o.words.empty() && o.combine.empty())
        throw AppError(QStringLiteral("nothing to generate from: give --pattern, --words or --combine"));
    if ((!o.prefixes.empty() || !o.suffixes.empty()) && o.words.empty())
        throw AppError(QStringLiteral("--prefixes and --suffixes go with --words"));
    if (!o.combine.empty() && (o.combine.size() < 2 || o.combine.size() > 3))
        throw AppError(QStringLiteral("--combine needs two or three word lists, not %1").arg(o.combine.size()));
    if (o.hyphen && o.combine.empty())
        throw AppError(QStringLiteral("--hyphen goes with --combine"));
    if (o.minLength < 0 || o.maxLength < 0)
        throw AppError(QStringLiteral("--min-length and --max-length must be positive"));
    if (o.maxLength > 0 && o.minLength > o.maxLength)
        throw AppError(
            QStringLiteral("--min-length %1 is more than --max-length %2").arg(o.minLength).arg(o.maxLength));
    if (o.patterns.size() > MaxPatterns)
        throw AppError(
            QStringLiteral("at most %1 patterns in one generation, not %2").arg(MaxPatterns).arg(o.patterns.size()));
    // Must come before any label is made: judge() takes lower case only, and LabelSet is given the
    // bytes as they are.
    o.words = lowered(o.words);
    o.prefixes = lowered(o.prefixes);
    o.suffixes = lowered(o.suffixes);
    for (auto& list : o.combine)
        list = lowered(list);
    // Comes last, as planning reads the checked options, and each pattern is compared with those
    // planned before it.
    for (const QByteArray& text : o.patterns)
        plan_->planPattern(parsePattern(text));
}

// The destructor and the moves are defined here because destroying a Plan needs its full type,
// which this file alone has. A Generator that was moved from has no plan and may only be assigned
// to or destroyed.
Generator::~Generator() = default;
Generator::Generator(Generator&&) noexcept = default;
Generator& Generator::operator=(Generator&&) noexcept = default;

namespace {

void add(GenerateTally& into, const GenerateTally& t) {
    into.written = t.written > UINT64_MAX - into.written ? UINT64_MAX : into.written + t.written;
    for (size_t i = 0; i < LeftOutKinds; ++i)
        into.leftOut[i] = t.leftOut[i] > UINT64_MAX - into.leftOut[i] ? UINT64_MAX : into.leftOut[i] + t.leftOut[i];
    // A sum that has reached UINT64_MAX can no longer be trusted as exact, so it counts as beyond
    // too.
    into.beyond = into.beyond || t.beyond || into.written == UINT64_MAX;
}

} // namespace

GenerateTally Generator::count(uint64_t bound) const {
    GenerateTally t;
    for (const PatternPlan& p : plan_->patterns) {
        add(t, p.cut);
        add(t, p.rest);
    }
    // The patterns' count is exact whatever the bound: it costs nothing to compute.
    const bool words = !plan_->o.words.empty() || !plan_->o.combine.empty();
    // If the patterns alone pass the bound, the words are not walked and the total is marked
    // incomplete. Without words the patterns' count is complete even past the bound, so `beyond`
    // is not set here.
    if (words && t.written > bound)
        t.beyond = true;
    else if (words && !t.beyond)
        plan_->walkWords(t, nullptr, bound);
    return t;
}

GenerateTally Generator::run(const std::function<bool(QByteArrayView block)>& out) const {
    GenerateTally t;
    LineOut lines(out, plan_->o.lineEnd);
    for (const PatternPlan& p : plan_->patterns) {
        // Only `cut` is added: what `rest` holds is counted again label by label in emitPattern().
        add(t, p.cut);
        plan_->emitPattern(p, lines, t);
        if (lines.stopped())
            return t;
    }
    plan_->walkWords(t, &lines, UINT64_MAX);
    // Hands over the last block, which is seldom full. The return above skips this, since a sink
    // that has stopped takes nothing more.
    lines.flush();
    return t;
}

GenerateTally Generator::forEachLabel(const std::function<bool(QByteArrayView label)>& label) const {
    const QByteArray& end = plan_->o.lineEnd;
    return run([&](QByteArrayView block) {
        for (qsizetype at = 0; at < block.size();) {
            // Blocks hold whole lines, each closed by `end`, so the search finds one as long as
            // the line end is not empty. The view points into LineOut's buffer, which is reused: a
            // callback that keeps a label must copy it.
            const qsizetype stop = block.indexOf(end, at);
            if (!label(block.sliced(at, stop - at)))
                return false;
            at = stop + end.size();
        }
        return true;
    });
}

std::vector<QByteArray> readAffixList(const QString& value, const QString& what) {
    std::vector<QByteArray> items;
    if (value.startsWith(QLatin1Char('@'))) {
        for (const QByteArray& line : readGenerateWords(value.mid(1)))
            items.push_back(line);
        if (items.empty())
            throw AppError(QStringLiteral("%1: the file '%2' has no entries").arg(what, value.mid(1)));
        return items;
    }
    for (const QString& item : value.split(QLatin1Char(','))) {
        const QByteArray bytes = item.trimmed().toUtf8();
        // Splitting an empty text still gives one empty entry, so a blank value ends here too,
        // with a message of its own; "my,,the" gets the other one.
        if (bytes.isEmpty())
            throw AppError(value.trimmed().isEmpty() ? QStringLiteral("%1 is empty").arg(what)
                                                     : QStringLiteral("%1 '%2' has an empty entry").arg(what, value));
        items.push_back(bytes);
    }
    return items;
}

std::vector<QByteArray> readGenerateWords(const QString& path) {
    if (!QFileInfo::exists(path))
        throw AppError(QStringLiteral("word file '%1' does not exist").arg(path));
    QFile in(path);
    if (QFileInfo(path).isDir() || !in.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read word file '%1'").arg(path));
    const QByteArray data = in.readAll();
    // readAll() returns what it got even when reading fails midway, so without this test part of a
    // file would pass for the whole.
    if (in.error() != QFileDevice::NoError)
        throw AppError(QStringLiteral("cannot read word file '%1'").arg(path));
    std::vector<QByteArray> words;
    forEachTextLine(data, [&](QByteArrayView line) {
        // Blank lines are skipped but the others are not trimmed: a word with a space in it goes
        // on to judge(), which counts it under Character.
        if (!line.trimmed().isEmpty())
            words.push_back(line.toByteArray());
    });
    return words;
}
