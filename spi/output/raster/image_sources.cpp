// The image record, the grey conversions and the TIFF, PNG and X bitmap sources.
#include "spi/output/raster/image_source.h"

#include "client/viewer/raster/png_reader.h"
#include "client/viewer/raster/xbm_reader.h"
#include "spi/output/raster/page_files.h"
#include "spi/output/raster/pcl_state.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One record serves whichever source is open: the open functions fill it, and the row readers and
// grey conversions take size, photometric and map from it. Opening sets only the fields it knows
// (PNG and X bitmaps leave fill_order alone), and closing resets nothing, so image_info_clear()
// has to come before an open or values of the previous image stay.
ImageInfo current_image_info;
// Read when an image is opened; image_byte_limit() hands out a reference to it, so a new value
// counts from the next open on.
std::uint64_t image_limit_bytes = image_default_byte_limit;

// The caller passes its own __LINE__, so the error word tells which check refused the file.
ErrorWord image_open_failure(std::string_view path, int line)
{
    return KelErr("spi/output/raster/image_sources.cpp", line, path, 3);
}

// Bytes of a row of the image's width, or -1 past the limit or int.
int image_row_bytes(const ImageInfo& info)
{
    // Computed in 64 bits: samples and bits come from 16-bit fields in TIFF files, and their
    // product with a 31-bit width would overflow an int.
    const std::uint64_t bits = static_cast<std::uint64_t>(info.samples) * static_cast<std::uint64_t>(info.width)
        * static_cast<std::uint64_t>(info.bits);
    // Rounds up to whole bytes: 10 pixels of one bit are 10 bits, (10 + 7) / 8 = 2 bytes.
    const std::uint64_t bytes = (bits + 7) / 8;
    // The test against INT32_MAX comes first, so that the product with the height stays within 64
    // bits when it is formed.
    if (bytes > INT32_MAX || bytes * static_cast<std::uint64_t>(info.height) > image_limit_bytes)
        return -1;
    return static_cast<int>(bytes);
}

// ---- TIFF ----

struct TiffSourceState {
    TIFF* file = nullptr;
    // Chooses between the band of tiles and TIFFReadScanline in tiff_source_scanline.
    bool tiled = false;
    std::uint32_t tile_width = 0;
    std::uint32_t tile_length = 0;
    std::vector<std::uint8_t> band; // tile_length rows of the raw row width (tiled images)
    // One decoded tile; its rows are copied from here to their place in the band.
    std::vector<std::uint8_t> tile;
    // -1 while the band holds nothing usable, which no row's band start can equal.
    long band_first = -1; // first row held in band
    long band_unreadable = -1; // first row of a band whose tiles could not be read
    std::vector<std::uint8_t> raw; // one scanline
};
TiffSourceState tiff_source_state;

