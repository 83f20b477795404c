/*
 * Writes small TIFF, PNG, JPEG and XBM images whose pixels come from a callback, so that a test
 * can know what each file holds. The TIFF and PNG writers pack their rows with one shared helper,
 * while JPEG and XBM build their own bytes. Each writer opens the path, sets the header fields,
 * writes the rows from top to bottom and closes the file. The result is false if the file can't be
 * opened; later failures are reported as far as the library's return values or the final close
 * show them.
 */
#include "spi/output/raster/testing/image_fixtures.h"

#include <cstdio>
#include <memory>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace {

// One row of samples packed at the bit depth, most significant bit first.
std::vector<std::uint8_t> fixture_row(int width, int samples, int bits, int y, const FixturePixel& pixel)
{
    // The size is rounded up to whole bytes: 10 pixels of one 1-bit sample take 2 bytes, and the
    // unused bits stay 0.
    std::vector<std::uint8_t> row((static_cast<std::size_t>(width) * samples * bits + 7) / 8, 0);
    std::size_t bit = 0;
    for (int x = 0; x < width; ++x) {
        const FixtureSamples values = pixel(x, y);
        for (int s = 0; s < samples; ++s, bit += static_cast<std::size_t>(bits)) {
            // The callback supplies three samples; a fourth is written as 0, which the PNG writer
            // then replaces with opaque alpha.
            const unsigned value = s < 3 ? static_cast<unsigned>(values[static_cast<std::size_t>(s)]) : 0u;
            if (bits == 16) {
                // 16-bit samples go high byte first, the order that PNG stores.
                row[bit / 8] = static_cast<std::uint8_t>(value >> 8);
                row[bit / 8 + 1] = static_cast<std::uint8_t>(value);
                continue;
            }
            const unsigned mask = (1u << bits) - 1;
            // Depths of 1, 2, 4 and 8 never straddle a byte, so one shift is enough. With 2 bits
            // at bit offset 4 the shift is 8 - 2 - 4 = 2. The mask keeps a too large value out of
            // its neighbours.
            row[bit / 8] |= static_cast<std::uint8_t>((value & mask) << (8 - bits - bit % 8));
        }
    }
    return row;
}

} // namespace

bool write_tiff_fixture(const std::string& path, const TiffFixture& shape, const FixturePixel& pixel)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, shape.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, shape.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, shape.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, shape.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, shape.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, shape.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (shape.resolution > 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(shape.resolution));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(shape.resolution));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    // Photometric 3 is a palette image, whose colour map needs an entry for every value of the bit
    // depth. Entries that the shape does not give stay black, and surplus ones are dropped.
    if (shape.photometric == 3) {
        const std::size_t count = std::size_t {1} << shape.bits;
        std::vector<std::uint16_t> red(count, 0), green(count, 0), blue(count, 0);
        for (std::size_t i = 0; i < shape.palette.size() && i < count; ++i) {
            // TIFF colour maps are 16 bits wide; the factor 257 maps 0 to 0 and 255 to 65535.
            red[i] = static_cast<std::uint16_t>(shape.palette[i][0] * 257);
            green[i] = static_cast<std::uint16_t>(shape.palette[i][1] * 257);
            blue[i] = static_cast<std::uint16_t>(shape.palette[i][2] * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    bool ok = true;
    if (shape.tile > 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, shape.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, shape.tile);
        const std::size_t tile_row = static_cast<std::size_t>(TIFFTileRowSize(tiff));
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)), 0);
        for (int ty = 0; ty < shape.height; ty += shape.tile)
            for (int tx = 0; tx < shape.width; tx += shape.tile) {
                // The buffer is reused, so without this the rows below the image in a bottom tile
                // would repeat the tile before it.
                std::fill(tile.begin(), tile.end(), 0);
                for (int r = 0; r < shape.tile && ty + r < shape.height; ++r) {
                    // Tiles are always full size, so columns past the image are filled with zeros.
                    // With width 20 and tile 16, the second tile holds image columns 16 to 19 and
                    // 12 blank ones.
                    const auto row = fixture_row(shape.tile, shape.samples, shape.bits, ty + r, [&](int x, int y) {
                        return tx + x < shape.width ? pixel(tx + x, y) : FixtureSamples {};
                    });
                    std::copy(row.begin(), row.end(), tile.begin() + static_cast<std::ptrdiff_t>(r * tile_row));
                }
                // After one failed write the && skips the remaining ones, and the failure stays in
                // the result.
                ok = ok && TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx),
                               static_cast<std::uint32_t>(ty), 0, 0) >= 0;
            }
    } else {
        // The whole image forms a single strip.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, shape.height);
        for (int y = 0; y < shape.height && ok; ++y) {
            auto row = fixture_row(shape.width, shape.samples, shape.bits, y, pixel);
            ok = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) >= 0;
        }
    }
    TIFFClose(tiff);
    return ok;
}

