/*
 * Allocates page rasters and makes cropped or turned copies of them. make_raster checks the size
 * through raster_bytes against a process-wide byte limit and returns a blank raster; crop_raster
 * and turn_raster start from such a blank and fill it according to the pixel form. Bilevel, grey
 * and palette pixels live in the byte rows, colour pixels in a separate vector of 32-bit values.
 * Failures come back as an empty optional, and the source is left unchanged.
 */
#include "platform/imaging/raster.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace imaging {

namespace {

// Can only turn pixels black, so the target has to start out white, as make_raster leaves it.
void set_black(Raster& raster, int x, int y)
{
    raster.row(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
}

// Where the pixel (x, y) of the source lands after the turn.
struct Turn {
    int orientation;
    int width; // of the source
    int height;
    // Gives the target position of a source pixel. For a source 3 wide and 2 high, orientation 2
    // sends (0, 0) to (1, 0) and (2, 1) to (0, 2), inside a target 2 wide and 3 high.
    void place(int x, int y, int& tx, int& ty) const
    {
        switch (orientation) {
        case 2:
            tx = height - 1 - y;
            ty = x;
            return;
        case 3:
            tx = width - 1 - x;
            ty = height - 1 - y;
            return;
        case 4:
            tx = y;
            ty = width - 1 - x;
            return;
        default:
            tx = x;
            ty = y;
        }
    }
};

} // namespace

// Brings every pixel form to 0x00RRGGBB; grey 0x80 becomes 0x808080. Coordinates are not checked
// here, so callers keep them inside the raster.
std::uint32_t Raster::rgb(int x, int y) const
{
    switch (form) {
    case PixelForm::bilevel:
        return black(x, y) ? 0 : 0xFFFFFF;
    case PixelForm::grey: {
        const std::uint32_t v = row(y)[x];
        return v << 16 | v << 8 | v;
    }
    case PixelForm::palette:
        return colour_map[row(y)[x]];
    case PixelForm::colour:
        return colour_row(y)[x];
    }
    return 0;
}

namespace {

std::uint64_t& page_limit()
{
    static std::uint64_t limit = kit_largest_page_bytes;
    return limit;
}

} // namespace

// Zero or a value above the built-in maximum restores that maximum, so the limit can only be
// lowered. It applies to rasters made afterwards, not to existing ones.
void kit_limit_page_bytes(std::uint64_t bytes)
{
    page_limit() = bytes == 0 || bytes > kit_largest_page_bytes ? kit_largest_page_bytes : bytes;
}

std::optional<std::uint64_t> raster_bytes(PixelForm form, std::uint64_t width, std::uint64_t height)
{
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return std::nullopt;
    // Bilevel rows are rounded up to whole bytes: 20 pixels take 3 bytes, against 80 in colour and
    // 20 in grey or palette form.
    const std::uint64_t row
        = form == PixelForm::bilevel ? (width + 7) / 8 : (form == PixelForm::colour ? width * 4 : width);
    // Dividing the limit instead of multiplying the sides avoids overflow, and height is known to
    // be nonzero here.
    if (row > page_limit() / height)
        return std::nullopt;
    return row * height;
}

std::optional<Raster> make_raster(PixelForm form, int width, int height)
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    const auto bytes = raster_bytes(form, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    if (!bytes)
        return std::nullopt;
    Raster raster;
    raster.form = form;
    raster.width = width;
    raster.height = height;
    try {
        if (form == PixelForm::colour) {
            // The count is in pixels of 4 bytes each. This form leaves bytes and stride unset, so
            // its rows are reached through colour_row and not row.
            raster.colour.assign(static_cast<std::size_t>(*bytes / 4), 0xFFFFFFu);
        } else {
            raster.stride = form == PixelForm::bilevel ? (static_cast<std::size_t>(width) + 7) / 8
                                                       : static_cast<std::size_t>(width);
            // Bilevel white is 0; grey white is 255; palette index 0.
            raster.bytes.assign(static_cast<std::size_t>(*bytes), form == PixelForm::grey ? 0xFF : 0);
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return raster;
}

// The rectangle is cut to the source, so the result can be smaller than asked for; nothing left
// over gives an empty optional.
std::optional<Raster> crop_raster(const Raster& source, int left, int top, int width, int height)
{
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    // The sum is made in long long because left + width may exceed an int.
    const long long x1 = std::min<long long>(static_cast<long long>(left) + width, source.width);
    const long long y1 = std::min<long long>(static_cast<long long>(top) + height, source.height);
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    const int w = static_cast<int>(x1 - x0);
    const int h = static_cast<int>(y1 - y0);
    auto result = make_raster(source.form, w, h);
    if (!result)
        return std::nullopt;
    result->colour_map = source.colour_map;
    for (int y = 0; y < h; ++y) {
        switch (source.form) {
        case PixelForm::bilevel:
            if ((x0 & 7) == 0) {
                std::memcpy(result->row(y), source.row(y0 + y) + x0 / 8, result->stride);
                // The copied last byte can hold pixels beyond the crop. For a width of 20 the mask
                // is 0xFF00 >> 4, whose low byte 0xF0 keeps the four valid pixels and clears the
                // rest.
                if (w & 7)
                    result->row(y)[result->stride - 1] &= static_cast<std::uint8_t>(0xFF00 >> (w & 7));
            } else {
                // When the left edge is not on a byte boundary the bits would need shifting, so
                // the pixels are moved singly and only the black ones written.
                for (int x = 0; x < w; ++x) {
                    if (source.black(x0 + x, y0 + y))
                        set_black(*result, x, y);
                }
            }
            break;
        case PixelForm::grey:
        case PixelForm::palette:
            std::memcpy(result->row(y), source.row(y0 + y) + x0, static_cast<std::size_t>(w));
            break;
        case PixelForm::colour:
            std::memcpy(result->colour.data() + static_cast<std::size_t>(w) * static_cast<std::size_t>(y),
                source.colour_row(y0 + y) + x0, static_cast<std::size_t>(w) * 4);
            break;
        }
    }
    return result;
}

std::optional<Raster> turn_raster(const Raster& source, int orientation)
{
    // Any other value gives an unturned copy.
    if (orientation < 2 || orientation > 4)
        orientation = 1;
    const bool swap = orientation == 2 || orientation == 4;
    // A quarter turn exchanges the sides; Turn::place relies on the target having this size.
    auto result = make_raster(source.form, swap ? source.height : source.width,
        swap ? source.width : source.height);
    if (!result)
        return std::nullopt;
    result->colour_map = source.colour_map;
    const Turn turn {orientation, source.width, source.height};
    int tx = 0;
    int ty = 0;
    for (int y = 0; y < source.height; ++y) {
        switch (source.form) {
        case PixelForm::bilevel: {
            const std::uint8_t* line = source.row(y);
            for (int x = 0; x < source.width; ++x) {
                if (line[x >> 3] == 0) { // a white byte: skip its pixels
                    // Together with the loop's increment this moves to the next byte. The skipped
                    // pixels need no writing, as the target is already white.
                    x |= 7;
                    continue;
                }
                if ((line[x >> 3] >> (7 - (x & 7))) & 1) {
                    turn.place(x, y, tx, ty);
                    set_black(*result, tx, ty);
                }
            }
            break;
        }
        case PixelForm::grey:
        case PixelForm::palette:
            for (int x = 0; x < source.width; ++x) {
                turn.place(x, y, tx, ty);
                result->row(ty)[tx] = source.row(y)[x];
            }
            break;
        case PixelForm::colour:
            for (int x = 0; x < source.width; ++x) {
                turn.place(x, y, tx, ty);
                result->colour[static_cast<std::size_t>(ty) * static_cast<std::size_t>(result->width)
                    + static_cast<std::size_t>(tx)]
                    = source.colour_row(y)[x];
            }
            break;
        }
    }
    return result;
}

} // namespace imaging
