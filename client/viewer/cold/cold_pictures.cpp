/*
 * Turns picture files into something GDI can draw, along two separate paths. An X bitmap is scaled
 * row by row straight into a zeroed one-bit buffer, turned on the way, and handed back as a bitmap
 * handle. A PNG is read whole, converted to RGB, shrunk if its target is narrower, rebuilt as a
 * DIB and drawn at once. Both paths work out their target size from inches, the drawing scale and
 * the device resolution, and leave it in the same module state, so the size getters describe
 * whichever picture came last.
 */
#include "client/viewer/cold/cold_pictures.h"

#include "base/log.h"
#include "client/viewer/raster/bitonal_zoom.h"
#include "client/viewer/raster/png_reader.h"
#include "client/viewer/raster/resample.h"
#include "client/viewer/raster/xbm_reader.h"
#include "platform/win/common_dialogs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The most bytes the rows of one X bitmap may take, and the most pixels a PNG picture may be
// drawn over: sizes come from files and forms.
constexpr std::int64_t bitmap_bytes_limit = std::int64_t {1} << 27;
constexpr double picture_pixels_limit = 1u << 30;
constexpr double inches_per_metre = 39.37;
constexpr double metres_per_inch_factor = 39.37007874015748;

// The target size is shared by both kinds of picture. The rotation, row_bytes and bitmap_rows
// belong to the X bitmap path, dib and dib_info to the PNG path, so a picture of one kind leaves
// the other kind's buffer alone.
struct PictureState {
    int target_width = 0;
    int target_height = 0;
    int rotation = 0;
    int row_bytes = 0;
    std::vector<std::uint8_t> bitmap_rows;
    std::vector<std::uint8_t> dib;
    win::BITMAPINFO dib_info;
};

PictureState pictures_state_;

// A target size from a product of scale, inches and resolution: -1 when it is not a number
// or too large to be a picture, else truncated toward zero (negative sizes count as 0).
std::int64_t target_pixels(double value)
{
    // This test has to come first: every comparison with NaN is false, so a NaN would otherwise
    // reach the cast at the end, where the conversion is undefined.
    if (std::isnan(value))
        return 0;
    if (value > picture_pixels_limit)
        return -1;
    if (value < 0)
        return 0;
    return static_cast<std::int64_t>(value);
}

// Clips silently, so the turning loops need no bounds checks of their own. The leftmost pixel is
// the highest bit of a byte: x = 10 sets mask 0x20 in byte 1 of the row.
void set_pixel(int x, int y)
{
    if (x < 0 || y < 0 || x >= pictures_state_.target_width || y >= pictures_state_.target_height)
        return;
    const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(pictures_state_.row_bytes)
        + static_cast<std::size_t>(x >> 3);
    pictures_state_.bitmap_rows[at] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
}

bool bit_set(std::span<const std::uint8_t> row, int i)
{
    const auto at = static_cast<std::size_t>(i >> 3);
    // Bits past the end of the row read as clear, so a row shorter than the target leaves the
    // remaining pixels unset.
    return at < row.size() && (row[at] & (0x80 >> (i & 7))) != 0;
}

// Puts one scaled row into the bitmap, turned: the rows are zeroed and pixels are ORed in,
// so the turn happens while scaling and no second picture is kept.
void write_turned_row(int r, std::span<const std::uint8_t> row)
{
    const int w = pictures_state_.target_width;
    const int h = pictures_state_.target_height;
    switch (pictures_state_.rotation) {
    case 0: {
        // The copy below writes whole bytes without going through set_pixel, so the row number
        // must be checked here.
        if (r < 0 || r >= h)
            return;
        // Taking the smaller length keeps a longer source row from spilling into the next line and
        // a shorter one from being read past its end.
        const std::size_t count = std::min(row.size(), static_cast<std::size_t>(pictures_state_.row_bytes));
        std::memcpy(pictures_state_.bitmap_rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(pictures_state_.row_bytes),
            row.data(), count);
        return;
    }
    // A quarter turn clockwise: row r becomes column w - 1 - r, and the position along the row
    // becomes the line. With a target 200 wide and 300 high, row 0 fills column 199 from the top
    // down.
    case 90:
        for (int i = 0; i < h; ++i)
            if (bit_set(row, i))
                set_pixel(w - 1 - r, i);
        return;
    case 180:
        for (int i = 0; i < w; ++i)
            if (bit_set(row, i))
                set_pixel(w - 1 - i, h - 1 - r);
        return;
    // The opposite quarter turn: row 0 fills column 0 from the bottom up. The loop runs to h
    // because the row's length is the height of the turned picture.
    case 270:
        for (int i = 0; i < h; ++i)
            if (bit_set(row, i))
                set_pixel(r, h - 1 - i);
        return;
    default:
        return;
    }
}

