/*
 * Exercises the row-by-row zoom functions for one-bit and grey images on small pictures held in
 * memory. A test hands the zoom a reader and a writer made by one ZoomRun, which logs the row
 * numbers asked for and delivered and collects the output rows. The one-bit tests mostly rebuild a
 * Bitmap from those rows to look at single pixels, while the grey tests compare bytes directly. A
 * ZoomRun only ever appends, so a second zoom through the same one would add its rows to those of
 * the first.
 */
#include "client/viewer/raster/bitonal_zoom.h"
#include "testing/tiff_fixtures.h"

#include <gtest/gtest.h>

namespace {

// Runs a zoom over an image in memory and keeps what it reads and writes.
struct ZoomRun {
    std::vector<int> rows_read;
    std::vector<int> rows_written;
    std::vector<std::vector<std::uint8_t>> result;

    // The callback keeps a reference to the rows, not a copy, so they must outlive the zoom. A
    // temporary passed inside the zoom call itself lives just long enough.
    RowReader reader(const std::vector<std::vector<std::uint8_t>>& source)
    {
        return [this, &source](int row, std::span<std::uint8_t> buffer) {
            rows_read.push_back(row);
            // at() throws for a row outside the image, and a negative row becomes a huge index, so
            // a wrong row request cannot pass unnoticed.
            const auto& from = source.at(static_cast<std::size_t>(row));
            // A mismatch returns from this callback alone: the test is marked failed, but the zoom
            // carries on with an unfilled buffer.
            ASSERT_EQ(buffer.size(), from.size());
            std::copy(from.begin(), from.end(), buffer.begin());
        };
    }
    RowWriter writer()
    {
        return [this](int row, std::span<const std::uint8_t> buffer) {
            rows_written.push_back(row);
            result.emplace_back(buffer.begin(), buffer.end());
        };
    }
};

std::vector<std::vector<std::uint8_t>> rows_of(const Bitmap& bitmap)
{
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < bitmap.length; ++y) {
        const auto begin = bitmap.bits.begin() + y * bitmap.stride();
        rows.emplace_back(begin, begin + bitmap.stride());
    }
    return rows;
}

// The width must be given, because the byte count of a row does not tell how many bits of its last
// byte are pixels.
Bitmap bitmap_of(int width, const std::vector<std::vector<std::uint8_t>>& rows)
{
    Bitmap bitmap(width, static_cast<int>(rows.size()));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        EXPECT_EQ(rows[y].size(), static_cast<std::size_t>(bitmap.stride()));
        std::copy(rows[y].begin(), rows[y].end(),
            bitmap.bits.begin() + static_cast<long>(y) * bitmap.stride());
    }
    return bitmap;
}

std::vector<int> counting(int n)
{
    std::vector<int> numbers;
    for (int i = 0; i < n; ++i)
        numbers.push_back(i);
    return numbers;
}

TEST(ZoomLine, ATargetSideOfZeroPassesEveryRowThrough)
{
    const Bitmap source = pattern_bitmap(37, 11, 1);
    const auto rows = rows_of(source);
    // One zero side is enough to switch scaling off: with {0, 5} all 11 rows still come out, not
    // 5.
    for (const auto& [tw, th] : {std::pair {0, 5}, std::pair {20, 0}, std::pair {0, 0}}) {
        ZoomRun run;
        EXPECT_EQ(zoom_line(37, 11, tw, th, run.reader(rows), run.writer()), 1);
        EXPECT_EQ(run.result, rows);
        EXPECT_EQ(run.rows_written, counting(11));
    }
}

