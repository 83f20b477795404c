#include "client/viewer/raster/bitonal_rotate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Byte bit reversal, built at compile time so that the rotations stay re-entrant.
constexpr std::array<std::uint8_t, 256> reversed_bytes = [] {
    std::array<std::uint8_t, 256> table {};
    for (int i = 0; i < 256; ++i) {
        int reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            reversed |= ((i >> bit) & 1) << (7 - bit);
        table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}();

std::uint8_t mirror_byte(std::uint8_t byte)
{
    return reversed_bytes[byte];
}

enum class Turn { copy, clockwise, half, counter_clockwise, none };

Turn turn_of(int angle)
{
    switch (angle) {
    case 0:
    case 360:
    case -360:
        return Turn::copy;
    case 90:
    case -90:
        return Turn::clockwise;
    case 180:
    case -180:
        return Turn::half;
    case 270:
    case -270:
        return Turn::counter_clockwise;
    default:
        return Turn::none;
    }
}

std::size_t bilevel_bytes(int pixels)
{
    return (static_cast<std::size_t>(std::max(pixels, 0)) + 7) / 8;
}

// The source image, read safely: rows and columns outside it are white.
class BilevelSource {
public:
    BilevelSource(std::span<const std::uint8_t> data, int height, int width)
        : data_(data)
        , width_(std::max(width, 0))
        , stride_(bilevel_bytes(width))
    {
        const std::size_t whole_rows = stride_ ? data.size() / stride_ : 0;
        rows_ = static_cast<int>(
            std::min<std::size_t>(whole_rows, static_cast<std::size_t>(std::max(height, 0))));
    }

    const std::uint8_t* row(std::int64_t index) const
    {
        if (index < 0 || index >= rows_)
            return nullptr;
        return data_.data() + static_cast<std::size_t>(index) * stride_;
    }

    // Eight pixels from column `first` on, the first in the most significant bit.
    std::uint8_t gather(const std::uint8_t* row, std::int64_t first) const
    {
        if (!row)
            return 0;
        if (first >= 0 && first + 8 <= width_) {
            const std::size_t at = static_cast<std::size_t>(first) >> 3;
            const int shift = static_cast<int>(first & 7);
            if (shift == 0)
                return row[at];
            return static_cast<std::uint8_t>((row[at] << shift) | (row[at + 1] >> (8 - shift)));
        }
        std::uint8_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            const std::int64_t column = first + i;
            if (column < 0 || column >= width_)
                continue;
            const std::size_t at = static_cast<std::size_t>(column);
            if (row[at >> 3] & (0x80 >> (at & 7)))
                bits |= static_cast<std::uint8_t>(0x80 >> i);
        }
        return bits;
    }

private:
    std::span<const std::uint8_t> data_;
    int width_;
    std::size_t stride_;
    int rows_ = 0;
};

// Transposes an 8 x 8 bit block: bit (7 - c) of in[r] becomes bit (7 - r) of out[c].
std::array<std::uint8_t, 8> transpose8(const std::array<std::uint8_t, 8>& in)
{
    std::uint64_t x = 0;
    for (std::uint8_t byte : in)
        x = (x << 8) | byte;
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x = x ^ t ^ (t << 28);
    std::array<std::uint8_t, 8> out {};
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x);
        x >>= 8;
    }
    return out;
}

std::uint8_t last_byte_mask(int width)
{
    const int used = width % 8;
    return used ? static_cast<std::uint8_t>(0xFF << (8 - used)) : 0xFF;
}

// Copy and half turn: each result row comes from one source row.
int rotate_rows(Turn turn, const BilevelSource& source, int source_height, int source_width,
    int result_height, int result_width, const StoppingRowWriter& write)
{
    const std::size_t bytes = bilevel_bytes(result_width);
    std::vector<std::uint8_t> row(bytes);
    for (int y = 0; y < result_height; ++y) {
        if (turn == Turn::copy) {
            const std::uint8_t* from = source.row(y);
            for (std::size_t m = 0; m < bytes; ++m)
                row[m] = source.gather(from, static_cast<std::int64_t>(m) * 8);
        } else {
            const std::uint8_t* from = source.row(static_cast<std::int64_t>(source_height) - 1 - y);
            for (std::size_t m = 0; m < bytes; ++m)
                row[m] = mirror_byte(source.gather(from,
                    static_cast<std::int64_t>(source_width) - 8
                        - static_cast<std::int64_t>(m) * 8));
        }
        if (bytes)
            row[bytes - 1] &= last_byte_mask(result_width);
        if (write(y, row) < 0)
            return 0;
    }
    return 1;
}

