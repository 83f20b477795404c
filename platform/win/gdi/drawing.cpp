/*
 * Draws lines, curves, shapes and bitmaps into the picture behind a device context, and records
 * paths. Logical points are first turned into device pixels. While a path is being recorded, the
 * line and shape functions add to it instead of drawing, and use_path later fills or strokes the
 * finished path. Pen and brush drawing is collected in a Layer and merged with the context's rop2,
 * whereas rectangle fills and bitmap copies go to transfer with a raster operation. Copies from a
 * context and from a device-independent bitmap share their last steps: scale_source fits the
 * picture to the destination, then transfer writes it.
 */
#include "platform/win/gdi/drawing.h"

#include "platform/win/gdi/gdi_state.h"
#include "platform/win/gdi/objects.h"
#include "platform/win/gdi/raster.h"

#include <algorithm>
#include <cstring>

namespace win {

using namespace gdi;

namespace {

// Callers check for null points and for a count that is too small before they come here.
QPolygon device_points(const Dc& dc, const POINT* points, int count)
{
    QPolygon polygon;
    polygon.reserve(count);
    for (int i = 0; i < count; ++i)
        polygon.append(dc.to_device(points[i]));
    return polygon;
}

// The pixels a shape with this outline may touch.
QRect reach(const QRect& shape, const Pen& pen)
{
    // Half the pen lies outside the outline, and two more pixels are added as reserve: a pen of
    // width 5 gives 5 / 2 + 2 = 4 on each side.
    const int margin = pen.style == PS_NULL ? 1 : pen_width(pen) / 2 + 2;
    return shape.normalized().adjusted(-margin, -margin, margin, margin);
}

// Starts a figure at the current position when the path has none open.
void open_figure(Dc& dc)
{
    if (!dc.path.figure_open) {
        dc.path.path.moveTo(dc.to_device(dc.now.position));
        dc.path.figure_open = true;
    }
}

// Fills a path with the brush and outlines it with the pen, as one drawing.
void fill_and_outline(Dc& dc, const QPainterPath& fill, const QPainterPath* outline, bool filled)
{
    const Pen& pen = *dc.now.pen;
    // The area comes from the fill path even when only the outline is drawn, so a caller that just
    // strokes must pass its path as fill too.
    Layer layer(dc, reach(fill.boundingRect().toAlignedRect(), pen));
    if (layer.empty())
        return;
    if (filled && dc.now.brush) {
        if (const auto brush = fill_brush(dc, *dc.now.brush)) {
            QPainter& painter = layer.painter();
            painter.setPen(Qt::NoPen);
            painter.setBrush(*brush);
            painter.drawPath(fill);
        }
    }
    if (outline)
        stroke_path(layer, dc, pen, *outline);
    // Brush and pen share one layer, so a pixel covered by both meets the target once. Two merges
    // under a mix such as R2_XORPEN would alter it twice.
    layer.combine(dc.now.rop2);
}

QPainterPath polygon_path(const QPolygon& points, int fill_mode)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(points));
    path.closeSubpath();
    path.setFillRule(fill_mode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    return path;
}

// A line of thin or wide pen through device points, as one drawing.
void draw_lines(Dc& dc, const QPolygon& points, bool closed)
{
    const Pen& pen = *dc.now.pen;
    // A null pen leaves no mark, and a single point makes no line.
    if (pen.style == PS_NULL || points.size() < 2)
        return;
    Layer layer(dc, reach(points.boundingRect(), pen));
    if (layer.empty())
        return;
    if (pen_width(pen) <= 1) {
        plot_polyline(layer, dc, pen, points, closed);
    } else {
        QPainterPath path;
        path.addPolygon(QPolygonF(points));
        if (closed)
            path.closeSubpath();
        stroke_path(layer, dc, pen, path);
    }
    layer.combine(dc.now.rop2);
}

QPainterPath bezier_path(QPoint start, const QPolygon& controls)
{
    QPainterPath path(start);
    // Each curve takes two control points and an end point, which is where the next one starts:
    // six points give two curves. An incomplete group at the end is ignored.
    for (int i = 0; i + 2 < controls.size(); i += 3)
        path.cubicTo(controls[i], controls[i + 1], controls[i + 2]);
    return path;
}

template <class Draw> BOOL drawing_with_dc(HDC dc, Draw draw)
{
    const auto context = find_dc(dc);
    if (!context)
        return FALSE;
    return draw(*context);
}

// Corners may come in either order, and the greater edge is exclusive: with zero origins, 10 and 4
// give pixels 4 to 9. Equal edges give a width of 0.
QRect device_rect(const Dc& dc, int left, int top, int right, int bottom)
{
    const QPoint a = dc.to_device(left, top);
    const QPoint b = dc.to_device(right, bottom);
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
        QPoint(std::max(a.x(), b.x()) - 1, std::max(a.y(), b.y()) - 1));
}

} // namespace

