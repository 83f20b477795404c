// The graphics view's window procedure: painting from the kit page or the COLD page's
// memory bitmap, scrolling, the mouse actions with their rubber bands, the annotation hooks
// and the palette messages.
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/views/page_views.h"
#include "client/viewer/views/view_state.h"
#include "platform/imaging/paint.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/mdi.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <algorithm>

using namespace win;
using namespace page_views_detail;

namespace page_views_detail {
namespace {

// Pan and annotate answer false here, so in those modes the mouse handlers make no band pen and
// never call draw_zone_outline.
bool view_draws_band(int action)
{
    return action == mouse_zone || action == mouse_clip || action == mouse_magnify;
}

int view_mouse_x(LPARAM lParam)
{
    // The cast to short keeps the sign. While the view holds the capture the pointer can be left
    // of the client, and a low word of 0xFFFF must read as -1, not 65535.
    return static_cast<short>(LOWORD(static_cast<DWORD>(lParam)));
}

int view_mouse_y(LPARAM lParam)
{
    return static_cast<short>(HIWORD(static_cast<DWORD>(lParam)));
}

// Scroll ranges after the client or the page changed size.
void view_fit_scroll_ranges(HWND view, PageState& state)
{
    // A page 1000 wide in a client 400 wide scrolls from 0 to 600; a page 300 wide gives 0, so it
    // cannot scroll.
    state.max_scroll_x = std::max(0, state.image_width - state.client_width);
    state.max_scroll_y = std::max(0, state.image_height - state.client_height);
    // The old position is pulled into the new range. If that client grows from 400 to 700, the
    // maximum drops to 300 and a position of 600 becomes 300.
    state.scroll_x = std::max(0, std::min(state.scroll_x, state.max_scroll_x));
    state.scroll_y = std::max(0, std::min(state.scroll_y, state.max_scroll_y));
    SetScrollRange(view, SB_HORZ, 0, state.max_scroll_x, FALSE);
    SetScrollPos(view, SB_HORZ, state.scroll_x, TRUE);
    SetScrollRange(view, SB_VERT, 0, state.max_scroll_y, FALSE);
    SetScrollPos(view, SB_VERT, state.scroll_y, TRUE);
}

// The comparisons are strict, so rectangles that only share an edge do not meet. A zone without
// width or height, such as the cleared one, therefore never meets an update.
bool update_meets_zone(const RECT& a, const PageZone& b)
{
    return std::max<LONG>(a.left, b.left) < std::min<LONG>(a.right, b.right)
        && std::max<LONG>(a.top, b.top) < std::min<LONG>(a.bottom, b.bottom);
}

void paint_view(HWND view, PageState& state)
{
    ViewGlobals& g = view_globals();
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(view, &paint);
    // WM_SIZE only records the client size. The ranges are fitted here, before drawing, because
    // everything below uses the scroll position as its page offset.
    if (g.size_changed) {
        view_fit_scroll_ranges(view, state);
        g.size_changed = false;
    }
    const RECT& update = paint.rcPaint;
    if (dc && state.kit.page) {
        const RECT client {0, 0, state.client_width, state.client_height};
        TasPixmPaintPage(view, dc, &client, &update, state.scroll_x, state.scroll_y, 0);
    }
    // The two page sources replace each other: view_display_kit_page frees the memory device
    // context before it loads, and TasDisplayCOLD calls TasPixmClearPage before it draws.
    if (dc && state.memory_dc) {
        // Only the part of the update rectangle that the page covers is copied.
        const int source_x = state.scroll_x + update.left;
        const int source_y = state.scroll_y + update.top;
        // With a page 500 wide, a scroll of 300 and an update starting at 100, source_x is 400.
        // Only 100 pixels are left, so a 250 wide update copies 100. Beyond the page edge the
        // value is negative and nothing is copied.
        const int width = std::min<int>(state.image_width - source_x, update.right - update.left);
        const int height = std::min<int>(state.image_height - source_y, update.bottom - update.top);
        if (width > 0 && height > 0)
            BitBlt(dc, update.left, update.top, width, height, state.memory_dc, source_x, source_y, SRCCOPY);
    }
    // Annotations come after the page so that they lie on top of it. Annotate mode shows them even
    // when SHOWANN is off.
    const AnnotationHooks* hooks = registered_annotation_hooks();
    if (dc && hooks && hooks->paint && (g.mouse_action == mouse_annotate || (display_prefs() & SHOWANN)))
        hooks->paint(view, dc, state.scroll_x, state.scroll_y, update, 0, -1, 1);
    // The outline was painted over: the zone is gone with it. While a pan holds the
    // capture the zone is the grabbed point, which the repaints after each step must keep.
    const bool panning = g.mouse_action == mouse_pan && GetCapture() == view;
    if (!panning && update_meets_zone(update, g.zone))
        clear_zone();
    // Every BeginPaint needs its EndPaint, also when the device context was null; this is why the
    // steps above test dc instead of returning early.
    EndPaint(view, &paint);
}

// Each scroll code is turned into a relative step, which is then limited in one place. In a client
// 800 wide a line is 100 pixels and a page 700, so 100 pixels of the old view stay in sight after
// a page step.
void scroll_view(HWND view, PageState& state, bool horizontal, WPARAM wParam)
{
    const int extent = horizontal ? state.client_width : state.client_height;
    // A reference, so adding the step below moves the position in the page state itself.
    int& position = horizontal ? state.scroll_x : state.scroll_y;
    const int maximum = horizontal ? state.max_scroll_x : state.max_scroll_y;
    const int eighth = extent >> 3;
    int step = 0;
    switch (LOWORD(static_cast<DWORD>(wParam))) {
    case SB_LINEUP:
        step = -eighth;
        break;
    case SB_LINEDOWN:
        step = eighth;
        break;
    case SB_PAGEUP:
        step = -(extent - eighth);
        break;
    case SB_PAGEDOWN:
        step = extent - eighth;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        // The thumb codes carry an absolute target in the high word. view_mouse_move sends the
        // same code to pan the page.
        step = static_cast<int>(HIWORD(static_cast<DWORD>(wParam))) - position;
        break;
    case SB_TOP:
        step = -position;
        break;
    case SB_BOTTOM:
        step = maximum - position;
        break;
    default:
        break;
    }
    // At position 550 of 600 a step of 100 becomes 50; at position 30 a step of -100 becomes -30.
    // Codes without a case, such as SB_ENDSCROLL, leave 0 and cause no repaint.
    step = std::max(-position, std::min(step, maximum - position));
    if (step == 0)
        return;
    position += step;
    SetScrollPos(view, horizontal ? SB_HORZ : SB_VERT, position, TRUE);
    InvalidateRect(view, nullptr, FALSE);
}

// The pointer's page point, kept on the page.
POINT view_page_corner(const PageState& state, int x, int y)
{
    // The page width and height themselves are allowed, so a band can enclose the last pixel. The
    // inner max keeps the upper bound from falling below 0, which std::clamp requires.
    return POINT {std::clamp(x + state.scroll_x, 0, std::max(0, state.image_width)),
        std::clamp(y + state.scroll_y, 0, std::max(0, state.image_height))};
}

// Moves the free corner and leaves the anchor where the button went down. An anchor of 0, 0 counts
// as not set: when a repaint has cleared the zone during a drag, the next move starts a new one at
// the pointer.
void zone_follow_corner(PageZone& zone, POINT corner)
{
    zone.right = corner.x;
    zone.bottom = corner.y;
    if (zone.left == 0 && zone.top == 0) {
        zone.left = corner.x;
        zone.top = corner.y;
    }
}

bool view_inside_link(const AnchorLink& link, int x, int y)
{
    return x >= link.left && x <= link.right && y >= link.top && y <= link.bottom;
}

// The pan and magnify cursors are the ones TasCreateGraphWnd stored in the shared globals; the
// rest are system cursors.
void view_set_cursor(int action)
{
    const ViewGlobals& g = view_globals();
    switch (action) {
    case mouse_pan:
        SetCursor(g.hand_cursor);
        break;
    case mouse_magnify:
        SetCursor(g.magnifier_cursor);
        break;
    case mouse_zone:
    case mouse_clip:
        SetCursor(LoadCursor(nullptr, IDC_CROSS));
        break;
    default:
        SetCursor(LoadCursor(nullptr, IDC_ARROW));
        break;
    }
}

void view_mouse_move(HWND view, PageState& state, int x, int y)
{
    ViewGlobals& g = view_globals();
    const int action = g.mouse_action;
    view_set_cursor(action);
    if (GetCapture() == view) {
        // The not-xor mix removes an outline drawn a second time, so the old one must be drawn
        // again before the zone changes and the new one after it.
        if (view_draws_band(action))
            draw_zone_outline(g.capture_dc, state, g.zone);
        const POINT corner = view_page_corner(state, x, y);
        zone_follow_corner(g.zone, corner);
        if (view_draws_band(action))
            draw_zone_outline(g.capture_dc, state, g.zone);
        if (action == mouse_pan) {
            // The page point grabbed at the button-down stays under the pointer.
            const int to_x = std::max(0, state.scroll_x - (corner.x - g.zone.left));
            const int to_y = std::max(0, state.scroll_y - (corner.y - g.zone.top));
            // Grab page x 300 at scroll 100, which is client x 200, then move to client 180. The
            // corner is 280, the target is 100 - (280 - 300) = 120, and 180 + 120 is 300 again.
            // scroll_view limits the upper end; the lower end is cut to 0 above because the
            // message word is unsigned.
            SendMessage(view, WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, static_cast<unsigned>(to_x)), 0);
            SendMessage(view, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, static_cast<unsigned>(to_y)), 0);
        }
        if (action == mouse_annotate)
            if (const AnnotationHooks* hooks = registered_annotation_hooks(); hooks && hooks->mouse_move)
                hooks->mouse_move(view, g.capture_dc, state.scroll_x, state.scroll_y, x, y);
    }
    // Runs with or without the capture and after view_set_cursor, so over a link the system hand
    // replaces the pan cursor.
    if (action == mouse_pan && (display_prefs() & SHOWLINK) && state.anchor_links) {
        const int page_x = x + state.scroll_x;
        const int page_y = y + state.scroll_y;
        for (const AnchorLink& link : *state.anchor_links)
            if (view_inside_link(link, page_x, page_y)) {
                SetCursor(LoadCursor(nullptr, IDC_HAND));
                break;
            }
    }
}

