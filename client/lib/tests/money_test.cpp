/*
 * Drives the money conversions through tables of cases: whole amounts and doubles into text by a
 * mask, typed text back into whole amounts, and both into English words. A whole amount carries no
 * point of its own; the mask says how many of its last digits are decimals, so the same number
 * reads differently under different masks. Each failure prints the input and, where there is one,
 * the mask, which identifies the row.
 */
#include "client/lib/taswcf/money.h"

#include "base/number_words.h"

#include <gtest/gtest.h>

namespace {

TEST(Money, AmountsShownThroughMasks)
{
    struct Case {
        std::int32_t amount;
        const char* mask;
        const char* text;
    };
    // The digit after MD only places the point: 5 under MD3 is 0.005. A minus sign leads unless C,
    // D or - moves the sign to the end, and $ goes before it, as in $-1234.56.
    const Case cases[] = {
        {123456, "MD2,$", "$1,234.56"},
        {-5, "MD2C", "0.05CR"},
        {0, "MD2Z", ""},
        {0, "MD2", "0.00"},
        {-123456, "MD2-", "1234.56-"},
        {-123456, "MD2D", "1234.56DB"},
        {-123456, "MD2c", "1234.56cr"},
        {-123456, "MD2d", "1234.56db"},
        {-123456, "MD2,", "-1,234.56"},
        {-123456, "MD2$", "$-1234.56"},
        {123456, "MD2$$", "1234.56"}, // invalid: the defaults
        {123456, "MD2C-", "1234.56"},
        {123456, "MDx", "1234.56"},
        {123456, "  MD0  ", "123456"},
        {123456, "MD13", "123.456"}, // the last digit counts
        {5, "MD3,", "0.005"},
        {0, "MD0,", ""},
        {2147483647, "MD0,", "2,147,483,647"}, // every whole digit is shown
        {-2147483647 - 1, "MD2,", "-21,474,836.48"},
        {1050, "SPELL", "TEN AND 50/100"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TasLongDollarToStr(c.amount, c.mask), c.text) << c.amount << " " << c.mask;

    // Surplus decimals are cut, not rounded: 1234.567 gives 1,234.56, where rounding would give
    // 1,234.57.
    EXPECT_EQ(TasDoubleDollarToStr(1234.567, "MD2,$"), "$1,234.56");
    EXPECT_EQ(TasDoubleDollarToStr(-0.5, "MD2C"), "0.50CR");
    EXPECT_EQ(TasDoubleDollarToStr(12.5, "MD8"), "12.50000000");
    EXPECT_EQ(TasDoubleDollarToStr(0.0, "MD2Z"), "");
    // 0.0 / 0.0 is not a number, and that gives empty text.
    EXPECT_EQ(TasDoubleDollarToStr(0.0 / 0.0, "MD2"), "");
}

TEST(Money, TypedAmountsAndNumberCleaning)
{
    struct Case {
        const char* text;
        const char* mask;
        std::int32_t amount;
    };
    // Typed text is scaled to the mask: 12 under MD2 is 1200, while 1.5 under MD3 is 1500. Two
    // points make the text 0, and amounts beyond 32 bits stop at the nearest limit.
    const Case cases[] = {
        {"$1,234.567", "MD2", 123456}, {"-0.25", "MD2", -25}, {"12", "MD2", 1200}, {"1.5", "MD3", 1500},
        {"", "MD2", 0}, {"5 CR", "MD0", -5}, {"7db", "MD1", -70}, {"1.2.3", "MD2", 0},
        {"99999999999999999999999", "MD2", 2147483647}, {"-99999999999", "MD0", -2147483647 - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TasStrToLongDollar(c.text, c.mask), c.amount) << c.text << " " << c.mask;

    const std::string long_number(40, '9');
    // CR or DB at the end becomes a leading minus. Forty nines come back as 24, the length at
    // which digits are cut off.
    const std::pair<const char*, std::string> cleaned[] = {{"$ 1,234.50 CR", "-1234.50"}, {"12 db", "-12"},
        {"1.2.3", ""}, {"abc", ""}, {long_number.c_str(), std::string(24, '9')}};
    for (const auto& [text, number] : cleaned)
        EXPECT_EQ(clean_number(text), number) << text;
    EXPECT_DOUBLE_EQ(TasStrToDoubleDollar("$1,234.5 DB"), -1234.5);
    EXPECT_DOUBLE_EQ(TasStrToDoubleDollar(""), 0.0);
}

TEST(Money, AmountsAndNumbersInWords)
{
    struct Case {
        const char* text;
        const char* mask;
        const char* words;
    };
    // Without a point the last two digits are the hundredths, so 1050 is ten and fifty; with a
    // point the whole part is taken as typed.
    const Case cases[] = {
        {"1050", "SPELL", "TEN AND 50/100"},
        {"10.00", "SPELL", "TEN AND NO/100"},
        {"1050", "SPELL2A", "TEN AND FIFTY"},
        {"1000", "SPELL2A", "TEN AND ZERO"},
        {"10.5", "SPELL", "TEN AND 50/100"},
        {"10.999", "SPELL", "TEN AND 99/100"},
        {"7", "SPELL0", "SEVEN"},
        {"$5", "SPELL", ""},
        {"", "SPELL", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TasSpellNumber(c.text, c.mask), c.words) << c.text << " " << c.mask;

    const std::pair<int, const char*> numbers[] = {{15, "FIFTEEN"}, {0, "ZERO"}, {21, "TWENTY ONE"},
        {1234, "ONE THOUSAND TWO HUNDRED THIRTY FOUR"}, {1000000, "ONE MILLION"}, {100, "ONE HUNDRED"},
        {110, "ONE HUNDRED TEN"}, {21000, "TWENTY ONE THOUSAND"}, {1000001, "ONE MILLION ONE"},
        {2147483647, "TWO BILLION ONE HUNDRED FORTY SEVEN MILLION FOUR HUNDRED EIGHTY THREE THOUSAND SIX "
                     "HUNDRED FORTY SEVEN"}};
    // value_or turns a missing result into a plain text mismatch.
    for (const auto& [number, words] : numbers)
        EXPECT_EQ(spellno(number).value_or("(none)"), words) << number;
    EXPECT_FALSE(spellno(-1));
}

} // namespace
