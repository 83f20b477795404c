/*
 * Scales images row by row with one integer accumulator per direction: each target step adds the
 * source size, and each source row or pixel taken subtracts the target size. Rows from the reader
 * are merged into one buffer when several fall on the same target row, then go through a row
 * scaler to the writer. Both directions only move forwards through the source, so no row is asked
 * for twice.
 */
#include "client/viewer/raster/bitonal_zoom.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Marks the end of a bilevel row for the byte skipping: neither all white nor all black.
constexpr std::uint8_t row_end_mark = 0xF0;
constexpr std::uint8_t grey_white = 255;

std::size_t zoom_bilevel_bytes(int pixels)
{
    return (static_cast<std::size_t>(pixels) + 7) / 8;
}

// One target row from one (merged) source row. The accumulator walks the source pixels like
// a line-drawing step; dropped pixels are ORed into the target pixel, and runs of whole
// bytes that cannot change it (white while it is white, black while it is black) are
// skipped eight pixels at a time. `source` ends with row_end_mark, which stops the skipping.
void scale_bilevel_row(
    const std::vector<std::uint8_t>& source, int sw, int tw, std::vector<std::uint8_t>& target)
{
    std::fill(target.begin(), target.end(), 0);
    const std::int64_t byte_step = 8 * static_cast<std::int64_t>(tw);
    std::int64_t acc = 0;
    std::size_t at = 0;
    std::uint8_t mask = 0x80;
    bool black = false;
    for (int x = 0; x < tw; ++x) {
        // With sw 5 and tw 2 the accumulator goes 5, 3, 1, -1, so the first target pixel takes
        // three source pixels; the second starts at 4 and takes two, ending at 0. With sw 2 and tw
        // 5 the two source pixels are repeated two and three times.
        acc += sw;
        if (acc > 0) {
            black = false;
            while (acc > 0) {
                if (source[at] & mask)
                    black = true;
                mask >>= 1;
                acc -= tw;
                if (mask != 0)
                    continue;
                mask = 0x80;
                ++at;
                while ((source[at] == 0 && !black) || (source[at] == 0xFF && black)) {
                    ++at;
                    // A skipped byte charges eight pixels at once, which can push the accumulator
                    // far below 0; the target pixels that follow keep `black` as it is until it
                    // rises above 0 again.
                    acc -= byte_step;
                }
            }
        }
        if (black)
            target[static_cast<std::size_t>(x) >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
}

// Takes source pixels by the same accumulator as the bilevel scaler. A reduction writes the
// truncated mean of the pixels that fall on a target pixel; otherwise source pixels are repeated.
// With sw 0 the row comes out white.
void scale_grey_row(const std::uint8_t* source, int sw, int tw, std::vector<std::uint8_t>& target)
{
    std::int64_t acc = 0;
    std::size_t next = 0;
    if (tw < sw) {
        for (std::size_t x = 0; x < target.size(); ++x) {
            acc += sw;
            std::int64_t sum = 0;
            std::int64_t count = 0;
            while (acc > 0) {
                sum += source[next++];
                ++count;
                acc -= tw;
            }
            target[x] = static_cast<std::uint8_t>(count ? sum / count : grey_white);
        }
        return;
    }
    std::uint8_t taken = grey_white;
    for (std::size_t x = 0; x < target.size(); ++x) {
        acc += sw;
        // Here sw is at most tw, so one subtraction brings the accumulator back to 0 or below and
        // a single test is enough.
        if (acc > 0) {
            taken = source[next++];
            acc -= tw;
        }
        target[x] = taken;
    }
}

} // namespace

int zoom_line(int sw, int sh, int tw, int th, const RowReader& read, const RowWriter& write)
{
    if (sw < 0 || sh < 0 || tw < 0 || th < 0)
        return 0;
    const std::size_t source_bytes = zoom_bilevel_bytes(sw);
    try {
        if (tw == 0 || th == 0) {
            std::vector<std::uint8_t> row(source_bytes);
            for (int r = 0; r < sh; ++r) {
                read(r, row);
                write(r, row);
            }
            return 1;
        }
        // The extra byte holds the end mark. Readers are handed merged_row, which leaves it out,
        // so the mark stays in place from row to row.
        std::vector<std::uint8_t> merged(source_bytes + 1, 0);
        merged[source_bytes] = row_end_mark;
        const std::span<std::uint8_t> merged_row(merged.data(), source_bytes);
        std::vector<std::uint8_t> further(source_bytes);
        std::vector<std::uint8_t> target(zoom_bilevel_bytes(tw));
        std::int64_t acc = 0;
        int next_row = 0;
        for (int y = 0; y < th; ++y) {
            acc += sh;
            if (acc > 0) {
                read(next_row++, merged_row);
                acc -= th;
                while (acc > 0) {
                    read(next_row++, further);
                    for (std::size_t i = 0; i < source_bytes; ++i)
                        merged[i] |= further[i];
                    acc -= th;
                }
            }
            scale_bilevel_row(merged, sw, tw, target);
            write(y, target);
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int zoom_gray(int row_bytes, int x_offset, int skip_rows, int sw, int sh, int tw, int th,
    const RowReader& read, const RowWriter& write)
{
    if (row_bytes < 0 || x_offset < 0 || skip_rows < 0 || sw < 0 || sh < 0 || tw < 0 || th < 0)
        return 0;
    // The buffers cover the image even when a caller's row is shorter than offset + width;
    // what lies past the row reads as white.
    const std::size_t row_size = static_cast<std::size_t>(row_bytes);
    const std::size_t buffer_size
        = std::max(row_size, static_cast<std::size_t>(x_offset) + static_cast<std::size_t>(sw));
    try {
        std::vector<std::uint8_t> merged(buffer_size, grey_white);
        std::vector<std::uint8_t> further(buffer_size, grey_white);
        const std::span<std::uint8_t> merged_row(merged.data(), row_size);
        const std::span<std::uint8_t> further_row(further.data(), row_size);
        std::vector<std::uint8_t> target(static_cast<std::size_t>(tw), grey_white);
        int next_row = 0;
        // Skipped rows still have to be read, because readers are asked for rows without gaps; the
        // next row overwrites them.
        while (next_row < skip_rows)
            read(next_row++, merged_row);
        std::int64_t acc = 0;
        for (int y = 0; y < th; ++y) {
            acc += sh;
            if (acc > 0) {
                read(next_row++, merged_row);
                acc -= th;
                while (acc > 0) {
                    read(next_row++, further_row);
                    // Each further row counts half, so later rows weigh more: 100, 200 and 50 give
                    // 150, then 100, where the plain mean would be 116. Bytes past row_size stay
                    // white.
                    for (std::size_t i = 0; i < row_size; ++i)
                        merged[i] = static_cast<std::uint8_t>((merged[i] + further[i]) / 2);
                    acc -= th;
                }
                scale_grey_row(merged.data() + x_offset, sw, tw, target);
            }
            // A repeated row is written from `target` without scaling again; with sh 0 this gives
            // th white rows.
            write(y, target);
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int zoom_gray_whole(int sw, int sh, int tw, int th, const RowReader& read, const RowWriter& write)
{
    return zoom_gray(sw, 0, 0, sw, sh, tw, th, read, write);
}
