/*
 * Draws a page into a one-bit-per-pixel buffer in memory, then hands it to libtiff row by row. The
 * same seed gives the same page. If the file can't be opened, the function returns without telling
 * the caller.
 */
#include "bench/letter_page.h"

#include <cstdint>
#include <random>
#include <tiffio.h>
#include <vector>

void write_letter_page(const std::string& path, unsigned seed)
{
    const int dpi = 300, width = 2550, length = 3300, stride = (width + 7) / 8;
    std::vector<std::uint8_t> page(static_cast<std::size_t>(stride) * length, 0);
    std::mt19937 random(seed);
    // Clips at the right and bottom edges only, so x0 and y0 must not be negative. The leftmost
    // pixel is the highest bit: x = 10 sets 0x20 in byte 1.
    const auto mark = [&](int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h && y < length; ++y)
            for (int x = x0; x < x0 + w && x < width; ++x)
                page[static_cast<std::size_t>(y * stride + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    };
    const int glyph = dpi / 12;
    for (int y = dpi; y < length - dpi; y += glyph * 2) {
        for (int x = dpi; x < width - dpi;) {
            const int letters = 2 + static_cast<int>(random() % 8);
            for (int i = 0; i < letters && x < width - dpi; ++i, x += glyph * 3 / 4) {
                const int h = glyph / 2 + static_cast<int>(random() % static_cast<unsigned>(glyph / 2));
                mark(x, y + glyph - h, glyph * 2 / 3, 3);
                mark(x, y + glyph - h, 3, h);
            }
            x += glyph;
        }
    }
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return;
    // TIFFSetField takes variable arguments, so the casts must supply the exact width libtiff
    // reads.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(length));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(length));
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    for (int y = 0; y < length; ++y)
        TIFFWriteScanline(tiff, page.data() + y * stride, static_cast<std::uint32_t>(y), 0);
    TIFFClose(tiff);
}
