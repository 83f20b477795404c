/*
 * Keeps a picture for each window and moves pixels between QImages, bitmaps and device contexts.
 * get_dc finds or makes a window's picture, fits it to the client area and sets it as the surface
 * of a fresh context, so drawing through that context lands in what picture() returns.
 * draw_picture limits its source to the picture and the drawable area, then takes the cheapest
 * route that fits: shifted bit rows, whole colour rows, or a block of values for transfer, which
 * handles the remaining mixes and conversions.
 */
#include "platform/win/gdi/surfaces.h"

#include "platform/win/gdi/device_context.h"
#include "platform/win/gdi/gdi_state.h"
#include "platform/win/gdi/objects.h"
#include "platform/win/window.h"

#include "platform/win/gdi/raster.h"

#include <QPainter>
#include <cstring>

namespace win {

using namespace gdi;

WindowSurfaces::WindowSurfaces() = default;
WindowSurfaces::~WindowSurfaces() = default;

HDC WindowSurfaces::get_dc(HWND window)
{
    RECT client;
    if (!IsWindow(window) || !GetClientRect(window, &client))
        return nullptr;
    const QSize size(client.right - client.left, client.bottom - client.top);
    auto& picture = pictures_[window];
    if (!picture)
        picture = std::make_shared<Bitmap>();
    // A changed size gets a white image with the old pixels copied to its top left: growing adds
    // white, shrinking cuts off. An empty client area makes a null QImage, which can be neither
    // filled nor painted on, and the old pixels are then dropped.
    if (picture->image.size() != size) {
        QImage resized(size, QImage::Format_RGB32);
        if (!resized.isNull()) {
            resized.fill(qRgb(255, 255, 255));
            if (!picture->image.isNull()) {
                QPainter painter(&resized);
                painter.drawImage(0, 0, picture->image);
            }
        }
        picture->image = std::move(resized);
    }
    auto dc = make_dc(Dc::Kind::window, screen_caps());
    // The context gets the Bitmap held in the map, not a copy, so a later resize replaces the
    // image under contexts still in use.
    dc->surface = picture;
    return register_dc(dc);
}

void WindowSurfaces::release_dc(HWND, HDC dc)
{
    const auto context = find_dc(dc);
    // Handles that are unknown or belong to another kind of context are left alone.
    if (context && context->kind == Dc::Kind::window)
        DeleteDC(dc);
}

std::optional<QImage> WindowSurfaces::picture(HWND window) const
{
    const auto it = pictures_.find(window);
    // A window whose client area was empty has an entry but a null image, and counts as having no
    // picture.
    if (it == pictures_.end() || it->second->image.isNull())
        return std::nullopt;
    return it->second->image;
}

void WindowSurfaces::forget(HWND window)
{
    pictures_.erase(window);
}

std::optional<QImage> image_of_bitmap(HBITMAP handle)
{
    const auto bitmap = find_as<Bitmap>(gdi_object(handle));
    if (!bitmap)
        return std::nullopt;
    return bitmap->image;
}

HBITMAP bitmap_from_image(const QImage& image)
{
    if (image.isNull())
        return nullptr;
    auto bitmap = std::make_shared<Bitmap>();
    if (image.depth() == 1) {
        // Our own colour table (0 black, 1 white), whatever the image's was.
        bitmap->image = make_monochrome(image.width(), image.height());
        // pixel() resolves the image's own bit order and colour table, so an image with a reversed
        // table still keeps its light and dark pixels.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                bitmap->image.setPixel(x, y, is_light(image.pixel(x, y)) ? 1 : 0);
    } else {
        bitmap->image = image.convertToFormat(QImage::Format_RGB32);
    }
    return handle_from<HBITMAP>(handle_value(add(bitmap)));
}

std::optional<QImage> image_of_dc(HDC dc)
{
    const auto context = find_dc(dc);
    if (!context || !context->target())
        return std::nullopt;
    return context->target()->image;
}

namespace {

bool picture_bit(const uchar* line, int x)
{
    // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 5.
    return (line[x >> 3] >> (7 - (x & 7))) & 1;
}

// Rows of the same kind combined by a mix that needs neither the brush nor a conversion.
bool combine_rows(uchar* to, const uchar* from, std::size_t bytes, DWORD rop)
{
    switch (rop) {
    case SRCCOPY:
        std::memcpy(to, from, bytes);
        return true;
    case SRCAND:
        for (std::size_t i = 0; i < bytes; ++i)
            to[i] &= from[i];
        return true;
    case SRCPAINT:
        for (std::size_t i = 0; i < bytes; ++i)
            to[i] |= from[i];
        return true;
    default:
        // Nothing has been written at this point, so the caller can still combine the row another
        // way.
        return false;
    }
}

// One-bit rows of the same kind (most significant bit first) combined by such a mix: count
// bits of the source from bit from_bit on onto the target from bit to_bit on, a byte of the
// target at a time; the target's bits outside them stay. from_bytes bounds the source row.
bool combine_bit_rows(uchar* to, int to_bit, const uchar* from, int from_bytes, int from_bit, int count, DWORD rop)
{
    if (rop != SRCCOPY && rop != SRCAND && rop != SRCPAINT)
        return false;
    const int shift = from_bit - to_bit;
    // The first and last target bytes may reach past either end of the source row. Those bytes
    // read as 0, and the mask below drops their bits.
    const auto source_byte = [&](int index) -> unsigned {
        return index >= 0 && index < from_bytes ? from[index] : 0u;
    };
    const int first = to_bit >> 3;
    const int last = (to_bit + count - 1) >> 3;
    for (int b = first; b <= last; ++b) {
        // The source bits that land on target byte b start at bit b * 8 + shift.
        const int q = b * 8 + shift;
        const int index = q >> 3; // rounds down for negative q as well
        const int offset = q & 7;
        const unsigned value = offset == 0
            ? source_byte(index)
            : ((source_byte(index) << offset) | (source_byte(index + 1) >> (8 - offset))) & 0xFFu;
        // Bits 5 to 10 of the target (to_bit 5, count 6) give mask 0x07 in the first byte and 0xE0
        // in the last. When both ends fall in one byte, both cuts apply to it.
        unsigned mask = 0xFFu;
        if (b == first)
            mask &= 0xFFu >> (to_bit & 7);
        if (b == last)
            mask &= (0xFFu << (7 - ((to_bit + count - 1) & 7))) & 0xFFu;
        const unsigned old = to[b];
        const unsigned mixed = rop == SRCCOPY ? value : rop == SRCAND ? (old & value) : (old | value);
        to[b] = static_cast<uchar>((old & ~mask) | (mixed & mask));
    }
    return true;
}

} // namespace

BOOL draw_picture(HDC dc, int x, int y, const QImage& picture, QRect source, DWORD rop)
{
    const auto context = find_dc(dc);
    // The row code below reads pixels either as QRgb or as bits with the most significant first,
    // so other formats are refused.
    if (!context || picture.isNull()
        || (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_Mono))
        return FALSE;
    Bitmap* target = context->target();
    // Having nothing to draw on, or nothing left after clipping, counts as success.
    if (!target)
        return TRUE;
    source = source.intersected(picture.rect());
    if (source.isEmpty())
        return TRUE;
    const QPoint at = context->to_device(x, y);
    const QRect placed(at, source.size());
    const QRect area = placed.intersected(drawable_area(*context));
    if (area.isEmpty())
        return TRUE;
    // Added to a device position, these give the picture position: source left 5 placed at device
    // column 20 makes dx -15, so column 22 reads pixel 7.
    const int dx = source.left() - at.x();
    const int dy = source.top() - at.y();
    const bool picture_mono = picture.format() == QImage::Format_Mono;
    const bool same_kind = picture_mono == target->monochrome();
    // Pictures onto surfaces of their kind combine whole rows: colour ones as bytes,
    // one-bit ones shifted to the target's bit position.
    if (same_kind && picture_mono && (rop == SRCCOPY || rop == SRCAND || rop == SRCPAINT)) {
        // The condition above admits just the mixes combine_bit_rows knows, so its result needs no
        // check.
        const int from_bytes = static_cast<int>(picture.bytesPerLine());
        for (int row = area.top(); row <= area.bottom(); ++row)
            combine_bit_rows(target->image.scanLine(row), area.left(), picture.constScanLine(row + dy), from_bytes,
                area.left() + dx, area.width(), rop);
        return TRUE;
    }
    if (same_kind && !picture_mono) {
        // The mix is the same for every row, so a refusal comes on the first one, before any pixel
        // has changed, and transfer below starts from an untouched surface.
        bool done = true;
        for (int row = area.top(); row <= area.bottom() && done; ++row) {
            const auto* from = reinterpret_cast<const QRgb*>(picture.constScanLine(row + dy))
                + (area.left() + dx);
            auto* to = reinterpret_cast<QRgb*>(target->image.scanLine(row)) + area.left();
            done = combine_rows(reinterpret_cast<uchar*>(to), reinterpret_cast<const uchar*>(from),
                static_cast<std::size_t>(area.width()) * sizeof(QRgb), rop);
        }
        if (done)
            return TRUE;
    }
    SourceBlock block;
    block.destination = area;
    block.values.reserve(static_cast<std::size_t>(area.width()) * static_cast<std::size_t>(area.height()));
    for (int row = area.top(); row <= area.bottom(); ++row) {
        const uchar* line = picture.constScanLine(row + dy);
        for (int column = area.left(); column <= area.right(); ++column) {
            const int px = column + dx;
            // The top byte of a QRgb is masked off because the raster operations work on 24-bit
            // colours.
            const std::uint32_t value = picture_mono
                ? (picture_bit(line, px) ? 0xFFFFFFu : 0u)
                : (reinterpret_cast<const QRgb*>(line)[px] & 0xFFFFFFu);
            block.values.push_back(target->monochrome() ? (is_light(value) ? 0xFFFFFFu : 0u) : value);
        }
    }
    transfer(*context, area, &block, rop, context->now.brush.get());
    return TRUE;
}

QString to_qstring(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string from_qstring(const QString& text)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    // This walks UTF-16 units, so a character stored as a surrogate pair becomes two question
    // marks.
    for (const QChar c : text)
        out.push_back(c.unicode() <= 0xFF ? static_cast<char>(c.unicode()) : '?');
    return out;
}

} // namespace win