// The result 1 tells libtiff that the message has been dealt with, so it does not go on to the
// process-wide handlers and print there.
int tiff_source_quiet_ext(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// May be called with nothing open. The file is closed before the state is replaced, because the
// assignment forgets the handle; it also frees the buffers and sets both band marks back to -1.
void tiff_source_close()
{
    if (tiff_source_state.file)
        TIFFClose(tiff_source_state.file);
    tiff_source_state = TiffSourceState {};
}

// Reads the tags, checks them, sizes the row buffers and builds the grey map last. Every failure
// after the file is stored in the state goes through tiff_source_close(), so nothing stays half
// open. The resolution argument is ignored: the file's own is used, or 100.
ErrorWord tiff_source_open(std::string_view path, double)
{
    tiff_source_close();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return image_open_failure(path, __LINE__);
    // Set on the options of this one open, so handlers other users of libtiff have installed stay
    // untouched.
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_source_quiet_ext, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_source_quiet_ext, nullptr);
    // Keeps a damaged file from making libtiff allocate more than the image limit in one piece.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(image_limit_bytes));
    TIFF* file = TIFFOpenExt(std::string(path).c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!file)
        return image_open_failure(path, __LINE__);
    TiffSourceState& s = tiff_source_state;
    s.file = file;
    ImageInfo& info = current_image_info;
    // Width and height start at 0 so that a file without these tags fails the check below.
    std::uint32_t width = 0, height = 0;
    std::uint16_t photometric = 0, samples = 1, bits = 1, fill_order = 1;
    float x_resolution = 0, y_resolution = 0;
    TIFFGetField(file, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file, TIFFTAG_IMAGELENGTH, &height);
    // Written as a negated comparison so that a NaN also falls back to 100, like a missing, zero
    // or negative value.
    if (!TIFFGetField(file, TIFFTAG_XRESOLUTION, &x_resolution) || !(x_resolution > 0))
        x_resolution = 100;
    if (!TIFFGetField(file, TIFFTAG_YRESOLUTION, &y_resolution) || !(y_resolution > 0))
        y_resolution = 100;
    TIFFGetFieldDefaulted(file, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(file, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(file, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(file, TIFFTAG_FILLORDER, &fill_order);
    // The upper bounds make the casts to int below exact.
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX || bits == 0) {
        tiff_source_close();
        return image_open_failure(path, __LINE__);
    }
    info.width = static_cast<int>(width);
    info.height = static_cast<int>(height);
    info.x_resolution = x_resolution;
    info.y_resolution = y_resolution;
    info.photometric = photometric;
    info.samples = samples == 0 ? 1 : samples;
    info.bits = bits;
    info.fill_order = fill_order;
    const int row_bytes = image_row_bytes(info);
    // The palette goes into the PclState, where image_build_gray_map() looks it up, so it must be
    // read before the map is built.
    if (row_bytes < 0 || (info.photometric == image_palette && TF_read_palette(file, pcl_state().palette) != 0)) {
        tiff_source_close();
        return image_open_failure(path, __LINE__);
    }
    // Takes the larger of libtiff's scanline size and the size computed from the tags: libtiff
    // writes a full scanline into it, while the readers expect the computed bytes to be there.
    s.raw.assign(static_cast<std::size_t>(std::max<tmsize_t>(TIFFScanlineSize(file), row_bytes)), 0);
    s.tiled = TIFFIsTiled(file) != 0;
    if (s.tiled) {
        TIFFGetField(file, TIFFTAG_TILEWIDTH, &s.tile_width);
        TIFFGetField(file, TIFFTAG_TILELENGTH, &s.tile_length);
        const tmsize_t tile_bytes = TIFFTileSize(file);
        const tmsize_t tile_row_bytes = TIFFTileRowSize(file);
        // A band is one row of tiles across the image, stored as whole rows: raw rows of 300 bytes
        // and tiles 128 rows high take 38400 bytes.
        const std::uint64_t band_bytes = static_cast<std::uint64_t>(s.raw.size()) * s.tile_length;
        // A zero tile length would divide by zero in tiff_source_fill_band, and a zero tile width
        // would keep its loop from advancing.
        if (s.tile_width == 0 || s.tile_length == 0 || tile_bytes <= 0 || tile_row_bytes <= 0
            || band_bytes > image_limit_bytes) {
            tiff_source_close();
            return image_open_failure(path, __LINE__);
        }
        s.tile.assign(static_cast<std::size_t>(tile_bytes), 0);
        s.band.assign(static_cast<std::size_t>(band_bytes), 0);
    }
    image_build_gray_map();
    return 0;
}

// The tiles of the band holding the row, assembled into whole rows.
bool tiff_source_fill_band(std::uint32_t row)
{
    TiffSourceState& s = tiff_source_state;
    // The row rounded down to a multiple of the tile length: row 300 with tiles of 128 rows gives
    // 300 / 128 * 128 = 256.
    const std::uint32_t first = row / s.tile_length * s.tile_length;
    if (s.band_first == static_cast<long>(first))
        return true;
    // A band that failed once fails again: its rows are white without reading it anew for
    // each of them (for a tall band that was a clear and a read of the whole band a row).
    if (s.band_unreadable == static_cast<long>(first))
        return false;
    // Marked empty before the buffer is touched, so a read that fails halfway cannot leave a mixed
    // band that passes for the old one.
    s.band_first = -1;
    std::fill(s.band.begin(), s.band.end(), 0);
    const std::size_t row_bytes = s.raw.size();
    const std::size_t tile_row_bytes = static_cast<std::size_t>(TIFFTileRowSize(s.file));
    const int width = current_image_info.width;
    // x counts pixels, as TIFFReadTile wants it; column counts tiles and gives the byte position
    // in the row.
    for (std::uint32_t x = 0, column = 0; x < static_cast<std::uint32_t>(width); x += s.tile_width, ++column) {
        if (TIFFReadTile(s.file, s.tile.data(), x, first, 0, 0) < 0) {
            s.band_unreadable = static_cast<long>(first);
            return false;
        }
        const std::size_t at = column * tile_row_bytes;
        if (at >= row_bytes)
            break;
        // Tiles in the last column usually reach past the image. With 300-byte rows and 128-byte
        // tile rows the third tile starts at 256 and only 44 of its bytes are taken.
        const std::size_t count = std::min(tile_row_bytes, row_bytes - at);
        for (std::uint32_t r = 0; r < s.tile_length; ++r) {
            // Stops before a row that the decoded tile does not hold completely.
            if (static_cast<std::size_t>(r + 1) * tile_row_bytes > s.tile.size())
                break;
            std::memcpy(s.band.data() + r * row_bytes + at, s.tile.data() + r * tile_row_bytes, count);
        }
    }
    // Set only now that all tiles are in place; later rows of the same band are then served
    // without reading the file.
    s.band_first = first;
    return true;
}

// The scanline into the state's raw buffer; false when it cannot be read.
bool tiff_source_scanline(int row)
{
    TiffSourceState& s = tiff_source_state;
    if (!s.file || row < 0 || row >= current_image_info.height)
        return false;
    if (s.tiled) {
        if (!tiff_source_fill_band(static_cast<std::uint32_t>(row)))
            return false;
        const std::size_t row_bytes = s.raw.size();
        // The offset is the row's place within the band: row 300 in the band starting at 256 is
        // its row 44.
        std::memcpy(s.raw.data(),
            s.band.data() + (static_cast<std::uint32_t>(row) - static_cast<std::uint32_t>(s.band_first)) * row_bytes,
            row_bytes);
        return true;
    }
    return TIFFReadScanline(s.file, s.raw.data(), static_cast<std::uint32_t>(row), 0) >= 0;
}

// The buffer is zeroed first, so both an unreadable row and the bytes past the stored row come out
// as zeros.
void tiff_source_raw_row(int row, int byte_count, std::uint8_t* buffer)
{
    const std::size_t count = static_cast<std::size_t>(std::max(byte_count, 0));
    std::memset(buffer, 0, count);
    if (tiff_source_scanline(row))
        std::memcpy(buffer, tiff_source_state.raw.data(), std::min(count, tiff_source_state.raw.size()));
}

void tiff_source_gray_row(int row, int pixel_count, std::uint8_t* buffer)
{
    const ImageInfo& info = current_image_info;
    const std::vector<std::uint8_t>& raw = tiff_source_state.raw;
    // This call also fills the buffer that raw refers to, so it has to precede the conversions.
    if (!tiff_source_scanline(row)) {
        std::memset(buffer, 255, static_cast<std::size_t>(std::max(pixel_count, 0)));
        return;
    }
    // RGB samples are weighed directly; the other photometrics go through the map built at open.
    if (info.photometric == image_rgb)
        image_rgb_gray_row(raw.data(), static_cast<int>(raw.size()), info.samples, pixel_count, buffer);
    else
        image_map_gray_row(raw.data(), static_cast<int>(raw.size()), pixel_count, buffer);
}

// ---- PNG ----

struct PngSourceState {
    // The whole decoded image stays in memory until the close, so rows can be read in any order
    // and more than once.
    PngImage image;
    // Set only after every check has passed; the row readers test it before touching the image.
    bool open = false;
};
PngSourceState png_source_state;

void png_source_close() { png_source_state = PngSourceState {}; }

// Decodes the whole file at once. Sixteen-bit samples are cut to 8 bits and alpha is stripped, so
// the conversions meet at most 8 bits a sample.
ErrorWord png_source_open(std::string_view path, double)
{
    png_source_close();
    PngImage& image = png_source_state.image;
    if (read_png(std::string(path), png_transform_strip_16 | png_transform_strip_alpha, image, image_limit_bytes)
            != PngRead::done
        || image.width > INT32_MAX || image.height > INT32_MAX) {
        png_source_close();
        return image_open_failure(path, __LINE__);
    }
    ImageInfo& info = current_image_info;
    info.width = static_cast<int>(image.width);
    info.height = static_cast<int>(image.height);
    // PNG colour types 2 and 6 are RGB without and with alpha, 3 is palette; the remaining ones
    // are grey, where 0 is black.
    if (image.color_type == 2 || image.color_type == 6) {
        info.photometric = image_rgb;
        info.samples = 3;
    } else if (image.color_type == 3) {
        info.photometric = image_palette;
        info.samples = 1;
        PclState& state = pcl_state();
        // Stops at the shorter of the two palettes; entries of the PclState beyond the file's
        // palette keep their old colours.
        for (std::size_t i = 0; i < image.palette.size() && i < state.palette.size(); ++i)
            state.palette[i] = {image.palette[i][0], image.palette[i][1], image.palette[i][2]};
    } else {
        info.photometric = image_min_is_black;
        info.samples = 1;
    }
    info.bits = image.row_depth;
    // Unit 1 in a PNG's physical size means pixels per metre. A metre has 39.37 inches, so 11811
    // pixels per metre give 300 per inch; without that unit, or with a zero, 100 is used.
    const bool phys = image.has_physical_size && image.unit == 1;
    info.x_resolution = phys && image.x_pixels_per_unit != 0 ? image.x_pixels_per_unit / 39.37 : 100;
    info.y_resolution = phys && image.y_pixels_per_unit != 0 ? image.y_pixels_per_unit / 39.37 : 100;
    // The decoded rows must hold what the description says a row takes.
    const int row_bytes = image_row_bytes(info);
    if (row_bytes < 0 || static_cast<std::size_t>(row_bytes) > image.row_bytes
        || static_cast<int>(image.channels) < info.samples) {
        png_source_close();
        return image_open_failure(path, __LINE__);
    }
    image_build_gray_map();
    png_source_state.open = true;
    return 0;
}

void png_source_raw_row(int row, int byte_count, std::uint8_t* buffer)
{
    const std::size_t count = static_cast<std::size_t>(std::max(byte_count, 0));
    std::memset(buffer, 0, count);
    const PngImage& image = png_source_state.image;
    if (!png_source_state.open || row < 0 || static_cast<std::uint32_t>(row) >= image.height)
        return;
    // Copies at most one decoded row; bytes asked for beyond it keep the zeros.
    std::memcpy(buffer, image.row(static_cast<std::uint32_t>(row)), std::min(count, image.row_bytes));
}

void png_source_gray_row(int row, int pixel_count, std::uint8_t* buffer)
{
    const PngImage& image = png_source_state.image;
    const ImageInfo& info = current_image_info;
    if (!png_source_state.open || row < 0 || static_cast<std::uint32_t>(row) >= image.height) {
        std::memset(buffer, 255, static_cast<std::size_t>(std::max(pixel_count, 0)));
        return;
    }
    const std::uint8_t* raw = image.row(static_cast<std::uint32_t>(row));
    const int raw_bytes = static_cast<int>(image.row_bytes);
    // The step between pixels is the channel count of the decoded rows, not info.samples, so a
    // channel left over beyond the described samples is skipped. Grey images are scaled to their
    // true levels here, whereas the grey map would only tell zero from non-zero.
    if (info.photometric == image_rgb)
        image_rgb_gray_row(raw, raw_bytes, image.channels, pixel_count, buffer);
    else if (info.photometric == image_palette)
        image_map_gray_row(raw, raw_bytes, pixel_count, buffer);
    else
        image_replicate_gray_row(raw, raw_bytes, image.channels, info.bits, pixel_count, buffer);
}

// ---- X bitmaps ----

struct XbmSourceState {
    std::unique_ptr<XbmReader> reader;
    // Number of rows taken from the reader so far; raw holds row next_row - 1 once this is above
    // 0.
    int next_row = 0;
    std::vector<std::uint8_t> raw;
};
XbmSourceState xbm_source_state;

void xbm_source_close() { xbm_source_state = XbmSourceState {}; }

// The resolution is tested before the file is opened. The negated comparison catches NaN, and
// isfinite catches infinity.
ErrorWord xbm_source_open(std::string_view path, double resolution)
{
    xbm_source_close();
    XbmSourceState& s = xbm_source_state;
    s.reader = std::make_unique<XbmReader>();
    ImageInfo& info = current_image_info;
    // A resolution that is not a positive number gives no size to draw at.
    if (!(resolution > 0) || !std::isfinite(resolution)
        || s.reader->open(std::string(path), XbmLayout::first_lines) != XbmOpen::done || s.reader->width() <= 0
        || s.reader->height() <= 0) {
        xbm_source_close();
        return image_open_failure(path, __LINE__);
    }
    info.width = static_cast<int>(s.reader->width());
    info.height = static_cast<int>(s.reader->height());
    info.x_resolution = resolution;
    info.y_resolution = resolution;
    // A 0 bit is white and a 1 bit gets the drawing value through the grey map.
    info.photometric = image_min_is_white;
    info.samples = 1;
    info.bits = 1;
    const int row_bytes = image_row_bytes(info);
    if (row_bytes < 0) {
        xbm_source_close();
        return image_open_failure(path, __LINE__);
    }
    s.raw.assign(static_cast<std::size_t>(row_bytes), 0);
    image_build_gray_map();
    return 0;
}

// Rows come from the text in order: a row asked for again repeats the last one read.
bool xbm_source_row(int row)
{
    XbmSourceState& s = xbm_source_state;
    if (!s.reader || row < 0 || row >= current_image_info.height)
        return false;
    // Rows that are skipped are read and dropped: after row 2 a request for row 5 reads rows 3, 4
    // and 5. A row already passed enters no loop and cannot be fetched again, so callers have to
    // go downwards.
    while (s.next_row <= row) {
        s.reader->read_row(s.raw);
        ++s.next_row;
    }
    return true;
}

void xbm_source_raw_row(int row, int byte_count, std::uint8_t* buffer)
{
    const std::size_t count = static_cast<std::size_t>(std::max(byte_count, 0));
    std::memset(buffer, 0, count);
    if (xbm_source_row(row))
        std::memcpy(buffer, xbm_source_state.raw.data(), std::min(count, xbm_source_state.raw.size()));
}

// Converts straight from the state's raw row, which xbm_source_row has just brought up to date.
void xbm_source_gray_row(int row, int pixel_count, std::uint8_t* buffer)
{
    if (!xbm_source_row(row)) {
        std::memset(buffer, 255, static_cast<std::size_t>(std::max(pixel_count, 0)));
        return;
    }
    const std::vector<std::uint8_t>& raw = xbm_source_state.raw;
    image_map_gray_row(raw.data(), static_cast<int>(raw.size()), pixel_count, buffer);
}

} // namespace

ImageInfo& image_info() { return current_image_info; }
void image_info_clear() { current_image_info = ImageInfo {}; }
std::uint64_t& image_byte_limit() { return image_limit_bytes; }

// The weights sum to 100, so white gives 255.5, cut to 255. Pure red gives 7624.5 / 100 + 0.5 =
// 76.745, cut to 76. The clamp covers components outside 0..255.
std::uint8_t image_luminance(int red, int green, int blue)
{
    const double value = (red * 29.9 + green * 58.7 + blue * 11.4) / 100 + 0.5;
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(value), 0, 255));
}