BOOL LineTo(HDC dc, int x, int y)
{
    return drawing_with_dc(dc, [&](Dc& context) {
        const QPoint to = context.to_device(x, y);
        if (context.path.recording) {
            open_figure(context);
            context.path.path.lineTo(to);
        } else {
            draw_lines(context, QPolygon({context.to_device(context.now.position), to}), false);
        }
        // The position moves whether the line was drawn or recorded, and stays in logical units,
        // so the next LineTo continues from here under the origins valid then.
        context.now.position = {x, y};
        return TRUE;
    });
}

// Neither starts from the current position nor moves it, unlike PolylineTo. In a path it begins a
// figure of its own.
BOOL Polyline(HDC dc, const POINT* points, int count)
{
    if (!points || count < 2)
        return FALSE;
    return drawing_with_dc(dc, [&](Dc& context) {
        const QPolygon polygon = device_points(context, points, count);
        if (context.path.recording) {
            context.path.path.moveTo(polygon.first());
            for (int i = 1; i < polygon.size(); ++i)
                context.path.path.lineTo(polygon[i]);
            context.path.figure_open = true;
            return TRUE;
        }
        draw_lines(context, polygon, false);
        return TRUE;
    });
}

// One point is enough, since the current position serves as the start of the line. The last point
// becomes the new position.
BOOL PolylineTo(HDC dc, const POINT* points, DWORD count)
{
    if (!points || count == 0)
        return FALSE;
    return drawing_with_dc(dc, [&](Dc& context) {
        QPolygon polygon = device_points(context, points, static_cast<int>(count));
        if (context.path.recording) {
            open_figure(context);
            for (const QPoint& point : polygon)
                context.path.path.lineTo(point);
        } else {
            polygon.prepend(context.to_device(context.now.position));
            draw_lines(context, polygon, false);
        }
        context.now.position = points[count - 1];
        return TRUE;
    });
}

BOOL PolyBezier(HDC dc, const POINT* points, DWORD count)
{
    // One start point plus three for each curve: counts of 4, 7 and 10 are valid, 5 and 6 are not.
    if (!points || count < 4 || (count - 1) % 3 != 0)
        return FALSE;
    return drawing_with_dc(dc, [&](Dc& context) {
        const QPolygon polygon = device_points(context, points, static_cast<int>(count));
        const QPainterPath curve = bezier_path(polygon.first(), polygon.mid(1));
        if (context.path.recording) {
            context.path.path.addPath(curve);
            context.path.figure_open = true;
            return TRUE;
        }
        Layer layer(context, reach(curve.boundingRect().toAlignedRect(), *context.now.pen));
        stroke_path(layer, context, *context.now.pen, curve);
        layer.combine(context.now.rop2);
        return TRUE;
    });
}

BOOL PolyBezierTo(HDC dc, const POINT* points, DWORD count)
{
    // The current position is the start point here, so the count must be a multiple of three.
    if (!points || count < 3 || count % 3 != 0)
        return FALSE;
    return drawing_with_dc(dc, [&](Dc& context) {
        const QPolygon polygon = device_points(context, points, static_cast<int>(count));
        if (context.path.recording) {
            open_figure(context);
            for (int i = 0; i + 2 < polygon.size(); i += 3)
                context.path.path.cubicTo(polygon[i], polygon[i + 1], polygon[i + 2]);
        } else {
            const QPainterPath curve
                = bezier_path(context.to_device(context.now.position), polygon);
            Layer layer(context, reach(curve.boundingRect().toAlignedRect(), *context.now.pen));
            stroke_path(layer, context, *context.now.pen, curve);
            layer.combine(context.now.rop2);
        }
        context.now.position = points[count - 1];
        return TRUE;
    });
}

