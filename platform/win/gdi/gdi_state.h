// The drawing layer's objects and the handle table (private to platform/win/gdi).
#pragma once

#include "platform/win/gdi/gdi_types.h"
#include "platform/win/gdi/printing.h"

#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace win::gdi {

struct Pen {
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

struct Brush {
    UINT style = BS_SOLID;
    COLORREF color = 0;
    int hatch = HS_HORIZONTAL;
    QImage pattern; // of a pattern brush: Format_Mono or Format_RGB32
};

struct Font {
    LOGFONT logical;
    // Made on first use: the Qt font that stands for the logical one.
    std::optional<QFont> qt;
    int qt_generation = -1;
};

// Format_Mono with the colour table {black, white}, or Format_RGB32.
struct Bitmap {
    QImage image;
    HDC selected_in = nullptr;
    bool monochrome() const { return image.format() == QImage::Format_Mono; }
};

struct DeviceCaps {
    int technology = DT_RASDISPLAY;
    int width = 1024; // HORZRES
    int height = 768;
    int dpi_x = 96;
    int dpi_y = 96;
    int bits_per_pixel = 32;
    int physical_width = 1024;
    int physical_height = 768;
    int offset_x = 0;
    int offset_y = 0;
};

// What SaveDC keeps.
struct Attributes {
    std::shared_ptr<Pen> pen;
    HGDIOBJ pen_handle = nullptr;
    std::shared_ptr<Brush> brush;
    HGDIOBJ brush_handle = nullptr;
    std::shared_ptr<Font> font;
    HGDIOBJ font_handle = nullptr;
    std::shared_ptr<Bitmap> bitmap; // of a memory device context
    HGDIOBJ bitmap_handle = nullptr;
    COLORREF text_color = 0;
    COLORREF bk_color = 0xFFFFFF;
    int bk_mode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int fill_mode = ALTERNATE;
    int stretch_mode = BLACKONWHITE;
    UINT text_align = TA_LEFT | TA_TOP;
    DWORD mapper_flags = 0;
    POINT viewport_origin;
    POINT window_origin;
    POINT brush_origin;
    POINT position;
    std::optional<QRect> clip; // device pixels
};

struct PathRecord {
    bool recording = false;
    bool complete = false;
    bool figure_open = false;
    QPainterPath path; // device pixels
};

struct PrintJob {
    std::unique_ptr<PrintSink> sink;
    PrintSheet sheet;
    ABORTPROC abort = nullptr;
    bool in_document = false;
    bool in_page = false;
};

struct Dc {
    enum class Kind { memory, window, information, printer };
    Kind kind = Kind::memory;
    HDC handle = nullptr;
    DeviceCaps caps;
    Attributes now;
    std::vector<Attributes> saved;
    std::shared_ptr<Bitmap> surface; // a window's picture or a printer's sheet
    PathRecord path;
    std::unique_ptr<PrintJob> print;

    // What drawing goes to (null: nothing, as for an information context).
    Bitmap* target() const { return kind == Kind::memory ? now.bitmap.get() : surface.get(); }

    QPoint to_device(int x, int y) const
    {
        return {x - now.window_origin.x + now.viewport_origin.x,
            y - now.window_origin.y + now.viewport_origin.y};
    }
    QPoint to_device(POINT p) const { return to_device(p.x, p.y); }
    QPoint device_offset() const
    {
        return {now.viewport_origin.x - now.window_origin.x,
            now.viewport_origin.y - now.window_origin.y};
    }
};

using Object = std::variant<std::shared_ptr<Pen>, std::shared_ptr<Brush>, std::shared_ptr<Font>,
    std::shared_ptr<Bitmap>, std::shared_ptr<Dc>>;

// Handle table, shared by every thread of the process.
HGDIOBJ add(Object object);
std::optional<Object> find(HGDIOBJ handle);
bool remove(HGDIOBJ handle); // false for stock objects and unknown handles
bool is_stock(HGDIOBJ handle);

std::shared_ptr<Dc> find_dc(HDC dc);
template <class T> std::shared_ptr<T> find_as(HGDIOBJ handle)
{
    const auto object = find(handle);
    if (!object)
        return nullptr;
    const auto* typed = std::get_if<std::shared_ptr<T>>(&*object);
    return typed ? *typed : nullptr;
}

// A new device context with the default attributes and objects selected.
std::shared_ptr<Dc> make_dc(Dc::Kind kind, const DeviceCaps& caps);
HDC register_dc(const std::shared_ptr<Dc>& dc);
DeviceCaps screen_caps();

QImage make_monochrome(int width, int height);

PrinterProvider* printer_provider();

// A QGuiApplication (offscreen) when the process has none, for fonts.
void ensure_gui();

// Colours. COLORREF is 0x00BBGGRR; QImage RGB32 pixels are 0xFFRRGGBB.
inline QRgb to_rgb(COLORREF color)
{
    return qRgb(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
        static_cast<int>((color >> 16) & 0xFF));
}
inline COLORREF to_colorref(QRgb rgb)
{
    return RGB(static_cast<BYTE>(qRed(rgb)), static_cast<BYTE>(qGreen(rgb)),
        static_cast<BYTE>(qBlue(rgb)));
}
// The nearer of black and white: true for white.
bool is_light(QRgb rgb);

} // namespace win::gdi
