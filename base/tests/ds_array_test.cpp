/*
 * Checks an array of strings that works in two ways. After dsSetSort it keeps separate strings in
 * key order and can be searched; without keys, appended text runs together in one buffer. The
 * helpers build a sorted array and read its strings back for comparison. The tests go through key
 * lists, ordering, searching, the buffer, reading files and null arguments.
 */
#include "base/ds_array.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<std::string> strings_of(const DsArray& ds)
{
    std::vector<std::string> result;
    for (int i = 0; i < dsGetStringCount(&ds); ++i)
        result.push_back(dsGetStringAtIndex(&ds, i).value_or("<none>"));
    return result;
}

// Sets the keys before the first append, so each string is placed in order as it arrives. EXPECT
// is used because the ASSERT macros need a function that returns void.
DsArray sorted_by(const char* key_list, std::initializer_list<const char*> texts)
{
    DsArray ds;
    EXPECT_EQ(dsSetSort(&ds, key_list), 1) << key_list;
    for (const char* text : texts)
        EXPECT_EQ(dsAppend(&ds, text), 1);
    return ds;
}

TEST(DsArray, SortsByAFieldIgnoringCase)
{
    DsArray ds = sorted_by("+S1", {"x|b", "y|A", "z|c"});
    // Fields are counted from 0 and separated by '|', so S1 is the part after the first bar. Each
    // stored string gets a newline.
    EXPECT_EQ(strings_of(ds), (std::vector<std::string> {"y|A\n", "x|b\n", "z|c\n"}));
    EXPECT_EQ(dsGetBuffer(&ds), "y|A\nx|b\nz|c\n");
}

TEST(DsArray, LaterKeysOrderEqualsAndNewStringsGoBeforeTheirEquals)
{
    DsArray ds = sorted_by(
        "+D0|-S2", {"10|a|beta", "2|b|alpha", "10|c|Gamma", "2|d|zeta", "10|e|alpha", "2|x|ZETA"});
    // D0 compares numbers, so 2 comes before 10, which text order would reverse. S2 then runs
    // downwards. "2|x|ZETA" equals "2|d|zeta" on both keys and, added later, stands before it.
    EXPECT_EQ(strings_of(ds),
        (std::vector<std::string> {"2|x|ZETA\n", "2|d|zeta\n", "2|b|alpha\n", "10|c|Gamma\n",
            "10|a|beta\n", "10|e|alpha\n"}));
}

TEST(DsArray, RangeKeysAndMissingFields)
{
    // Characters 1 to 3 (given the wrong way round); a string too short has an empty key.
    DsArray by_range = sorted_by("+S3-1", {"xcccx", "xaaax", "x", "xbbbx"});
    EXPECT_EQ(
        strings_of(by_range), (std::vector<std::string> {"x\n", "xaaax\n", "xbbbx\n", "xcccx\n"}));
    // A string without the field sorts before those that have it, in the order added.
    DsArray by_field = sorted_by("+S2", {"a|b|c", "a|b", "q"});
    EXPECT_EQ(strings_of(by_field), (std::vector<std::string> {"a|b\n", "q\n", "a|b|c\n"}));
}

TEST(DsArray, BadKeyListsLeaveTheArrayUnsorted)
{
    // The lists fail on a wrong sign, an unknown type letter, a missing or unreadable field
    // number, a bad or empty later item, a sixth key and an overlong number.
    for (const char* bad : {"*S1", "+X1", "+S", "+Sx", "+S1|-Q2", "+S1||+S2",
             "+S1|+S2|+S3|+S4|+S5|+S6", "+S12345678901234"}) {
        DsArray ds;
        EXPECT_EQ(dsSetSort(&ds, bad), 0) << bad;
        EXPECT_EQ(ds.sorted, 0) << bad;
    }
    DsArray ds;
    dsSetSort(&ds, "+S1|-D2|?");
    EXPECT_EQ(ds.key_count, 2); // the keys before the bad item stay
    // Five keys are accepted, and so are lower-case type letters and ranges.
    EXPECT_EQ(dsSetSort(&ds, "-i0|+s1-2|+I3|+d4|-D5"), 1);
    EXPECT_EQ(ds.key_count, 5);
}

TEST(DsArray, FindAnswersOnlyAStringEqualOnEveryKey)
{
    DsArray ds = sorted_by("+S0|+S1", {"a|1", "a|3", "b|2"});
    struct Case {
        const char* text;
        int start;
        int result;
        int position;
    };
    // On a miss the position is where the text would be inserted: "a|2" belongs between "a|1" at 0
    // and "a|3", hence 1.
    const Case cases[] = {
        {"a|3", 0, 1, 1},
        {"b|2", 0, 2, 2},
        {"a|2", 0, -1, 1}, // equal on the first key only: not a match
        {"a|9", 0, -1, 2},
        {"c|0", 0, -1, 3},
        {"0|0", 0, -1, 0},
        {"a|1", 1, -1, 1}, // before the start
        {"", 0, -1, 0},
    };
    for (const auto& c : cases) {
        // No case expects -7, so a position that was never written is noticed.
        int position = -7;
        EXPECT_EQ(dsFind(&ds, c.text, c.start, 0, &position), c.result) << c.text;
        EXPECT_EQ(position, c.position) << c.text;
    }
    DsArray descending = sorted_by("-D0", {"5", "20", "7"});
    int position = 0;
    EXPECT_EQ(dsFind(&descending, "7", 0, 0, &position), 1);
    EXPECT_EQ(dsFind(&descending, "6", 0, 0, &position), -1);
    // The order is 20, 7, 5, so 6 would go in at index 2.
    EXPECT_EQ(position, 2);
    DsArray unsorted;
    // Without keys there is no order to search by, and the answer is a miss at position 0.
    EXPECT_EQ(dsFind(&unsorted, "a", 0, 0, &position), -1);
    EXPECT_EQ(position, 0);
}

