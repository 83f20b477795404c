/*
 * Builds the text of a MICR line from a layout template and a set of fields, and checks the
 * drawing defaults and the routing check digit. Decoding a template resets the record, so fields
 * are filled in after it and before the line is built.
 */
#include "base/micr_line.h"

#include <gtest/gtest.h>

namespace {

TEST(MicrLine, DefaultLineFromItsFields)
{
    MicrLine micr;
    // Stale values show that decoding sets the flag and clears the fields.
    micr.flag = 0;
    micr.amount = "x";
    ASSERT_EQ(MICR_DecodeFormat_E13B(nullptr, &micr), 0);
    EXPECT_EQ(micr.flag, 1);
    EXPECT_EQ(micr.amount, "");
    micr.transit = "123456789";
    micr.on_us = "54321";
    micr.amount = "1500";
    // The amount is right-aligned in ten places, so 1500 follows six blanks. The symbol string
    // replaces by position: with "tao-_" A becomes t, C becomes o and a blank becomes an
    // underscore.
    const std::string expected
        = "C      1500C A123456789A" + std::string(13, ' ') + "54321C" + std::string(13, ' ');
    EXPECT_EQ(MICR_BuildLine_E13B(&micr, "ABCD "), expected);
    EXPECT_EQ(micr.line, expected);
    EXPECT_EQ(MICR_BuildLine_E13B(&micr, nullptr), expected);
    EXPECT_EQ(MICR_BuildLine_E13B(&micr, "tao-_"),
        "o______1500o_t123456789t" + std::string(13, '_') + "54321o" + std::string(13, '_'));
}

TEST(MicrLine, TemplateRunsAndSymbolMapping)
{
    MicrLine micr;
    MICR_DecodeFormat_E13B(" tt-D$$ xBee", &micr);
    micr.transit = "7";
    micr.dollar = "123"; // longer than its run: keeps its first characters
    micr.e_field = "e";
    // ' ' and 'x' are "other" characters; the field texts go through the mapping too.
    EXPECT_EQ(MICR_BuildLine_E13B(&micr, "abcd."), "7dd12..b..");
    // An empty template gives the layout of a new record, and one of 1100 characters is cut to
    // micr_max_text.
    MICR_DecodeFormat_E13B("", &micr);
    EXPECT_EQ(micr.layout, MicrLine().layout);
    MICR_DecodeFormat_E13B(std::string(1100, 't').c_str(), &micr);
    EXPECT_EQ(micr.layout.size(), micr_max_text);
    EXPECT_EQ(MICR_BuildLine_E13B(nullptr, "ABCD "), std::nullopt);
    EXPECT_EQ(MICR_SetDefaults_E13B(nullptr), 1);
    EXPECT_EQ(MICR_DecodeFormat_E13B("tt", nullptr), 1);
}

TEST(MicrLine, DefaultsTheDrawingReads)
{
    MicrLine micr;
    // Nines in each element would show one that the defaults leave unset.
    micr.layout_ints.fill(9);
    micr.layout_inches.fill(9);
    micr.horizontal = 2;
    MICR_SetDefaults_E13B(&micr);
    EXPECT_EQ(micr.layout_inches,
        (std::array<double, 7> {0.625, 0.25, 0.1875, 0.25, 0.125, 0.0625, 0.013}));
    EXPECT_EQ(micr.horizontal, 0);
    // Elements 0 to 7 and 28 to 32 get values; the rest must be zero.
    std::array<int, 54> ints {};
    const int first[] = {44, 65, 5, 1, 13, 33, 44, 44};
    std::copy(std::begin(first), std::end(first), ints.begin());
    const int later[] = {12, 20, 11, 2, -1};
    std::copy(std::begin(later), std::end(later), ints.begin() + 28);
    EXPECT_EQ(micr.layout_ints, ints);
}

TEST(MicrLine, RoutingCheckDigit)
{
    // Weights 3, 7, 1 repeat over the first eight digits: 12345678 sums to 150, giving 0, and
    // 01100001 sums to 15, giving 5. A ninth digit is accepted but not summed.
    EXPECT_EQ(MICR_CalculateChecksum("12345678"), 0);
    EXPECT_EQ(MICR_CalculateChecksum("011000015"), 5);
    EXPECT_EQ(MICR_CalculateChecksum("1234567"), -1);
    EXPECT_EQ(MICR_CalculateChecksum("12a45678"), -1);
    EXPECT_EQ(MICR_CalculateChecksum(nullptr), -1);
}

} // namespace
