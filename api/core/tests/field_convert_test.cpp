/*
 * Checks the conversions between the raw bytes of a record field and text. s_getraw and s_setraw
 * go through a picture, which gives a role to each position, while KelGetSimple and KelSetSimple
 * use plain text. Test values start as a RawValue, become field bytes in bytes_of, and are read
 * back with value_of. The picture functions return 1 on success and 0 on refusal, and the tests
 * also check what a refusal leaves in the output. Storage alignment, key modes, emptiness and
 * rounding follow at the end.
 */
#include "api/core/services/field_convert.h"

#include "api/core/services/dates.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

namespace {

// A raw value of one of the stored kinds, as the bytes a record holds.
using RawValue = std::variant<std::int16_t, std::int32_t, std::int64_t, float, double, std::string>;

std::vector<std::byte> bytes_of(const RawValue& value)
{
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // Strings need their own branch: copying sizeof v bytes would take the string object
            // and not its characters. No zero byte is added, so cases that need one write it out.
            if constexpr (std::is_same_v<T, std::string>) {
                std::vector<std::byte> raw(v.size());
                std::memcpy(raw.data(), v.data(), v.size());
                return raw;
            } else {
                std::vector<std::byte> raw(sizeof v);
                std::memcpy(raw.data(), &v, sizeof v);
                return raw;
            }
        },
        value);
}

template <typename T>
T value_of(const std::vector<std::byte>& raw)
{
    T value {};
    // Copying avoids reading a T through a byte pointer, which alignment and aliasing rules may
    // forbid. The buffer must hold at least sizeof(T) bytes.
    std::memcpy(&value, raw.data(), sizeof value);
    return value;
}

// The default width of 4 also serves the 8-byte and 2-byte numbers; their size follows from the
// type. For characters the width matters, so those cases pick it with care.
std::string shown(std::string_view picture, const RawValue& value, int type, int width = 4)
{
    std::string out;
    const auto raw = bytes_of(value);
    const int result = s_getraw(out, picture, raw, width, type);
    EXPECT_EQ(result, 1) << picture;
    return out;
}

TEST(FieldDisplay, NumbersThroughPictures)
{
    struct Case {
        const char* picture;
        // The stored kind has to agree with the type code beside it, because the bytes are read by
        // that code alone.
        RawValue value;
        int type;
        std::string expected;
    };
    // Digits fill the picture from the right, and a comma with no digit before it turns blank, so
    // 12 in "##,###" gives four blanks and "12". A minus without a sign place of its own goes
    // before the first digit, even over a comma (" -123") or over a digit that has no room left
    // ("-23" for -123). Digits beyond the picture are lost: 1234.5 in "ZZ.ZZ" gives "34.50". A
    // count repeats the character before it, so "Z3" means "ZZZ".
    const Case cases[] = {
        {"##,###", std::int32_t {1234}, COLUMN_INT, " 1,234"},
        {"##,###", std::int32_t {12}, COLUMN_INT, "    12"},
        {"##,###", std::int32_t {-1234}, COLUMN_INT, "-1,234"},
        {"###,###,###", std::int32_t {5}, COLUMN_INT, "          5"},
        {"#,###", std::int32_t {-123}, COLUMN_INT, " -123"},
        {"###-", std::int32_t {-5}, COLUMN_INT, "  5-"},
        {"###-", std::int32_t {5}, COLUMN_INT, "  5 "},
        {"####", std::int32_t {-5}, COLUMN_INT, "  -5"},
        {"###", std::int32_t {-123}, COLUMN_INT, "-23"},
        {"###CR", std::int32_t {-5}, COLUMN_INT, "  5CR"},
        {"###CR", std::int32_t {5}, COLUMN_INT, "  5  "},
        {"###DB", std::int32_t {-5}, COLUMN_LONG, "  5DB"},
        {"-###CR", std::int32_t {-5}, COLUMN_INT, "-  5  "}, // the first sign place takes it
        {"<###>", std::int32_t {-5}, COLUMN_INT, "<  5>"},
        {"<###>", std::int32_t {5}, COLUMN_INT, "   5 "},
        {"ZZZ", std::int32_t {7}, COLUMN_UNSIGNED_KEY_INT, "007"},
        {"^^^", std::int32_t {0}, COLUMN_SERVER_LONG, "000"},
        {"$###", std::int32_t {5}, COLUMN_INT, "$  5"},
        {"###", std::int32_t {0}, COLUMN_INT, "  0"},
        {"Z3 units", std::int32_t {42}, COLUMN_INT, "042 units"},
        {"######", std::int16_t {-32768}, COLUMN_SHORT, "-32768"},
        {"######", std::int16_t {-1}, COLUMN_SERVER_SHORT, "    -1"},
        {"ZZZ.ZZ", 3.5, COLUMN_DOUBLE, "003.50"},
        {"###.##", -3.5, COLUMN_DOUBLE, " -3.50"},
        {"##.##", -0.001, COLUMN_DOUBLE, " 0.00"}, // zero shows no sign
        {"###.#", 2.25, COLUMN_DOUBLE, "  2.2"},   // decimals are cut, not rounded
        {"ZZ.ZZ", 1234.5, COLUMN_DOUBLE, "34.50"},
        {"##.##", 1.5f, COLUMN_FLOAT, " 1.50"},
        {"###.##", std::int32_t {5}, COLUMN_INT, "  5.##"}, // integers fill no decimals
        {"Z19", std::int64_t {INT64_MAX}, COLUMN_INT64, "9223372036854775807"},
        {"#20", std::int64_t {INT64_MIN}, COLUMN_INT64, "-9223372036854775808"},
        {"#,###\\#", std::int32_t {1234}, COLUMN_INT, "1,234#"}, // an escaped position is text
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.picture, c.value, c.type), c.expected) << c.picture << " type " << c.type;
}