void free_rows()
{
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(pictures_state_.bitmap_rows);
}

} // namespace

win::HBITMAP xbm_bitmap_create(char kind, std::string_view path, double resolution,
    ScaleMode zoom, int rotation, int box_width, int box_height)
{
    // write_turned_row gets only a row and its number, so it finds the rotation, and later the
    // target size, in the module state.
    pictures_state_.rotation = rotation;
    if (kind != 'B') {
        zun_logerr("Wrong type of image, can't show.");
        return nullptr;
    }
    const std::string file(path);
    XbmReader reader;
    switch (reader.open(file)) {
    case XbmOpen::done:
        break;
    case XbmOpen::cannot_open:
        zun_logerr("Fail to open bitmap %s", file.c_str());
        zun_logerr("open_func failed.");
        return nullptr;
    case XbmOpen::no_data:
        zun_logerr("Fail to read bitmap %s", file.c_str());
        zun_logerr("open_func failed.");
        return nullptr;
    }
    // The reader keeps single-precision resolutions.
    const double x_resolution = static_cast<float>(resolution);
    const double y_resolution = static_cast<float>(resolution);
    // For quarter turns the sides are exchanged before fitting, so the box and the target size
    // apply to the picture as it will be seen.
    const bool quarter = rotation == 90 || rotation == 270;
    const long w = quarter ? reader.height() : reader.width();
    const long h = quarter ? reader.width() : reader.height();
    const double width_inches = static_cast<double>(w) / x_resolution;
    const double height_inches = static_cast<double>(h) / y_resolution;
    const double scale = fit_scale(box_width, box_height, width_inches, height_inches, zoom);
    set_draw_scale(scale);
    // For example, 300 pixels at 300 dots per inch make one inch, which at scale 1 on a 96 dpi
    // device gives a target of 96 pixels.
    const std::int64_t tw = target_pixels(scale * width_inches * device_xdpi());
    const std::int64_t th = target_pixels(scale * height_inches * device_ydpi());
    // CreateBitmap expects lines padded to 16 bits. A width of 16 takes 2 bytes, a width of 17
    // takes (32 >> 4) * 2 = 4.
    const std::int64_t row_bytes = tw < 0 ? -1 : ((tw + 15) >> 4) * 2;
    if (row_bytes == 0 || th == 0)
        return nullptr;
    free_rows();
    // Neither factor exceeds 2^30 here, so the product fits in 64 bits; a side that was too large
    // is carried on as -1 and refused by the next test.
    const std::int64_t bytes = row_bytes < 0 || th < 0 ? -1 : row_bytes * th;
    if (bytes < 0 || bytes > bitmap_bytes_limit) {
        zun_logerr("Can't allocate %lld bytes of memory.",
            static_cast<long long>(bytes < 0 ? std::numeric_limits<std::int64_t>::max() : bytes));
        return nullptr;
    }
    try {
        // The zero fill matters: set_pixel only ORs bits in and never clears one.
        pictures_state_.bitmap_rows.assign(static_cast<std::size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        zun_logerr("Can't allocate %lld bytes of memory.", static_cast<long long>(bytes));
        return nullptr;
    }
    // These must be set before zoom_line runs, because write_turned_row and set_pixel take their
    // bounds and row step from them.
    pictures_state_.target_width = static_cast<int>(tw);
    pictures_state_.target_height = static_cast<int>(th);
    pictures_state_.row_bytes = static_cast<int>(row_bytes);
    // The row number is ignored and the reader simply delivers its next row, so this depends on
    // rows being asked for once each and in file order.
    const auto read = [&](int, std::span<std::uint8_t> buffer) { reader.read_row(buffer); };
    // Scaling happens before the turn, in the file's own orientation, so the target sides are
    // exchanged back for quarter turns.
    const int zoomed_width = quarter ? pictures_state_.target_height : pictures_state_.target_width;
    const int zoomed_height = quarter ? pictures_state_.target_width : pictures_state_.target_height;
    if (!zoom_line(static_cast<int>(reader.width()), static_cast<int>(reader.height()), zoomed_width,
            zoomed_height, read, write_turned_row)) {
        zun_logerr("zoom_line() failure");
        free_rows();
        return nullptr;
    }
    reader.close();
    const win::HBITMAP bitmap
        = win::CreateBitmap(pictures_state_.target_width, pictures_state_.target_height, 1, 1, pictures_state_.bitmap_rows.data());
    if (!bitmap) {
        zun_logerr("CreateBitmapIndirect() failure");
        free_rows();
        return nullptr;
    }
    return bitmap;
}

// Device pixels after scaling and turning, not the size stored in the file. A PNG whose computed
// size is negative or too large leaves 0 here.
int image_bitmap_width()
{
    return pictures_state_.target_width;
}

int image_bitmap_height()
{
    return pictures_state_.target_height;
}

namespace {

// The picture's pixels as red, green, blue triples; none for colour types that carry alpha
// (and for rows that do not have the layout their colour type promises).
std::optional<RgbImage> rgb_of(const PngImage& png, double x_resolution, double y_resolution)
{
    auto image = make_rgb_image(png.width, png.height, x_resolution, y_resolution);
    if (!image)
        return std::nullopt;
    // Grey, RGB and palette pictures are accepted, the last only if already expanded to three
    // channels. Checking the channel count and depth as well keeps the loops below from misreading
    // a row.
    const bool grey = png.color_type == 0 && png.channels == 1;
    const bool colour = (png.color_type == 2 || png.color_type == 3) && png.channels == 3;
    if ((!grey && !colour) || png.row_depth != 8)
        return std::nullopt;
    for (std::uint32_t y = 0; y < png.height; ++y) {
        const std::uint8_t* in = png.row(y);
        std::uint8_t* out = image->pixels.data() + static_cast<std::size_t>(y) * image->bytes_per_row;
        if (colour) {
            std::memcpy(out, in, image->bytes_per_row);
            continue;
        }
        for (std::uint32_t x = 0; x < png.width; ++x) {
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
        }
    }
    return image;
}

// The picture as a 24-bit top-down DIB (blue, green, red; rows padded to 4 bytes) in the
// module's DIB memory.
bool make_dib(const RgbImage& image)
{
    // Rounds up to a multiple of 4: a width of 5 needs 15 bytes and gets 16, a width of 4 needs 12
    // and stays at 12.
    const std::size_t stride = (static_cast<std::size_t>(image.width) * 3 + 3) & ~std::size_t {3};
    try {
        // Built in a local vector and moved in when complete, so a failed allocation leaves the
        // previous DIB and its header as they were.
        std::vector<std::uint8_t> dib(stride * image.height, 0);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            const std::uint8_t* in = image.pixels.data() + static_cast<std::size_t>(y) * image.bytes_per_row;
            std::uint8_t* out = dib.data() + static_cast<std::size_t>(y) * stride;
            for (std::uint32_t x = 0; x < image.width; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
        }
        pictures_state_.dib = std::move(dib);
    } catch (const std::bad_alloc&) {
        return false;
    }
    win::BITMAPINFOHEADER& header = pictures_state_.dib_info.bmiHeader;
    header = win::BITMAPINFOHEADER {};
    header.biSize = 40;
    header.biWidth = static_cast<win::LONG>(image.width);
    // A negative height marks the rows as running from the top down, which matches the order they
    // were written in above.
    header.biHeight = -static_cast<win::LONG>(image.height);
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = win::BI_RGB;
    // Zero is allowed for uncompressed BI_RGB data; the size follows from the width, height and
    // bit count.
    header.biSizeImage = 0;
    header.biXPelsPerMeter = static_cast<win::LONG>(image.x_resolution * metres_per_inch_factor);
    header.biYPelsPerMeter = static_cast<win::LONG>(image.y_resolution * metres_per_inch_factor);
    pictures_state_.dib_info.bmiColors.clear();
    return true;
}

// Dots per inch from pixels per metre, or from the default, truncated.
double png_resolution(const PngImage& png, bool horizontal, double default_resolution)
{
    // Unit 1 means metres in a PNG. 2835 pixels per metre give 2835 / 39.37 = 72.009, truncated to
    // 72. Any other unit states only an aspect ratio, so the default is used.
    if (png.has_physical_size && png.unit == 1)
        return std::trunc((horizontal ? png.x_pixels_per_unit : png.y_pixels_per_unit) / inches_per_metre);
    return std::isfinite(default_resolution) ? std::trunc(default_resolution) : 0;
}

} // namespace

int TasPngCreate(win::HDC dc, std::string_view path, win::COLORREF, ScaleMode zoom, int,
    int box_width, int box_height, int, int x, int y, double default_resolution)
{
    const std::string file(path);
    PngImage png;
    switch (read_png(file, png_transform_eight_bit_samples, png)) {
    case PngRead::done:
        break;
    case PngRead::cannot_open:
        zun_logerr("Can't open %s", file.c_str());
        return 0;
    case PngRead::cannot_start:
        zun_logerr("Fail to open PNG file %s", file.c_str());
        return 0;
    case PngRead::bad_data:
        zun_logerr("Error reading PNG file %s", file.c_str());
        return 0;
    case PngRead::too_large:
        return 0;
    }
    const double x_resolution = png_resolution(png, true, default_resolution);
    const double y_resolution = png_resolution(png, false, default_resolution);
    // A resolution of 0 makes these infinite or NaN, and target_pixels then yields -1 or 0, so
    // nothing is drawn unless the stretch mode below sets the size from the box.
    const double width_inches = png.width / x_resolution;
    const double height_inches = png.height / y_resolution;
    const double scale = fit_scale(box_width, box_height, width_inches, height_inches, zoom);
    set_draw_scale(scale);
    std::int64_t tw = target_pixels(scale * width_inches * device_xdpi());
    std::int64_t th = target_pixels(scale * height_inches * device_ydpi());
    // Stretching keeps the scale at 1 but spreads the picture over the whole box.
    if (zoom == -3 && box_width > 0 && box_height > 0) {
        tw = box_width;
        th = box_height;
    }
    win::SetStretchBltMode(dc, win::COLORONCOLOR);
    std::optional<RgbImage> image = rgb_of(png, x_resolution, y_resolution);
    // Releases the decoded file before resampling and the DIB need memory of their own.
    png = PngImage {};
    if (!image)
        return 0;
    pictures_state_.target_width = static_cast<int>(std::max<std::int64_t>(tw, 0));
    pictures_state_.target_height = static_cast<int>(std::max<std::int64_t>(th, 0));
    // The product is taken in double so that two large sides cannot overflow before they are
    // compared with the limit.
    if (tw <= 0 || th <= 0 || static_cast<double>(tw) * static_cast<double>(th) > picture_pixels_limit)
        return 0;
    // Only a target narrower than the picture is resampled; otherwise the pixels go to the DIB
    // unchanged and StretchDIBits does the scaling.
    if (tw < static_cast<std::int64_t>(image->width)) {
        std::optional<RgbImage> smaller = resample_image(*image, static_cast<std::uint32_t>(tw),
            static_cast<std::uint32_t>(th), resample_hermite);
        if (!smaller)
            return 0;
        image = std::move(smaller);
    }
    if (!make_dib(*image))
        return 0;
    // Kept because the image is released before drawing, and the source rectangle must match the
    // DIB, not the target.
    const int dib_width = static_cast<int>(image->width);
    const int dib_height = static_cast<int>(image->height);
    image.reset();
    const int lines = win::StretchDIBits(dc, x, y, pictures_state_.target_width, pictures_state_.target_height, 0, 0,
        dib_width, dib_height, pictures_state_.dib.data(), &pictures_state_.dib_info, win::DIB_RGB_COLORS, win::SRCCOPY);
    if (lines != dib_height)
        win::MessageBox(nullptr, "Error in TasPngCreate() - StretchDIBits()", "", win::MB_ICONEXCLAMATION);
    return 0;
}

// Only the two pixel buffers go; the sizes, row_bytes and the DIB header keep their last values.
int image_buffers_free()
{
    free_rows();
    std::vector<std::uint8_t>().swap(pictures_state_.dib);
    return 1;
}

// A view of the module's own buffer, not a copy: it must not be used after the next
// xbm_bitmap_create or image_buffers_free.
std::span<const std::uint8_t> xbm_bitmap_rows()
{
    return pictures_state_.bitmap_rows;
}

int xbm_bitmap_row_bytes()
{
    return pictures_state_.row_bytes;
}

const win::BITMAPINFOHEADER& png_dib_header()
{
    return pictures_state_.dib_info.bmiHeader;
}
