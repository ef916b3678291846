/*
 * Checks two number parsers against texts they must read and texts they must refuse. Both return
 * an optional, so a refused text stays distinct from a zero. The integer parser takes decimal and,
 * after 0x or $, hexadecimal; the other takes decimal fractions and exponents.
 */
#include "core/common/editint.h"

#include <gtest/gtest.h>

// Decimal overflow is refused, never wrapped: 2147483648 gives nothing, while the same bits as
// 0x80000000 give INT32_MIN.
TEST(EditInteger, TableOfTexts) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"100", 100},
        {"  42", 42},          // leading blanks are allowed
        {"42 ", std::nullopt}, // trailing ones are not
        {"-7", -7},
        {"+7", 7},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"0x0A", 10},
        {"0X1f", 31},
        {"$10", 16},
        {"-$10", -16},
        {"0x", std::nullopt},
        {"$", std::nullopt},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"0xFFFFFFFF", -1}, // eight hex digits are a two's-complement pattern
        {"0x80000000", INT32_MIN},
        {"0x100000000", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseEditInteger(QByteArray(c.text)), c.value) << "text: '" << c.text << "'";
}

TEST(DecimalNumber, AcceptsTheFormsOfTheSettingsBooleans) {
    EXPECT_EQ(parseDecimalNumber("-1"), -1.0);
    EXPECT_EQ(parseDecimalNumber("2"), 2.0);
    EXPECT_EQ(parseDecimalNumber("0.0"), 0.0);
    EXPECT_EQ(parseDecimalNumber("1e3"), 1000.0);
    EXPECT_EQ(parseDecimalNumber(".5"), 0.5);
    // C's strtod would accept 0x10, inf and nan, so a parser built on it alone would fail here.
    for (const char* bad : {"", "yes", "1e", "0x10", "inf", "nan", "--1", "1.2.3"})
        EXPECT_FALSE(parseDecimalNumber(bad).has_value()) << bad;
}
