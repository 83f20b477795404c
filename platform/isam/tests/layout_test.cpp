/*
 * Checks that a store's layout survives being encoded and decoded, and that truncated, extended or
 * inconsistent bytes are refused rather than half read.
 */
#include "platform/isam/layout.h"

#include <gtest/gtest.h>

namespace {

// The two indexes differ in each field set on both, so mixed up values would show.
isam::Layout sample_layout()
{
    isam::Layout layout;
    layout.record_length = 40;
    layout.variable = true;
    layout.index_file = true;
    layout.indexes_complete = false;
    isam::IndexDef unique;
    unique.key_length = 12;
    unique.key_type = 4;
    unique.segments = {{0, 8, 0}, {20, 4, 2}};
    isam::IndexDef equal_keys;
    equal_keys.key_length = 10;
    equal_keys.duplicates = 1;
    equal_keys.null_key = 1;
    equal_keys.empty_char = 32;
    equal_keys.segments = {{8, 6, 0}};
    layout.indexes = {unique, equal_keys};
    return layout;
}

TEST(StoreLayout, ComesBackAsItWasWritten)
{
    const isam::Layout layout = sample_layout();
    const auto decoded = isam::decode_layout(isam::encode_layout(layout));
    ASSERT_TRUE(decoded);
    // Comparing the encodings covers the encoded fields in one step, without listing them.
    EXPECT_EQ(isam::encode_layout(*decoded), isam::encode_layout(layout));
    EXPECT_TRUE(isam::same_keys(*decoded, layout));
    EXPECT_EQ(decoded->record_length, 40);
    EXPECT_TRUE(decoded->variable);
    EXPECT_FALSE(decoded->indexes_complete);
    EXPECT_EQ(decoded->indexes[1].empty_char, 32);
}

TEST(StoreLayout, DamagedBytesAreRefused)
{
    const std::string bytes = isam::encode_layout(sample_layout());
    // Cuts at each length from 0 to one byte short, so a missing end is noticed wherever it falls.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(isam::decode_layout(bytes.substr(0, cut))) << cut;
    EXPECT_FALSE(isam::decode_layout(bytes + "x"));
    std::string outside = bytes;
    // The total length is unchanged, so a check of the size alone would not notice this.
    outside[bytes.size() - 12] = 60; // last segment's offset beyond the 40-byte record
    EXPECT_FALSE(isam::decode_layout(outside));
}

} // namespace