// Quarter turns, eight result rows at a time: each band of eight rows is one byte-wide
// column of the source, turned by 8 x 8 bit blocks. For a negative angle the bands are made
// from the last to the first and their rows handed over backwards.
int rotate_quarter(Turn turn, bool backwards, const BilevelSource& source, int source_height,
    int source_width, int result_height, int result_width, const StoppingRowWriter& write)
{
    const std::size_t bytes = bilevel_bytes(result_width);
    std::vector<std::uint8_t> band(bytes * 8);
    const int bands = (result_height + 7) / 8;
    int y = 0;
    for (int step = 0; step < bands; ++step) {
        const int k = backwards ? bands - 1 - step : step;
        const std::int64_t first = static_cast<std::int64_t>(k) * 8;
        for (std::size_t m = 0; m < bytes; ++m) {
            std::array<std::uint8_t, 8> block {};
            for (int j = 0; j < 8; ++j) {
                const std::int64_t x = static_cast<std::int64_t>(m) * 8 + j;
                if (x >= result_width)
                    break;
                if (turn == Turn::clockwise) {
                    block[static_cast<std::size_t>(j)]
                        = source.gather(source.row(source_height - 1 - x), first);
                } else {
                    block[static_cast<std::size_t>(j)] = mirror_byte(source.gather(
                        source.row(x), static_cast<std::int64_t>(source_width) - 8 - first));
                }
            }
            const auto turned = transpose8(block);
            for (std::size_t i = 0; i < 8; ++i)
                band[i * bytes + m] = turned[i];
        }
        const int rows = std::min(8, result_height - k * 8);
        for (int n = 0; n < rows; ++n) {
            const int i = backwards ? rows - 1 - n : n;
            const std::span<const std::uint8_t> row(
                band.data() + static_cast<std::size_t>(i) * bytes, bytes);
            if (write(y++, row) < 0)
                return 0;
        }
    }
    return 1;
}

int write_white_rows(int result_height, std::size_t bytes, const StoppingRowWriter& write)
{
    const std::vector<std::uint8_t> row(bytes);
    for (int y = 0; y < result_height; ++y) {
        if (write(y, row) < 0)
            return 0;
    }
    return 1;
}

// Two eight-pixel patterns per grey level (pixel / 32), for even and for odd row phases.
constexpr std::uint8_t dither_patterns[8][2] = {
    {0xFF, 0xFF},
    {0xEF, 0xFE},
    {0xEE, 0xBB},
    {0xAD, 0xDA},
    {0xAA, 0x55},
    {0x85, 0x58},
    {0x88, 0x22},
    {0x00, 0x00},
};

// The top three bits of eight grey bytes: all set means eight pixels of the white level
// (pattern 0x00), none set eight of the black level (pattern 0xFF) in either phase.
constexpr std::uint64_t grey_level_bits = 0xE0E0E0E0E0E0E0E0ULL;

// Dithers a result row: `count` grey pixels (the rest of the row's `bytes` bytes is white)
// in the given row phase. Runs of eight white or eight black pixels, most of a page, take
// one test each.
void dither_pack_row(const std::uint8_t* grey, std::size_t count, int phase, std::uint8_t* out, std::size_t bytes)
{
    const std::size_t whole = count / 8;
    std::size_t m = 0;
    for (; m < whole; ++m) {
        const std::uint8_t* eight = grey + m * 8;
        std::uint64_t word;
        std::memcpy(&word, eight, sizeof word);
        const std::uint64_t levels = word & grey_level_bits;
        if (levels == grey_level_bits) {
            out[m] = 0x00;
            continue;
        }
        if (levels == 0) {
            out[m] = 0xFF;
            continue;
        }
        if constexpr (std::endian::native == std::endian::little) {
            // Every pixel either of the white or of the black level (a bilevel image in the
            // raster): black where the level's top bit is clear. The multiplication gathers
            // each byte's top bit, pixel 0 (the lowest byte) into the highest bit; no two
            // partial products meet, so nothing carries.
            const std::uint64_t tops = (levels >> 7) & 0x0101010101010101ULL;
            if (levels == tops * 0xE0) {
                out[m] = static_cast<std::uint8_t>(~((tops * 0x8040201008040201ULL) >> 56));
                continue;
            }
        }
        unsigned bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= dither_patterns[eight[i] >> 5][phase] & (0x80U >> i);
        out[m] = static_cast<std::uint8_t>(bits);
    }
    if (m < bytes) {
        unsigned bits = 0;
        for (std::size_t i = 0; i < count % 8; ++i)
            bits |= dither_patterns[grey[m * 8 + i] >> 5][phase] & (0x80U >> i);
        out[m++] = static_cast<std::uint8_t>(bits);
    }
    if (m < bytes)
        std::memset(out + m, 0, bytes - m);
}

} // namespace

