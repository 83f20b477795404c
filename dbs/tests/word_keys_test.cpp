/*
 * These tests fix how text becomes index keys: where it is split, which words are skipped and how
 * a word and field number are packed into bytes. Filing and querying must produce identical bytes
 * for the same word, so a change in any of these results would stop existing keys from being
 * found.
 */
#include "dbs/word_keys.h"

#include <gtest/gtest.h>

namespace {

// Splits and filters in the same way as add_text_words, but keeps the words themselves, in order
// and with their case, as copies that do not depend on the text.
std::vector<std::string> indexed_words(std::string_view text)
{
    std::vector<std::string> words;
    for (std::string_view word : split_words(text))
        if (!is_stop_word(word))
            words.emplace_back(word);
    return words;
}

TEST(WordKeys, TextSplitsAtPunctuationAndKeepsHighBytesInWords)
{
    using Words = std::vector<std::string>;
    EXPECT_EQ(indexed_words("Meet the Smiths"), (Words {"Meet", "Smiths"}));
    EXPECT_EQ(indexed_words("don't"), (Words {"don", "t"}));
    EXPECT_EQ(indexed_words("caf\xe9-bar_x"), (Words {"caf\xe9", "bar", "x"}));
    EXPECT_EQ(indexed_words("  ,,a1  "), (Words {"a1"}));
    // The length is given so that the text runs past the zero byte; splitting stops there and
    // "two" is not seen.
    EXPECT_EQ(indexed_words(std::string_view("one\0two", 7)), (Words {"one"}));
    EXPECT_TRUE(indexed_words("").empty());
}

// A word is compared with the first list word that begins with it, and is a stop word only if the
// two are equal without regard to case. "a" meets "an" first and so is not one, although "a" is in
// the list; "M" meets "Mr" and "Mis" meets "Miss" in the same way.
TEST(WordKeys, StopWordIsTheFirstListWordItBegins)
{
    struct Case {
        const char* word;
        bool stop;
    };
    const Case cases[] = {{"Mr", true}, {"mrs", true}, {"MS", true}, {"Miss", true}, {"THE", true},
        {"an", true}, {"of", true}, {"a", false}, {"A", false}, {"M", false}, {"Mis", false},
        {"th", false}, {"them", false}, {"t", false}, {"s", false}, {"Mr_", false}, {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(is_stop_word(c.word), c.stop) << c.word;
}

TEST(WordKeys, DelimitersAreEveryLowCharacterButLettersAndDigits)
{
    const std::string& d = token_delimiters();
    // Characters 1 to 127 less 52 letters and 10 digits leave 65; zero is not among them.
    EXPECT_EQ(d.size(), 127u - 62u);
    EXPECT_EQ(d.front(), '\x01');
    EXPECT_EQ(d.back(), '\x7f');
    EXPECT_NE(d.find('_'), std::string::npos);
    EXPECT_EQ(d.find('a'), std::string::npos);
    EXPECT_EQ(d.find('0'), std::string::npos);
}

TEST(WordKeys, KeysHashLettersWithoutCaseAndCarryTheField)
{
    // "ab": ('a' & 0x1f) << 0 + ('b' & 0x1f) << 4 = 1 + 32 = 33; v = 33 << 8 + 7.
    EXPECT_EQ(word_key("ab", 7, 4), std::string("\x07\x21\x00\x00", 4));
    // Masking with 0x1f drops the bit that tells small letters from capitals: 'A' and 'a' both
    // give 1.
    EXPECT_EQ(word_key("AB", 7, 4), word_key("ab", 7, 4));
    // Only the low byte of the field number is kept, so 0x107 gives the same first byte as 7; the
    // wider key is filled up with zero bytes.
    EXPECT_EQ(word_key("ab", 0x107, 8), std::string("\x07\x21\x00\x00\x00\x00\x00\x00", 8));
    // The shift goes back to 0 after 20 (4-byte keys): the seventh letter adds at shift 0.
    EXPECT_EQ(word_key("aaaaaab", 0, 4), word_key("baaaaaa", 0, 4));
    // Eight-byte keys go up to shift 28 and are not masked before the field is shifted in.
    const std::string long_word = "aaaaaaab"; // 'b' at shift 28: 2 << 28, lost by the << 8
    EXPECT_EQ(word_key(long_word, 0, 8), word_key("aaaaaaa", 0, 8));
    // Here the seventh letter is added at shift 24 instead of returning to 0, so the lowest letter
    // value is 1 for the first word and 2 for the second.
    EXPECT_NE(word_key("aaaaaab", 0, 8), word_key("baaaaaa", 0, 8));
}

} // namespace
