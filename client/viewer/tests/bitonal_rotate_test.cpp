#include "client/viewer/raster/bitonal_rotate.h"
#include "tiff_fixtures.h"

#include <gtest/gtest.h>

namespace {

struct Rotated {
    int result = -1;
    std::vector<int> rows;
    Bitmap image;
};

Rotated rotate(
    int angle, const Bitmap& source, int result_height, int result_width, int stop_after = -1)
{
    Rotated out;
    out.image = Bitmap(result_width, result_height);
    out.result = rotate_bitonal(angle, source.bits, source.length, source.width, result_height,
        result_width, [&](int y, std::span<const std::uint8_t> row) {
            out.rows.push_back(y);
            EXPECT_EQ(row.size(), static_cast<std::size_t>(out.image.stride()));
            std::copy(row.begin(), row.end(), out.image.bits.begin() + y * out.image.stride());
            return static_cast<int>(out.rows.size()) == stop_after ? -1 : 1;
        });
    return out;
}

// Result pixel (x, y) of each angle, straight from the definition of the turns.
bool expected_pixel(int angle, const Bitmap& source, int result_height, int x, int y)
{
    const int s = angle < 0 ? result_height - 1 - y : y;
    auto at = [&](int column, int row) {
        return column >= 0 && column < source.width && row >= 0 && row < source.length
            && source.black(column, row);
    };
    switch (angle) {
    case 0:
    case 360:
    case -360:
        return at(x, y);
    case 90:
    case -90:
        return at(s, source.length - 1 - x);
    case 180:
    case -180:
        return at(source.width - 1 - x, source.length - 1 - y);
    case 270:
    case -270:
        return at(source.width - 1 - s, x);
    default:
        return false;
    }
}

bool quarter(int angle)
{
    return angle % 180 != 0;
}

TEST(RotateBitonal, EveryAngleMatchesItsDefinition)
{
    const int angles[] = {0, 90, 180, 270, 360, -90, -180, -270, -360};
    const std::pair<int, int> sizes[] = {{1, 1}, {8, 8}, {13, 29}, {64, 17}, {100, 71}, {7, 200}};
    for (const auto& [width, length] : sizes) {
        const Bitmap source
            = pattern_bitmap(width, length, static_cast<unsigned>(width * 31 + length));
        for (int angle : angles) {
            const int rw = quarter(angle) ? length : width;
            const int rh = quarter(angle) ? width : length;
            const Rotated out = rotate(angle, source, rh, rw);
            ASSERT_EQ(out.result, 1);
            ASSERT_EQ(static_cast<int>(out.rows.size()), rh);
            for (int y = 0; y < rh; ++y) {
                ASSERT_EQ(out.rows[static_cast<std::size_t>(y)], y);
                for (int x = 0; x < rw; ++x)
                    ASSERT_EQ(out.image.black(x, y), expected_pixel(angle, source, rh, x, y))
                        << width << "x" << length << " by " << angle << " at " << x << "," << y;
            }
            // Bits past the last pixel are clear.
            Bitmap cleared = out.image;
            for (int y = 0; y < rh; ++y) {
                for (int x = 0; x < rw; ++x)
                    cleared.set(x, y, false);
            }
            EXPECT_TRUE(std::all_of(
                cleared.bits.begin(), cleared.bits.end(), [](auto b) { return b == 0; }));
        }
    }
}

TEST(RotateBitonal, QuarterTurnsAndTheirNegativesAreMirrorsOfEachOther)
{
    const Bitmap source = pattern_bitmap(45, 30, 9);
    for (int angle : {90, 270}) {
        const Bitmap forward = rotate(angle, source, 45, 30).image;
        const Bitmap backward = rotate(-angle, source, 45, 30).image;
        for (int y = 0; y < 45; ++y) {
            for (int x = 0; x < 30; ++x)
                ASSERT_EQ(backward.black(x, y), forward.black(x, 44 - y));
        }
    }
    EXPECT_EQ(rotate(-180, source, 30, 45).image, rotate(180, source, 30, 45).image);
    EXPECT_EQ(rotate(360, source, 30, 45).image, source);
    EXPECT_EQ(rotate(-360, source, 30, 45).image, source);
}

TEST(RotateBitonal, OtherAnglesGiveWhiteRows)
{
    const Bitmap source = pattern_bitmap(20, 10, 4);
    for (int angle : {45, 1, -1, 450, 720}) {
        const Rotated out = rotate(angle, source, 10, 20);
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.rows.size(), 10u);
        EXPECT_EQ(out.image, Bitmap(20, 10)) << angle;
    }
}

