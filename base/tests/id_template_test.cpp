/*
 * Runs tables of inputs through round_down_id and fill_with_id, both of which rewrite the string
 * passed in. Template characters work from left to right on the text left by the ones before, so
 * their order matters. The width argument governs zero filling and is capped.
 */
#include "base/id_template.h"

#include <gtest/gtest.h>

namespace {

TEST(IdTemplate, RoundDownIdTable)
{
    struct Case {
        const char* identifier;
        int n;
        const char* expected;
    };
    // The last run of digits is rounded down to a multiple of n, whose sign is ignored, and keeps
    // its length: 137 with 25 gives 125, and 12 with 1000 gives 00. Without digits, or with n of
    // 0, the text stays as it is and the result is still 1.
    const Case cases[] = {
        {"INV00137", 25, "INV00125"},
        {"INV00137", -25, "INV00125"},
        {"ABC", 10, "ABC"},
        {"INV00137", 0, "INV00137"},
        {"X0009", 10, "X0000"},
        {"12", 1000, "00"},
        {"A12B0199", 100, "A12B0100"},
        // More digits than any machine word holds: still exact.
        {"ID98765432109876543210987654321", 2147483647, "ID98765432109876543209406684793"},
    };
    for (const auto& c : cases) {
        std::string identifier = c.identifier;
        EXPECT_EQ(round_down_id(identifier, c.n), 1);
        EXPECT_EQ(identifier, c.expected) << c.identifier << " / " << c.n;
    }
}

TEST(IdTemplate, FillWithIdTable)
{
    struct Case {
        const char* command_template;
        const char* value;
        int width;
        const char* expected;
    };
    // "Z" on "ab.cd" with width 3 drops the dot and keeps the last three characters, "bcd"; "SZ"
    // on "12/34" with width 6 pads 1234 to 001234.
    const Case cases[] = {
        {"M", "mar", 0, "03"},
        {"M", "Dec 5", 0, "12"},
        {"M", "ma", 0, "ma"},
        {"M", "N,F", 0, "N,F"},
        {"R-U", "ab-cd", 0, "ABCD"},
        {"Y+", "2024", 0, "2025"},
        {"Y+", "99", 0, "00"},
        {"Y-", "00", 0, "99"},
        {"Y-", "2024", 0, "2023"},
        {"SZ", "12/34", 6, "001234"},
        {"Z", "ab.cd", 3, "bcd"},
        {"Z", "x", 0, ""},
        {"S", "a b.c-d_e", 0, "abc-d_e"},
        {"T", " \t a  \t b  ", 0, "a b"},
        {"U?-", "aB1", 0, "AB1"},
        {"<AB", "x", 0, "ABx"},
        {">\"\\n\"U", "x", 0, "X\n"},
        {"<\"x\\\"y\"U", "z", 0, "X\"YZ"},
        {"<\"ID-\"Z", "42", 9, "-42"}, // '<' makes the width the text's length
        {"Y+Z", "0099", 8, "0100"}, // and so does 'Y'
        {"R", "abc", 0, "abc"},
    };
    for (const auto& c : cases) {
        std::string value = c.value;
        fill_with_id(c.command_template, value, c.width);
        EXPECT_EQ(value, c.expected) << c.command_template << " on " << c.value;
    }
}

TEST(IdTemplate, ZeroFillWidthIsHeld)
{
    std::string value = "7";
    fill_with_id("Z", value, 1 << 30);
    EXPECT_EQ(value.size(), static_cast<std::size_t>(fill_with_id_max_width));
    EXPECT_EQ(value.back(), '7');
}

} // namespace