TEST(FieldDisplay, CharactersDatesAndTimes)
{
    // A zero byte ends the text and the remaining X positions turn blank.
    EXPECT_EQ(shown("XXXX", std::string("AB\0\0", 4), COLUMN_CHARS), "AB  ");
    EXPECT_EQ(shown("X\\XX", std::string("AB\0\0", 4), COLUMN_CHARS), "AXB");
    EXPECT_EQ(shown("(X3)", std::string("AB\0\0", 4), COLUMN_CHARS), "(AB )");
    // The last byte of a field wider than 1 is kept for the terminator, so "D" is not shown. A
    // field of width 1 shows its single character, as the next check does.
    EXPECT_EQ(shown("XXXX", std::string("ABCD"), COLUMN_CHARS), "ABC "); // width - 1 characters
    EXPECT_EQ(shown("XX", std::string("Q"), COLUMN_CHARS, 1), "Q ");
    EXPECT_EQ(shown("XLXX", std::string("ABC\0", 4), COLUMN_CHARS), "AB"); // 'L' ends the picture
    EXPECT_EQ(shown("X\\LX", std::string("ABC\0", 4), COLUMN_CHARS), "ALB");
    // The byte 0xA0 in a picture comes out as an ordinary blank.
    EXPECT_EQ(shown("X\xA0X", std::string("AB\0\0", 4), COLUMN_CHARS), "A B");

    // A date is stored as year * 1000 + day of the year, so 2001005 is the fifth day of 2001.
    EXPECT_EQ(shown("MM/DD/YYYY", std::int32_t {2001005}, COLUMN_DATE), "01/05/2001");
    // DDDD gives the day with its ending, right-aligned in four places, hence two blanks after
    // "Fri".
    EXPECT_EQ(shown("DDD DDDD MMMM YYYY", std::int32_t {2001005}, COLUMN_DATE),
              "Fri  5th January 2001");
    EXPECT_EQ(shown("M2/D2/Y4", std::int32_t {2001005}, COLUMN_DATE), "01/05/2001");
    // A time is stored in seconds: 3725 is 3600 + 2 * 60 + 5. The type decides that MM means
    // minutes here and months in a date.
    EXPECT_EQ(shown("HH:MM:SS", std::int32_t {3725}, COLUMN_TIME), "01:02:05");
    // "am" in the picture selects the 12-hour clock and is replaced by the half of the day that
    // applies.
    EXPECT_EQ(shown("HH:MM am", std::int32_t {13 * 3600}, COLUMN_TIME), "01:00 pm");

    std::string out = "old";
    const auto no_date = bytes_of(std::int32_t {0});
    // Zero stands for no date. The result is 0, yet the output is rewritten: the slashes stay and
    // the other places turn blank.
    EXPECT_EQ(s_getraw(out, "MM/DD/YYYY JJJ", no_date, 4, COLUMN_DATE), 0);
    EXPECT_EQ(out, "  /  /        ");
}

