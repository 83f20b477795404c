// The JPEG source of the image placement, over libjpeg. libjpeg leaves an error by a long
// jump: every frame between a setjmp here and libjpeg holds plain data only, and the state
// lives in one plain record.
#include "spi/output/raster/image_source.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>

namespace {

// A JPEG without a density is taken at this resolution.
constexpr double jpeg_source_default_density = 72.26314452628905;

struct JpegSourceErrors {
    jpeg_error_mgr library;
    std::jmp_buf jump;
};

struct JpegSourceState {
    jpeg_decompress_struct info;
    JpegSourceErrors errors;
    std::FILE* file;
    bool created;
    bool started;
    bool failed; // a decoding error: the rows after it are not read
    int next_row;
    unsigned char* row; // one scanline, malloc'd
    std::size_t row_bytes;
};
JpegSourceState jpeg_source;

void jpeg_source_fail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegSourceErrors*>(info->err)->jump, 1);
}

void jpeg_source_silent(j_common_ptr) { }

void jpeg_source_close()
{
    JpegSourceState& s = jpeg_source;
    if (s.created)
        jpeg_destroy_decompress(&s.info);
    if (s.file)
        std::fclose(s.file);
    std::free(s.row);
    std::memset(&s, 0, sizeof s);
}

// Header, output set-up and start of decompression; false on any libjpeg error.
bool jpeg_source_start(JpegSourceState* s, std::uint64_t limit)
{
    if (setjmp(s->errors.jump))
        return false;
    jpeg_create_decompress(&s->info);
    s->created = true;
    jpeg_stdio_src(&s->info, s->file);
    jpeg_read_header(&s->info, TRUE);
    const std::uint64_t bytes = static_cast<std::uint64_t>(s->info.image_width) * s->info.image_height
        * static_cast<std::uint64_t>(s->info.num_components);
    if (s->info.image_width == 0 || s->info.image_height == 0 || s->info.image_width > INT32_MAX / 4
        || s->info.image_height > INT32_MAX || bytes > limit)
        return false;
    s->info.out_color_space = s->info.num_components == 3 ? JCS_RGB : s->info.num_components == 1 ? JCS_GRAYSCALE
                                                                                                   : s->info.jpeg_color_space;
    jpeg_start_decompress(&s->info);
    s->started = true;
    return true;
}

// The next scanline into the row buffer; false on a libjpeg error or past the end.
bool jpeg_source_next(JpegSourceState* s)
{
    if (s->failed || !s->started || s->info.output_scanline >= s->info.output_height)
        return false;
    if (setjmp(s->errors.jump)) {
        s->failed = true;
        return false;
    }
    JSAMPROW rows[1] = {s->row};
    if (jpeg_read_scanlines(&s->info, rows, 1) != 1)
        return false;
    ++s->next_row;
    return true;
}

ErrorWord jpeg_source_open(std::string_view path, double)
{
    jpeg_source_close();
    JpegSourceState& s = jpeg_source;
    const std::string name(path);
    s.file = std::fopen(name.c_str(), "rb");
    if (!s.file)
        return KelErr("spi/output/raster/image_jpeg.cpp", __LINE__, path, 3);
    s.info.err = jpeg_std_error(&s.errors.library);
    s.errors.library.error_exit = jpeg_source_fail;
    s.errors.library.output_message = jpeg_source_silent;
    if (!jpeg_source_start(&s, image_byte_limit())) {
        jpeg_source_close();
        return KelErr("spi/output/raster/image_jpeg.cpp", __LINE__, path, 3);
    }
    ImageInfo& info = image_info();
    info.width = static_cast<int>(s.info.output_width);
    info.height = static_cast<int>(s.info.output_height);
    info.samples = std::max(s.info.output_components, 1);
    info.bits = 8;
    info.photometric = info.samples == 3 ? image_rgb : image_min_is_black;
    double x = 0;
    double y = 0;
    if (s.info.density_unit == 1) {
        x = s.info.X_density;
        y = s.info.Y_density;
    } else if (s.info.density_unit == 2) {
        x = s.info.X_density * 100 / 39.37;
        y = s.info.Y_density * 100 / 39.37;
    }
    info.x_resolution = x == 0 ? jpeg_source_default_density : x;
    info.y_resolution = y == 0 ? jpeg_source_default_density : y;
    s.row_bytes = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.samples);
    s.row = static_cast<unsigned char*>(std::calloc(s.row_bytes, 1));
    if (!s.row) {
        jpeg_source_close();
        return KelErr("spi/output/raster/image_jpeg.cpp", __LINE__, path, 3);
    }
    image_build_gray_map();
    return 0;
}

// Scanlines come in order: rows before the one asked for are read and dropped; a row asked
// for again is the last one read.
bool jpeg_source_row(int row)
{
    JpegSourceState& s = jpeg_source;
    if (!s.row || row < 0 || row >= image_info().height)
        return false;
    while (s.next_row <= row)
        if (!jpeg_source_next(&s))
            return false;
    return row == s.next_row - 1;
}

void jpeg_source_raw_row(int row, int byte_count, std::uint8_t* buffer)
{
    const std::size_t count = static_cast<std::size_t>(std::max(byte_count, 0));
    std::memset(buffer, 0, count);
    if (jpeg_source_row(row))
        std::memcpy(buffer, jpeg_source.row, std::min(count, jpeg_source.row_bytes));
}

void jpeg_source_gray_row(int row, int pixel_count, std::uint8_t* buffer)
{
    if (!jpeg_source_row(row)) {
        std::memset(buffer, 255, static_cast<std::size_t>(std::max(pixel_count, 0)));
        return;
    }
    const ImageInfo& info = image_info();
    const int bytes = static_cast<int>(jpeg_source.row_bytes);
    if (info.photometric == image_rgb)
        image_rgb_gray_row(jpeg_source.row, bytes, info.samples, pixel_count, buffer);
    else
        image_replicate_gray_row(jpeg_source.row, bytes, info.samples, 8, pixel_count, buffer);
}

} // namespace

const ImageSource& jpeg_image_source()
{
    static const ImageSource source {jpeg_source_open, jpeg_source_close, jpeg_source_raw_row, jpeg_source_gray_row};
    return source;
}
