/*
 * Writes image files from computed patterns or a given bitmap, so that a test can read them back
 * and compare pixels. The TIFF writers get a handle from create, set the tags, then write rows or
 * tiles, and the handle's deleter finishes the file when the writer returns or throws. The grey
 * and palette patterns come from grey_at and palette_colour, which a test can call again for the
 * expected values. The JPEG writer follows libjpeg's own call sequence and closes its file itself.
 */
#include "kit_pages.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <jpeglib.h>
#include <stdexcept>

namespace {

// TIFFClose writes pending data and the directory of a file opened for writing, so a page is
// complete on disk once its unique_ptr has gone out of scope and not before.
struct Closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

std::unique_ptr<TIFF, Closer> create(const std::string& path)
{
    std::unique_ptr<TIFF, Closer> tiff(TIFFOpen(path.c_str(), "w"));
    if (!tiff)
        throw std::runtime_error("cannot create " + path);
    return tiff;
}

} // namespace

void write_bilevel_page(const std::string& path, const Bitmap& page, const BilevelVariant& variant)
{
    const auto tiff = create(path);
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.length));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, variant.compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, variant.min_is_black ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, variant.fill_order);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, variant.resolution);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, variant.resolution);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Copies row y and, for min-is-black, inverts the copy, so the caller's bitmap stays as it
    // was. Bitmap bits use 1 for black: a byte 0x80 is stored unchanged for min-is-white and as
    // 0x7F for min-is-black.
    const auto row_of = [&](int y) {
        std::vector<std::uint8_t> row(page.bits.begin() + y * page.stride(), page.bits.begin() + (y + 1) * page.stride());
        if (variant.min_is_black) {
            for (auto& b : row)
                b = static_cast<std::uint8_t>(~b);
        }
        return row;
    };
    if (variant.tiled) {
        // TIFF wants tile sides in multiples of 16. At one bit a pixel, 32 pixels take 4 bytes,
        // hence the 4 in the copy below.
        const std::uint32_t tile = 32;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(TIFFTileSize(t)));
        for (int ty = 0; ty < page.length; ty += 32) {
            for (int tx = 0; tx < page.width; tx += 32) {
                // Tiles on the right and bottom edges reach past the page. Starting from white in
                // the chosen polarity keeps that margin blank and clears what the previous tile
                // left.
                std::fill(buffer.begin(), buffer.end(), variant.min_is_black ? 0xFF : 0);
                for (int y = 0; y < 32 && ty + y < page.length; ++y) {
                    const auto row = row_of(ty + y);
                    // With a stride of 5 bytes, the tile at tx 32 starts at byte 4 and takes one
                    // byte; the stride check stops it reading past the row.
                    for (int b = 0; b < 4 && tx / 8 + b < page.stride(); ++b)
                        buffer[static_cast<std::size_t>(y * 4 + b)] = row[static_cast<std::size_t>(tx / 8 + b)];
                }
                if (TIFFWriteTile(t, buffer.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0, 0) < 0)
                    throw std::runtime_error("cannot write tile");
            }
        }
        return;
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
        variant.rows_per_strip ? variant.rows_per_strip : static_cast<std::uint32_t>(page.length));
    for (int y = 0; y < page.length; ++y) {
        auto row = row_of(y);
        if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
            throw std::runtime_error("cannot write row");
    }
}

// For 4 bits, drops the low half and stretches the rest back to 0..255, as a reader expands it: at
// (10, 5) the value is 70 + 65 = 135, which becomes 8 and then 8 * 255 / 15 = 136.
std::uint8_t grey_at(int x, int y, int bits)
{
    const int value = (x * 7 + y * 13) % 256;
    if (bits == 4)
        return static_cast<std::uint8_t>((value >> 4) * 255 / 15);
    return static_cast<std::uint8_t>(value);
}

void write_grey_page(const std::string& path, int width, int length, int bits, bool min_is_white, float resolution)
{
    const auto tiff = create(path);
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(length));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, min_is_white ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, resolution);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, resolution);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int y = 0; y < length; ++y) {
        // 4-bit samples are ORed in, two to a byte with the even x in the high half, so the
        // previous row's bits have to go first.
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < width; ++x) {
            int v = grey_at(x, y, 8);
            if (bits == 4)
                v >>= 4;
            if (min_is_white)
                v = (bits == 4 ? 15 : 255) - v;
            if (bits == 4)
                row[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>(x % 2 ? v : v << 4);
            else
                row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v);
        }
        TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
    }
}

std::uint32_t palette_colour(int index)
{
    static const std::uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    return colours[index % 4];
}

void write_palette_page(const std::string& path, int width, int length)
{
    const auto tiff = create(path);
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(length));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 100.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f);
    // An 8-bit palette needs 256 entries a channel: all reds, then all greens, then all blues.
    // Entries from 4 up stay black.
    std::vector<std::uint16_t> map(3 * 256, 0);
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t c = palette_colour(i);
        // Multiplying by 257 widens 8 bits to the 16 that TIFF colour maps hold: 0xFF becomes
        // 0xFFFF.
        map[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((c >> 16 & 0xFF) * 257);
        map[static_cast<std::size_t>(256 + i)] = static_cast<std::uint16_t>((c >> 8 & 0xFF) * 257);
        map[static_cast<std::size_t>(512 + i)] = static_cast<std::uint16_t>((c & 0xFF) * 257);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int y = 0; y < length; ++y) {
        for (int x = 0; x < width; ++x)
            row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>((x + y) % 4);
        TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
    }
}

void write_jpeg_page(const std::string& path, int width, int length, bool colour, int density_unit,
    int x_density, int y_density)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot create " + path);
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(length);
    info.input_components = colour ? 3 : 1;
    info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    // Reads in_color_space, so that comes first; it also resets quality and density, so those are
    // set after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    info.density_unit = static_cast<UINT8>(density_unit);
    info.X_density = static_cast<UINT16>(x_density);
    info.Y_density = static_cast<UINT16>(y_density);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * (colour ? 3 : 1));
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < width; ++x) {
            // Blocks of 16 pixels: dark on the left half, light on the right.
            const std::uint8_t v = x < width / 2 ? 20 : 235;
            if (colour) {
                row[static_cast<std::size_t>(3 * x)] = v;
                // Green differs between the upper and lower halves, so a colour page has pixels
                // whose channels are unequal: (20, 128, 20) at the lower left.
                row[static_cast<std::size_t>(3 * x + 1)] = static_cast<std::uint8_t>(y < length / 2 ? v : 128);
                row[static_cast<std::size_t>(3 * x + 2)] = v;
            } else {
                row[static_cast<std::size_t>(x)] = v;
            }
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}