// Works out the grey level of every pixel in every possible byte once, so that a row needs only
// table lookups. Needs photometric, bits and, for palette images, the palette to be set; the
// drawing value is taken now, so changing it later has no effect on an image already open.
void image_build_gray_map()
{
    ImageInfo& info = current_image_info;
    const int photometric = info.photometric;
    // Depths other than 1, 2 and 4 are handled as one pixel a byte.
    const int bits = info.bits == 1 || info.bits == 2 || info.bits == 4 ? info.bits : 8;
    const int mask = (1 << bits) - 1;
    info.pixels_per_byte = 8 / bits;
    // For other photometrics only pixels_per_byte is updated; the map keeps what it held.
    if (photometric != image_min_is_white && photometric != image_min_is_black && photometric != image_palette)
        return;
    const PclState& state = pcl_state();
    const auto drawing = static_cast<std::uint8_t>(std::clamp(state.drawing_value, 0, 255));
    for (int value = 0; value < 256; ++value)
        for (int k = 0; k < info.pixels_per_byte; ++k) {
            // Pixels lie from the high bits down. With 2 bits a pixel the byte 0x1B holds 0, 1, 2,
            // 3: for k = 1 the shift is 8 - 4 = 4, and 0x1B >> 4 masked with 3 is 1.
            const int p = (value >> (8 - bits * (k + 1))) & mask;
            std::uint8_t gray = 255;
            // Only zero and non-zero are told apart: deeper samples become either white or the
            // drawing value, with the roles swapped for min-is-black.
            if (photometric == image_min_is_white)
                gray = p == 0 ? 255 : drawing;
            else if (photometric == image_min_is_black)
                gray = p == 0 ? drawing : 255;
            else {
                const PclRgb& entry = state.palette[static_cast<std::size_t>(p)];
                gray = image_luminance(entry.red, entry.green, entry.blue);
            }
            info.gray_map[static_cast<std::size_t>(value)][static_cast<std::size_t>(k)] = gray;
        }
}