void view_button_down(HWND view, PageState& state, int x, int y)
{
    ViewGlobals& g = view_globals();
    // The client point can be compared with the page size directly: where the page is smaller than
    // the client, the scroll position is 0. A press outside takes no capture, so the matching
    // button-up does nothing.
    if (x > state.image_width || y > state.image_height)
        return;
    const int action = g.mouse_action;
    SetCapture(view);
    // Held for the whole drag: the moves and the annotation hooks draw on it, and view_button_up
    // releases it.
    g.capture_dc = GetDC(view);
    if (view_draws_band(action) && g.capture_dc) {
        g.band_pen = action == mouse_zone ? CreatePen(PS_SOLID, 1, RGB(255, 0, 0)) : CreatePen(PS_DOT, 1, RGB(0, 0, 255));
        g.band_previous_pen = SelectObject(g.capture_dc, g.band_pen);
        SelectObject(g.capture_dc, GetStockBrush(HOLLOW_BRUSH));
        SetROP2(g.capture_dc, R2_NOTXORPEN);
        // The outline of the previous drag may still be on screen. Drawing it again removes it,
        // which has to happen before the zone is overwritten below.
        draw_zone_outline(g.capture_dc, state, g.zone);
    }
    const int anchor_x = std::min(x + state.scroll_x, state.image_width);
    const int anchor_y = std::min(y + state.scroll_y, state.image_height);
    // The zone starts without size at the pressed point. In pan mode this point is the one
    // view_mouse_move keeps under the pointer.
    g.zone = PageZone {anchor_x, anchor_y, anchor_x, anchor_y};
    if (action == mouse_annotate)
        if (const AnnotationHooks* hooks = registered_annotation_hooks(); hooks && hooks->button_down)
            hooks->button_down(view, g.capture_dc, state.scroll_x, state.scroll_y, x, y);
    // The pointer is confined to the visible part of the page: a page 500 wide in a client 800
    // wide gives 500. ClipCursor takes screen coordinates, hence the two conversions.
    POINT corners[2] = {{0, 0}, {std::min(state.client_width, state.image_width), std::min(state.client_height, state.image_height)}};
    ClientToScreen(view, &corners[0]);
    ClientToScreen(view, &corners[1]);
    const RECT confinement {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    ClipCursor(&confinement);
    if (action == mouse_pan && (display_prefs() & SHOWLINK) && state.anchor_links && !state.anchor_links->empty()
        && g.link_activation)
        g.link_activation(view, x + state.scroll_x, y + state.scroll_y);
}

void view_button_up(HWND view, PageState& state, int x, int y)
{
    ViewGlobals& g = view_globals();
    if (GetCapture() != view)
        return;
    const int action = g.mouse_action;
    // Kept after the drag so that last_capture_page_state can tell which page the zone belongs to.
    g.last_capture = &state;
    ClipCursor(nullptr);
    zone_follow_corner(g.zone, view_page_corner(state, x, y));
    if (action == mouse_annotate)
        if (const AnnotationHooks* hooks = registered_annotation_hooks(); hooks && hooks->button_up)
            hooks->button_up(view, g.capture_dc, state.scroll_x, state.scroll_y, x, y);
    PageZone& zone = g.zone;
    // A drag up or left leaves the corners reversed: pressed at 300 and released at 100 becomes
    // 100 to 300. update_meets_zone and the sizes in TasDisplayGetZone rely on this order.
    if (zone.left > zone.right)
        std::swap(zone.left, zone.right);
    if (zone.top > zone.bottom)
        std::swap(zone.top, zone.bottom);
    if (g.band_pen) {
        // A pen cannot be deleted while it is selected, so a stock pen takes its place first.
        SelectObject(g.capture_dc, GetStockPen(BLACK_PEN));
        DeleteObject(g.band_pen);
        g.band_pen = nullptr;
        g.band_previous_pen = nullptr;
    }
    if (g.capture_dc)
        ReleaseDC(view, g.capture_dc);
    g.capture_dc = nullptr;
    ReleaseCapture();
    // The callback comes last, when the capture, the device context and the cursor confinement are
    // released and the corners are in order.
    if ((action == mouse_clip || action == mouse_magnify) && g.clip)
        g.clip(view, state.scroll_x, state.scroll_y, g.zone);
}

// The screen is true colour: realising a kit palette maps all its colours, which counts
// as a change whenever the page has a palette.
LRESULT view_realise_palette(HWND view, PageState& state, bool answer)
{
    int changed = 0;
    if (state.kit.page && state.kit.palette_present && state.kit.palette) {
        changed = 1;
        // The realise bit has to be in the palette value before the paint call, which here gets
        // neither a device context nor an update rectangle.
        state.kit.palette |= imaging::palette_realise;
        const RECT client {0, 0, state.client_width, state.client_height};
        TasPixmPaintPage(view, nullptr, &client, nullptr, state.scroll_x, state.scroll_y, 0);
    }
    return answer ? changed : 0;
}

} // namespace
} // namespace page_views_detail

