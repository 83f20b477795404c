/*
 * Checks helpers for trimming, searching, splitting, escaping and rounding, mostly through tables
 * of inputs and expected results. The splitting functions take a text on the first call and a null
 * pointer to go on, and keep their place in between. Tests that split therefore use a fixture that
 * resets this state before and after, while the other tests need none. Small adapters collect all
 * the pieces of a text so that a whole split can be compared at once.
 */
#include "base/string_helpers.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

namespace {

class StringHelpers : public ::testing::Test {
protected:
    void SetUp() override { string_helpers_reset(); }
    void TearDown() override { string_helpers_reset(); }
};

// For most functions the result is the new length. For stripblanks_begendmult it is the change in
// length, so 0 means that the text was already tidy.
struct TrimCase {
    int (*trim)(std::string&, int);
    const char* name;
    const char* text;
    int n;
    const char* expected;
    int result;
};

TEST(StripBlanks, TrimTable)
{
    // For stripblanks_end, an n of 0, below 0 or beyond the text means the whole text. Otherwise
    // the text is cut at n first and trimmed afterwards: "ab   cd" with 4 becomes "ab  " and then
    // "ab". Line ends are not blanks to it, but stripblanks_endcrnl removes them too. In the
    // begendmult rows each run of blanks and tabs shrinks to one blank, so " a \t b " goes from 7
    // characters to 3 and gives -4.
    const TrimCase cases[] = {
        {stripblanks_end, "end", "ab  ", 0, "ab", 2},
        {stripblanks_end, "end", "abcdef", 3, "abc", 3},
        {stripblanks_end, "end", "ab   cd", 4, "ab", 2},
        {stripblanks_end, "end", "  ab\r\n", 0, "  ab\r\n", 6},
        {stripblanks_end, "end", "ab ", 40, "ab", 2},
        {stripblanks_end, "end", "ab ", -3, "ab", 2},
        {stripblanks_end, "end", "   ", 0, "", 0},
        {stripblanks_endcrnl, "endcrnl", "ab \r\n \n", 0, "ab", 2},
        {stripblanks_endcrnl, "endcrnl", "a\r\nb\r\n", 3, "a", 1},
        {stripblanks_begend, "begend", "  ab  ", 6, "ab", 2},
        {stripblanks_begend, "begend", "abcdef", 3, "abc", 3},
        {stripblanks_begend, "begend", "   ", 3, "", 0},
        // Not a blank before n and more text after it: only cut, leading blanks stay.
        {stripblanks_begend, "begend", "  abcd", 4, "  ab", 4},
        // A blank before n: cut there, then both ends trimmed.
        {stripblanks_begend, "begend", " ab  cd", 4, "ab", 2},
        {stripblanks_begend, "begend", "  a b", 5, "a b", 3},
        // A field size larger than the text counts as the text's length.
        {stripblanks_begend, "begend", " ab ", 80, "ab", 2},
        {stripblanks_begend, "begend", "", 1, "", 0},
        {stripblanks_any, "any", " a b  c ", 8, "abc", 3},
        {stripblanks_any, "any", "    ", 4, "", 0},
        {stripblanks_any, "any", "a b cdef", 5, "abc", 3},
        {stripblanks_begendmult, "begendmult", " a \t b ", 0, "a b", -4},
        {stripblanks_begendmult, "begendmult", "\t\tx  y\tz\t", 99, "x y z", -4},
        {stripblanks_begendmult, "begendmult", "tidy", 0, "tidy", 0},
        {stripblanks_begendmult, "begendmult", " \t ", 0, "", -3},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(c.trim(text, c.n), c.result) << c.name << " '" << c.text << "' " << c.n;
        EXPECT_EQ(text, c.expected) << c.name << " '" << c.text << "' " << c.n;
    }
}

TEST(StripBlanks, StripCharsRemovesEveryCharacterOfTheSetAndReturnsTheText)
{
    std::string text = "a<<b>";
    // The addresses are compared, because the function must return the very string it changed and
    // not a copy.
    EXPECT_EQ(&strip_chars(text, "<>"), &text);
    EXPECT_EQ(text, "ab");
    text = "x:y*z?";
    EXPECT_EQ(strip_chars(text, ""), "x:y*z?");
}

TEST(Search, PositionsTable)
{
    struct Case {
        std::optional<std::size_t> (*search)(std::string_view, std::string_view);
        const char* name;
        const char* text;
        const char* part;
        std::optional<std::size_t> expected;
    };
    // stritok ignores case and accepts a match only where a word starts, though the word may run
    // on, as in "CABINET". An underscore belongs to a word, so "a_cab cab" gives 6 and not 2. An
    // empty part is found at 0 by zun_strstr, except in an empty text. zun_stristr folds ASCII
    // letters only, so the bytes 0xe9 and 0xc9 stay different.
    const Case cases[] = {
        {zun_strstr, "strstr", "abcabc", "ca", 2},
        {zun_strstr, "strstr", "abc", "C", std::nullopt},
        {zun_strstr, "strstr", "abc", "abcd", std::nullopt},
        {zun_strstr, "strstr", "abc", "", 0},
        {zun_strstr, "strstr", "", "", std::nullopt},
        {zun_stristr, "stristr", "Report OF Day", "of d", 7},
        {zun_stristr, "stristr", "abc", "BC", 1},
        {zun_stristr, "stristr", "ab\xe9", "AB\xc9", std::nullopt},
        {zun_stristr, "stristr", "", "x", std::nullopt},
        {stritok, "stritok", "SELECT name FROM t", "fro", 12},
        {stritok, "stritok", "xfrom", "from", std::nullopt},
        {stritok, "stritok", "the CABINET", "cab", 4},
        {stritok, "stritok", "a_cab cab", "cab", 6},
        {stritok, "stritok", "x=1+from2", "FROM", 4},
        {stritok, "stritok", "--", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.search(c.text, c.part), c.expected)
            << c.name << " '" << c.text << "' '" << c.part << "'";
}

using Fields = std::vector<std::optional<std::string>>;

template <class Tokenizer>
Fields all_fields(Tokenizer next, const char* text, std::size_t limit = 8)
{
    // The first call hands over the text and the later ones pass null to continue. The closing
    // nullopt stays in the list, so the tests also see where the split ended, and the limit stops
    // a tokenizer that never finishes.
    Fields fields {next(text)};
    while (fields.back() && fields.size() < limit)
        fields.push_back(next(nullptr));
    return fields;
}

TEST_F(StringHelpers, StrtokKeepsEmptyFields)
{
    auto by_comma = [](const char* text) { return zun_strtok(text, ","); };
    // Two separators in a row enclose an empty field, and one at either end adds an empty field
    // there. An empty text is still one empty field, not none.
    EXPECT_EQ(all_fields(by_comma, "a,,b"), (Fields {"a", "", "b", std::nullopt}));
    EXPECT_EQ(all_fields(by_comma, ",x,"), (Fields {"", "x", "", std::nullopt}));
    EXPECT_EQ(all_fields(by_comma, ""), (Fields {"", std::nullopt}));
    EXPECT_EQ(all_fields([](const char* text) { return zun_strtok(text, ";:"); }, "1;2:3"),
        (Fields {"1", "2", "3", std::nullopt}));
    EXPECT_EQ(all_fields([](const char* text) { return zun_strtok(text, ""); }, "a,b"),
        (Fields {"a,b", std::nullopt}));
    EXPECT_EQ(zun_strtok(nullptr, ","), std::nullopt);
}

TEST_F(StringHelpers, StrfldCutsAtAWholeSeparator)
{
    auto by_dashes = [](const char* text) { return zun_strfld(text, "--"); };
    EXPECT_EQ(all_fields(by_dashes, "x--y--"), (Fields {"x", "y", "", std::nullopt}));
    // The cut is made at the first "--" found from the left, so the third dash begins the next
    // field. In the same way the unfinished separator in "v@&@" remains part of the value.
    EXPECT_EQ(all_fields(by_dashes, "a-b---c"), (Fields {"a-b", "-c", std::nullopt}));
    EXPECT_EQ(all_fields([](const char* text) { return zun_strfld(text, "@&@!"); }, "k@&@!v@&@"),
        (Fields {"k", "v@&@", std::nullopt}));
    EXPECT_EQ(all_fields([](const char* text) { return zun_strfld(text, ""); }, "whole"),
        (Fields {"whole", std::nullopt}));
}

TEST_F(StringHelpers, EachTokenizerKeepsItsOwnCopyAndPosition)
{
    std::string line = "1,2";
    EXPECT_EQ(zun_strtok(line.c_str(), ","), "1");
    EXPECT_EQ(zun_strfld("p--q", "--"), "p");
    // The caller's buffer changes between calls, so going on with "2" proves that the tokenizer
    // does not read from it any more.
    line = "overwritten";
    EXPECT_EQ(zun_strtok(nullptr, ","), "2");
    EXPECT_EQ(zun_strfld(nullptr, "--"), "q");
    // A new text starts over.
    EXPECT_EQ(zun_strtok("a,b", ","), "a");
    // Passing a text while "b" is still waiting discards the rest of the old one.
    EXPECT_EQ(zun_strtok("c,d", ","), "c");
    EXPECT_EQ(zun_strtok(nullptr, ","), "d");
}

TEST_F(StringHelpers, StrbrkBreaksAtBlanksThenNewlinesThenWidth)
{
    auto pieces = [](const char* text, int width) {
        std::vector<std::string> out {zun_strbrk(text, width)};
        // An empty piece marks the end and is removed below. The cap of 20 keeps a break that
        // makes no progress from looping forever.
        while (!out.back().empty() && out.size() < 20)
            out.push_back(zun_strbrk(nullptr, width));
        out.pop_back();
        return out;
    };
    using Pieces = std::vector<std::string>;
    // The last blank within the first 10 characters is at position 9. It is dropped, and the
    // remaining "brown fox" has 9 characters and fits whole.
    EXPECT_EQ(pieces("the quick brown fox", 10), (Pieces {"the quick", "brown fox"}));
    // The blank at position width itself is a break.
    EXPECT_EQ(pieces("abcd efgh", 4), (Pieces {"abcd", "efgh"}));
    // No blank: the last newline in range, which starts the next piece.
    EXPECT_EQ(pieces("ab\ncdefgh", 5), (Pieces {"ab", "\ncdef", "gh"}));
    // Neither: cut at width. A blank at the first character does not count.
    EXPECT_EQ(pieces("abcdefgh", 3), (Pieces {"abc", "def", "gh"}));
    EXPECT_EQ(pieces(" abcdef", 3), (Pieces {" ab", "cde", "f"}));
    // A width below 1 still moves on.
    EXPECT_EQ(pieces("abc", 0), (Pieces {"a", "b", "c"}));
    EXPECT_EQ(zun_strbrk("fits", 4), "fits");
    // The text before it was returned in one piece, so nothing is left to continue with.
    EXPECT_EQ(zun_strbrk(nullptr, 4), "");
}

TEST(Strdub, AppendsAndReturnsTheEnd)
{
    std::string out = "ab";
    // The value returned is the length after appending, here 2 + 2, which is the offset where the
    // next part would go.
    EXPECT_EQ(zun_strdub(out, "cd"), 4u);
    EXPECT_EQ(zun_strdub(out, ""), 4u);
    EXPECT_EQ(out, "abcd");
}

TEST(EscapeControl, OctalForControlsBarAndBackslash)
{
    EXPECT_EQ(escape_control("a|b\n"), "a\\174b\\012");
    // The length is given explicitly so that the NUL is part of the input. '~' is the last
    // printable ASCII character and passes through, while 0x7f and 0xff become three octal digits
    // each.
    EXPECT_EQ(escape_control(std::string_view("\\~\x7f\xff\0", 5)), "\\134~\\177\\377\\000");
    EXPECT_EQ(escape_control(""), "");

    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(escape_control("x\ty", stream), 0);
    std::rewind(stream);
    char written[32] = {};
    // The tab turns into the four characters \011, which with x and y makes 6. Reading one byte
    // less than the zeroed buffer holds keeps the text terminated.
    EXPECT_EQ(std::fread(written, 1, sizeof written - 1, stream), 6u);
    EXPECT_STREQ(written, "x\\011y");
    std::fclose(stream);
    EXPECT_EQ(escape_control("x", nullptr), 0);
}

TEST(Rounding, DroundAndDtruncTable)
{
    struct Case {
        double value;
        int n;
        double expected;
    };
    // With 0 places a half goes away from zero: 2.5 gives 3 and -2.5 gives -3. The last two rows
    // guard values that leave the range of an integer once scaled, since 7.5 moved by 40 places no
    // longer fits in 64 bits. They must come back unchanged.
    const Case cases[] = {
        {2.25, 1, 2.3},
        {-1.25, 1, -1.3},
        {-0.25, 1, -0.2},
        {3.14159, 3, 3.142},
        {2.5, 0, 3.0},
        {-2.5, 0, -3.0},
        {0.123456789, 8, 0.12345679},
        {1e300, 2, 1e300},
        {7.5, 40, 7.5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(dround(c.value, c.n), c.expected) << c.value << " to " << c.n;
    // NaN does not compare equal even to itself, so it cannot be a row in the table.
    EXPECT_TRUE(std::isnan(dround(std::nan(""), 2)));
    EXPECT_EQ(dtrunc(-2.7), -2.0);
    EXPECT_EQ(dtrunc(2.7), 2.0);
}

} // namespace