TEST(FieldDisplay, RefusesWhatItCannotShow)
{
    const auto raw = bytes_of(std::int32_t {5});
    std::string out = "untouched";
    // A width of 0 is refused before the output is touched.
    EXPECT_EQ(s_getraw(out, "###", raw, 0, COLUMN_INT), 0);
    EXPECT_EQ(out, "untouched");
    // An unknown type is refused later, when the output already holds the expanded picture.
    EXPECT_EQ(s_getraw(out, "X3", raw, 4, 13), 0);
    EXPECT_EQ(out, "XXX");
    EXPECT_EQ(s_getraw(out, "###", raw, 4, COLUMN_NONE), 0);
    // Two bytes can't hold the 32-bit value, so the size of the span is checked and not only the
    // width.
    EXPECT_EQ(s_getraw(out, "###", std::span(raw).first(2), 4, COLUMN_INT), 0);
    EXPECT_EQ(s_getraw(out, "##", raw, 4, COLUMN_DOUBLE), 0); // 4 bytes hold no double

    // The expanded picture stops at 80 characters, however large the count.
    EXPECT_EQ(s_getraw(out, "#99999999999999999999", raw, 4, COLUMN_INT), 1);
    EXPECT_EQ(out, std::string(79, ' ') + "5");
    EXPECT_EQ(s_getraw(out, std::string(100, 'Z'), raw, 4, COLUMN_INT), 1);
    EXPECT_EQ(out.size(), 80u);
    EXPECT_EQ(s_getraw(out, "XX\\", raw, 4, COLUMN_INT), 1); // a backslash at the end is dropped
    EXPECT_EQ(out, "XX");
}

TEST(FieldEntry, NumbersFromDisplayTexts)
{
    struct Case {
        const char* text;
        const char* picture;
        int type;
        RawValue expected;
    };
    // A trailing minus, CR or angle brackets make a number negative, even where the picture has
    // only digit places. A value that is too large is limited: twenty nines give INT64_MAX.
    // "_PickMD2" takes the last two digits as decimals, so 12345 becomes 123.45. Reading "1,5"
    // with "_Pick" ends at the comma and gives 1.
    const Case cases[] = {
        {"1,234-", "#,###-", COLUMN_INT, std::int32_t {-1234}},
        {"1,234 ", "#,###-", COLUMN_INT, std::int32_t {1234}},
        {"<5>  ", "#####", COLUMN_INT, std::int32_t {-5}},
        {"5CR  ", "#####", COLUMN_LONG, std::int32_t {-5}},
        {"  5  ", "#####", COLUMN_SERVER_LONG, std::int32_t {5}},
        {"-32768", "######", COLUMN_SHORT, std::int16_t {-32768}},
        {"003.50", "ZZZ.ZZ", COLUMN_DOUBLE, 3.5},
        {" -3.50", "###.##", COLUMN_DOUBLE, -3.5},
        {" 1.50", "##.##", COLUMN_FLOAT, 1.5f},
        {"12a45", "#####", COLUMN_INT, std::int32_t {1245}}, // only digits at digit positions
        {"-9223372036854775808", "#20", COLUMN_INT64, std::int64_t {INT64_MIN}},
        {"99999999999999999999", "#20", COLUMN_INT64, std::int64_t {INT64_MAX}},
        {"12345", "_PickMD2", COLUMN_DOUBLE, 123.45},
        {"-7", "_PickMD0", COLUMN_DOUBLE, -7.0},
        {"1,5", "_Pick", COLUMN_INT, std::int32_t {1}}, // the whole text, read as a number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" by " << c.picture);
        // The expected value only sets the size of the field. The filler then replaces its bytes,
        // so a conversion that stores nothing can't pass by chance.
        auto raw = bytes_of(c.expected);
        std::fill(raw.begin(), raw.end(), std::byte {0x55});
        EXPECT_EQ(s_setraw(c.text, c.picture, raw, 4, c.type), 1);
        std::visit(
            [&](const auto& expected) {
                using T = std::decay_t<decltype(expected)>;
                // The visitor is compiled for every kind in RawValue, so strings must be kept away
                // from value_of, which can't fill a string object by copying bytes.
                if constexpr (std::is_floating_point_v<T>) {
                    EXPECT_NEAR(value_of<T>(raw), expected, 1e-9);
                } else if constexpr (!std::is_same_v<T, std::string>) {
                    EXPECT_EQ(value_of<T>(raw), expected);
                }
            },
            c.expected);
    }
}