BOOL Polygon(HDC dc, const POINT* points, int count)
{
    if (!points || count < 2)
        return FALSE;
    return drawing_with_dc(dc, [&](Dc& context) {
        const QPolygon polygon = device_points(context, points, count);
        if (context.path.recording) {
            context.path.path.addPolygon(QPolygonF(polygon));
            context.path.path.closeSubpath();
            // The figure is already closed, so a following LineTo starts a new one at the current
            // position, which Polygon does not move.
            context.path.figure_open = false;
            return TRUE;
        }
        const QPainterPath path = polygon_path(polygon, context.now.fill_mode);
        Layer layer(context, reach(polygon.boundingRect(), *context.now.pen));
        if (layer.empty())
            return TRUE;
        if (context.now.brush) {
            if (const auto brush = fill_brush(context, *context.now.brush)) {
                QPainter& painter = layer.painter();
                painter.setPen(Qt::NoPen);
                painter.setBrush(*brush);
                painter.drawPath(path);
            }
        }
        // The reason fill_and_outline is not used here: a thin outline is plotted from the device
        // points themselves, and only a wider pen strokes the path.
        if (pen_width(*context.now.pen) <= 1)
            plot_polyline(layer, context, *context.now.pen, polygon, true);
        else
            stroke_path(layer, context, *context.now.pen, path);
        layer.combine(context.now.rop2);
        return TRUE;
    });
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom)
{
    return drawing_with_dc(dc, [&](Dc& context) {
        QRect shape = device_rect(context, left, top, right, bottom); // the pixels inside the edges
        if (context.path.recording) {
            context.path.path.addRect(
                QRectF(shape.left(), shape.top(), shape.width(), shape.height()));
            context.path.figure_open = false;
            return TRUE;
        }
        // Tested only after the recording branch, so an empty rectangle is still added to a path.
        // When drawing, it counts as success without any output.
        if (shape.width() <= 0 || shape.height() <= 0)
            return TRUE;
        const Pen& pen = *context.now.pen;
        Layer layer(context, reach(shape, pen));
        if (layer.empty())
            return TRUE;
        const bool outlined = pen.style != PS_NULL;
        if (context.now.brush) {
            if (const auto brush = fill_brush(context, *context.now.brush)) {
                // Without an outline the shape loses its last column and row.
                const QRect inside = outlined ? shape : shape.adjusted(0, 0, -1, -1);
                layer.painter().fillRect(inside, *brush);
            }
        }
        if (outlined) {
            const int width = pen_width(pen);
            if (width <= 1) {
                plot_polyline(layer, context, pen,
                    QPolygon({shape.topLeft(), shape.topRight(), shape.bottomRight(),
                        shape.bottomLeft()}),
                    true);
            } else {
                // A stroke runs centred on its path. For PS_INSIDEFRAME the path moves in by half
                // the width, so a pen of width 4 is inset by 2 and its outer edge meets the edge
                // of the shape.
                const double inset = pen.style == PS_INSIDEFRAME ? width / 2.0 : 0.0;
                QPainterPath frame;
                frame.addRect(QRectF(shape).adjusted(inset, inset, -inset, -inset));
                stroke_path(layer, context, pen, frame);
            }
        }
        layer.combine(context.now.rop2);
        return TRUE;
    });
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom)
{
    return drawing_with_dc(dc, [&](Dc& context) {
        const QRect shape = device_rect(context, left, top, right, bottom);
        QPainterPath path;
        // Runs from the first to the last pixel coordinate, hence the -1: edges 0 and 10 give
        // pixels 0 to 9 and an ellipse from 0 to 9.
        path.addEllipse(QRectF(shape.left(), shape.top(), shape.width() - 1, shape.height() - 1));
        if (context.path.recording) {
            context.path.path.addPath(path);
            context.path.figure_open = false;
            return TRUE;
        }
        fill_and_outline(context, path, &path, true);
        return TRUE;
    });
}

