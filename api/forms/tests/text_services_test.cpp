/*
 * Checks three text services: breaking text into lines by character count, writing numbered zones
 * to a file, and mapping Roman-8 codes to Latin-1. The first two keep state between calls: KelWrap
 * holds the text that later calls without one go on through, and KelZoneStore gathers zones until
 * KelZoneWrite puts them out and empties the list. Tests of either must read to the end or reset,
 * so that nothing is left for the next one.
 */
#include "api/forms/render/roman8.h"
#include "api/forms/render/text_wrap.h"
#include "api/forms/render/zone_list.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Every line KelWrap gives for the text, then the word that ended the loop.
std::vector<std::string> wrap_all(std::string_view text, int width)
{
    // A text starts the loop and nullopt goes on through it; word is zero as long as a line was
    // given. The guard ends the loop if the final error never comes.
    std::vector<std::string> lines;
    std::string line;
    ErrorWord word = KelWrap(line, text, width);
    for (int guard = 0; word == 0 && guard < 1000; ++guard) {
        lines.push_back(line);
        word = KelWrap(line, std::nullopt, width);
    }
    lines.push_back("<" + std::to_string(KelErrNo(word)) + ">");
    return lines;
}

using Lines = std::vector<std::string>;

TEST(KelWrap, BreaksAtBlanksAndLineFeeds)
{
    struct Case {
        std::string text;
        int width;
        Lines lines;
    };
    // A line may fill the width exactly: "abc def" stays whole at 7. At 9, "one two t" would cut a
    // word, so the break goes back to the blank. An empty text gives no line at all, only 230.
    const Case cases[] = {
        {"hello world", 5, {"hello", "world", "<230>"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij", "<230>"}},
        {"\nabc", 5, {"", "abc", "<230>"}},
        {"one two three", 9, {"one two", "three", "<230>"}},
        {"ab   \ncd", 2, {"ab", "cd", "<230>"}}, // blanks and one line feed after a break
        {"ab\n\ncd", 5, {"ab", "", "cd", "<230>"}},
        {"abc def", 7, {"abc def", "<230>"}},
        {"abc defgh", 5, {"abc", "defgh", "<230>"}},
        {"", 5, {"<230>"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrap_all(c.text, c.width), c.lines) << c.text;
}

TEST(KelWrap, WidthBelowOneIsRefused)
{
    std::string line = "kept";
    EXPECT_EQ(KelErrNo(KelWrap(line, "some text", 0)), 1);
    EXPECT_EQ(KelErrNo(KelWrap(line, std::nullopt, -3)), 1);
    // The text stays where it was: a positive width goes on from its start.
    EXPECT_EQ(KelWrap(line, std::nullopt, 4), 0u);
    EXPECT_EQ(line, "some");
    text_wrap_reset();
    EXPECT_EQ(KelErrNo(KelWrap(line, std::nullopt, 4)), 230);
}

class ZoneList : public ::testing::Test {
protected:
    void TearDown() override { zone_list_reset(); }

    std::string written(std::uint16_t flags)
    {
        const std::string path = dir.str("zones.txt");
        EXPECT_EQ(KelZoneWrite(path, flags), 0u);
        return read_file(path);
    }

    TempDir dir;
};

// An EB zone starts below what came before, an ER zone stands to its right. A zone that has run
// out of rows adds neither text, padding nor separator, so with flags set the second row goes from
// A2, padded to the five columns of Apple, straight to C2.
TEST_F(ZoneList, JoinedZonesStandSideBySide)
{
    const auto store_all = [] {
        EXPECT_EQ(KelZoneStore(0, "EB", "Apple\nA2\n"), 0u);
        EXPECT_EQ(KelZoneStore(1, "ER", "B1"), 0u);
        EXPECT_EQ(KelZoneStore(2, "ER", "C1\nC2\nC3"), 0u);
        EXPECT_EQ(KelZoneStore(3, "EB", "D1"), 0u);
        EXPECT_EQ(KelZoneStore(4, "ER", "E1\nE2"), 0u);
    };
    store_all();
    EXPECT_EQ(written(0), "AppleB1C1\r\nA2C2\r\nC3\r\nD1E1\r\nE2\r\n");
    store_all();
    EXPECT_EQ(written(4 | 8 | ('|' << 8)), "Apple|B1|C1\r\nA2   |C2\r\n|C3\r\nD1|E1\r\n|E2\r\n");
    // Writing empties the list.
    EXPECT_EQ(written(0), "");
}

TEST_F(ZoneList, LinesAreTrimmedAndLeadingEmptyLinesDropped)
{
    // The line of blanks counts as empty once trimmed and is dropped with the leading ones; the
    // empty line before "third" stays.
    EXPECT_EQ(KelZoneStore(0, "ER", "\n\n  \r\nfirst  \r\n\nthird\n"), 0u); // ER on zone 0 is EB
    EXPECT_EQ(KelZoneStore(1, "EB", "x"), 0u);
    EXPECT_EQ(written(0), "first\r\n\r\nthird\r\nx\r\n");

    EXPECT_EQ(KelZoneStore(0, "EB", "a"), 0u);
    EXPECT_EQ(KelZoneStore(1, "EB", "bbb"), 0u);
    EXPECT_EQ(written(4), "a\r\nbbb\r\n");
}

TEST_F(ZoneList, ZoneNumbersOutsideTheRangeAreRefused)
{
    EXPECT_EQ(KelZoneStore(0, "EB", "kept"), 0u);
    EXPECT_EQ(KelErrNo(KelZoneStore(50, "EB", "x")), 1);
    EXPECT_EQ(written(0), "kept\r\n");

    // Unlike 50, which leaves the stored zone in place, -1 is refused and also empties the list.
    EXPECT_EQ(KelZoneStore(0, "EB", "dropped"), 0u);
    EXPECT_EQ(KelErrNo(KelZoneStore(-1, "EB", "x")), 1);
    EXPECT_EQ(written(0), "");
}

TEST_F(ZoneList, AFileThatCannotBeCreatedKeepsTheList)
{
    EXPECT_EQ(KelZoneStore(0, "EB", "kept"), 0u);
    const std::string bad = dir.str("missing/zones.txt");
    EXPECT_EQ(KelErrNo(KelZoneWrite(bad, 0)), 3);
    EXPECT_EQ(KelErrLoc().text, bad);
    EXPECT_EQ(written(0), "kept\r\n");
}

TEST_F(ZoneList, LongZonesKeepEveryRow)
{
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "r" + std::to_string(i) + "\n";
    EXPECT_EQ(KelZoneStore(0, "EB", many), 0u);
    EXPECT_EQ(KelZoneStore(1, "ER", "x"), 0u);
    EXPECT_EQ(KelZoneStore(3, "EB", "after a missing zone"), 0u);
    const std::string text = written(0);
    // Zone 1 has a single row, so its x joins r0 and r1 stands alone.
    EXPECT_EQ(text.substr(0, 8), "r0x\r\nr1\r");
    EXPECT_NE(text.find("\r\nr299\r\nafter a missing zone\r\n"), std::string::npos);
}

TEST(Roman8, MapsToLatin1)
{
    for (int code = 0; code < 0xA0; ++code)
        EXPECT_EQ(KelRoman8toISO8859_1(code), code);
    // The mapping cannot be undone: 0xEE and 0xEF both give 0xFF, and 0xA0 and 0xFF both give a
    // blank.
    const std::pair<int, int> cases[] = {
        {0xA0, 0x20},
        {0xA1, 0xC0},
        {0xA9, 0x60},
        {0xAF, 0xA3},
        {0xB4, 0xC7},
        {0xBE, 0x66},
        {0xC5, 0xE9},
        {0xDE, 0xDF},
        {0xEB, 0x53},
        {0xEE, 0xFF},
        {0xEF, 0xFF},
        {0xF6, 0x2D},
        {0xFC, 0x7F},
        {0xFE, 0xB1},
        {0xFF, 0x20},
    };
    for (const auto& [roman8, latin1] : cases)
        EXPECT_EQ(KelRoman8toISO8859_1(roman8), latin1) << roman8;
    // The cast turns the code into -18, as a plain signed char would; only its low byte may count.
    EXPECT_EQ(KelRoman8toISO8859_1(static_cast<signed char>(0xEE)), 0xFF);
}

} // namespace
