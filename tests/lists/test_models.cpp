/*
 * Checks the models behind the word, result and not-checked lists, and the filter over result
 * rows. The models are driven directly, without a view: rows go in, a sort or a removal follows,
 * and the new order is read back. Sorting has to be stable, so that rows with equal keys keep the
 * order they had before. The filter has no state of its own beyond its criteria and judges one row
 * at a time.
 */
#include "core/lists/dictionarymodel.h"
#include "core/lists/notcheckedmodel.h"
#include "core/lists/resultfilter.h"
#include "core/lists/resultmodel.h"

#include <gtest/gtest.h>

TEST(DictionaryModel, SortsWithoutRegardToCaseAndKeepsDuplicates) {
    DictionaryModel m;
    m.setWords({"b", "A", "c", "a", "", "\xC3\xA9t\xC3\xA9"});
    std::vector<QByteArray> order;
    for (const auto& i : m.items())
        order.push_back(i.word);
    EXPECT_EQ(order, (std::vector<QByteArray>{"", "A", "a", "b", "c", "\xC3\xA9t\xC3\xA9"}));
    // The list now reads "", A, a, b, B, c and the accented word. The return value is the index of
    // the new entry.
    EXPECT_EQ(m.addWord("B"), 4); // after an equal word, in its sorted place
    EXPECT_FALSE(m.items()[4].checked);
    m.setChecked(0, true);
    // Both indices refer to the list before the removal, so the empty word and "a" go. If 2 were
    // applied after the first removal, "b" would go instead.
    m.removeItems({0, 2});
    EXPECT_EQ(m.items().size(), 5u);
    EXPECT_EQ(m.items()[0].word, "A");
    // The tick set on the empty word has to leave with it and not pass to the word that moves up
    // to index 0.
    EXPECT_FALSE(m.items()[0].checked);
}

TEST(ResultModel, RemovesFlaggedRowsKeepingOrder) {
    ResultModel m;
    for (int i = 0; i < 6; ++i)
        m.append(ResultRow{QByteArray::number(i), "Free", "", "com"});
    // One flag for each row, true meaning remove. Rows 1 and 4 are the ones left.
    m.removeFlagged({true, false, true, true, false, true});
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.row(0).domain, "1");
    EXPECT_EQ(m.row(1).domain, "4");
}

// Sorting by status brings the names that came free together; rows of equal text keep their order, and a
// selection follows its row.
TEST(ResultModel, SortsByTheTextShownWithNewNamesApart) {
    ResultModel m;
    m.append(ResultRow{"b.com", "Free", "", "com"});
    // The last value marks the name as new, which changes the status text from "Free" to "Free
    // (new)".
    m.append(ResultRow{"a.com", "Free", "", "com", "", true});
    m.append(ResultRow{"c.com", "Busy", "2027-01-02", "com"});
    m.append(ResultRow{"d.com", "Free", "", "com", "", true});
    const QPersistentModelIndex followed = m.index(3, 0);
    m.sort(1, Qt::DescendingOrder);
    std::vector<QByteArray> order;
    for (const ResultRow& r : m.rows())
        order.push_back(r.domain);
    // Descending by the text shown: "Free (new)", "Free", "Busy". The two new names tie, and a.com
    // stays first because it was added first, even in descending order.
    EXPECT_EQ(order, (std::vector<QByteArray>{"a.com", "d.com", "b.com", "c.com"}));
    EXPECT_EQ(m.index(0, 1).data().toString(), QStringLiteral("Free (new)"));
    // The index was taken at row 3 and must now point to row 1, where d.com went.
    EXPECT_EQ(m.rows()[size_t(followed.row())].domain, "d.com");
    m.sort(0);
    EXPECT_EQ(m.row(0).domain, "a.com");
    EXPECT_EQ(m.row(3).domain, "d.com");
}

TEST(ResultFilter, LetsThroughTheNamesItDescribes) {
    // The last field is the zone, and the label is what stands before it: for shop.co.uk that is
    // "shop", since its zone has two parts.
    const ResultRow plain{"amber.com", "Free", "", "com"}, digits{"amber7.com", "Free", "", "com"},
        hyphen{"amber-lane.net", "Free", "", "net"}, idn{"xn--bcher-kva.de", "Free", "", "de"},
        nested{"shop.co.uk", "Free", "", "co.uk"};
    // Starts from a filter that lets all five rows through and applies one change, so a case names
    // just the criteria it is about.
    const auto filter = [](auto set) {
        ResultFilter f;
        set(f);
        return f;
    };
    // Text is sought in the whole name without regard to case, across the dot too, as "lane.n"
    // shows. Lengths include both bounds: with 6 to 6, amber7 and bücher pass, amber with 5 and
    // amber-lane with 10 do not.
    const struct {
        ResultFilter filter;
        std::vector<bool> passes; // plain, digits, hyphen, idn, nested
    } cases[] = {
        {ResultFilter{}, {true, true, true, true, true}},
        {filter([](ResultFilter& f) { f.text = "AMB"; }), {true, true, true, false, false}},
        {filter([](ResultFilter& f) { f.text = "bücher"; }), {false, false, false, true, false}},
        {filter([](ResultFilter& f) { f.text = "xn--b"; }), {false, false, false, true, false}}, // as asked too
        {filter([](ResultFilter& f) { f.text = "lane.n"; }), {false, false, true, false, false}},
        // Lengths are of the label before the zone, in characters as shown: "bücher" is 6, "shop" 4.
        {filter([](ResultFilter& f) { f.maxLength = 5; }), {true, false, false, false, true}},
        {filter([](ResultFilter& f) { f.minLength = 6; }), {false, true, true, true, false}},
        {filter([](ResultFilter& f) { f.minLength = 6, f.maxLength = 6; }), {false, true, false, true, false}},
        {filter([](ResultFilter& f) { f.zone = "NET"; }), {false, false, true, false, false}},
        {filter([](ResultFilter& f) { f.zone = "co.uk"; }), {false, false, false, false, true}},
        {filter([](ResultFilter& f) { f.noDigits = true; }), {true, false, true, true, true}},
        {filter([](ResultFilter& f) { f.noHyphens = true; }), {true, true, false, false, true}}, // xn-- has them
    };
    for (const auto& c : cases) {
        std::vector<bool> got;
        // The rows must come in the order of the expected values. Collecting the answers first
        // lets a failure show all five at once.
        for (const ResultRow& r : {plain, digits, hyphen, idn, nested})
            got.push_back(c.filter.accepts(r));
        EXPECT_EQ(got, c.passes) << c.filter.text.toStdString() << " " << c.filter.minLength << "-"
                                 << c.filter.maxLength << " " << c.filter.zone.toStdString();
    }
}

TEST(NotCheckedModel, SortsByTheTextShown) {
    NotCheckedModel m;
    m.append({{"b.com", "com", "time-out", "s1", "b", ""},
              {"a.net", "net", "refused", "s2", "a", ""},
              {"c.com", "com", "limit", "s3", "c", ""}});
    // The third column holds the reason, so the order is limit, refused, time-out.
    m.sort(2);
    EXPECT_EQ(m.rows()[0].domain, "c.com");
    EXPECT_EQ(m.rows()[2].domain, "b.com");
    // The two com rows tie and stay as the previous sort left them, c.com before b.com. Reversing
    // an ascending sort would swap them.
    m.sort(1, Qt::DescendingOrder); // equal zones keep their order
    EXPECT_EQ(m.rows()[0].domain, "a.net");
    EXPECT_EQ(m.rows()[1].domain, "c.com");
    EXPECT_EQ(m.rows()[2].domain, "b.com");
}