void image_map_gray_row(const std::uint8_t* raw, int raw_bytes, int pixel_count, std::uint8_t* gray)
{
    const ImageInfo& info = current_image_info;
    const int per_byte = info.pixels_per_byte;
    int pixel = 0;
    int byte = 0;
    if (per_byte == 8) {
        // Bilevel images: whole bytes of eight pixels, a fixed-size copy each.
        const int whole = std::max(0, std::min(raw_bytes, pixel_count / 8));
        for (; byte < whole; ++byte)
            std::memcpy(gray + byte * 8, info.gray_map[raw[byte]].data(), 8);
        pixel = whole * 8;
    }
    for (; byte < raw_bytes && pixel < pixel_count; ++byte) {
        const auto& pixels = info.gray_map[raw[byte]];
        const int count = std::min(per_byte, pixel_count - pixel);
        std::memcpy(gray + pixel, pixels.data(), static_cast<std::size_t>(count));
        pixel += count;
    }
    // Pixels the raw row is too short for become white.
    if (pixel < pixel_count)
        std::memset(gray + pixel, 255, static_cast<std::size_t>(pixel_count - pixel));
}

void image_rgb_gray_row(const std::uint8_t* raw, int raw_bytes, int samples, int pixel_count, std::uint8_t* gray)
{
    // Samples after the third of each pixel are stepped over.
    const int step = std::max(samples, 3);
    int pixel = 0;
    // A pixel has to fit completely: 10 raw bytes at 3 a pixel give three pixels, and the rest is
    // filled with white below.
    for (; pixel < pixel_count && (pixel + 1) * step <= raw_bytes; ++pixel) {
        const std::uint8_t* p = raw + pixel * step;
        gray[pixel] = image_luminance(p[0], p[1], p[2]);
    }
    if (pixel < pixel_count)
        std::memset(gray + pixel, 255, static_cast<std::size_t>(pixel_count - pixel));
}

