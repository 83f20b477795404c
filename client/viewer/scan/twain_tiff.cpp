/*
 * Checks that a memory block holds a complete DIB and writes it as a one-page TIFF through
 * libtiff. The layout is worked out before the file is opened, so a refused block leaves an
 * existing file untouched. The tags are set before the first row, because libtiff derives the
 * scanline size and the encoder from them. Rows are then converted one at a time through a single
 * buffer, and the owning pointer closes the file on every way out.
 */
#include "client/viewer/scan/twain_tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The fields read below end at offset 32 at the latest, so one check against this size covers
// them.
constexpr std::size_t header_size = 40;

// Does no bounds check of its own; the caller must know that offset + 4 lies inside the block.
std::int32_t twain_tiff_read_i32(std::span<const std::byte> bytes, std::size_t offset)
{
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

std::uint16_t read_u16(std::span<const std::byte> bytes, std::size_t offset)
{
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 2);
    return value;
}

// Whole dots per inch as the driver has always rounded them.
std::uint32_t dots_per_inch(std::int32_t pixels_per_metre)
{
    // Adding 0.5 before the cut rounds to nearest: 11811 pixels per metre give 300.499 and so 300.
    const double dpi = pixels_per_metre / 39.37008 + 0.5;
    // A negative double has no defined conversion to unsigned, so it becomes 0.
    return dpi > 0 ? static_cast<std::uint32_t>(dpi) : 0;
}

// The brightness of colour table entry i (blue, green, red, reserved) on a scale of 0 to 255000.
unsigned table_brightness(std::span<const std::byte> dib, std::size_t i)
{
    // The weights add up to 1000, so white gives 255 * 1000.
    const auto* entry = dib.data() + header_size + i * 4;
    return std::to_integer<unsigned>(entry[0]) * 114 + std::to_integer<unsigned>(entry[1]) * 587
        + std::to_integer<unsigned>(entry[2]) * 299;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct DibLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_count = 0;
    // Colour table entries, 0 for 24-bit pages.
    std::size_t colours = 0;
    // Length of a stored row, padding included.
    std::size_t row_bytes = 0;
    // Offset of the first stored row, which is the bottom row of the page.
    std::size_t rows_at = 0;
};

// The layout when the header describes a DIB the block holds whole.
bool read_layout(std::span<const std::byte> dib, DibLayout& layout)
{
    if (dib.size() < header_size)
        return false;
    const std::int32_t width = twain_tiff_read_i32(dib, 4);
    const std::int32_t height = twain_tiff_read_i32(dib, 8);
    const int bits = read_u16(dib, 14);
    // A negative height, which marks a top-down DIB, is refused here too.
    if (width <= 0 || height <= 0)
        return false;
    switch (bits) {
    case 1:
        layout.colours = 2;
        break;
    case 4:
        layout.colours = 16;
        break;
    case 8:
        layout.colours = 256;
        break;
    case 24:
        layout.colours = 0;
        break;
    default:
        return false;
    }
    layout.width = static_cast<std::uint32_t>(width);
    layout.height = static_cast<std::uint32_t>(height);
    layout.bit_count = bits;
    // Rounds up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, 271 / 32 = 8 words, 32
    // bytes.
    layout.row_bytes = (static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    layout.rows_at = header_size + layout.colours * 4;
    // Must precede the subtraction below, which is unsigned and would wrap.
    if (dib.size() < layout.rows_at)
        return false;
    // Dividing the space by the height avoids a product of row size and height that could
    // overflow.
    return layout.row_bytes <= (dib.size() - layout.rows_at) / layout.height;
}

} // namespace

bool twain_dib_to_tiff(const std::string& path, std::span<const std::byte> dib)
{
    DibLayout layout;
    if (!read_layout(dib, layout))
        return false;
    // Mode "w" empties an existing file at once.
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "w"));
    if (!tiff)
        return false;
    TIFF* out = tiff.get();
    const int bits = layout.bit_count;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, layout.height);
    // A 24-bit pixel becomes three samples of 8 bits; the smaller depths stay one sample.
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits > 8 ? 8 : bits));
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(bits > 8 ? 3 : 1));
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, layout.height);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(out, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(out, TIFFTAG_XRESOLUTION, static_cast<float>(dots_per_inch(twain_tiff_read_i32(dib, 24))));
    TIFFSetField(out, TIFFTAG_YRESOLUTION, static_cast<float>(dots_per_inch(twain_tiff_read_i32(dib, 28))));
    TIFFSetField(out, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(out, TIFFTAG_SOFTWARE, twain_tiff_software);
    if (bits == 1) {
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    } else if (bits <= 8) {
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        // The colour table (blue, green, red, reserved) as the page's colour map.
        std::vector<std::uint16_t> red(layout.colours), green(layout.colours), blue(layout.colours);
        for (std::size_t i = 0; i < layout.colours; ++i) {
            const auto* entry = dib.data() + header_size + i * 4;
            // Multiplying by 257 spreads 8 bits over the full 16: 255 becomes 65535 and 128
            // becomes 32896.
            blue[i] = static_cast<std::uint16_t>(std::to_integer<unsigned>(entry[0]) * 257);
            green[i] = static_cast<std::uint16_t>(std::to_integer<unsigned>(entry[1]) * 257);
            red[i] = static_cast<std::uint16_t>(std::to_integer<unsigned>(entry[2]) * 257);
        }
        // libtiff reads 2 to the power of the bits per sample entries from each array, so that tag
        // has to be set already.
        TIFFSetField(out, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    } else {
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    }
    // A bilevel page is stored min-is-white (a 1 bit is black). The usual table has black at
    // index 0, so the DIB's bits are inverted; a table with its lighter colour first already
    // has 1 for black and is copied as it is.
    const bool invert = bits == 1 && table_brightness(dib, 0) <= table_brightness(dib, 1);
    const auto scanline = static_cast<std::size_t>(TIFFScanlineSize(out));
    // Sized for the larger of the two row lengths, so neither the copy nor libtiff runs past its
    // end.
    std::vector<std::byte> row(std::max(scanline, layout.row_bytes));
    for (std::uint32_t r = 0; r < layout.height; ++r) {
        // Row 0 of the page is the last one stored: with 3 rows it starts 2 * row_bytes behind
        // rows_at.
        const std::byte* source = dib.data() + layout.rows_at + (layout.height - 1 - r) * layout.row_bytes;
        // Bytes that carry pixels, without the padding: 10 one-bit pixels need 17 / 8 = 2.
        const std::size_t used = (static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(bits) + 7) / 8;
        // The DIB stores blue, green, red; TIFF wants red first.
        if (bits == 24) {
            for (std::size_t x = 0; x < layout.width; ++x) {
                row[x * 3] = source[x * 3 + 2];
                row[x * 3 + 1] = source[x * 3 + 1];
                row[x * 3 + 2] = source[x * 3];
            }
        } else if (invert) {
            for (std::size_t i = 0; i < used; ++i)
                row[i] = ~source[i];
        } else {
            std::memcpy(row.data(), source, used);
        }
        // On failure the file stays behind as far as it was written.
        if (TIFFWriteScanline(out, row.data(), r, 0) < 0)
            return false;
    }
    return true;
}
