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
