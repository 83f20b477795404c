/*
 * Builds an uncompressed bitmap in one byte vector. The size helpers come first because make_dib
 * allocates header, colour table and rows in one go and then fills them in place by offset. The
 * pixels come from the caller's row writer, asked for each row in turn from the top of the page.
 */
#include "platform/twain/dib.h"

#include <cmath>
#include <cstring>

namespace twain {

namespace {

// Copies the machine's own byte order, so the header's low-byte-first fields rely on a
// little-endian machine.
void put32(std::byte* at, std::uint32_t value)
{
    std::memcpy(at, &value, 4);
}

void put16(std::byte* at, std::uint16_t value)
{
    std::memcpy(at, &value, 2);
}

} // namespace

std::size_t dib_row_bytes(int width, int bit_count)
{
    if (width <= 0 || bit_count <= 0)
        return 0;
    // Widened before multiplying, so the product is not formed in int. 2480 pixels at 1 bit give
    // (2480 + 31) / 32 = 78 words, 312 bytes.
    const auto bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(bit_count);
    return (bits + 31) / 32 * 4;
}

std::size_t dib_colours(int bit_count)
{
    switch (bit_count) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

std::int32_t pixels_per_metre(double dots_per_inch)
{
    // 300 dots per inch give 11811.024, stored as 11811.
    return static_cast<std::int32_t>(std::lround(dots_per_inch * 39.37008));
}

std::vector<std::byte> make_dib(const DibFormat& format, const DibRowWriter& write_row)
{
    const int bits = format.bit_count;
    if ((bits != 1 && bits != 4 && bits != 8 && bits != 24) || format.width <= 0 || format.height <= 0)
        return {};
    const std::size_t row_bytes = dib_row_bytes(format.width, bits);
    const std::size_t colours = dib_colours(bits);
    const std::size_t image_bytes = row_bytes * static_cast<std::size_t>(format.height);
    std::vector<std::byte> dib(dib_header_size + colours * 4 + image_bytes);
    std::byte* header = dib.data();
    put32(header + 0, dib_header_size);
    put32(header + 4, static_cast<std::uint32_t>(format.width));
    put32(header + 8, static_cast<std::uint32_t>(format.height));
    put16(header + 12, 1);
    put16(header + 14, static_cast<std::uint16_t>(bits));
    put32(header + 16, 0); // BI_RGB
    put32(header + 20, static_cast<std::uint32_t>(image_bytes));
    put32(header + 24, static_cast<std::uint32_t>(format.x_pixels_per_metre));
    put32(header + 28, static_cast<std::uint32_t>(format.y_pixels_per_metre));
    put32(header + 32, static_cast<std::uint32_t>(colours));
    put32(header + 36, 0);
    std::byte* table = header + dib_header_size;
    for (std::size_t i = 0; i < colours; ++i) {
        // Spreads the entries evenly: 16 entries step by 255 / 15 = 17, 2 entries give 0 and 255.
        const auto grey = static_cast<std::byte>(colours == 1 ? 0 : i * 255 / (colours - 1));
        table[i * 4 + 0] = grey;
        table[i * 4 + 1] = grey;
        table[i * 4 + 2] = grey;
        table[i * 4 + 3] = std::byte {0};
    }
    std::byte* rows = table + colours * 4;
    for (int top = 0; top < format.height; ++top) {
        // For a height of 4, page row 0 lands in stored row 3.
        const auto stored = static_cast<std::size_t>(format.height - 1 - top);
        write_row(top, std::span<std::byte>(rows + stored * row_bytes, row_bytes));
    }
    return dib;
}

} // namespace twain