// Uses the brush passed in, not the selected one, and PATCOPY replaces the pixels whatever rop2 is
// set.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    const auto fill = find_as<Brush>(gdi_object(brush));
    if (!rect || !fill)
        return 0;
    return drawing_with_dc(dc, [&](Dc& context) {
        transfer(context, device_rect(context, rect->left, rect->top, rect->right, rect->bottom),
            nullptr, PATCOPY, fill.get());
        return TRUE;
    });
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    const auto fill = find_as<Brush>(gdi_object(brush));
    if (!rect || !fill)
        return 0;
    return drawing_with_dc(dc, [&](Dc& context) {
        const QRect shape = device_rect(context, rect->left, rect->top, rect->right, rect->bottom);
        if (shape.isEmpty())
            return TRUE;
        // Four strips one pixel thick, all inside the rectangle. The corners are covered twice,
        // which does no harm because PATCOPY does not depend on the old pixel.
        const QRect sides[] = {QRect(shape.left(), shape.top(), shape.width(), 1),
            QRect(shape.left(), shape.bottom(), shape.width(), 1),
            QRect(shape.left(), shape.top(), 1, shape.height()),
            QRect(shape.right(), shape.top(), 1, shape.height())};
        for (const QRect& side : sides)
            transfer(context, side, nullptr, PATCOPY, fill.get());
        return TRUE;
    });
}

// DSTINVERT reads only the target, so no brush is needed, and a second call on the same rectangle
// restores it.
BOOL InvertRect(HDC dc, const RECT* rect)
{
    if (!rect)
        return FALSE;
    return drawing_with_dc(dc, [&](Dc& context) {
        transfer(context, device_rect(context, rect->left, rect->top, rect->right, rect->bottom),
            nullptr, DSTINVERT, nullptr);
        return TRUE;
    });
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color)
{
    const auto context = find_dc(dc);
    if (!context)
        return CLR_INVALID;
    const QPoint at = context->to_device(x, y);
    if (!drawable_area(*context).contains(at))
        return CLR_INVALID;
    QImage& image = context->target()->image;
    write_pixel(image, at.x(), at.y(), to_rgb(color));
    // Reads the pixel back instead of returning the argument, because the image may not be able to
    // hold that exact colour, as with a monochrome bitmap.
    return to_colorref(read_pixel(image, at.x(), at.y()));
}

COLORREF GetPixel(HDC dc, int x, int y)
{
    const auto context = find_dc(dc);
    if (!context || !context->target())
        return CLR_INVALID;
    const QPoint at = context->to_device(x, y);
    const QImage& image = context->target()->image;
    // Reading is tested against the whole image, not against drawable_area as writing is.
    if (!image.rect().contains(at))
        return CLR_INVALID;
    return to_colorref(read_pixel(image, at.x(), at.y()));
}

// Discards any earlier path, finished or not. From here until EndPath, the line and shape
// functions append device pixels, so a change of origin affects only points added later.
BOOL BeginPath(HDC dc)
{
    return drawing_with_dc(dc, [](Dc& context) {
        context.path = PathRecord {};
        context.path.recording = true;
        return TRUE;
    });
}

// Makes the path available to use_path and lets drawing reach the target again. Without a
// BeginPath before it, the call fails.
BOOL EndPath(HDC dc)
{
    return drawing_with_dc(dc, [](Dc& context) {
        if (!context.path.recording)
            return FALSE;
        context.path.recording = false;
        context.path.complete = true;
        return TRUE;
    });
}

BOOL AbortPath(HDC dc)
{
    return drawing_with_dc(dc, [](Dc& context) {
        context.path = PathRecord {};
        return TRUE;
    });
}

// Fails if no figure is open, for example after Rectangle or a second call in a row. The current
// position stays where it was, and a later LineTo starts from there.
BOOL CloseFigure(HDC dc)
{
    return drawing_with_dc(dc, [](Dc& context) {
        if (!context.path.recording || !context.path.figure_open)
            return FALSE;
        context.path.path.closeSubpath();
        context.path.figure_open = false;
        return TRUE;
    });
}