TEST(ZoomLine, ReadsEverySourceRowOnceInOrderAndWritesEveryTargetRow)
{
    const int sizes[][4] = {{100, 80, 33, 27}, {33, 27, 100, 80}, {64, 64, 64, 64},
        {1700, 2200, 593, 768}, {9, 3, 1, 1}, {1, 1, 17, 9}};
    for (const auto& size : sizes) {
        const Bitmap source = pattern_bitmap(size[0], size[1], 2);
        const auto rows = rows_of(source);
        ZoomRun run;
        ASSERT_EQ(zoom_line(size[0], size[1], size[2], size[3], run.reader(rows), run.writer()), 1);
        // This holds when enlarging too: from 27 to 80 rows, a source row that is repeated is
        // still fetched once.
        EXPECT_EQ(run.rows_read, counting(size[1]));
        EXPECT_EQ(run.rows_written, counting(size[3]));
        const Bitmap target = bitmap_of(size[2], run.result);
        // Bits past the last pixel stay clear.
        if (size[2] % 8) {
            // For a width of 33 the remainder is 1, so the mask is 0xFF >> 1 = 0x7F and the low
            // seven bits of the last byte must be 0.
            for (int y = 0; y < target.length; ++y)
                EXPECT_EQ(
                    target.bits[static_cast<std::size_t>(y * target.stride() + target.stride() - 1)]
                        & (0xFF >> (size[2] % 8)),
                    0);
        }
    }
}

TEST(ZoomLine, HalvingKeepsOnePixelLinesOnOddRowsAndColumns)
{
    Bitmap source(64, 40);
    // Row 17 is the second of the pair 16 and 17, so a zoom that just dropped alternate rows would
    // lose the line. It must land on row 17 / 2 = 8, the column at 45 on 22, and the dot at (3,
    // 33) on (1, 16).
    for (int x = 0; x < 64; ++x)
        source.set(x, 17);
    for (int y = 0; y < 40; ++y)
        source.set(45, y);
    source.set(3, 33);
    ZoomRun run;
    ASSERT_EQ(zoom_line(64, 40, 32, 20, run.reader(rows_of(source)), run.writer()), 1);
    const Bitmap half = bitmap_of(32, run.result);
    for (int x = 0; x < 32; ++x)
        EXPECT_TRUE(half.black(x, 8)) << x;
    for (int y = 0; y < 20; ++y)
        EXPECT_TRUE(half.black(22, y)) << y;
    EXPECT_TRUE(half.black(1, 16));
    int black = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 32; ++x)
            black += half.black(x, y);
    }
    // The row gives 32 pixels and the column 20, less 1 for their shared crossing, plus 1 for the
    // dot: 52. A higher count would mean that ink had spread.
    EXPECT_EQ(black, 32 + 20 - 1 + 1);
}

TEST(ZoomLine, DoublingRepeatsEveryRowAndPixel)
{
    const Bitmap source = pattern_bitmap(21, 13, 3);
    ZoomRun run;
    ASSERT_EQ(zoom_line(21, 13, 42, 26, run.reader(rows_of(source)), run.writer()), 1);
    const Bitmap twice = bitmap_of(42, run.result);
    for (int y = 0; y < 26; ++y) {
        for (int x = 0; x < 42; ++x)
            ASSERT_EQ(twice.black(x, y), source.black(x / 2, y / 2)) << x << "," << y;
    }
}

TEST(ZoomLine, EqualSizeCopiesAndRunsOfWhiteAndBlackAreSkippedFaithfully)
{
    Bitmap source(200, 3);
    for (int x = 40; x < 160; ++x)
        source.set(x, 1);
    source.set(199, 2);
    ZoomRun same;
    ASSERT_EQ(zoom_line(200, 3, 200, 3, same.reader(rows_of(source)), same.writer()), 1);
    EXPECT_EQ(bitmap_of(200, same.result), source);

    ZoomRun reduced;
    // Ten source pixels make one target pixel, so black 40 to 159 becomes 4 to 15. The lone pixel
    // 199 must still blacken pixel 19, though the other nine of its group are white.
    ASSERT_EQ(zoom_line(200, 3, 20, 3, reduced.reader(rows_of(source)), reduced.writer()), 1);
    const Bitmap small = bitmap_of(20, reduced.result);
    for (int x = 0; x < 20; ++x) {
        EXPECT_FALSE(small.black(x, 0));
        EXPECT_EQ(small.black(x, 1), x >= 4 && x < 16) << x;
        EXPECT_EQ(small.black(x, 2), x == 19) << x;
    }
}

