/*
 * Turns a decoded page and its view attributes into a QImage and draws the visible part into a
 * device context. kit_paint gathers the attributes in a ViewKey, works out which displayed pixels
 * are needed and gets them from render_view, which maps them back to the upright page, has
 * render_scaled resample the raster and then applies the level map. A display paint keeps the
 * whole rendered view with the page, up to a size limit, and reuses it while the key stays equal;
 * other paints render just the visible part. Separately, a process-wide table hands out palette
 * words and counts those freed.
 */
#include "platform/imaging/paint.h"

#include "platform/imaging/kit_state.h"
#include "platform/win/gdi/surfaces.h"

#include <QImage>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <vector>

namespace imaging {

// The view a picture was made for, and the picture (the whole displayed page).
struct ViewKey {
    int width = 0; // displayed
    int height = 0;
    int orientation = 1;
    bool horizontal_emphasis = false;
    bool vertical_emphasis = false;
    bool grey_scale = false;
    bool invert = false;
    int brightness = 128;
    int contrast = 128;
    bool monochrome = false;
    // Equality decides whether a kept picture is reused, so whatever changes the rendered pixels
    // has to be a field here. The raster itself is not compared: code that changes a page's pixels
    // has to drop the kept picture as well.
    bool operator==(const ViewKey&) const = default;
};

struct PictureCache {
    ViewKey key;
    QImage image;
};

void PictureCacheFree::operator()(PictureCache* cache) const
{
    delete cache;
}

namespace {

// Merged blocks are averaged over at most this many rows and columns.
constexpr int sample_grid = 8;

// Pictures above this many bytes are not kept: only the painted part is made.
constexpr std::int64_t largest_kept_picture = 64LL << 20;

int clamp_level(int value)
{
    return std::clamp(value, 0, 255);
}

// One table serves all three channels: contrast stretches the levels around 128, brightness shifts
// them, and invert flips the clamped result. With contrast 64 and brightness 128, level 0 becomes
// 64 and 255 becomes 191; a brightness of 100 adds 28. With both at 128 and no invert the table
// changes nothing.
std::array<std::uint8_t, 256> level_map(const ViewKey& key)
{
    std::array<std::uint8_t, 256> map {};
    for (int v = 0; v < 256; ++v) {
        int level = (v - 128) * key.contrast / 128 + 128 + (128 - key.brightness);
        level = clamp_level(level);
        map[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(key.invert ? 255 - level : level);
    }
    return map;
}

int orientation_of(const AttributeList* attributes)
{
    const int o = attributes ? attributes->get_or(tag_orientation, 1) : 1;
    // Values outside 2 to 4 count as upright, so the code below needs to handle only three turns.
    return o >= 2 && o <= 4 ? o : 1;
}

// A rectangle as [x0, x1) x [y0, y1).
struct Span2 {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

// Source range [first, last) of the scaled index i, for n scaled over total source.
struct Range {
    int first;
    int last;
};
// Rounds down at both ends, so neighbouring ranges meet when reducing: 1000 source pixels over 300
// give index 1 the range [3, 6) and index 2 the range [6, 10). When enlarging, a range could come
// out empty, so its end is raised to first + 1: 10 pixels over 30 give index 4 the range [1, 2).
Range source_range(int i, int scaled, int total)
{
    const auto first = static_cast<int>(static_cast<std::int64_t>(i) * total / scaled);
    const auto last = static_cast<int>(static_cast<std::int64_t>(i + 1) * total / scaled);
    return {first, std::max(first + 1, std::min(last, total))};
}

// Goes bit by bit up to a byte boundary, then a byte at a time, then through the remaining bits:
// [5, 20) reads bits 5 to 7, byte 1 and bits 16 to 19. The leftmost pixel is the highest bit of
// its byte.
bool any_black(const std::uint8_t* row, int first, int last)
{
    for (int x = first; x < last; ++x) {
        if ((x & 7) == 0 && x + 8 <= last) {
            if (row[x >> 3])
                return true;
            // The loop's own increment adds the eighth step.
            x += 7;
            continue;
        }
        if ((row[x >> 3] >> (7 - (x & 7))) & 1)
            return true;
    }
    return false;
}

int count_black(const std::uint8_t* row, int first, int last)
{
    int count = 0;
    for (int x = first; x < last; ++x)
        count += (row[x >> 3] >> (7 - (x & 7))) & 1;
    return count;
}

// Renders the part `area` of the page scaled (upright) to sw x sh into grey levels or colours
// (0x00RRGGBB), before the level map.
void render_scaled(const Raster& raster, int sw, int sh, Span2 area, bool h_emphasis, bool v_emphasis,
    bool grey_scale, std::vector<std::uint32_t>& out)
{
    out.assign(static_cast<std::size_t>(area.width()) * static_cast<std::size_t>(area.height()), 0xFFFFFF);
    std::vector<std::uint8_t> merged(raster.stride);
    std::size_t index = 0;
    for (int b = area.y0; b < area.y1; ++b) {
        const Range rows = source_range(b, sh, raster.height);
        if (raster.form == PixelForm::bilevel && !grey_scale) {
            // Without vertical emphasis the first row of the range stands for all of them.
            const std::uint8_t* line = raster.row(rows.first);
            if (v_emphasis && rows.last - rows.first > 1) {
                std::memcpy(merged.data(), line, raster.stride);
                // A set bit is black, so ORing the rows keeps black wherever one of them has it.
                // This happens in a copy because the page's own rows must stay unchanged.
                for (int y = rows.first + 1; y < rows.last; ++y) {
                    const std::uint8_t* more = raster.row(y);
                    for (std::size_t i = 0; i < raster.stride; ++i)
                        merged[i] |= more[i];
                }
                line = merged.data();
            }
            for (int a = area.x0; a < area.x1; ++a, ++index) {
                const Range columns = source_range(a, sw, raster.width);
                const bool black = h_emphasis ? any_black(line, columns.first, columns.last)
                                              : ((line[columns.first >> 3] >> (7 - (columns.first & 7))) & 1);
                out[index] = black ? 0 : 0xFFFFFF;
            }
            continue;
        }
        for (int a = area.x0; a < area.x1; ++a, ++index) {
            const Range columns = source_range(a, sw, raster.width);
            const int area_pixels = (columns.last - columns.first) * (rows.last - rows.first);
            // When neither axis is reduced, each block is one source pixel and is taken as it is.
            if (area_pixels == 1) {
                out[index] = raster.rgb(columns.first, rows.first);
                continue;
            }
            // At most sample_grid x sample_grid pixels of a merged block are averaged, so that
            // a paint costs what the picture's size says, whatever the page's.
            const int row_step = std::max(1, (rows.last - rows.first) / sample_grid);
            // The division rounds down: 20 columns give step 2 and 10 samples, while up to 15
            // columns give step 1 and are all read.
            const int column_step = std::max(1, (columns.last - columns.first) / sample_grid);
            std::uint32_t red = 0, green = 0, blue = 0, n = 0;
            for (int y = rows.first; y < rows.last; y += row_step) {
                // At step 1 the white pixels of a bilevel row are counted from its bits instead of
                // being fetched one by one. Only red is summed, since black and white have equal
                // channels, and n grows by the full run so that red / n is the average.
                if (raster.form == PixelForm::bilevel && column_step == 1) {
                    const auto white = static_cast<std::uint32_t>(
                        (columns.last - columns.first) - count_black(raster.row(y), columns.first, columns.last));
                    red += 255 * white;
                    n += static_cast<std::uint32_t>(columns.last - columns.first);
                    continue;
                }
                for (int x = columns.first; x < columns.last; x += column_step, ++n) {
                    const std::uint32_t c = raster.rgb(x, y);
                    red += c >> 16 & 0xFF;
                    green += c >> 8 & 0xFF;
                    blue += c & 0xFF;
                }
            }
            if (raster.form == PixelForm::bilevel) {
                // Three white pixels out of four give 765 / 4 = 191.
                const std::uint32_t level = red / n;
                out[index] = level << 16 | level << 8 | level;
                continue;
            }
            out[index] = (red / n) << 16 | (green / n) << 8 | (blue / n);
        }
    }
}

// The part `shown` (displayed coordinates) of the picture of the view, as an image of that
// size.
QImage render_view(const KitPage& page, const ViewKey& key, Span2 shown)
{
    const Raster& raster = page.raster;
    const int o = key.orientation;
    const bool turned = o == 2 || o == 4;
    const int sw = turned ? key.height : key.width;
    const int sh = turned ? key.width : key.height;
    // The displayed part, in the upright scaled picture.
    Span2 area;
    switch (o) {
    case 2:
        // For a view 200 wide and 300 high, sw is 300 and sh is 200, so the displayed columns [0,
        // 50) come from the upright rows [150, 200).
        area = {shown.y0, sh - shown.x1, shown.y1, sh - shown.x0};
        break;
    case 3:
        area = {sw - shown.x1, sh - shown.y1, sw - shown.x0, sh - shown.y0};
        break;
    case 4:
        area = {sw - shown.y1, shown.x0, sw - shown.y0, shown.x1};
        break;
    default:
        area = shown;
    }
    // Emphasis follows the displayed axes.
    const bool h = turned ? key.vertical_emphasis : key.horizontal_emphasis;
    const bool v = turned ? key.horizontal_emphasis : key.vertical_emphasis;
    std::vector<std::uint32_t> values;
    render_scaled(raster, sw, sh, area, h, v, key.grey_scale, values);
    const auto map = level_map(key);
    QImage image(shown.width(), shown.height(), key.monochrome ? QImage::Format_Mono : QImage::Format_RGB32);
    if (image.isNull())
        return image;
    if (key.monochrome) {
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        // A new QImage has uninitialised pixels and the loop below only sets bits for white, so
        // every pixel must first be made black.
        image.fill(0);
    }
    const int aw = area.width();
    for (int y = 0; y < shown.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < shown.width(); ++x) {
            // The upright pixel shown at (x, y) of the part.
            int ax = x;
            int ay = y;
            switch (o) {
            case 2:
                ax = y;
                // The values cover only area, so the mirroring uses its height and not that of the
                // whole scaled picture.
                ay = area.height() - 1 - x;
                break;
            case 3:
                ax = aw - 1 - x;
                ay = area.height() - 1 - y;
                break;
            case 4:
                ax = aw - 1 - y;
                ay = x;
                break;
            default:
                break;
            }
            const std::uint32_t c = values[static_cast<std::size_t>(ay) * static_cast<std::size_t>(aw)
                + static_cast<std::size_t>(ax)];
            const std::uint32_t r = map[c >> 16 & 0xFF];
            const std::uint32_t g = map[c >> 8 & 0xFF];
            const std::uint32_t b = map[c & 0xFF];
            if (key.monochrome) {
                // The weights add up to 1000, which puts the threshold at a luminance of 128: grey
                // 128 becomes white, grey 127 black.
                if ((r * 299 + g * 587 + b * 114) >= 128000)
                    line[x >> 3] |= static_cast<uchar>(0x80 >> (x & 7));
            } else {
                reinterpret_cast<QRgb*>(line)[x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        }
    }
    return image;
}

// The depth of the bitmap selected into the context decides; the device capabilities are asked
// only when no bitmap can be described.
bool monochrome_dc(win::HDC dc)
{
    const auto bitmap = win::handle_from<win::HBITMAP>(
        win::handle_value(win::GetCurrentObject(dc, win::OBJ_BITMAP)));
    win::BITMAP description;
    if (bitmap && win::GetObject(bitmap, &description))
        return description.bmBitsPixel == 1;
    return win::GetDeviceCaps(dc, win::BITSPIXEL) == 1;
}

// Ids start at 1, so the word of the first palette differs from 0, the answer for none. In the
// live map only the keys matter.
struct PaletteState {
    std::uint32_t next = 1;
    std::map<std::uint32_t, int> live;
    int freed = 0;
};

PaletteState& palettes()
{
    static PaletteState state;
    return state;
}

} // namespace

// The sides are swapped before scaling, so the x ratio applies to the displayed width: a 1000 x
// 500 page with orientation 2 and an x ratio of 1 to 2 is 250 wide and, without a y ratio, 1000
// high. A ratio with a zero or negative part counts as missing, which also keeps the division
// valid.
win::SIZE kit_displayed_size(const KitPage& page, const AttributeList* attributes)
{
    const int o = orientation_of(attributes);
    const bool turned = o == 2 || o == 4;
    const std::int64_t wo = turned ? page.raster.height : page.raster.width;
    const std::int64_t ho = turned ? page.raster.width : page.raster.height;
    const auto scaled = [&](int number, std::int64_t size) -> std::int64_t {
        const auto ratio = attributes ? attributes->ratio(number) : std::nullopt;
        if (!ratio || ratio->displayed <= 0 || ratio->image <= 0)
            return size;
        return size * ratio->displayed / ratio->image;
    };
    win::SIZE size;
    size.cx = static_cast<win::LONG>(std::clamp<std::int64_t>(scaled(attribute_x_scale, wo), 0, 1 << 30));
    size.cy = static_cast<win::LONG>(std::clamp<std::int64_t>(scaled(attribute_y_scale, ho), 0, 1 << 30));
    return size;
}

// A paint with nothing visible succeeds. It returns before the palette flags are looked at, so it
// leaves a kept picture alone.
KitStatus kit_paint(win::HDC dc, KitPage& page, const AttributeList* attributes,
    const win::RECT& destination, const win::RECT* update, std::uint32_t flags, win::DWORD rop)
{
    if (page.raster.empty())
        return kit_status(KitError::no_page);
    if (!dc)
        return kit_status(KitError::bad_parameter);
    ViewKey key;
    const win::SIZE displayed = kit_displayed_size(page, attributes);
    key.width = displayed.cx;
    key.height = displayed.cy;
    key.orientation = orientation_of(attributes);
    if (attributes) {
        key.horizontal_emphasis = attributes->get_or(attribute_horizontal_emphasis, 0) == 64;
        key.vertical_emphasis = attributes->get_or(attribute_vertical_emphasis, 0) == 1;
        key.grey_scale = attributes->get_or(attribute_grey_scale, 1) == 4;
        key.invert = attributes->get_or(attribute_invert, 0) != 0;
        key.brightness = std::clamp(attributes->get_or(attribute_brightness, 128), 1, 255);
        key.contrast = std::clamp(attributes->get_or(attribute_contrast, 128), 1, 255);
    }
    // This belongs in the key because a one-bit picture has another pixel format than one made for
    // a colour device.
    key.monochrome = monochrome_dc(dc);
    const int origin_x = attributes ? attributes->get_or(tag_x_position, 0) : 0;
    const int origin_y = attributes ? attributes->get_or(tag_y_position, 0) : 0;

    win::RECT visible = destination;
    if (update) {
        visible.left = std::max(visible.left, update->left);
        visible.top = std::max(visible.top, update->top);
        visible.right = std::min(visible.right, update->right);
        visible.bottom = std::min(visible.bottom, update->bottom);
    }
    // The part of the picture that lands in the visible rectangle.
    const auto at = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
    // With an origin of 100, a destination starting at 20 and a visible left edge of 50, the first
    // column shown is 130. The sums are made in 64 bits and held to half the int range, so the
    // width of the span still fits an int.
    Span2 shown {at(std::int64_t {origin_x} + visible.left - destination.left),
        at(std::int64_t {origin_y} + visible.top - destination.top),
        at(std::int64_t {origin_x} + visible.right - destination.left),
        at(std::int64_t {origin_y} + visible.bottom - destination.top)};
    shown.x0 = std::max(shown.x0, 0);
    shown.y0 = std::max(shown.y0, 0);
    shown.x1 = std::min(shown.x1, key.width);
    shown.y1 = std::min(shown.y1, key.height);
    if (shown.empty())
        return kit_ok;

    const bool display = (flags & paint_display) == paint_display;
    if (flags & (palette_options_changed | palette_realise))
        page.picture.reset();
    // At 32 bits a pixel, a view of 4096 x 4096 is just within the limit.
    const std::int64_t picture_bytes = std::int64_t {key.width} * key.height * (key.monochrome ? 1 : 32) / 8;
    QImage part;
    const QImage* picture = nullptr;
    QRect source(shown.x0, shown.y0, shown.width(), shown.height());
    if (display && picture_bytes <= largest_kept_picture) {
        if (!page.picture || !(page.picture->key == key)) {
            // The old picture goes before the new one is rendered, so the two are not held
            // together, and a failed render leaves none behind.
            page.picture.reset();
            auto cache = std::unique_ptr<PictureCache, PictureCacheFree>(new PictureCache);
            cache->key = key;
            // The whole view is rendered, not just the shown part. The origin and the update
            // rectangle are not in the key, so scrolling finds its pixels here.
            cache->image = render_view(page, key, {0, 0, key.width, key.height});
            if (cache->image.isNull())
                return kit_status(KitError::no_memory);
            page.picture = std::move(cache);
        }
        picture = &page.picture->image;
    } else {
        part = render_view(page, key, shown);
        if (part.isNull())
            return kit_status(KitError::no_memory);
        picture = &part;
        // The part's first pixel is already the one at shown.x0, shown.y0, so the source starts at
        // 0.
        source.moveTo(0, 0);
    }
    // Reverses the mapping above: column 130 lands at 20 + (130 - 100) = 50. With an origin of
    // -30, shown.x0 is cut to 0 and the picture starts 30 pixels inside the destination.
    const int x = destination.left + (shown.x0 - origin_x);
    const int y = destination.top + (shown.y0 - origin_y);
    if (!win::draw_picture(dc, x, y, *picture, source, rop == 0 ? win::SRCCOPY : rop))
        return kit_status(KitError::bad_parameter);
    return kit_ok;
}

std::uint32_t kit_make_palette(win::HWND, const KitPage& page)
{
    if (page.raster.empty())
        return 0;
    auto& state = palettes();
    const std::uint32_t id = state.next++;
    state.live[id] = 1;
    return id << 8;
}

void kit_free_palette(std::uint32_t palette)
{
    // The shift drops any flag bits added to the word. erase returns 0 for an unknown id, so
    // freeing the same palette twice counts once.
    palettes().freed += static_cast<int>(palettes().live.erase(palette >> 8));
}

int kit_palettes_freed()
{
    return palettes().freed;
}

int kit_live_palettes()
{
    return static_cast<int>(palettes().live.size());
}

void palettes_reset()
{
    // Ids begin at 1 again, so a word made before the reset can match a palette made after it.
    palettes() = PaletteState {};
}

} // namespace imaging