TEST(FieldEntry, DatesTimesAndRefusals)
{
    dates_reset();
    // A fixed day, the 20th of 2026, keeps the results independent of when the test runs.
    dates_fix_clock(2026020, 0);
    auto raw = bytes_of(std::int32_t {7});
    EXPECT_EQ(s_setraw("01/05/2001", "MM/DD/YYYY", raw, 4, COLUMN_DATE), 1);
    EXPECT_EQ(value_of<std::int32_t>(raw), 2001005);
    EXPECT_EQ(s_setraw("2001-01-05", "Y4-M2-D2", raw, 4, COLUMN_DATE), 1);
    EXPECT_EQ(value_of<std::int32_t>(raw), 2001005);
    // Day number 1 is 1 January 1968, so this count starts from 31 December 1967.
    EXPECT_EQ(s_setraw("1", "_PickDate_", raw, 4, COLUMN_DATE), 1);
    EXPECT_EQ(value_of<std::int32_t>(raw), 1968001);
    // An impossible date is refused but still overwrites the field with 0, unlike the bad time
    // further down, which changes nothing.
    EXPECT_EQ(s_setraw("02/30/2001", "MM/DD/YYYY", raw, 4, COLUMN_DATE), 0);
    EXPECT_EQ(value_of<std::int32_t>(raw), 0); // no date

    EXPECT_EQ(s_setraw("01:02:05", "HH:MM:SS", raw, 4, COLUMN_TIME), 1);
    EXPECT_EQ(value_of<std::int32_t>(raw), 3725);
    EXPECT_EQ(s_setraw("25:00", "HH:MM", raw, 4, COLUMN_TIME), 0);
    EXPECT_EQ(value_of<std::int32_t>(raw), 3725); // a bad time leaves the value

    EXPECT_EQ(s_setraw("5", "#", raw, 0, COLUMN_INT), 0);
    EXPECT_EQ(s_setraw("5", "#", raw, 4, COLUMN_NONE), 0);
    EXPECT_EQ(s_setraw("5", "#", raw, 4, 99), 0);
    EXPECT_EQ(s_setraw("5", "#", raw, 4, COLUMN_INT64), 0); // raw too small
    // None of the four refusals above has written to the field.
    EXPECT_EQ(value_of<std::int32_t>(raw), 3725);
    // The clock is shared by the whole process, so the fixed day must not reach later tests.
    dates_reset();
}

TEST(FieldEntry, CharacterPicturesKeepPositionsAndReshowNumbers)
{
    struct Case {
        const char* text;
        const char* picture;
        int width;
        std::string expected; // the whole field
    };
    // Literals of the picture are skipped: "(555) 123-4567" stores only its ten digits, and zero
    // bytes fill the rest. Text that is a number is shown again through the picture, so "0123" by
    // "####" becomes " 123" and " 7" by "ZZ" becomes "07". At most width - 1 characters are
    // stored, except in a field of width 1, which has no room for a terminator.
    const Case cases[] = {
        {"(555) 123-4567", "(###) ###-####", 12, std::string("5551234567\0\0", 12)},
        {"ab  ", "XXXX", 6, std::string("ab\0\0\0\0", 6)},
        {"AB", "XXXX", 4, std::string("AB\0\0", 4)},
        {"abcdef", "X6", 4, std::string("abc\0", 4)},
        {"Q", "X", 1, "Q"},
        {"00", "##", 4, std::string("00\0\0", 4)},   // zero run ending in '#' stays as typed
        {" 7", "ZZ", 4, std::string("07\0\0", 4)},
        {"0123", "####", 6, std::string(" 123\0\0", 6)},
        {"12a", "###", 4, std::string("12a\0", 4)},  // not a number: as typed
        {"A-1", "X-#", 4, std::string("A1\0\0", 4)}, // literals are left out
        {"whole text", "_Pick", 8, std::string("whole t\0", 8)},
    };
    for (const auto& c : cases) {
        std::vector<std::byte> raw(c.width, std::byte {0x55});
        EXPECT_EQ(s_setraw(c.text, c.picture, raw, c.width, COLUMN_CHARS), 1) << c.text;
        // The string is built with the full field length, so the zero bytes and any leftover 0x55
        // take part in the comparison.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data()), raw.size()), c.expected)
            << '"' << c.text << "\" by " << c.picture;
    }
}

