// How the drawing layer puts pixels on a surface (private to platform/win/gdi): every
// primitive is painted by Qt, without antialiasing, onto a transparent layer over the part
// of the surface it touches; the layer's painted pixels are then combined with the surface
// by the drawing mix, pixel by pixel, with the platform's bitwise rules, so mixes, hatches,
// patterns and monochrome surfaces behave alike for every primitive.
#pragma once

#include "platform/win/gdi/gdi_state.h"

#include <QBrush>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <optional>
#include <vector>

namespace win::gdi {

class Layer {
public:
    // bounds in device pixels; the layer covers their part inside the surface and the clip.
    Layer(const Dc& dc, QRect bounds);
    bool empty() const { return area_.isEmpty(); }
    // Paints in device pixels; the layer's origin is taken care of.
    QPainter& painter();
    // Sets one pixel (device coordinates) when it lies on the layer.
    void plot(int x, int y, QRgb color);
    // Combines every painted pixel with the surface by the mix.
    void combine(int rop2);

private:
    const Dc& dc_;
    QRect area_;
    QImage pixels_;
    std::optional<QPainter> painter_;
};

// The device rectangle a drawing may touch: the surface, within the clip. Empty without one.
QRect drawable_area(const Dc& dc);

// The brush as Qt paints it on this context's surface, aligned to the brush origin: hatch
// gaps in the background colour (or left out in TRANSPARENT mode unless opaque is set),
// monochrome patterns in the text and background colours, and on a monochrome surface solid
// colours other than black and white dithered. nullopt for the null brush.
std::optional<QBrush> fill_brush(const Dc& dc, const Brush& brush, bool opaque = false);

// A pen's line through device points, one pixel wide, each segment leaving out its last
// pixel (a closed figure goes back to its first point), in the pen's style.
void plot_polyline(Layer& layer, const Dc& dc, const Pen& pen, const QPolygon& points, bool closed);
// Strokes a path with a pen of any width (thin pens by plot_polyline on the flattened path).
void stroke_path(Layer& layer, const Dc& dc, const Pen& pen, const QPainterPath& path);
int pen_width(const Pen& pen);

// Raster operations on 24-bit colours (a monochrome pixel counts as 0 or 0xFFFFFF).
std::uint32_t apply_rop2(int rop2, std::uint32_t pen, std::uint32_t destination);
std::uint32_t apply_rop3(
    DWORD rop, std::uint32_t pattern, std::uint32_t source, std::uint32_t destination);

// Pixel access in colour terms (QRgb): a monochrome pixel reads black or white, and a write
// takes the nearer of the two.
QRgb read_pixel(const QImage& image, int x, int y);
void write_pixel(QImage& image, int x, int y, QRgb color);

// The source of a block transfer after scaling, in the destination's terms: for each pixel of
// the destination rectangle the source value (a colour, or 0 / 0xFFFFFF for monochrome).
struct SourceBlock {
    QRect destination; // device pixels, already limited to the drawable area
    std::vector<std::uint32_t> values; // row by row over destination
};

// Combines pattern (the brush, hatch gaps always in the background colour), source (if any)
// and destination by the raster operation over the destination rectangle.
void transfer(Dc& dc, QRect destination, const SourceBlock* source, DWORD rop, const Brush* brush);

// Scales a picture's rectangle onto a destination rectangle (negative sizes mirror) with the
// stretch mode, and converts it to the destination's kind of pixel.
struct SourcePicture {
    const QImage* image = nullptr;
    QRect rect; // in the image; width and height may be negative
    bool device_dependent = true; // a bitmap (colour rules) rather than a DIB (nearest colour)
    COLORREF background = 0xFFFFFF; // the source context's background colour
};
std::optional<SourceBlock> scale_source(
    const Dc& dc, const SourcePicture& source, QRect destination_signed);

} // namespace win::gdi
