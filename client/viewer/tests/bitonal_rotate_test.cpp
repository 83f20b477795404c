/*
 * Checks the rotation of one-bit pages, and the rotation of grey pages with dithering to one bit.
 * Both functions hand their result to a writer callback row by row; the helpers rotate and dither
 * collect those rows so that tests can compare them with a slow pixel-by-pixel definition.
 * expected_pixel is that definition for bitonal pages and reference_dither for grey ones. In both,
 * a negative quarter turn is the positive one with its rows in reverse order, not a turn in the
 * other direction.
 */
#include "client/viewer/raster/bitonal_rotate.h"
#include "testing/tiff_fixtures.h"

#include <gtest/gtest.h>

namespace {

struct Rotated {
    int result = -1;
    std::vector<int> rows;
    Bitmap image;
};

// The size is given height first, as rotate_bitonal takes it, while Bitmap takes the width first.
// With stop_after left at -1 the row count cannot equal it, so the writer keeps answering 1. With
// 3, the third row is still recorded and then answered with -1.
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
    // Negative angles count rows from the bottom. Only the quarter turns use s, so 180 and -180
    // agree. For 90 the result's top left pixel is the source's bottom left one, a clockwise turn;
    // for 270 it is the top right one.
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
    // True for every angle that is not a multiple of 180, so for 33 or 45 as well; a caller using
    // such angles has to rule them out itself.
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
            // Once the real pixels are white in this copy, a bit that is still set must lie in the
            // padding of a row.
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
        // The source is 45 wide and 30 high, so a quarter turn has 45 rows of 30 pixels, and row 0
        // of one result has to equal row 44 of the other.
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
    // 450 and 720 are not reduced to 90 and 0 but treated as unknown angles. The call still
    // reports 1 and delivers the full number of rows.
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
    // 45 is included because the white rows of an unknown angle go through the writer too, and
    // have to stop in the same way.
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
    // The writer answers with the running count, which is positive from the first row on and so
    // does not stop the rotation.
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
            // The number of rows stored so far is the number the next one must carry, which holds
            // the rows to ascending order without gaps.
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
    // Greys fall into levels of 32, so 31 and 32, or 127 and 128, lie on either side of an edge.
    // Grey 200 is level 200 / 32 = 6, which gives 0x88 on even rows and 0x22 on odd ones.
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
        // 33 passes quarter but is not a supported turn, so it keeps the unexchanged size and is
        // expected to give white.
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
    // With 8 result rows, row 0 has s = 7, which is odd and gives 0x55; row 1 has s = 6 and gives
    // 0xAA. The mask 0xE0 keeps the three pixels that a row has.
    const Dithered turned = dither(-90, mid, 3, 8, 8, 3);
    EXPECT_EQ(turned.rows[0][0] & 0xE0, 0x55 & 0xE0);
    EXPECT_EQ(turned.rows[1][0] & 0xE0, 0xAA & 0xE0);
}

// Every result pixel of a grey rotation, one at a time from the turns' definition and the
// two patterns per level: the reference that the row-at-a-time dither must match bit for bit.
std::vector<std::vector<std::uint8_t>> reference_dither(int angle, std::span<const std::uint8_t> grey, int height,
    int width, int rh, int rw)
{
    static constexpr std::uint8_t patterns[8][2]
        = {{0xFF, 0xFF}, {0xEF, 0xFE}, {0xEE, 0xBB}, {0xAD, 0xDA}, {0xAA, 0x55}, {0x85, 0x58}, {0x88, 0x22}, {0, 0}};
    // Counts the whole rows that the span really holds, up to the stated height. A width of 0
    // gives none and avoids the division.
    const int rows = width ? std::min<int>(height, static_cast<int>(grey.size()) / width) : 0;
    // Takes the row before the column, unlike its namesake in expected_pixel. A place outside the
    // source reads 255, which is level 7 and leaves the pixel white.
    auto at = [&](int row, int column) -> int {
        return row >= 0 && row < rows && column >= 0 && column < width
            ? grey[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(column)]
            : 255;
    };
    std::vector<std::vector<std::uint8_t>> out;
    for (int y = 0; y < rh; ++y) {
        const int s = angle < 0 ? rh - 1 - y : y;
        std::vector<std::uint8_t> row(static_cast<std::size_t>((rw + 7) / 8));
        for (int x = 0; x < rw; ++x) {
            int value = 255;
            if (angle == 0 || angle == 360 || angle == -360)
                value = at(y, x);
            else if (angle == 90 || angle == -90)
                value = at(height - 1 - x, s);
            else if (angle == 180 || angle == -180)
                value = at(height - 1 - y, width - 1 - x);
            else if (angle == 270 || angle == -270)
                value = at(x, width - 1 - s);
            // The level picks the pattern, s its phase and the result column x the bit, so the
            // pattern is not turned with the page. For negative angles the phase runs from the
            // bottom row, and this includes -180 and -360, although their source address does not
            // use s.
            if (patterns[value / 32][s & 1] & (0x80 >> (x % 8)))
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        out.push_back(std::move(row));
    }
    return out;
}

TEST(RotateGrayDither, MatchesThePixelByPixelDefinitionOnMixedPages)
{
    // Runs of white and black (taken eight pixels at once), greys at the level edges, short
    // runs that straddle byte boundaries, result sizes that do not match the source and a
    // span shorter than its stated height.
    std::uint32_t seed = 12345;
    // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on every run. The low 8
    // bits, the least random ones in a generator of this kind, are dropped.
    auto next = [&seed] {
        seed = seed * 1664525U + 1013904223U;
        return seed >> 8;
    };
    const std::uint8_t levels[] = {0, 0, 255, 255, 31, 32, 223, 224, 128, 7};
    struct Case {
        int height, width, rh, rw;
        bool short_span;
    };
    const Case cases[] = {{37, 53, 37, 53, false}, {40, 64, 40, 64, false}, {21, 17, 30, 45, false},
        {33, 29, 12, 9, false}, {25, 40, 25, 40, true}, {1, 1, 1, 1, false}, {16, 9, 3, 70, false}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> grey;
        while (grey.size() < static_cast<std::size_t>(c.height * c.width)) {
            const std::uint8_t value = levels[next() % 10];
            const std::size_t run = 1 + next() % 20;
            // 7 is not used as a grey but marks a run in which each pixel draws its own value. The
            // size check cuts the last run short, so the page ends at exactly height times width.
            for (std::size_t i = 0; i < run && grey.size() < static_cast<std::size_t>(c.height * c.width); ++i)
                grey.push_back(value == 7 ? static_cast<std::uint8_t>(next()) : value);
        }
        // The 25 by 40 page shrinks from 1000 bytes to 503: 12 whole rows, and 23 bytes of a
        // thirteenth that counts as missing.
        if (c.short_span)
            grey.resize(grey.size() / 2 + 3);
        for (int angle : {0, 90, 180, 270, -90, -180, -270, 360, -360}) {
            const bool turned = angle % 180 != 0;
            // The stated result size, and for quarter turns the exchanged one.
            for (const bool exchanged : {false, true}) {
                // The exchange affects quarter turns; for the other angles the second pass repeats
                // the same size.
                const int rh = exchanged && turned ? c.rw : c.rh;
                const int rw = exchanged && turned ? c.rh : c.rw;
                const Dithered out = dither(angle, grey, c.height, c.width, rh, rw);
                ASSERT_EQ(out.result, 1);
                EXPECT_EQ(out.rows, reference_dither(angle, grey, c.height, c.width, rh, rw))
                    << angle << " " << c.height << "x" << c.width << " to " << rh << "x" << rw;
            }
        }
    }
}

} // namespace