namespace {

BOOL use_path(HDC dc, bool fill, bool stroke)
{
    return drawing_with_dc(dc, [&](Dc& context) {
        if (!context.path.complete)
            return FALSE;
        QPainterPath path = context.path.path;
        // The path is used up by the call, so a second StrokePath or FillPath fails until another
        // path is recorded. The copy above must therefore come first.
        context.path = PathRecord {};
        path.setFillRule(context.now.fill_mode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
        if (fill) {
            // Filling closes every open figure.
            QPainterPath closed;
            closed.setFillRule(path.fillRule());
            // Curves become polygons here. Only this copy is closed; the outline is drawn from the
            // original path, so StrokeAndFillPath adds no closing line to an open figure.
            for (const QPolygonF& figure : path.toSubpathPolygons()) {
                closed.addPolygon(figure);
                closed.closeSubpath();
            }
            fill_and_outline(context, closed, stroke ? &path : nullptr, true);
        } else {
            fill_and_outline(context, path, &path, false);
        }
        return TRUE;
    });
}

} // namespace

BOOL StrokePath(HDC dc)
{
    return use_path(dc, false, true);
}

BOOL FillPath(HDC dc)
{
    return use_path(dc, true, false);
}

BOOL StrokeAndFillPath(HDC dc)
{
    return use_path(dc, true, true);
}

// A negative size extends to the left or upwards: x = 10 with width -4 has the edges 10 and 6 and
// covers pixels 6 to 9 when the origins are zero.
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop)
{
    return drawing_with_dc(dc, [&](Dc& context) {
        transfer(context, device_rect(context, x, y, x + width, y + height), nullptr, rop,
            context.now.brush.get());
        return TRUE;
    });
}

namespace {

// Bits 16 to 23 hold the truth table, in which source is the bit of weight 2. The shift lines up
// entries that differ only in source; if they agree, it has no effect. PATCOPY has 0xF0, giving
// 0x30 on both sides, so false. SRCCOPY has 0xCC, giving 0x33 against 0, so true.
bool uses_source(DWORD rop)
{
    const unsigned table = (rop >> 16) & 0xFF;
    return ((table >> 2) & 0x33) != (table & 0x33);
}

BOOL blit(HDC dc, QRect destination, HDC source, QRect source_rect, DWORD rop)
{
    const auto target = find_dc(dc);
    if (!target)
        return FALSE;
    // Only the corner is mapped; moveTo keeps width and height, including a negative sign.
    const QPoint to = target->to_device(destination.x(), destination.y());
    destination.moveTo(to);
    // The source handle is not looked at in this case, so it may be null for operations such as
    // PATCOPY.
    if (!uses_source(rop)) {
        transfer(*target, destination.normalized(), nullptr, rop, target->now.brush.get());
        return TRUE;
    }
    const auto from = find_dc(source);
    if (!from || !from->target())
        return FALSE;
    const QPoint at = from->to_device(source_rect.x(), source_rect.y());
    source_rect.moveTo(at);
    const QImage picture = from->target()->image; // shared, so drawing on itself reads the old
    SourcePicture input;
    input.image = &picture;
    input.rect = source_rect;
    // The background colour comes from the source context, not from the one drawn on.
    input.background = from->now.bk_color;
    const auto block = scale_source(*target, input, destination);
    if (!block)
        return FALSE;
    transfer(*target, block->destination, &*block, rop, target->now.brush.get());
    return TRUE;
}

// A device-independent bitmap as a top-down colour picture.
std::optional<QImage> decode_dib(const void* bits, const BITMAPINFO& info)
{
    const BITMAPINFOHEADER& header = info.bmiHeader;
    const int width = header.biWidth;
    // A negative height marks rows stored from the top down. The image always comes out top-down,
    // with a positive height.
    const int height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    const int depth = header.biBitCount;
    if (!bits || width <= 0 || height <= 0 || header.biCompression != BI_RGB
        || static_cast<long long>(width) * height > 0x10000000LL)
        return std::nullopt;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32)
        return std::nullopt;
    std::vector<QRgb> palette;
    if (depth <= 8) {
        // A count of 0 means the full table for the depth, so 16 entries at 4 bits. A shorter
        // table is refused before any entry is read.
        const std::size_t entries = header.biClrUsed ? header.biClrUsed : (1u << depth);
        if (info.bmiColors.size() < entries)
            return std::nullopt;
        for (std::size_t i = 0; i < entries; ++i) {
            const RGBQUAD& c = info.bmiColors[i];
            palette.push_back(qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
        }
    }
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 120 bits, or 15 bytes,
    // stored as 16. The caller's data must hold this many bytes for each row.
    const std::size_t stride = ((static_cast<std::size_t>(width) * depth + 31) / 32) * 4;
    const auto* data = static_cast<const unsigned char*>(bits);
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    for (int y = 0; y < height; ++y) {
        // With 3 rows stored bottom-up, output row 0 reads stored row 2.
        const int stored = header.biHeight < 0 ? y : height - 1 - y;
        const unsigned char* row = data + stride * static_cast<std::size_t>(stored);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const auto ux = static_cast<std::size_t>(x);
            std::size_t index = 0;
            switch (depth) {
            case 1:
                // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5.
                index = (row[ux / 8] >> (7 - ux % 8)) & 1;
                break;
            case 4:
                // An even x takes the high half of the byte, an odd x the low half.
                index = (row[ux / 2] >> ((ux % 2) ? 0 : 4)) & 0xF;
                break;
            case 8:
                index = row[ux];
                break;
            case 24:
                // Bytes are stored as blue, green, red. The continue goes on to the next pixel,
                // past the palette lookup below.
                out[x] = qRgb(row[ux * 3 + 2], row[ux * 3 + 1], row[ux * 3]);
                continue;
            default:
                out[x] = qRgb(row[ux * 4 + 2], row[ux * 4 + 1], row[ux * 4]);
                continue;
            }
            // A table may have fewer entries than the depth can address, for example 10 at 4 bits.
            // An index past its end becomes black.
            out[x] = index < palette.size() ? palette[index] : qRgb(0, 0, 0);
        }
    }
    return image;
}

} // namespace