TEST(FieldSimple, PlainTextOfEachType)
{
    struct Case {
        RawValue value;
        int type;
        int width;
        std::string expected;
    };
    // Characters end at the first zero byte or at the width, whichever comes first, and the width
    // -1 sets no limit. Dates and times appear as their stored numbers, without a picture. No
    // type, an unknown type and too few bytes all give an empty text.
    const Case cases[] = {
        {std::int32_t {5}, COLUMN_NONE, 4, ""},
        {std::string("abc\0def", 7), COLUMN_CHARS, 7, "abc"},
        {std::string("abcdef"), COLUMN_CHARS, 2, "ab"},
        {std::string("abcdef"), COLUMN_CHARS, -1, "abcdef"},
        {std::int32_t {-5}, COLUMN_INT, 4, "-5"},
        {std::int16_t {-300}, COLUMN_SHORT, 2, "-300"},
        {std::int32_t {INT_MIN}, COLUMN_LONG, 4, "-2147483648"},
        {1.5f, COLUMN_FLOAT, 4, "1.500000"},
        {-2.25, COLUMN_DOUBLE, 8, "-2.250000"},
        {std::int32_t {2001005}, COLUMN_DATE, 4, "2001005"},
        {std::int32_t {3725}, COLUMN_TIME, 4, "3725"},
        {std::int64_t {INT64_MIN}, COLUMN_INT64, 8, "-9223372036854775808"},
        {std::int32_t {5}, 42, 4, ""},
        {std::int16_t {5}, COLUMN_INT, 4, ""}, // two bytes hold no 32-bit value
    };
    for (const auto& c : cases)
        EXPECT_EQ(KelGetSimple(bytes_of(c.value), c.type, c.width), c.expected) << c.type;
}

TEST(FieldSimple, StoringPlainText)
{
    const auto field = [](std::string_view text, int width) {
        // The filler makes bytes that were left unwritten visible in the returned string.
        std::vector<std::byte> raw(width, std::byte {0x55});
        KelSetSimple(text, raw, COLUMN_CHARS, width);
        return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
    };
    // The text fits, so its trailing blanks are kept.
    EXPECT_EQ(field("abc  ", 10), std::string("abc  \0\0\0\0\0", 10));
    // The 13 characters don't fit: the first 9 are taken, and the blank this leaves at the end is
    // dropped. That is why two zero bytes follow "abcdefgh".
    EXPECT_EQ(field("abcdefgh  xyz", 10), std::string("abcdefgh\0\0", 10));
    EXPECT_EQ(field("xyz", 1), "x");
    EXPECT_EQ(field("", 1), std::string("\0", 1));
    EXPECT_EQ(field("    ", 4), std::string(" \0\0\0", 4)); // the first character stays

    auto raw = bytes_of(std::int32_t {0});
    // Reading ends at the first character that is not part of the number.
    KelSetSimple("12abc", raw, COLUMN_INT, 4);
    EXPECT_EQ(value_of<std::int32_t>(raw), 12);
    KelSetSimple("99999999999", raw, COLUMN_LONG, 4);
    // A number beyond 32 bits is limited to the largest value and does not wrap.
    EXPECT_EQ(value_of<std::int32_t>(raw), INT_MAX);
    KelSetSimple("2001005", raw, COLUMN_DATE, 4);
    EXPECT_EQ(value_of<std::int32_t>(raw), 2001005);
    KelSetSimple("1.5", raw, COLUMN_FLOAT, 4);
    EXPECT_EQ(value_of<float>(raw), 1.5f);
    KelSetSimple("1e300", raw, COLUMN_FLOAT, 4);
    // 1e300 exceeds the range of a float and is stored as infinity.
    EXPECT_TRUE(std::isinf(value_of<float>(raw)));
    KelSetSimple("7", raw, 42, 4);
    EXPECT_TRUE(std::isinf(value_of<float>(raw))); // unknown type: nothing stored

    auto wide = bytes_of(std::int64_t {0});
    // One more than the largest 64-bit value, so it is limited to that value.
    KelSetSimple("9223372036854775808", wide, COLUMN_INT64, 8);
    EXPECT_EQ(value_of<std::int64_t>(wide), INT64_MAX);
    KelSetSimple(" -2.25e1", wide, COLUMN_DOUBLE, 8);
    EXPECT_EQ(value_of<double>(wide), -22.5);
    auto small = bytes_of(std::int16_t {0});
    KelSetSimple("70000", small, COLUMN_SHORT, 2);
    // A short is not limited like the wider integers but keeps its low 16 bits: 70000 - 65536 =
    // 4464.
    EXPECT_EQ(value_of<std::int16_t>(small), static_cast<std::int16_t>(70000));
}

