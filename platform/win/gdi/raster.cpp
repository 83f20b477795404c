/*
 * Does the pixel work of drawing on a context's bitmap, either 1 bit or 32 bits a pixel. Shapes
 * are first drawn on a transparent Layer, by QPainter or pixel by pixel, and Layer::combine then
 * merges the covered pixels into the target with a two-operand raster operation. Block copies take
 * another path: scale_source gathers clipped, scaled and colour-converted source values, and
 * transfer mixes them with a brush and the target. Colours are handled as 24-bit values, with
 * black and white as 0 and 0xFFFFFF for monochrome targets, so the same bitwise operations serve
 * both depths.
 */
#include "platform/win/gdi/raster.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace win::gdi {

namespace {

constexpr std::uint32_t white24 = 0xFFFFFF;

bool mono_bit(const uchar* line, int x)
{
    // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, at bit 7 - 2 = 5.
    return (line[x >> 3] >> (7 - (x & 7))) & 1;
}

void set_mono_bit(uchar* line, int x, bool white)
{
    const uchar mask = static_cast<uchar>(0x80 >> (x & 7));
    if (white)
        line[x >> 3] |= mask;
    else
        line[x >> 3] &= static_cast<uchar>(~mask);
}

// 8 x 8 ordered dither thresholds (0..63).
constexpr std::array<std::array<int, 8>, 8> bayer = {{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

bool hatch_bit(int hatch, int x, int y)
{
    switch (hatch) {
    case HS_HORIZONTAL:
        return y == 0;
    case HS_VERTICAL:
        return x == 0;
    case HS_FDIAGONAL:
        return x == y;
    case HS_BDIAGONAL:
        return x + y == 7;
    case HS_CROSS:
        return x == 0 || y == 0;
    case HS_DIAGCROSS:
        return x == y || x + y == 7;
    default:
        return y == 0;
    }
}

QBrush tiled(const QImage& tile, const Dc& dc)
{
    QBrush brush(tile);
    // Shifts the tiling to the context's brush origin, so that areas filled separately with the
    // same origin line up.
    brush.setTransform(QTransform::fromTranslate(dc.now.brush_origin.x, dc.now.brush_origin.y));
    return brush;
}

bool monochrome_target(const Dc& dc)
{
    const Bitmap* target = dc.target();
    return target && target->monochrome();
}

// Dash patterns of thin styled pens, in pixels: on, off, on, off ...
std::vector<int> dash_runs(int style)
{
    switch (style) {
    case PS_DASH:
        return {18, 6};
    case PS_DOT:
        return {3, 3};
    case PS_DASHDOT:
        return {9, 6, 3, 6};
    case PS_DASHDOTDOT:
        return {9, 3, 3, 3, 3, 3};
    // An empty list means a solid line; DashWalker then answers true for each pixel.
    default:
        return {};
    }
}

// Steps through a dash pattern one pixel at a time and keeps its place between calls, so one
// walker can carry a pattern round the corners of a polyline.
class DashWalker {
public:
    explicit DashWalker(std::vector<int> runs)
        : runs_(std::move(runs))
    {
    }
    // Whether the next pixel is on, and a step along the pattern.
    bool next()
    {
        if (runs_.empty())
            return true;
        // Runs with even index are drawn and odd ones are gaps. For {3, 3} the first three calls
        // return true and the next three false, then it starts over. The lists need an even
        // length, or on and off would swap roles on wrapping.
        const bool on = (run_ % 2) == 0;
        if (++used_ >= runs_[run_]) {
            used_ = 0;
            run_ = (run_ + 1) % runs_.size();
        }
        return on;
    }

private:
    std::vector<int> runs_;
    std::size_t run_ = 0;
    int used_ = 0;
};

} // namespace

// Any format other than Format_Mono is read as 32 bits a pixel. The coordinates are not checked,
// so the caller must keep them inside the image.
QRgb read_pixel(const QImage& image, int x, int y)
{
    if (image.format() == QImage::Format_Mono)
        return mono_bit(image.constScanLine(y), x) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
}

void write_pixel(QImage& image, int x, int y, QRgb color)
{
    if (image.format() == QImage::Format_Mono) {
        set_mono_bit(image.scanLine(y), x, is_light(color));
        return;
    }
    // The alpha byte is forced to opaque, as Format_RGB32 expects.
    reinterpret_cast<QRgb*>(image.scanLine(y))[x] = color | 0xFF000000u;
}

// The part of the target that may be written: the whole bitmap, cut by the clip rectangle if there
// is one, or an empty rectangle without a target. Layer, transfer and scale_source rely on it to
// stay inside the bitmap's memory.
QRect drawable_area(const Dc& dc)
{
    const Bitmap* target = dc.target();
    if (!target)
        return {};
    QRect area = target->image.rect();
    if (dc.now.clip)
        area = area.intersected(*dc.now.clip);
    return area;
}

Layer::Layer(const Dc& dc, QRect bounds)
    : dc_(dc)
    , area_(bounds.normalized().intersected(drawable_area(dc)))
{
    // A layer that is clipped away altogether allocates no picture; plot and combine then do
    // nothing.
    if (!area_.isEmpty()) {
        pixels_ = QImage(area_.size(), QImage::Format_ARGB32_Premultiplied);
        // Alpha 0 marks pixels as untouched, which combine skips.
        pixels_.fill(0);
    }
}

QPainter& Layer::painter()
{
    if (!painter_) {
        painter_.emplace(&pixels_);
        // Without antialiasing a pixel is either covered or not, which matters because a raster
        // operation cannot be applied to half a pixel.
        painter_->setRenderHint(QPainter::Antialiasing, false);
        painter_->setRenderHint(QPainter::TextAntialiasing, false);
        // Lets callers draw in the target's coordinates although the layer's picture starts at the
        // corner of its area.
        painter_->translate(-area_.x(), -area_.y());
    }
    return *painter_;
}

void Layer::plot(int x, int y, QRgb color)
{
    // Ends any open painter before the pixels are written directly. What it drew stays in the
    // layer, but the next call of painter() starts a new one with default pen and brush.
    painter_.reset();
    if (area_.contains(x, y))
        reinterpret_cast<QRgb*>(pixels_.scanLine(y - area_.y()))[x - area_.x()]
            = color | 0xFF000000u;
}

void Layer::combine(int rop2)
{
    painter_.reset();
    Bitmap* target = dc_.target();
    if (area_.isEmpty() || !target)
        return;
    QImage& image = target->image;
    const bool mono = target->monochrome();
    for (int y = 0; y < area_.height(); ++y) {
        const auto* layer = reinterpret_cast<const QRgb*>(pixels_.constScanLine(y));
        uchar* line = image.scanLine(area_.y() + y);
        for (int x = 0; x < area_.width(); ++x) {
            const QRgb painted = layer[x];
            // Pixels less than half opaque count as not drawn and leave the target as it was.
            if (qAlpha(painted) < 128)
                continue;
            const int at = area_.x() + x;
            if (mono) {
                const std::uint32_t pen = is_light(painted) ? white24 : 0;
                const std::uint32_t destination = mono_bit(line, at) ? white24 : 0;
                // Both operands are all ones or all zeros, so the result is too, and its lowest
                // bit alone gives the pixel.
                set_mono_bit(line, at, apply_rop2(rop2, pen, destination) & 1);
            } else {
                QRgb& pixel = reinterpret_cast<QRgb*>(line)[at];
                pixel = 0xFF000000u | apply_rop2(rop2, painted & white24, pixel & white24);
            }
        }
    }
}

// Builds the Qt brush for a fill, or nothing for a brush that paints nothing. Colours come from
// the context at the time of the fill, so one pattern brush can look different in two contexts.
// With opaque set, hatch gaps are painted even if the background mode is transparent.
std::optional<QBrush> fill_brush(const Dc& dc, const Brush& brush, bool opaque)
{
    const bool mono = monochrome_target(dc);
    const bool gaps = opaque || dc.now.bk_mode == OPAQUE;
    const QRgb background = to_rgb(dc.now.bk_color);
    switch (brush.style) {
    case BS_SOLID: {
        const QRgb color = to_rgb(brush.color);
        const bool pure = (color & white24) == 0 || (color & white24) == white24;
        // Black and white exist on a monochrome target, and a colour target shows any colour, so
        // only other colours on a monochrome target need the dither below.
        if (!mono || pure)
            return QBrush(QColor(color));
        // Weighted brightness from 0 to 255, scaled below to 64 steps and compared with the
        // thresholds. Grey 128 gives 128 * 64 / 255 = 32, which exceeds the thresholds 0 to 31, so
        // half of the 64 pixels turn white.
        const int luminance = (qRed(color) * 30 + qGreen(color) * 59 + qBlue(color) * 11) / 100;
        QImage tile(8, 8, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                tile.setPixel(x, y,
                    luminance * 64 / 255
                            > bayer[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]
                        ? qRgb(255, 255, 255)
                        : qRgb(0, 0, 0));
        return tiled(tile, dc);
    }
    case BS_HATCHED: {
        QImage tile(8, 8, QImage::Format_ARGB32_Premultiplied);
        // Gap pixels get the background colour or, if gaps are to stay open, the value 0, which is
        // fully transparent.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                tile.setPixel(x, y,
                    hatch_bit(brush.hatch, x, y) ? to_rgb(brush.color)
                        : gaps                   ? background
                                                 : 0u);
        return tiled(tile, dc);
    }
    case BS_PATTERN: {
        if (brush.pattern.format() != QImage::Format_Mono)
            return tiled(brush.pattern.convertToFormat(QImage::Format_ARGB32_Premultiplied), dc);
        QImage tile(brush.pattern.size(), QImage::Format_ARGB32_Premultiplied);
        const QRgb text = to_rgb(dc.now.text_color);
        for (int y = 0; y < tile.height(); ++y)
            for (int x = 0; x < tile.width(); ++x)
                tile.setPixel(
                    x, y, mono_bit(brush.pattern.constScanLine(y), x) ? background : text);
        return tiled(tile, dc);
    }
    default:
        return std::nullopt;
    }
}

int pen_width(const Pen& pen)
{
    return std::max(pen.width, 1);
}

// Draws one-pixel lines with integer steps instead of QPainter, so that the exact pixels and the
// dash pattern are under control here. The dash walker is shared by all segments, so the pattern
// runs on through the corners. With an opaque background mode the gaps are painted too.
void plot_polyline(Layer& layer, const Dc& dc, const Pen& pen, const QPolygon& points, bool closed)
{
    if (pen.style == PS_NULL || points.isEmpty())
        return;
    const QRgb color = to_rgb(pen.color);
    const bool gaps = dc.now.bk_mode == OPAQUE;
    const QRgb background = to_rgb(dc.now.bk_color);
    DashWalker dashes(dash_runs(pen.style));
    // Bresenham's algorithm for any direction; error tracks the distance from the ideal line. From
    // (0,0) to (3,1) it plots (0,0), (1,0) and (2,1).
    const auto segment = [&](QPoint from, QPoint to) {
        int x = from.x();
        int y = from.y();
        const int dx = std::abs(to.x() - x);
        const int dy = -std::abs(to.y() - y);
        const int sx = x < to.x() ? 1 : -1;
        const int sy = y < to.y() ? 1 : -1;
        int error = dx + dy;
        // The end point is left out, following the platform's rule for lines. Joined segments thus
        // plot each shared corner once, which matters for operations such as XOR and for the dash
        // count; a line of zero length draws nothing.
        while (x != to.x() || y != to.y()) {
            if (dashes.next())
                layer.plot(x, y, color);
            else if (gaps)
                layer.plot(x, y, background);
            // Both tests use this one value, taken before error changes, so that x and y can move
            // in the same step.
            const int twice = 2 * error;
            if (twice >= dy) {
                error += dy;
                x += sx;
            }
            if (twice <= dx) {
                error += dx;
                y += sy;
            }
        }
    };
    for (int i = 0; i + 1 < points.size(); ++i)
        segment(points[i], points[i + 1]);
    if (closed && points.size() > 1)
        segment(points.last(), points.first());
}

// Thin pens are flattened to polygons and drawn pixel by pixel through plot_polyline. Wider ones
// go to QPainter and are always solid with round ends and joins, whatever their dash style.
void stroke_path(Layer& layer, const Dc& dc, const Pen& pen, const QPainterPath& path)
{
    if (pen.style == PS_NULL)
        return;
    if (pen_width(pen) <= 1) {
        for (const QPolygonF& figure : path.toSubpathPolygons()) {
            QPolygon points = figure.toPolygon();
            const bool closed = points.size() > 2 && points.first() == points.last();
            // A closed figure repeats its first point at the end; it is removed because
            // plot_polyline draws the closing side itself.
            if (closed)
                points.removeLast();
            plot_polyline(layer, dc, pen, points, closed);
        }
        return;
    }
    QPainter& painter = layer.painter();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(
        QPen(QColor(to_rgb(pen.color)), pen.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
}

// The codes run from 1 to 16, and code minus 1 is a truth table of four bits, indexed by pen * 2 +
// destination. R2_COPYPEN is 13, so the table is 12 = 1100 in binary: bits 2 and 3 are set, the
// cases where the pen bit is 1, and the result is the pen. The loop ORs the chosen cases for all
// bits at once.
std::uint32_t apply_rop2(int rop2, std::uint32_t pen, std::uint32_t destination)
{
    const unsigned table = static_cast<unsigned>(rop2 - 1) & 0xF;
    std::uint32_t result = 0;
    for (unsigned i = 0; i < 4; ++i) {
        if (!(table & (1u << i)))
            continue;
        result |= ((i & 2) ? pen : ~pen) & ((i & 1) ? destination : ~destination);
    }
    // The complements set the top byte as well, so the result is cut back to the colour bits.
    return result & white24;
}

// As apply_rop2 with three operands: the byte in bits 16 to 23 of the code is a truth table
// indexed by pattern * 4 + source * 2 + destination. Table 0x66 has bits 1, 2, 5 and 6 set, where
// source and destination differ, and so gives their XOR. Operands must already be 24-bit values,
// because the shortcuts below return without masking.
std::uint32_t apply_rop3(
    DWORD rop, std::uint32_t pattern, std::uint32_t source, std::uint32_t destination)
{
    const unsigned table = (rop >> 16) & 0xFF;
    switch (table) {
    case 0xCC:
        return source;
    case 0x88:
        return source & destination;
    case 0xF0:
        return pattern;
    default:
        break;
    }
    std::uint32_t result = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if (!(table & (1u << i)))
            continue;
        result |= ((i & 4) ? pattern : ~pattern) & ((i & 2) ? source : ~source)
            & ((i & 1) ? destination : ~destination);
    }
    return result & white24;
}

// Applies a three-operand raster operation to a rectangle of the target. With a source block, the
// block's own rectangle is used and the destination argument is ignored; scale_source has already
// clipped it. Without one, the source operand is 0.
void transfer(Dc& dc, QRect destination, const SourceBlock* source, DWORD rop, const Brush* brush)
{
    Bitmap* target = dc.target();
    if (!target)
        return;
    const QRect area
        = source ? source->destination : destination.normalized().intersected(drawable_area(dc));
    if (area.isEmpty())
        return;
    const unsigned table = (rop >> 16) & 0xFF;
    // The upper half of the table holds the results for pattern bit 1, the lower half those for 0.
    // Equal halves mean that the pattern has no effect: 0xCC needs no brush, 0xF0 does.
    const bool uses_pattern = (table >> 4) != (table & 0xF);
    const bool mono = target->monochrome();
    QImage pattern;
    if (uses_pattern) {
        pattern = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
        // Without a brush, or with one that paints nothing, the pattern operand stays black.
        pattern.fill(qRgb(0, 0, 0));
        if (brush) {
            if (const auto qt_brush = fill_brush(dc, *brush, true)) {
                QPainter painter(&pattern);
                // The brush is painted in the target's coordinates, so its tiles keep the phase
                // set by the brush origin and not by the corner of the clipped area.
                painter.translate(-area.x(), -area.y());
                painter.fillRect(area, *qt_brush);
            }
        }
    }
    QImage& image = target->image;
    for (int y = 0; y < area.height(); ++y) {
        uchar* line = image.scanLine(area.y() + y);
        const QRgb* brush_line
            = uses_pattern ? reinterpret_cast<const QRgb*>(pattern.constScanLine(y)) : nullptr;
        for (int x = 0; x < area.width(); ++x) {
            const int at = area.x() + x;
            std::uint32_t p = 0;
            if (brush_line)
                p = mono ? (is_light(brush_line[x]) ? white24 : 0) : (brush_line[x] & white24);
            // The values lie row by row without padding, in the order in which scale_source wrote
            // them.
            const std::uint32_t s = source
                ? source
                      ->values[static_cast<std::size_t>(y) * static_cast<std::size_t>(area.width())
                          + static_cast<std::size_t>(x)]
                : 0;
            if (mono) {
                const std::uint32_t d = mono_bit(line, at) ? white24 : 0;
                set_mono_bit(line, at, apply_rop3(rop, p, s, d) & 1);
            } else {
                QRgb& pixel = reinterpret_cast<QRgb*>(line)[at];
                pixel = 0xFF000000u | apply_rop3(rop, p, s, pixel & white24);
            }
        }
    }
}

// Works out one value for each visible destination pixel, already converted to the target's depth.
// All values are copied before transfer writes anything, so source and target may be the same
// bitmap. Nothing is returned for a missing target or picture or a zero size; a destination
// clipped away gives a block with an empty rectangle, for which transfer returns at once.
std::optional<SourceBlock> scale_source(
    const Dc& dc, const SourcePicture& source, QRect destination_signed)
{
    const Bitmap* target = dc.target();
    if (!target || !source.image)
        return std::nullopt;
    const int dw = destination_signed.width();
    const int dh = destination_signed.height();
    const int sw = source.rect.width();
    const int sh = source.rect.height();
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0)
        return std::nullopt;
    // A negative size extends to the left or upwards from the given corner: left 20 with width -10
    // covers pixels 10 to 19.
    const QRect full(QPoint(std::min(destination_signed.left(), destination_signed.left() + dw),
                         std::min(destination_signed.top(), destination_signed.top() + dh)),
        QSize(std::abs(dw), std::abs(dh)));
    // Two negative sizes cancel out; the picture is mirrored only when the signs differ.
    const bool mirror_x = (dw < 0) != (sw < 0);
    const bool mirror_y = (dh < 0) != (sh < 0);
    const int sx0 = std::min(source.rect.left(), source.rect.left() + sw);
    const int sy0 = std::min(source.rect.top(), source.rect.top() + sh);
    const int aw = std::abs(dw);
    const int ah = std::abs(dh);
    const int asw = std::abs(sw);
    const int ash = std::abs(sh);

    SourceBlock block;
    block.destination = full.intersected(drawable_area(dc));
    if (block.destination.isEmpty())
        return block;
    block.values.resize(static_cast<std::size_t>(block.destination.width())
        * static_cast<std::size_t>(block.destination.height()));

    const QImage& image = *source.image;
    const bool source_mono = image.format() == QImage::Format_Mono;
    const bool target_mono = target->monochrome();
    const int mode = dc.now.stretch_mode;
    const std::uint32_t source_background = to_rgb(source.background) & white24;
    const std::uint32_t text = to_rgb(dc.now.text_color) & white24;
    const std::uint32_t background = to_rgb(dc.now.bk_color) & white24;

    const auto value_at = [&](int x, int y) -> std::optional<std::uint32_t> {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
            return std::nullopt;
        return read_pixel(image, x, y) & white24;
    };

    std::size_t index = 0;
    for (int y = block.destination.top(); y <= block.destination.bottom(); ++y) {
        // Counted from the unclipped rectangle, so clipping hides part of the picture without
        // shifting or rescaling the rest.
        int v = y - full.top();
        if (mirror_y)
            v = ah - 1 - v;
        // Maps a destination row to the source rows from y0 up to, but not including, y1.
        // Shrinking 10 rows to 3 gives 0-3, 3-6 and 6-10, with no row lost or used twice. When
        // enlarging, the maximum keeps at least one row. The 64-bit product avoids overflow;
        // columns work the same way.
        const int y0 = sy0 + static_cast<int>(static_cast<long long>(v) * ash / ah);
        const int y1
            = std::max(y0 + 1, sy0 + static_cast<int>(static_cast<long long>(v + 1) * ash / ah));
        for (int x = block.destination.left(); x <= block.destination.right(); ++x) {
            int u = x - full.left();
            if (mirror_x)
                u = aw - 1 - u;
            const int x0 = sx0 + static_cast<int>(static_cast<long long>(u) * asw / aw);
            const int x1 = std::max(
                x0 + 1, sx0 + static_cast<int>(static_cast<long long>(u + 1) * asw / aw));
            std::uint32_t value = 0;
            if (x1 - x0 == 1 && y1 - y0 == 1) {
                // A position outside the source picture reads as 0.
                value = value_at(x0, y0).value_or(0);
            } else if (mode == COLORONCOLOR) {
                value = value_at(x0, y0).value_or(0);
            } else {
                // Several source pixels fall on one destination pixel. ANDing them lets black win
                // for BLACKONWHITE, ORing lets white win for WHITEONBLACK, and the remaining modes
                // average each channel. Pixels outside the picture are left out of the count.
                std::uint32_t all_and = white24;
                std::uint32_t all_or = 0;
                long long red = 0, green = 0, blue = 0, count = 0;
                for (int sy = y0; sy < y1; ++sy) {
                    for (int sx = x0; sx < x1; ++sx) {
                        const auto pixel = value_at(sx, sy);
                        if (!pixel)
                            continue;
                        all_and &= *pixel;
                        all_or |= *pixel;
                        red += (*pixel >> 16) & 0xFF;
                        green += (*pixel >> 8) & 0xFF;
                        blue += *pixel & 0xFF;
                        ++count;
                    }
                }
                if (count == 0)
                    value = 0;
                else if (mode == BLACKONWHITE)
                    value = all_and;
                else if (mode == WHITEONBLACK)
                    value = all_or;
                else
                    value = static_cast<std::uint32_t>(
                        ((red / count) << 16) | ((green / count) << 8) | (blue / count));
                // An average of black and white is grey; it is brought back to one of the two,
                // since the conversion below compares with pure white.
                if (source_mono && mode == HALFTONE)
                    value = is_light(value) ? white24 : 0;
            }
            // Into the destination's terms.
            if (source_mono && !target_mono)
                value = value == white24 ? background : text;
            else if (!source_mono && target_mono)
                value = source.device_dependent ? (value == source_background ? white24 : 0)
                                                : (is_light(value) ? white24 : 0);
            block.values[index++] = value;
        }
    }
    return block;
}

} // namespace win::gdi