TEST(DsArray, UnsortedAppendsJoinWithTheDelimiter)
{
    DsArray ds;
    EXPECT_EQ(dsGetBuffer(&ds), std::nullopt);
    dsAppend(&ds, "a");
    dsAppend(&ds, "b\n");
    EXPECT_EQ(dsGetBuffer(&ds), "a\nb\n");
    // The text already ends with the delimiter, so none is added. The empty text adds just a
    // comma, and neither a delimiter of 0 nor the byte 0xE9 adds anything, which leaves "c,,de" in
    // the buffer.
    dsAppendWithDelimiter(&ds, "c,", ',');
    dsAppendWithDelimiter(&ds, "", ',');
    dsAppendWithDelimiter(&ds, "d", 0);
    dsAppendWithDelimiter(&ds, "e", static_cast<char>(0xE9));
    EXPECT_EQ(dsAppendFormat(&ds, "%d-%s", 7, "x"), 1);
    // Formatted text is cut to 255 characters, and the newline comes after the cut.
    EXPECT_EQ(dsAppendFormat(&ds, "%s", std::string(300, 'y').c_str()), 1);
    EXPECT_EQ(dsGetBuffer(&ds), "a\nb\nc,,de7-x\n" + std::string(255, 'y') + "\n");
    // Unsorted appends fill the buffer only, so there are no separate strings to count.
    EXPECT_EQ(dsGetStringCount(&ds), 0);
    dsFree(&ds);
    EXPECT_EQ(dsGetBuffer(&ds), std::nullopt);
}

TEST(DsArray, ReadsFilesByLineMode)
{
    TempDir dir;
    const std::string path = dir.str("lines.txt");
    // Mixes both kinds of line end and leaves the last line without one, because the modes treat
    // these differently.
    write_file(path, "one\r\ntwo\nthree");

    DsArray keep;
    keep.line_mode = 1;
    ASSERT_EQ(dsReadFromFile(&keep, path.c_str()), 1);
    EXPECT_EQ(dsGetBuffer(&keep), "one\ntwo\nthree");
    // The unfinished last line is in the buffer but is not counted as a string in this mode.
    EXPECT_EQ(strings_of(keep), (std::vector<std::string> {"one", "two"}));

    DsArray lose;
    ASSERT_EQ(dsReadFromFile(&lose, path.c_str()), 1);
    // With the default line mode the line ends are lost from the buffer, yet all three lines are
    // still listed as strings.
    EXPECT_EQ(dsGetBuffer(&lose), "onetwothree");
    EXPECT_EQ(strings_of(lose), (std::vector<std::string> {"one", "two", "three"}));

    DsArray sorted;
    dsSetSort(&sorted, "-S0");
    ASSERT_EQ(dsReadFromFile(&sorted, path.c_str()), 1);
    // In a sorted array each line ends with a newline, including the last, which had none in the
    // file.
    EXPECT_EQ(strings_of(sorted), (std::vector<std::string> {"two\n", "three\n", "one\n"}));
    dsFree(&sorted);
    EXPECT_EQ(dsGetStringCount(&sorted), 0);
    // Freeing removes the strings but keeps the sort keys, so the array can be filled again in the
    // same order.
    EXPECT_EQ(sorted.key_count, 1);

    EXPECT_EQ(dsReadFromFile(&sorted, dir.str("missing").c_str()), 0);
}

TEST(DsArray, NullArgumentsAnswerZeroOrNothing)
{
    EXPECT_EQ(dsInitialize(nullptr), 0);
    EXPECT_EQ(dsSetSort(nullptr, "+S0"), 0);
    EXPECT_EQ(dsAppend(nullptr, "a"), 0);
    DsArray ds;
    EXPECT_EQ(dsAppend(&ds, nullptr), 0);
    EXPECT_EQ(dsGetBuffer(nullptr), std::nullopt);
    EXPECT_EQ(dsGetStringCount(nullptr), 0);
    EXPECT_EQ(dsGetStringAtIndex(&ds, 0), std::nullopt);
    EXPECT_EQ(dsGetStringAtIndex(&ds, -1), std::nullopt);
    // The answer is -1 here because 0 would be a valid insert position.
    EXPECT_EQ(dsFindSortedInsertIndex(nullptr, "a", 0, 0, nullptr), -1);
    EXPECT_EQ(dsReadFromFileStream(&ds, nullptr), 0);
}

} // namespace