int rotate_bitonal(int angle, std::span<const std::uint8_t> source, int source_height,
    int source_width, int result_height, int result_width, const StoppingRowWriter& write)
{
    try {
        const BilevelSource image(source, source_height, source_width);
        switch (const Turn turn = turn_of(angle)) {
        case Turn::copy:
        case Turn::half:
            return rotate_rows(
                turn, image, source_height, source_width, result_height, result_width, write);
        case Turn::clockwise:
        case Turn::counter_clockwise:
            return rotate_quarter(turn, angle < 0, image, source_height, source_width,
                result_height, result_width, write);
        case Turn::none:
            break;
        }
        return write_white_rows(result_height, bilevel_bytes(result_width), write);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int rotate_gray_dither(int angle, std::span<const std::uint8_t> source, int source_height,
    int source_width, int result_height, int result_width, const StoppingRowWriter& write)
{
    const std::int64_t sh = std::max(source_height, 0);
    const std::int64_t sw = std::max(source_width, 0);
    // Only whole rows that the span holds are read; the rest of the source is white.
    const std::int64_t rows
        = sw ? std::min<std::int64_t>(sh, static_cast<std::int64_t>(source.size()) / sw) : 0;
    try {
        const Turn turn = turn_of(angle);
        const std::size_t bytes = bilevel_bytes(result_width);
        if (turn == Turn::none)
            return write_white_rows(result_height, bytes, write);
        const std::int64_t rw = std::max(result_width, 0);
        const std::uint8_t* data = source.data();
        std::vector<std::uint8_t> row(bytes);
        // Result rows are made eight at a time: a quarter turn then reads eight neighbouring
        // bytes of each source row it visits instead of one.
        constexpr int band = 8;
        std::vector<std::uint8_t> grey(turn == Turn::copy ? 0 : static_cast<std::size_t>(rw) * band);
        for (int y0 = 0; y0 < result_height; y0 += band) {
            const int count = std::min(band, result_height - y0);
            std::int64_t s[band] = {};
            for (int j = 0; j < count; ++j)
                s[j] = angle < 0 ? static_cast<std::int64_t>(result_height) - 1 - (y0 + j) : y0 + j;
            // Where each result row's grey pixels are, and how many of them the source has
            // (the rest of the row is white).
            const std::uint8_t* line[band] = {};
            std::int64_t length[band] = {};
            switch (turn) {
            case Turn::copy:
                for (int j = 0; j < count; ++j) {
                    const std::int64_t y = y0 + j;
                    if (y < rows) {
                        line[j] = data + y * sw;
                        length[j] = std::min(rw, sw);
                    }
                }
                break;
            case Turn::half:
                for (int j = 0; j < count; ++j) {
                    std::uint8_t* out = grey.data() + j * rw;
                    line[j] = out;
                    const std::int64_t r = sh - 1 - (y0 + j);
                    if (r < 0 || r >= rows)
                        continue;
                    // Column x reads source column sw - 1 - x: present while that is >= 0.
                    length[j] = std::min(rw, sw);
                    const std::uint8_t* from = data + r * sw + (sw - 1);
                    for (std::int64_t x = 0; x < length[j]; ++x)
                        out[x] = from[-x];
                }
                break;
            case Turn::clockwise:
            case Turn::counter_clockwise: {
                // Clockwise: result (x, s) is source row sh - 1 - x, column s; counter-clockwise:
                // source row x, column sw - 1 - s.
                const bool clockwise = turn == Turn::clockwise;
                std::int64_t column[band] = {};
                bool all_inside = count == band;
                for (int j = 0; j < count; ++j) {
                    line[j] = grey.data() + j * rw;
                    length[j] = rw;
                    column[j] = clockwise ? s[j] : sw - 1 - s[j];
                    all_inside = all_inside && column[j] >= 0 && column[j] < sw;
                }
                for (std::int64_t x = 0; x < rw; ++x) {
                    const std::int64_t r = clockwise ? sh - 1 - x : x;
                    std::uint8_t* to = grey.data() + x;
                    if (r < 0 || r >= rows) {
                        for (int j = 0; j < count; ++j)
                            to[j * rw] = 255;
                        continue;
                    }
                    const std::uint8_t* from = data + r * sw;
                    if (all_inside) {
                        for (int j = 0; j < band; ++j)
                            to[j * rw] = from[column[j]];
                        continue;
                    }
                    for (int j = 0; j < count; ++j)
                        to[j * rw] = column[j] >= 0 && column[j] < sw ? from[column[j]] : std::uint8_t {255};
                }
                break;
            }
            case Turn::none:
                break;
            }
            for (int j = 0; j < count; ++j) {
                dither_pack_row(line[j], static_cast<std::size_t>(length[j]), static_cast<int>(s[j] & 1),
                    row.data(), bytes);
                if (write(y0 + j, row) < 0)
                    return 0;
            }
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