struct GreyImage {
    int row_bytes;
    std::vector<std::vector<std::uint8_t>> rows;
};

TEST(ZoomGray, MergingThreeRowsHalvesTheEarlierOnesAgain)
{
    // Three rows into one: ((r0 + r1) / 2 + r2) / 2, not the mean.
    const std::vector<std::vector<std::uint8_t>> rows
        = {{0, 200, 255}, {100, 0, 255}, {255, 100, 0}};
    ZoomRun run;
    ASSERT_EQ(zoom_gray_whole(3, 3, 3, 1, run.reader(rows), run.writer()), 1);
    ASSERT_EQ(run.result.size(), 1u);
    // The first column goes (0 + 100) / 2 = 50, then (50 + 255) / 2 = 152, where a plain mean
    // would give 118. The last row therefore weighs most, and the order of merging matters.
    EXPECT_EQ(
        run.result[0], (std::vector<std::uint8_t> {(50 + 255) / 2, (100 + 100) / 2, 255 / 2}));
}

TEST(ZoomGray, ReducingAveragesAndEnlargingRepeats)
{
    const std::vector<std::vector<std::uint8_t>> rows = {{10, 20, 30, 40, 51, 60}};
    ZoomRun reduced;
    ASSERT_EQ(zoom_gray_whole(6, 1, 3, 1, reduced.reader(rows), reduced.writer()), 1);
    // Averages round down: (51 + 60) / 2 gives 55.
    EXPECT_EQ(reduced.result.at(0), (std::vector<std::uint8_t> {15, 35, 55}));

    ZoomRun enlarged;
    ASSERT_EQ(zoom_gray_whole(3, 1, 6, 2, enlarged.reader({{1, 2, 3}}), enlarged.writer()), 1);
    EXPECT_EQ(enlarged.result.at(0), (std::vector<std::uint8_t> {1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(enlarged.result.at(1), enlarged.result.at(0));
    EXPECT_EQ(enlarged.rows_read, counting(1));
}

TEST(ZoomGray, SkipsRowsAndStartsAtTheOffset)
{
    // Rows of 6 bytes, the image 3 pixels wide from byte 2; two rows skipped.
    const std::vector<std::vector<std::uint8_t>> rows
        = {{9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}, {0, 0, 1, 2, 3, 0}, {0, 0, 4, 5, 6, 0}};
    ZoomRun run;
    // The arguments run: bytes per row, first byte, rows to skip, source width and height, target
    // width and height.
    ASSERT_EQ(zoom_gray(6, 2, 2, 3, 2, 3, 2, run.reader(rows), run.writer()), 1);
    // Skipped rows are still fetched through the reader, so it sees rows 0 to 3 although two are
    // used.
    EXPECT_EQ(run.rows_read, counting(4));
    EXPECT_EQ(run.result, (std::vector<std::vector<std::uint8_t>> {{1, 2, 3}, {4, 5, 6}}));
}

TEST(ZoomGray, AnImageWiderThanItsRowsReadsWhiteBeyondThem)
{
    ZoomRun run;
    ASSERT_EQ(zoom_gray(2, 1, 0, 3, 1, 3, 1, run.reader({{7, 8}}), run.writer()), 1);
    // Pixel 0 is byte 1, which holds 8. Pixels 1 and 2 would be bytes 2 and 3, past the two-byte
    // row, and come out as 255.
    EXPECT_EQ(run.result.at(0), (std::vector<std::uint8_t> {8, 255, 255}));
}

TEST(Zoom, NegativeSizesAreRefused)
{
    ZoomRun run;
    // The refusal has to come before the first read, since the source has no rows and at() would
    // throw.
    EXPECT_EQ(zoom_line(-1, 5, 3, 3, run.reader({}), run.writer()), 0);
    EXPECT_EQ(zoom_gray(4, 0, 0, 4, 4, -2, 2, run.reader({}), run.writer()), 0);
    EXPECT_TRUE(run.rows_read.empty());
}

} // namespace
