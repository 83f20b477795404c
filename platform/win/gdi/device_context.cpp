/*
 * Creates and deletes device contexts and keeps the attributes that drawing reads. A handle passed
 * in is looked up on each call, and an unknown one yields the function's failure value. Setters
 * work on the current attribute set, now, and hand back what they replaced; SaveDC copies that
 * whole set to a stack and RestoreDC puts a copy back. Origins and the current position are stored
 * as given, while the clip rectangle and a recorded path hold device pixels, so a later change of
 * origin does not move them.
 */
#include "platform/win/gdi/device_context.h"

#include "platform/win/gdi/gdi_state.h"
#include "platform/win/gdi/objects.h"
#include "platform/win/gdi/printing.h"
#include "platform/win/text.h"

#include <cmath>

namespace win {

using namespace gdi;

namespace {

// Runs the setter on the context's attributes; the failure value when there is none.
template <class Value, class Change> Value with_dc(HDC dc, Value failure, Change change)
{
    const auto context = find_dc(dc);
    if (!context)
        return failure;
    return change(*context);
}

// Rounds to the nearest millimetre: 1700 pixels at 200 dpi are 215.9, so 216. A resolution of 0 or
// less gives 0 and avoids a division by zero.
int millimetres(int pixels, int dpi)
{
    return dpi > 0 ? static_cast<int>(std::lround(pixels * 25.4 / dpi)) : 0;
}

} // namespace

HDC CreateCompatibleDC(HDC dc)
{
    // Only the capabilities come from the reference context, not its attributes. An unknown handle
    // fails and does not fall back to the screen as null does.
    DeviceCaps caps = screen_caps();
    if (dc) {
        const auto reference = find_dc(dc);
        if (!reference)
            return nullptr;
        caps = reference->caps;
    }
    return register_dc(make_dc(Dc::Kind::memory, caps));
}

HDC CreateDC(std::string_view driver, std::string_view device, std::string_view output,
    const DEVMODE* settings)
{
    // Tested before the printer provider is asked for, so a screen context works without one.
    if (equal_no_case(driver, "DISPLAY") || (driver.empty() && equal_no_case(device, "DISPLAY")))
        return register_dc(make_dc(Dc::Kind::information, screen_caps()));
    if (device.empty())
        return nullptr;
    PrinterProvider* provider = printer_provider();
    return provider ? provider->create_dc(driver, device, output, settings) : nullptr;
}

BOOL DeleteDC(HDC dc)
{
    const auto context = find_dc(dc);
    if (!context)
        return FALSE;
    // The bitmap can outlive the context, and its selected_in would go on naming a deleted handle.
    // Stock bitmaps are skipped, as in RestoreDC.
    if (context->now.bitmap && !is_stock(context->now.bitmap_handle))
        context->now.bitmap->selected_in = nullptr;
    // A document still open is aborted, not completed. This must happen before the removal, while
    // the sink can still be reached.
    if (context->print && context->print->in_document) {
        context->print->sink->abort_document();
        context->print->in_document = false;
    }
    return remove(gdi_object(dc)) ? TRUE : FALSE;
}

int GetDeviceCaps(HDC dc, int index)
{
    return with_dc(dc, 0, [&](Dc& context) {
        const DeviceCaps& caps = context.caps;
        switch (index) {
        case DRIVERVERSION:
            return 0x400;
        case TECHNOLOGY:
            return caps.technology;
        case HORZSIZE:
            return millimetres(caps.width, caps.dpi_x);
        case VERTSIZE:
            return millimetres(caps.height, caps.dpi_y);
        case HORZRES:
            return caps.width;
        case VERTRES:
            return caps.height;
        case BITSPIXEL:
            return caps.bits_per_pixel;
        case PLANES:
            return 1;
        case NUMCOLORS:
            return caps.bits_per_pixel == 1 ? 2 : -1;
        case RASTERCAPS:
            return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_STRETCHBLT | RC_STRETCHDIB;
        case LOGPIXELSX:
            return caps.dpi_x;
        case LOGPIXELSY:
            return caps.dpi_y;
        case PHYSICALWIDTH:
            return caps.technology == DT_RASPRINTER ? caps.physical_width : 0;
        case PHYSICALHEIGHT:
            return caps.technology == DT_RASPRINTER ? caps.physical_height : 0;
        case PHYSICALOFFSETX:
            return caps.technology == DT_RASPRINTER ? caps.offset_x : 0;
        case PHYSICALOFFSETY:
            return caps.technology == DT_RASPRINTER ? caps.offset_y : 0;
        default:
            return 0;
        }
    });
}

// Keeps the low 24 bits: 0x02FF0000 is stored as 0xFF0000. A colour set here therefore cannot be
// mistaken for CLR_INVALID when it is returned later.
COLORREF SetTextColor(HDC dc, COLORREF color)
{
    return with_dc(dc, CLR_INVALID,
        [&](Dc& context) { return std::exchange(context.now.text_color, color & 0xFFFFFF); });
}

COLORREF GetTextColor(HDC dc)
{
    return with_dc(dc, CLR_INVALID, [](Dc& context) { return context.now.text_color; });
}

COLORREF SetBkColor(HDC dc, COLORREF color)
{
    return with_dc(dc, CLR_INVALID,
        [&](Dc& context) { return std::exchange(context.now.bk_color, color & 0xFFFFFF); });
}

COLORREF GetBkColor(HDC dc)
{
    return with_dc(dc, CLR_INVALID, [](Dc& context) { return context.now.bk_color; });
}

int SetBkMode(HDC dc, int mode)
{
    if (mode != TRANSPARENT && mode != OPAQUE)
        return 0;
    return with_dc(dc, 0, [&](Dc& context) { return std::exchange(context.now.bk_mode, mode); });
}

int GetBkMode(HDC dc)
{
    return with_dc(dc, 0, [](Dc& context) { return context.now.bk_mode; });
}

int SetROP2(HDC dc, int mix)
{
    if (mix < R2_BLACK || mix > R2_WHITE)
        return 0;
    return with_dc(dc, 0, [&](Dc& context) { return std::exchange(context.now.rop2, mix); });
}

int GetROP2(HDC dc)
{
    return with_dc(dc, 0, [](Dc& context) { return context.now.rop2; });
}

// Polygon reads this mode when it draws, and a path reads it when it is filled, not while it is
// recorded.
int SetPolyFillMode(HDC dc, int mode)
{
    if (mode != ALTERNATE && mode != WINDING)
        return 0;
    return with_dc(dc, 0, [&](Dc& context) { return std::exchange(context.now.fill_mode, mode); });
}

int GetPolyFillMode(HDC dc)
{
    return with_dc(dc, 0, [](Dc& context) { return context.now.fill_mode; });
}

int SetStretchBltMode(HDC dc, int mode)
{
    if (mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    return with_dc(
        dc, 0, [&](Dc& context) { return std::exchange(context.now.stretch_mode, mode); });
}

int GetStretchBltMode(HDC dc)
{
    return with_dc(dc, 0, [](Dc& context) { return context.now.stretch_mode; });
}

// Fails with GDI_ERROR and not 0, because 0 is a valid alignment (left and top).
UINT SetTextAlign(HDC dc, UINT align)
{
    return with_dc(
        dc, GDI_ERROR, [&](Dc& context) { return std::exchange(context.now.text_align, align); });
}

UINT GetTextAlign(HDC dc)
{
    return with_dc(dc, GDI_ERROR, [](Dc& context) { return context.now.text_align; });
}

// Stores nothing: MM_TEXT is the only mode, so a valid call also reports it as the previous one.
int SetMapMode(HDC dc, int mode)
{
    if (mode != MM_TEXT)
        return 0;
    return with_dc(dc, 0, [](Dc&) { return MM_TEXT; });
}

int GetMapMode(HDC dc)
{
    return with_dc(dc, 0, [](Dc&) { return MM_TEXT; });
}

DWORD SetMapperFlags(HDC dc, DWORD flags)
{
    return with_dc(
        dc, GDI_ERROR, [&](Dc& context) { return std::exchange(context.now.mapper_flags, flags); });
}

namespace {

// The pointer to member picks the attribute, so one body serves the viewport, window and brush
// origins. A null previous is allowed.
BOOL set_point(HDC dc, POINT Attributes::*field, int x, int y, POINT* previous)
{
    return with_dc(dc, FALSE, [&](Dc& context) {
        if (previous)
            *previous = context.now.*field;
        context.now.*field = {x, y};
        return TRUE;
    });
}

BOOL get_point(HDC dc, POINT Attributes::*field, POINT* out)
{
    return with_dc(dc, FALSE, [&](Dc& context) {
        if (out)
            *out = context.now.*field;
        return TRUE;
    });
}

} // namespace

BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous)
{
    return set_point(dc, &Attributes::viewport_origin, x, y, previous);
}

BOOL GetViewportOrgEx(HDC dc, POINT* origin)
{
    return get_point(dc, &Attributes::viewport_origin, origin);
}

BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* previous)
{
    return set_point(dc, &Attributes::window_origin, x, y, previous);
}

