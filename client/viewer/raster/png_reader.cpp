/*
 * Decodes a PNG in two layers: read_raw makes the libpng calls and fills a plain struct, and
 * read_png turns that struct into a PngImage. The outcome starts as done and changes only on a
 * failure. The row buffer passes from malloc through the struct to the image, which then owns it.
 * The path version opens and closes the file around the stream version.
 */
#include "client/viewer/raster/png_reader.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <png.h>

namespace {

// What the libpng part hands back: plain data only, so that libpng's long jump out of an
// error crosses no object with a destructor.
struct RawPng {
    png_uint_32 width;
    png_uint_32 height;
    int color_type;
    int bit_depth;
    int channels;
    int row_depth;
    std::size_t row_bytes;
    unsigned char* rows; // malloc'd, height * row_bytes
    int palette_count;
    unsigned char palette[256][3];
    int has_phys;
    png_uint_32 x_per_unit;
    png_uint_32 y_per_unit;
    int unit;
    std::uint64_t limit;
    PngRead outcome;
};

// libpng requires that an error handler does not return, so this jumps to the setjmp in read_raw;
// the message is dropped.
[[noreturn]] void quiet_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void quiet_warning(png_structp, png_const_charp) { }

// Every libpng call of a read. On an error libpng jumps back to the setjmp below; only this
// frame lies between, and it holds plain data.
void read_raw(std::FILE* stream, int transforms, RawPng* raw)
{
    png_structp png
        = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    if (!png) {
        raw->outcome = PngRead::cannot_start;
        return;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        raw->outcome = PngRead::cannot_start;
        return;
    }
    // Volatile because it is set after setjmp and read after the jump back; without it the value
    // in the error branch would be indeterminate.
    png_bytep* volatile row_pointers = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(row_pointers);
        std::free(raw->rows);
        raw->rows = nullptr;
        png_destroy_read_struct(&png, &info, nullptr);
        // A libpng error leaves the outcome at done, which becomes bad_data here; too_large, set
        // just before the explicit jumps below, is kept.
        if (raw->outcome == PngRead::done)
            raw->outcome = PngRead::bad_data;
        return;
    }
    png_init_io(png, stream);
    png_read_info(png, info);
    raw->width = png_get_image_width(png, info);
    raw->height = png_get_image_height(png, info);
    raw->color_type = png_get_color_type(png, info);
    raw->bit_depth = png_get_bit_depth(png, info);
    png_colorp palette = nullptr;
    int count = 0;
    // Copied out because the palette libpng returns belongs to the info struct and is gone once
    // that is destroyed.
    if (png_get_PLTE(png, info, &palette, &count) == PNG_INFO_PLTE && count > 0) {
        raw->palette_count = count > 256 ? 256 : count;
        for (int i = 0; i < raw->palette_count; ++i) {
            raw->palette[i][0] = palette[i].red;
            raw->palette[i][1] = palette[i].green;
            raw->palette[i][2] = palette[i].blue;
        }
    }
    if (transforms & png_transform_strip_16)
        png_set_strip_16(png);
    if (transforms & png_transform_strip_alpha)
        png_set_strip_alpha(png);
    if (transforms & png_transform_packing)
        png_set_packing(png);
    if (transforms & png_transform_expand)
        png_set_expand(png);
    png_set_interlace_handling(png);
    // The transforms must be chosen before this update; the channels, depth and row bytes asked
    // for after it describe the transformed rows, unlike the header values taken above.
    png_read_update_info(png, info);
    raw->channels = png_get_channels(png, info);
    raw->row_depth = png_get_bit_depth(png, info);
    raw->row_bytes = png_get_rowbytes(png, info);
    // Checked in 64 bits before any row memory is taken: under the default limit of 268,435,456
    // bytes, 10000 x 10000 pixels of three bytes make 300,000,000 and are refused.
    const std::uint64_t total = static_cast<std::uint64_t>(raw->row_bytes) * raw->height;
    if (raw->row_bytes == 0 || raw->height == 0 || total > raw->limit) {
        raw->outcome = PngRead::too_large;
        png_longjmp(png, 1);
    }
    raw->rows = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(total)));
    row_pointers = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * raw->height));
    if (!raw->rows || !row_pointers) {
        raw->outcome = PngRead::too_large;
        png_longjmp(png, 1);
    }
    for (png_uint_32 y = 0; y < raw->height; ++y)
        row_pointers[y] = raw->rows + static_cast<std::size_t>(y) * raw->row_bytes;
    png_read_image(png, row_pointers);
    // Reads on through the closing chunks, so a file cut off right after its pixels still ends as
    // bad_data.
    png_read_end(png, nullptr);
    png_uint_32 x_per_unit = 0;
    png_uint_32 y_per_unit = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x_per_unit, &y_per_unit, &unit) == PNG_INFO_pHYs) {
        raw->has_phys = 1;
        raw->x_per_unit = x_per_unit;
        raw->y_per_unit = y_per_unit;
        raw->unit = unit;
    }
    std::free(row_pointers);
    png_destroy_read_struct(&png, &info, nullptr);
}

} // namespace

PngRead read_png(std::FILE* stream, int transforms, PngImage& image, std::uint64_t limit)
{
    image = PngImage {};
    RawPng raw;
    // Zeroing makes `rows` a null pointer, so freeing it is harmless when nothing was allocated,
    // and it leaves palette and physical size absent unless they are read.
    std::memset(&raw, 0, sizeof raw);
    raw.limit = limit;
    raw.outcome = PngRead::done;
    read_raw(stream, transforms, &raw);
    if (raw.outcome != PngRead::done) {
        std::free(raw.rows);
        return raw.outcome;
    }
    image.width = raw.width;
    image.height = raw.height;
    image.color_type = raw.color_type;
    image.bit_depth = raw.bit_depth;
    image.channels = raw.channels;
    image.row_depth = raw.row_depth;
    image.row_bytes = raw.row_bytes;
    image.has_physical_size = raw.has_phys != 0;
    image.x_pixels_per_unit = raw.x_per_unit;
    image.y_pixels_per_unit = raw.y_per_unit;
    image.unit = raw.unit;
    // The image owns the rows before the palette grows, so an exception from push_back cannot leak
    // them.
    image.rows.reset(raw.rows);
    for (int i = 0; i < raw.palette_count; ++i)
        image.palette.push_back({raw.palette[i][0], raw.palette[i][1], raw.palette[i][2]});
    return PngRead::done;
}

PngRead read_png(const std::string& path, int transforms, PngImage& image, std::uint64_t limit)
{
    image = PngImage {};
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream)
        return PngRead::cannot_open;
    const PngRead result = read_png(stream, transforms, image, limit);
    std::fclose(stream);
    return result;
}
