// Device-independent bitmaps as sources hand them over in a native transfer: a 40-byte
// BITMAPINFOHEADER, a colour table (2 entries for 1 bit, 16 for 4, 256 for 8, none for 24),
// then the rows, bottom row first, each padded to whole 32-bit words. Bilevel pages use the
// table black, white (a 0 bit is black); 4- and 8-bit pages a grey ramp.
//
//   auto dib = twain::make_dib({2480, 3508, 1, 11811, 11811}, [](int row, std::span<std::byte> bytes) {...});
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace twain {

inline constexpr std::size_t dib_header_size = 40;

struct DibFormat {
    int width = 0;
    int height = 0;
    int bit_count = 1; // 1, 4, 8 or 24
    std::int32_t x_pixels_per_metre = 0;
    std::int32_t y_pixels_per_metre = 0;
};

// Bytes of one row: width * bit count bits, rounded up to whole 32-bit words.
std::size_t dib_row_bytes(int width, int bit_count);
// Entries of the colour table for the bit count.
std::size_t dib_colours(int bit_count);
// Pixels per metre for a resolution in dots per inch, rounded.
std::int32_t pixels_per_metre(double dots_per_inch);

// Fills one row, numbered from the top of the page, in the DIB's layout (padding zeroed).
using DibRowWriter = std::function<void(int top_row, std::span<std::byte> row)>;

// The whole DIB; empty for a bit count other than 1, 4, 8 or 24 or a size below 1.
std::vector<std::byte> make_dib(const DibFormat& format, const DibRowWriter& write_row);

} // namespace twain
