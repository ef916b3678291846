#include "core/lists/dictionarymodel.h"
#include "core/lists/resultmodel.h"

#include <gtest/gtest.h>

TEST(DictionaryModel, SortsWithoutRegardToCaseAndKeepsDuplicates) {
    DictionaryModel m;
    m.setWords({"b", "A", "c", "a", "", "\xC3\xA9t\xC3\xA9"});
    std::vector<QByteArray> order;
    for (const auto& i : m.items())
        order.push_back(i.word);
    EXPECT_EQ(order, (std::vector<QByteArray>{"", "A", "a", "b", "c", "\xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(m.addWord("B"), 4); // after an equal word, in its sorted place
    EXPECT_FALSE(m.items()[4].checked);
    m.setChecked(0, true);
    m.removeItems({0, 2});
    EXPECT_EQ(m.items().size(), 5u);
    EXPECT_EQ(m.items()[0].word, "A");
    EXPECT_FALSE(m.items()[0].checked);
}

TEST(ResultModel, RemovesFlaggedRowsKeepingOrder) {
    ResultModel m;
    for (int i = 0; i < 6; ++i)
        m.append(ResultRow{QByteArray::number(i), "Free", "", "com"});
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
    m.append(ResultRow{"a.com", "Free", "", "com", "", true});
    m.append(ResultRow{"c.com", "Busy", "2027-01-02", "com"});
    m.append(ResultRow{"d.com", "Free", "", "com", "", true});
    const QPersistentModelIndex followed = m.index(3, 0);
    m.sort(1, Qt::DescendingOrder);
    std::vector<QByteArray> order;
    for (const ResultRow& r : m.rows())
        order.push_back(r.domain);
    EXPECT_EQ(order, (std::vector<QByteArray>{"a.com", "d.com", "b.com", "c.com"}));
    EXPECT_EQ(m.index(0, 1).data().toString(), QStringLiteral("Free (new)"));
    EXPECT_EQ(m.rows()[size_t(followed.row())].domain, "d.com");
    m.sort(0);
    EXPECT_EQ(m.row(0).domain, "a.com");
    EXPECT_EQ(m.row(3).domain, "d.com");
}