TEST(RotateBitonal, ANegativeWriterAnswerStopsTheRotation)
{
    const Bitmap source = pattern_bitmap(40, 40, 5);
    for (int angle : {0, 90, 180, -270, 45}) {
        const Rotated out = rotate(angle, source, 40, 40, 3);
        EXPECT_EQ(out.result, 0) << angle;
        EXPECT_EQ(out.rows, (std::vector<int> {0, 1, 2})) << angle;
    }
}

TEST(RotateBitonal, SizesThatDoNotMatchTheSourceReadWhiteOutsideIt)
{
    const Bitmap source = pattern_bitmap(20, 12, 6);
    for (int angle : {0, 90, 180, 270, -90}) {
        // Larger than the source in both directions, and not exchanged for quarter turns.
        const Rotated out = rotate(angle, source, 30, 35);
        ASSERT_EQ(out.result, 1);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 35; ++x)
                ASSERT_EQ(out.image.black(x, y), expected_pixel(angle, source, 30, x, y)) << angle;
        }
    }
    // A source span shorter than its stated height: the missing rows are white.
    const std::span<const std::uint8_t> half(source.bits.data(), source.bits.size() / 2);
    int rows = 0;
    EXPECT_EQ(rotate_bitonal(90, half, 12, 20, 20, 12, [&](int, auto) { return ++rows; }), 1);
    EXPECT_EQ(rows, 20);
}

struct Dithered {
    int result = -1;
    std::vector<std::vector<std::uint8_t>> rows;
};

Dithered dither(
    int angle, const std::vector<std::uint8_t>& grey, int height, int width, int rh, int rw)
{
    Dithered out;
    out.result = rotate_gray_dither(
        angle, grey, height, width, rh, rw, [&](int y, std::span<const std::uint8_t> row) {
            EXPECT_EQ(y, static_cast<int>(out.rows.size()));
            out.rows.emplace_back(row.begin(), row.end());
            return 1;
        });
    return out;
}

TEST(RotateGrayDither, UniformGreysGiveTheirPatterns)
{
    struct Case {
        std::uint8_t grey;
        std::uint8_t even;
        std::uint8_t odd;
    };
    const Case cases[]
        = {{0, 0xFF, 0xFF}, {31, 0xFF, 0xFF}, {32, 0xEF, 0xFE}, {64, 0xEE, 0xBB}, {127, 0xAD, 0xDA},
            {128, 0xAA, 0x55}, {160, 0x85, 0x58}, {200, 0x88, 0x22}, {255, 0x00, 0x00}};
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> grey(16 * 6, c.grey);
        const Dithered out = dither(0, grey, 6, 16, 6, 16);
        ASSERT_EQ(out.result, 1);
        for (std::size_t y = 0; y < 6; ++y)
            EXPECT_EQ(out.rows[y], (std::vector<std::uint8_t>(2, y % 2 ? c.odd : c.even)))
                << int(c.grey);
    }
}

TEST(RotateGrayDither, FollowsTheBitonalAddressingWithThePhaseOfTheSourceIndex)
{
    // Black where the bilevel pattern is black, white elsewhere: the dither then reproduces
    // the bilevel rotation exactly.
    const Bitmap pattern = pattern_bitmap(19, 11, 8);
    std::vector<std::uint8_t> grey;
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 19; ++x)
            grey.push_back(pattern.black(x, y) ? 0 : 255);
    }
    for (int angle : {0, 90, 180, 270, -90, -270, 360, 33}) {
        const int rw = quarter(angle) && angle != 33 ? 11 : 19;
        const int rh = quarter(angle) && angle != 33 ? 19 : 11;
        const Dithered out = dither(angle, grey, 11, 19, rh, rw);
        ASSERT_EQ(out.result, 1);
        ASSERT_EQ(static_cast<int>(out.rows.size()), rh);
        for (int y = 0; y < rh; ++y) {
            for (int x = 0; x < rw; ++x) {
                const bool black
                    = out.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x / 8)]
                    & (0x80 >> (x % 8));
                ASSERT_EQ(black, expected_pixel(angle, pattern, rh, x, y))
                    << angle << " " << x << "," << y;
            }
        }
    }
    // Mid grey: the pattern's row phase follows the source index s, so -90 starts on the
    // phase of its last row.
    const std::vector<std::uint8_t> mid(8 * 3, 128);
    const Dithered turned = dither(-90, mid, 3, 8, 8, 3);
    EXPECT_EQ(turned.rows[0][0] & 0xE0, 0x55 & 0xE0);
    EXPECT_EQ(turned.rows[1][0] & 0xE0, 0xAA & 0xE0);
}

} // namespace