BOOL GetWindowOrgEx(HDC dc, POINT* origin)
{
    return get_point(dc, &Attributes::window_origin, origin);
}

BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous)
{
    return set_point(dc, &Attributes::brush_origin, x, y, previous);
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous)
{
    return with_dc(dc, FALSE, [&](Dc& context) {
        if (previous)
            *previous = context.now.position;
        context.now.position = {x, y};
        if (context.path.recording) {
            // The path gets device pixels while the position stays logical. With figure_open set,
            // open_figure in drawing.cpp adds no second starting point before the next line.
            context.path.path.moveTo(context.to_device(x, y));
            context.path.figure_open = true;
        }
        return TRUE;
    });
}

BOOL GetCurrentPositionEx(HDC dc, POINT* position)
{
    return get_point(dc, &Attributes::position, position);
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom)
{
    return with_dc(dc, 0, [&](Dc& context) {
        const QPoint a = context.to_device(left, top);
        const QPoint b = context.to_device(right, bottom);
        // Right and bottom are exclusive but the corners of a QRect are inclusive, hence the -1:
        // with zero origins, (0, 0, 10, 10) covers pixels 0 to 9.
        QRect limit(a, QPoint(b.x() - 1, b.y() - 1));
        if (context.now.clip)
            limit = limit.intersected(*context.now.clip);
        // An empty result is stored too, since an unset clip would mean no limit at all.
        context.now.clip = limit;
        return limit.isEmpty() ? NULLREGION : SIMPLEREGION;
    });
}