LRESULT graphics_view_proc(HWND view, UINT message, WPARAM wParam, LPARAM lParam)
{
    ViewGlobals& g = view_globals();
    if (g.print_run)
        return DefMDIChildProc(view, message, wParam, lParam);
    // The page state belongs to the parent page window. Messages that arrive while there is none
    // get default processing.
    PageState* state = page_state_of(GetParent(view));
    if (!state)
        return DefMDIChildProc(view, message, wParam, lParam);
    // Every message handled below makes this page the active one, so Tas functions called from the
    // hooks and callbacks work on the page that got the message.
    set_active_page_state(state);
    const AnnotationHooks* hooks = registered_annotation_hooks();
    switch (message) {
    case WM_CREATE:
    case WM_DESTROY:
        return 0;
    case WM_SIZE:
        state->client_width = LOWORD(static_cast<DWORD>(lParam));
        state->client_height = HIWORD(static_cast<DWORD>(lParam));
        // The case ends in break, not return, so the MDI default processing sees the new size as
        // well.
        g.size_changed = true;
        break;
    case WM_PAINT:
        paint_view(view, *state);
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        scroll_view(view, *state, message == WM_HSCROLL, wParam);
        return 0;
    case WM_KEYDOWN:
        // A nonzero answer means the hook has used the key; otherwise it goes on to default
        // processing.
        if (hooks && hooks->key_down
            && hooks->key_down(view, static_cast<int>(wParam), state->scroll_x, state->scroll_y))
            return 0;
        break;
    case WM_MOUSEMOVE:
        view_mouse_move(view, *state, view_mouse_x(lParam), view_mouse_y(lParam));
        return 0;
    case WM_LBUTTONDOWN:
        view_button_down(view, *state, view_mouse_x(lParam), view_mouse_y(lParam));
        return 0;
    case WM_LBUTTONUP:
        view_button_up(view, *state, view_mouse_x(lParam), view_mouse_y(lParam));
        return 0;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONUP:
        if (hooks && hooks->double_click)
            hooks->double_click(view, state->scroll_x, state->scroll_y, view_mouse_x(lParam), view_mouse_y(lParam),
                g.mouse_action != mouse_annotate ? 1 : 0);
        return 0;
    case WM_QUERYNEWPALETTE:
        return view_realise_palette(view, *state, true);
    case WM_PALETTECHANGED:
        // The window that realised its palette gets this message too. Answering its own change
        // would realise again and start a loop.
        if (handle_from<HWND>(wParam) == view)
            return 0;
        return view_realise_palette(view, *state, false);
    default:
        break;
    }
    return DefMDIChildProc(view, message, wParam, lParam);
}