TEST(FieldStorage, AlignmentKeyModesAndEmptiness)
{
    // Both tables are indexed by the type code from 0 to 12, so a new code needs an entry in each
    // and a higher loop bound.
    const int align[] = {1, 1, 4, 2, 4, 4, 4, 8, 4, 4, 2, 4, 8};
    const int mode[] = {-1, 0, 8, 8, 8, 1, 9, 9, 8, 8, 8, 8, 8};
    for (int type = 0; type <= 12; ++type) {
        EXPECT_EQ(get_align(type), align[type]) << type;
        EXPECT_EQ(getmode(type), mode[type]) << type;
    }
    // Codes from 100 on have alignments of their own: 100 gives 4 although 0 gives 1. They have no
    // key mode, as the -1 for 100 below shows.
    EXPECT_EQ(get_align(100), 4);
    EXPECT_EQ(get_align(102), 4);
    EXPECT_EQ(get_align(103), 2);
    EXPECT_EQ(get_align(13), 1);
    EXPECT_EQ(getmode(13), -1);
    EXPECT_EQ(getmode(100), -1);
    // The first argument is an offset and the second a type code, not an alignment. Type 7 needs
    // 8, so 5 moves up to 8; an offset that already fits, such as 6 for type 3, stays.
    EXPECT_EQ(align_it(5, 7), 8);
    EXPECT_EQ(align_it(6, 3), 6);
    EXPECT_EQ(align_it(5, 1), 5);
    EXPECT_EQ(align_it(1, 101), 4);
    EXPECT_EQ(align_it(16, 12), 16);

    std::array<std::byte, 4> zeros {};
    EXPECT_EQ(is_empty(zeros), 1);
    EXPECT_EQ(is_empty(std::span<const std::byte> {}), 1);
    // Only the last byte is set, so the check has to look through the whole field.
    zeros[3] = std::byte {1};
    EXPECT_EQ(is_empty(zeros), 0);
}

TEST(FieldRound, HalfAwayFromZeroOnTheBinaryValue)
{
    struct Case {
        double value;
        int decimals;
        double expected;
    };
    // 2.25 is exact in binary, so it is a true half and goes up to 2.3, while 2.675 is stored
    // slightly below the half and goes down. A negative number of decimals acts like 0: 123.456
    // with -1 gives 123.
    const Case cases[] = {
        {2.25, 1, 2.3},
        {-2.25, 1, -2.3},
        {2.5, 0, 3.0},
        {-0.5, 0, -1.0},
        {0.4, 0, 0.0},
        {123.456, -1, 123.0},
        {2.675, 2, 2.67}, // 2.67499999...
        {1.005, 2, 1.0},
        {1e300, 5, 1e300},
        {0.123456789, 30, 0.123456789}, // nothing left to round
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(KelRound(c.value, c.decimals), c.expected) << c.value << " " << c.decimals;
    // Tested apart from the table because NaN is not equal to itself.
    EXPECT_TRUE(std::isnan(KelRound(NAN, 2)));
}

} // namespace