bool write_png_fixture(const std::string& path, const PngFixture& shape, const FixturePixel& pixel)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Colour type 2 is RGB and 6 is RGB with alpha; greyscale and palette images have one sample
    // per pixel.
    const int channels = shape.color_type == 2 ? 3 : shape.color_type == 6 ? 4 : 1;
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < shape.height; ++y)
        rows.push_back(fixture_row(shape.width, channels, shape.bit_depth, y, pixel));
    if (channels == 4) // the alpha sample: opaque
        for (auto& row : rows)
            for (std::size_t i = 0; i < static_cast<std::size_t>(shape.width); ++i)
                row[i * 4 + 3] = 255;
    // These point into the vectors in rows, which must neither be resized nor destroyed before
    // png_write_image is done.
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(shape.width), static_cast<png_uint_32>(shape.height),
        shape.bit_depth, shape.color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (const auto& c : shape.palette)
        palette.push_back({static_cast<png_byte>(c[0]), static_cast<png_byte>(c[1]), static_cast<png_byte>(c[2])});
    if (shape.color_type == 3)
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (shape.pixels_per_metre)
        png_set_pHYs(png, info, shape.pixels_per_metre, shape.pixels_per_metre, PNG_RESOLUTION_METER);
    // Writes the chunks that precede the image data, so the palette and the pixel density must be
    // set by now.
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at the close, so its result counts as part of the
    // write.
    return std::fclose(file) == 0;
}

bool write_jpeg_fixture(const std::string& path, const JpegFixture& shape, const FixturePixel& pixel)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(shape.width);
    info.image_height = static_cast<JDIMENSION>(shape.height);
    info.input_components = shape.components;
    // jpeg_set_defaults derives its settings from the input colour space, so this has to be set
    // before that call.
    info.in_color_space = shape.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    // The density fields follow jpeg_set_defaults because that call would overwrite them.
    info.write_JFIF_header = TRUE;
    info.density_unit = static_cast<UINT8>(shape.density_unit);
    info.X_density = static_cast<UINT16>(shape.x_density);
    info.Y_density = static_cast<UINT16>(shape.y_density);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(shape.width * shape.components));
    for (int y = 0; y < shape.height; ++y) {
        for (int x = 0; x < shape.width; ++x) {
            const FixtureSamples s = pixel(x, y);
            for (int c = 0; c < shape.components; ++c)
                row[static_cast<std::size_t>(x * shape.components + c)] = static_cast<std::uint8_t>(s[static_cast<std::size_t>(c)]);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Writes out the remaining compressed data, so it must come before the destroy call and the
    // close.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(file) == 0;
}

bool write_xbm_fixture(const std::string& path, int width, int height, const FixturePixel& pixel)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    std::fprintf(file, "#define image_width %d\n#define image_height %d\nstatic unsigned char image_bits[] = {\n",
        width, height);
    // Each row starts on a new byte: a width of 10 takes 2 bytes, the last 6 bits being 0. Pixels
    // 0 and 3 alone give 0x09.
    const int row_bytes = (width + 7) / 8;
    for (int y = 0; y < height; ++y)
        for (int b = 0; b < row_bytes; ++b) {
            unsigned value = 0;
            for (int k = 0; k < 8 && b * 8 + k < width; ++k)
                if (pixel(b * 8 + k, y)[0] != 0)
                    value |= 1u << k; // the leftmost pixel in the lowest bit
            std::fprintf(file, "0x%02x,%s", value, (b + 1) % 12 == 0 ? "\n" : " ");
        }
    std::fprintf(file, "};\n");
    return std::fclose(file) == 0;
}
