/*
 * Spells whole numbers in capital English words and checks the two digit helpers. Each helper
 * stores a word in its second argument and returns the value of the digit it read.
 */
#include "base/number_words.h"

#include <gtest/gtest.h>

namespace {

TEST(NumberWords, SpellnoTable)
{
    struct Case {
        int number;
        const char* words;
    };
    // Groups of zero add no word, so 100010 goes from THOUSAND straight to TEN. The last case is
    // the largest 32-bit int.
    const Case cases[] = {
        {0, "ZERO"},
        {7, "SEVEN"},
        {10, "TEN"},
        {11, "ELEVEN"},
        {13, "THIRTEEN"},
        {15, "FIFTEEN"},
        {19, "NINETEEN"},
        {20, "TWENTY"},
        {21, "TWENTY ONE"},
        {100, "ONE HUNDRED"},
        {110, "ONE HUNDRED TEN"},
        {115, "ONE HUNDRED FIFTEEN"},
        {1000, "ONE THOUSAND"},
        {1234, "ONE THOUSAND TWO HUNDRED THIRTY FOUR"},
        {15000, "FIFTEEN THOUSAND"},
        {21000, "TWENTY ONE THOUSAND"},
        {100010, "ONE HUNDRED THOUSAND TEN"},
        {1000000, "ONE MILLION"},
        {1000001, "ONE MILLION ONE"},
        {1000000000, "ONE BILLION"},
        {2000012000, "TWO BILLION TWELVE THOUSAND"},
        {2147483647,
            "TWO BILLION ONE HUNDRED FORTY SEVEN MILLION FOUR HUNDRED EIGHTY THREE THOUSAND SIX "
            "HUNDRED FORTY SEVEN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spellno(c.number), c.words) << c.number;
    EXPECT_EQ(spellno(-5), std::nullopt);
}

TEST(NumberWords, DigitHelpersAnswerTheDigitsValue)
{
    // The old text shows that the helpers replace the word, even with an empty one.
    std::string word = "old";
    // A teen takes both digits as one word and answers 1, whereas 45 gives just FORTY and answers
    // 4, leaving the 5 to spell_ones.
    EXPECT_EQ(spell_tens("17", word), 1);
    EXPECT_EQ(word, "SEVENTEEN");
    EXPECT_EQ(spell_tens("45", word), 4);
    EXPECT_EQ(word, "FORTY");
    EXPECT_EQ(spell_tens("0", word), 0);
    EXPECT_EQ(word, "");
    EXPECT_EQ(spell_ones("9", word), 9);
    EXPECT_EQ(word, "NINE");
    EXPECT_EQ(spell_ones("", word), 0);
    EXPECT_EQ(word, "");
}

} // namespace