void image_replicate_gray_row(
    const std::uint8_t* raw, int raw_bytes, int samples, int bits, int pixel_count, std::uint8_t* gray)
{
    const int used_bits = bits == 1 || bits == 2 || bits == 4 ? bits : 8;
    // Stretches the largest sample value to 255: 3 * 85 and 15 * 17 both give 255, and the 2-bit
    // value 2 becomes 170.
    const int factor = used_bits == 1 ? 255 : used_bits == 2 ? 85 : used_bits == 4 ? 17 : 1;
    const int mask = (1 << used_bits) - 1;
    // Bits from one pixel to the next. Kept in 64 bits because the bit position in a wide row can
    // exceed an int.
    const std::int64_t stride = static_cast<std::int64_t>(std::max(samples, 1)) * used_bits;
    int pixel = 0;
    for (; pixel < pixel_count; ++pixel) {
        const std::int64_t bit = pixel * stride;
        if (bit / 8 >= raw_bytes)
            break;
        // Brings the sample down to the low bits: with 4-bit single samples pixel 3 starts at bit
        // 12, so byte 1 is shifted by 8 - 4 - 4 = 0 and its low half is used.
        const int shift = 8 - used_bits - static_cast<int>(bit % 8);
        gray[pixel] = static_cast<std::uint8_t>(((raw[bit / 8] >> shift) & mask) * factor);
    }
    if (pixel < pixel_count)
        std::memset(gray + pixel, 255, static_cast<std::size_t>(pixel_count - pixel));
}

const ImageSource& tiff_image_source()
{
    // Initialised by position, so the order must stay that of ImageSource: open, close, raw row,
    // grey row. The two readers have the same signature, and swapping them would compile.
    static const ImageSource source {tiff_source_open, tiff_source_close, tiff_source_raw_row, tiff_source_gray_row};
    return source;
}

const ImageSource& png_image_source()
{
    static const ImageSource source {png_source_open, png_source_close, png_source_raw_row, png_source_gray_row};
    return source;
}

const ImageSource& xbm_image_source()
{
    static const ImageSource source {xbm_source_open, xbm_source_close, xbm_source_raw_row, xbm_source_gray_row};
    return source;
}