// Source and destination have the same size, so nothing is stretched, and both BitBlt and
// StretchBlt leave the checks to blit.
BOOL BitBlt(
    HDC dc, int x, int y, int width, int height, HDC source, int source_x, int source_y, DWORD rop)
{
    return blit(
        dc, QRect(x, y, width, height), source, QRect(source_x, source_y, width, height), rop);
}

BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int source_x, int source_y,
    int source_width, int source_height, DWORD rop)
{
    return blit(dc, QRect(x, y, width, height), source,
        QRect(source_x, source_y, source_width, source_height), rop);
}

int StretchDIBits(HDC dc, int x, int y, int width, int height, int source_x, int source_y,
    int source_width, int source_height, const void* bits, const BITMAPINFO* info, UINT usage,
    DWORD rop)
{
    const auto target = find_dc(dc);
    if (!target || !info || usage != DIB_RGB_COLORS)
        return 0;
    const auto picture = decode_dib(bits, *info);
    if (!picture)
        return 0;
    // Rows of a bottom-up bitmap are counted from its bottom.
    const int rows = source_height < 0 ? -source_height : source_height;
    int top = source_y;
    // Converts to a row of the top-down picture: with a height of 100, source_y 10 and 20 rows,
    // the block starts at row 70.
    if (info->bmiHeader.biHeight > 0)
        top = picture->height() - source_y - rows;
    QRect source_rect(source_x, top, source_width, source_height);
    // Keeps the negative height and starts from the far edge, so the rectangle spans the same rows
    // but runs upwards.
    if (source_height < 0)
        source_rect = QRect(source_x, top + rows, source_width, source_height);
    SourcePicture input;
    input.image = &*picture;
    input.rect = source_rect;
    input.device_dependent = false;
    QRect destination(target->to_device(x, y), QSize(width, height));
    const auto block = scale_source(*target, input, destination);
    if (!block)
        return 0;
    transfer(*target, block->destination, &*block, rop, target->now.brush.get());
    // The result counts source rows, whatever the destination height; 0 means failure.
    return rows;
}

} // namespace win