// A path being recorded lies outside now and is not saved. The first save returns 1, the number
// RestoreDC takes to come back to it.
int SaveDC(HDC dc)
{
    return with_dc(dc, 0, [](Dc& context) {
        context.saved.push_back(context.now);
        return static_cast<int>(context.saved.size());
    });
}

BOOL RestoreDC(HDC dc, int saved)
{
    return with_dc(dc, FALSE, [&](Dc& context) {
        const int depth = static_cast<int>(context.saved.size());
        // At depth 3, -1 becomes level 3 (the latest save) and -3 becomes level 1. A value of 0 or
        // one beyond the stack is refused.
        const int level = saved < 0 ? depth + saved + 1 : saved;
        if (level < 1 || level > depth)
            return FALSE;
        // Copied out first, because the resize drops this entry and every later one: restoring
        // level 2 of 3 leaves a depth of 1.
        Attributes restored = context.saved[static_cast<std::size_t>(level - 1)];
        context.saved.resize(static_cast<std::size_t>(level - 1));
        // Moves the selected_in mark from the present bitmap to the restored one, so that it
        // agrees with now after the assignment below.
        if (context.kind == Dc::Kind::memory && restored.bitmap != context.now.bitmap) {
            if (context.now.bitmap && !is_stock(context.now.bitmap_handle))
                context.now.bitmap->selected_in = nullptr;
            if (restored.bitmap && !is_stock(restored.bitmap_handle))
                restored.bitmap->selected_in = dc;
        }
        context.now = std::move(restored);
        return TRUE;
    });
}

} // namespace win
