// Creating the page views, loading pages into them, the zone in inches and the COLD copy.
#include "client/viewer/views/page_views.h"

#include "base/files.h"
#include "base/log.h"
#include "client/lib/tasutil/file_helpers.h"
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/views/view_state.h"
#include "platform/win/clipboard.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/mdi.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include "taswimag.rc.h"

#include <cmath>
#include <optional>
#include <string>

using namespace win;

namespace page_views_detail {

ViewGlobals& view_globals()
{
    // Made on the first call and shared by every graphics view. Callers get a reference, so what
    // they write is seen by the window procedure at its next message.
    static ViewGlobals globals;
    return globals;
}

void draw_zone_outline(HDC dc, const PageState& state, const PageZone& zone)
{
    // No zone has no outline: drawing it would leave a dot at the page's corner.
    if (zone.left == 0 && zone.top == 0 && zone.right == 0 && zone.bottom == 0)
        return;
    // Turns page pixels into client pixels: a zone from 300 to 500 at scroll 100 is drawn from 200
    // to 400. The pen, brush and mix are the caller's; without a hollow brush Rectangle would fill
    // the inside.
    Rectangle(dc, zone.left - state.scroll_x, zone.top - state.scroll_y, zone.right - state.scroll_x,
        zone.bottom - state.scroll_y);
}

void clear_zone()
{
    // Only the stored rectangle changes; an outline on the screen stays until something paints
    // over it.
    view_globals().zone = PageZone {};
}

namespace {

constexpr const char* graphics_view_class_name = "KelGraphDisplay";
// Shared by TasDisplayGetZone and TasDisplaySetZone, so both use the same limit.
constexpr double smallest_zone_inches = 0.11; // inches

HINSTANCE views_library()
{
    // The class, its cursors and the windows all use this one instance. A window class is looked
    // up by name and instance, so registering and creating must agree on it.
    return &taswimag_resources;
}

// Gives back the memory bitmap of a COLD page, keeping the memory device context.
void view_release_memory_bitmap(PageState& state)
{
    if (state.memory_dc && state.bitmap) {
        // A bitmap cannot be deleted while a device context holds it, so the one selected before
        // goes back first. The fields are then set to null, which makes a second call harmless.
        SelectObject(state.memory_dc, state.previous_bitmap);
        DeleteObject(state.bitmap);
    }
    state.bitmap = nullptr;
    state.previous_bitmap = nullptr;
}

void view_release_memory_dc(PageState& state)
{
    // The bitmap goes first, because taking it out needs the device context that is deleted next.
    view_release_memory_bitmap(state);
    if (state.memory_dc)
        DeleteDC(state.memory_dc);
    state.memory_dc = nullptr;
}

void view_read_client_size(PageState& state)
{
    RECT area;
    // Without a view, or when the call fails, the size is 0 by 0. A client rectangle starts at 0,
    // 0, so its right and bottom are the width and height.
    if (!state.graphics_view || !GetClientRect(state.graphics_view, &area))
        area = RECT {};
    state.client_width = area.right;
    state.client_height = area.bottom;
}

void view_fill_client(HWND view, COLORREF colour)
{
    // Paints straight to the window, outside WM_PAINT, so the colour shows at once and the next
    // paint may cover it.
    const HDC dc = GetDC(view);
    if (!dc)
        return;
    RECT area;
    GetClientRect(view, &area);
    const HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &area, brush);
    DeleteObject(brush);
    ReleaseDC(view, dc);
}

// Loading through the kit, shared by TIFF and JPEG pages.
int view_display_kit_page(std::string_view path, ScaleMode zoom, int rotation, bool tiff)
{
    PageState* state = active_page_state();
    if (!state)
        return 0;
    view_release_memory_bitmap(*state);
    view_read_client_size(*state);
    // Set to 0 before anything can fail, so the size of the previous page does not outlive it.
    state->image_width = 0;
    state->image_height = 0;
    // Only the TIFF path stops here; a JPEG page is loaded even when the view has no width.
    if (tiff && state->client_width == 0)
        return 1;
    // The device context must go as well as the bitmap: while it exists, paint_view takes it as a
    // page source and TasGraphicsCopy as a COLD page.
    view_release_memory_dc(*state);
    if (!TasPixmLoadPage(path))
        return 0;
    // The page's settings are passed on after the load and before the scaling. Each flag is sent
    // as 0 too, so one that was switched off does not linger from the page before.
    TasPixmSetGrayscale((state->flags & page_flag_grey_scale) ? 1 : 0);
    TasPixmSetVertEmph((state->flags & page_flag_vertical_emphasis) ? 1 : 0);
    TasPixmSetHorzEmph((state->flags & page_flag_horizontal_emphasis) ? 1 : 0);
    TasPixmSetInvert((state->flags & page_flag_inverted) ? 1 : 0);
    TasPixmSetBrightness(state->brightness);
    TasPixmSetContrast(state->contrast);
    if (!TasPixmSetScaleRotate(zoom, rotation, 0.0, state->client_width, state->client_height))
        return 0;
    // Comes last, because the scroll ranges are computed from the page size known by then.
    TasRefreshGraphics(1);
    return 1;
}

// Draws the outline of the zone with a solid red pen in the not-xor mix, so that drawing it
// twice removes it.
class ViewZonePen {
public:
    // Takes the device context and remembers what was selected in it, so that the destructor can
    // put everything back. If GetDC fails, draw and the destructor do nothing.
    ViewZonePen(HWND view, const PageState& state)
        : view_(view)
        , state_(state)
        , dc_(GetDC(view))
    {
        if (!dc_)
            return;
        pen_ = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
        previous_pen_ = SelectObject(dc_, pen_);
        previous_brush_ = SelectObject(dc_, GetStockBrush(HOLLOW_BRUSH));
        previous_mix_ = SetROP2(dc_, R2_NOTXORPEN);
    }
    ~ViewZonePen()
    {
        if (!dc_)
            return;
        // The old objects return before the pen is deleted and the device context released; a pen
        // still selected could not be deleted.
        SetROP2(dc_, previous_mix_);
        SelectObject(dc_, previous_brush_);
        SelectObject(dc_, previous_pen_);
        DeleteObject(pen_);
        ReleaseDC(view_, dc_);
    }
    // A copy would delete the pen and release the device context a second time.
    ViewZonePen(const ViewZonePen&) = delete;
    ViewZonePen& operator=(const ViewZonePen&) = delete;

    void draw(const PageZone& zone)
    {
        if (dc_)
            draw_zone_outline(dc_, state_, zone);
    }

private:
    HWND view_;
    // Held by reference, so the page state must outlive this object; each draw uses its current
    // scroll position.
    const PageState& state_;
    HDC dc_;
    HPEN pen_ = nullptr;
    HPEN previous_pen_ = nullptr;
    HBRUSH previous_brush_ = nullptr;
    int previous_mix_ = 0;
};

} // namespace
} // namespace page_views_detail

using namespace page_views_detail;

HWND TasCreateMDIChild(HWND mdi_client, DWORD style)
{
    MDICREATESTRUCT request;
    request.szClass = "KelDisplay";
    request.szTitle = "";
    request.hOwner = views_library();
    request.style = style;
    request.x = request.y = request.cx = request.cy = CW_USEDEFAULT;
    // In an MDI client of 1000 by 600 the window is placed at 500, 0 with a size of 500 by 600. In
    // the other case CW_USEDEFAULT stays in all four fields.
    if (following_link()) {
        RECT area;
        GetClientRect(mdi_client, &area);
        request.x = area.right / 2;
        request.y = area.top;
        request.cx = area.right / 2;
        request.cy = area.bottom;
    }
    // SendMessage returns only after the window is made, so a request on the stack lives long
    // enough. The result is the window handle, or 0.
    const auto window = handle_from<HWND>(
        static_cast<std::uintptr_t>(SendMessage(mdi_client, WM_MDICREATE, 0, to_lparam(&request))));
    if (!window)
        zun_logerr("Error creating MDI child window");
    return window;
}

HWND TasCreateGraphWnd(HWND parent, int x, int y, int width, int height, int id)
{
    WNDCLASS known;
    // Only the existence of the class matters; what is read into known is not used.
    if (!GetClassInfo(views_library(), graphics_view_class_name, &known)) {
        WNDCLASS view_class;
        // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive at all. The two redraw styles
        // invalidate the whole client on a resize, which brings the WM_PAINT that fits the scroll
        // ranges.
        view_class.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
        view_class.lpfnWndProc = graphics_view_proc;
        view_class.hInstance = views_library();
        view_class.lpszClassName = graphics_view_class_name;
        if (!RegisterClass(view_class)) {
            zun_logerr("Error registering graphics class");
            return nullptr;
        }
    }
    ViewGlobals& g = view_globals();
    g.hand_cursor = LoadCursor(views_library(), "CURSOR_HAND");
    g.magnifier_cursor = LoadCursor(views_library(), "CURSOR_MAGUP");
    // graphics_view_proc already receives messages during this call, so the globals it uses must
    // be ready before it.
    const HWND view = CreateWindowEx(0, graphics_view_class_name, "", WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL,
        x, y, width, height, parent, control_id(id), views_library(), nullptr);
    if (!view) {
        zun_logerr("Error creating graphics window");
        return nullptr;
    }
    ShowWindow(view, SW_SHOW);
    UpdateWindow(view);
    return view;
}

HWND TasCreateTextWnd(HWND parent, int x, int y, int width, int height, int id)
{
    // Without WS_VISIBLE the view stays hidden until it is shown. ES_NOHIDESEL keeps a selection
    // visible while the focus is elsewhere. The rich-edit library must be loaded by now, or the
    // class is unknown and the call fails.
    const HWND view = CreateWindowEx(0, RICHEDIT_CLASS, "",
        WS_CHILD | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL, x, y,
        width, height, parent, control_id(id), views_library(), nullptr);
    if (!view)
        zun_logerr("Error creating text window");
    return view;
}

int TasDisplayTIFF(std::string_view path, ScaleMode zoom, int rotation)
{
    return view_display_kit_page(path, zoom, rotation, true);
}

int TasDisplayJPEG(std::string_view path, ScaleMode zoom, int rotation)
{
    return view_display_kit_page(path, zoom, rotation, false);
}

int TasDisplayCOLD(std::string_view form_group, std::string_view form_name, std::string_view data_path,
    ScaleMode zoom, std::span<const SearchHit> matches, char page_type, std::int16_t cold_page,
    ErrorWord permission)
{
    PageState* state = active_page_state();
    if (!state)
        return 0;
    if (state->kit.page)
        TasPixmClearPage();
    // Only the bitmap goes; the memory device context is kept and used again for the next COLD
    // page.
    view_release_memory_bitmap(*state);
    view_read_client_size(*state);
    state->zoom = zoom;
    state->rotation = 0;
    // The size stays 0 until the page is fully drawn. After a failure on the way, paint_view finds
    // no width to copy and TasRefreshGraphics no range to scroll.
    state->image_width = 0;
    state->image_height = 0;

    const HWND view = state->graphics_view;
    const HDC view_dc = GetDC(view);
    if (!view_dc)
        return 0;
    // The view's device context goes back on every way out.
    struct ViewDc {
        HWND view;
        HDC dc;
        ~ViewDc() { ReleaseDC(view, dc); }
    } held {view, view_dc};

    if (!state->memory_dc)
        state->memory_dc = CreateCompatibleDC(view_dc);
    if (!state->memory_dc)
        return 0;
    // Has to come before the scale, width and height are read, since those describe the page
    // prepared here.
    if (!TasColdDrawInit(form_group, form_name, data_path, view, state->memory_dc, zoom, state->client_width,
            state->client_height, page_type, cold_page))
        return 0;
    state->scale = get_draw_scale();
    const int width = TasColdGetWidth();
    const int height = TasColdGetHeight();
    // Made for the view's device context, not the memory one: a new memory device context holds a
    // monochrome bitmap, and a bitmap compatible with it would have no colours.
    const HBITMAP bitmap = CreateCompatibleBitmap(view_dc, width, height);
    if (!bitmap)
        return 0;
    // From here the page state owns the bitmap, so a failure further down needs no cleanup; the
    // next release finds it.
    state->bitmap = bitmap;
    state->previous_bitmap = SelectObject(state->memory_dc, bitmap);
    // A new bitmap has undefined contents, so the page is made white before the form is drawn on
    // it.
    PatBlt(state->memory_dc, 0, 0, width, height, WHITENESS);
    // Puts an empty list in place of the old one before the form is drawn, so links of the
    // previous page do not remain. A page without a list does not get one.
    if ((display_prefs() & SHOWLINK) && state->anchor_links)
        state->anchor_links.emplace();
    if (!TasColdDrawForm(form_group, form_name, data_path, 0, matches, permission))
        return 0;
    // Published only now that the drawing has succeeded, and before the refresh that needs it.
    state->image_width = width;
    state->image_height = height;
    TasRefreshGraphics(1);
    return 1;
}

int TasDisplayASCII(std::string_view path)
{
    PageState* state = active_page_state();
    if (!state)
        return 0;
    const HWND view = state->text_view;
    if (path.empty() || getfiletype(path) == file_kind::missing) {
        SetWindowText(view, "");
        return 1;
    }
    std::optional<std::string> text;
    // A nonzero answer means the file could not be read. The view is emptied then too, so it does
    // not go on showing the previous text.
    if (IuFileToDesc(text, std::string(path).c_str())) {
        SetWindowText(view, "");
        return 0;
    }
    if (!text || text->empty()) {
        SetWindowText(view, "");
        return 1;
    }
    // Only looks into text, which must stay unchanged until the window has been given the string.
    std::string_view shown = *text;
    // A print-file header line (ESC "%") is not part of the text. Without a line feed the
    // whole text is that header.
    if (shown.size() >= 2 && shown[0] == '\x1b' && shown[1] == '%') {
        // ESC "%x", a line feed and "Hello" is shown as "Hello". If the line feed is the last
        // character, the rest is an empty view, which is valid.
        const auto end = shown.find('\n');
        shown = end == std::string_view::npos ? std::string_view {} : shown.substr(end + 1);
    }
    SetWindowText(view, shown);
    return 1;
}

void TasFreeGraphicsDisplay()
{
    PageState* state = active_page_state();
    // The kit page is cleared even without an active page state; only the COLD bitmap and its
    // device context need one.
    TasPixmClearPage();
    if (state)
        view_release_memory_dc(*state);
}

int TasClearGraphicsDisplay(int update)
{
    PageState* state = active_page_state();
    if (!state)
        return 1;
    // The page is freed before the sizes are set to 0 and the client is filled, so a later paint
    // has no old page to bring back.
    TasFreeGraphicsDisplay();
    state->image_width = 0;
    state->image_height = 0;
    const HWND view = state->graphics_view;
    if (!view)
        return 1;
    for (int bar : {SB_HORZ, SB_VERT}) {
        SetScrollPos(view, bar, 0, FALSE);
        // Equal limits make Windows hide the scroll bar. TasRefreshGraphics brings it back for a
        // page larger than the client.
        SetScrollRange(view, bar, 0, 0, TRUE);
    }
    view_fill_client(view, GetSysColor(COLOR_APPWORKSPACE));
    if (update)
        UpdateWindow(view);
    return 1;
}

int TasClearTextDisplay(int update)
{
    PageState* state = active_page_state();
    if (!state || !state->text_view)
        return 1;
    SetWindowText(state->text_view, "");
    if (update)
        UpdateWindow(state->text_view);
    return 1;
}

int TasRefreshGraphics(int update)
{
    PageState* state = active_page_state();
    if (!state)
        return 1;
    // The same sums as in view_fit_scroll_ranges, done at once instead of at the next paint after
    // a resize. Page 1200, client 500 and position 900 give a maximum and a position of 700.
    state->max_scroll_x = std::max(0, state->image_width - state->client_width);
    state->max_scroll_y = std::max(0, state->image_height - state->client_height);
    state->scroll_x = std::clamp(state->scroll_x, 0, state->max_scroll_x);
    state->scroll_y = std::clamp(state->scroll_y, 0, state->max_scroll_y);
    const HWND view = state->graphics_view;
    if (!view)
        return 1;
    SetScrollRange(view, SB_HORZ, 0, state->max_scroll_x, FALSE);
    SetScrollPos(view, SB_HORZ, state->scroll_x, TRUE);
    SetScrollRange(view, SB_VERT, 0, state->max_scroll_y, FALSE);
    SetScrollPos(view, SB_VERT, state->scroll_y, TRUE);
    // The client is blackened directly, then invalidated so that WM_PAINT draws the page over it;
    // what the page does not cover keeps a background.
    view_fill_client(view, RGB(0, 0, 0));
    InvalidateRect(view, nullptr, TRUE);
    // With the flag the page is painted before this returns; without it the paint waits for the
    // message loop.
    if (update)
        UpdateWindow(view);
    return 1;
}

int TasSetGraphicsMouseAction(int action)
{
    view_globals().mouse_action = action;
    // All actions share the one rectangle, and pan keeps its grabbed point there. Clearing it
    // stops a leftover from being read as a zone under the new action.
    clear_zone();
    return 1;
}

int TasGetGraphicsMouseAction()
{
    return view_globals().mouse_action;
}

int TasRegisterClip(ClipCallback callback)
{
    // There is one callback for all views: a new one replaces the last, and null turns the call
    // off, as view_button_up tests it.
    view_globals().clip = callback;
    return 1;
}

int TasDisplayGetZone(double* top, double* left, double* width, double* height)
{
    double values[4] = {0, 0, 0, 0};
    int result = 0;
    const ViewGlobals& g = view_globals();
    if (active_page_state() && g.mouse_action == mouse_zone) {
        const double z = get_draw_scale();
        // Thousandths of an inch per pixel: at scale 1 and 100 dpi this is 10, so 200 pixels give
        // (2000 + 0.5) / 1000 = 2.0005 inches.
        const double fx = 1000.0 / (z * device_xdpi());
        const double fy = 1000.0 / (z * device_ydpi());
        const PageZone& zone = g.zone;
        values[0] = (zone.top * fy + 0.5) / 1000.0;
        values[1] = (zone.left * fx + 0.5) / 1000.0;
        values[2] = ((zone.right - zone.left) * fx + 0.5) / 1000.0;
        values[3] = ((zone.bottom - zone.top) * fy + 0.5) / 1000.0;
        // At that resolution 11 pixels give 0.1105 and pass, while 10 give 0.1005 and answer -1.
        // During a drag up or left the sides are still negative, which also answers -1.
        result = values[2] < smallest_zone_inches || values[3] < smallest_zone_inches ? -1 : 1;
    }
    double* outputs[4] = {top, left, width, height};
    for (int i = 0; i < 4; ++i)
        if (outputs[i])
            *outputs[i] = values[i];
    return result;
}

int TasDisplaySetZone(double top, double left, double width, double height)
{
    PageState* state = active_page_state();
    ViewGlobals& g = view_globals();
    if (!state || g.mouse_action != mouse_zone)
        return 0;
    // The limit applies only when both sides are nonzero, so a zero side lets the zone through. Of
    // two nonzero sides, a negative one counts as too small.
    if (width != 0 && height != 0 && (width < smallest_zone_inches || height < smallest_zone_inches))
        return -1;
    const double z = get_draw_scale();
    ViewZonePen pen(state->graphics_view, *state);
    // Drawing the old outline again removes it, so this must come before the zone changes. The
    // same pen then draws the new one.
    pen.draw(g.zone);
    PageZone& zone = g.zone;
    // Adding 0.5 before the cut rounds to the nearest pixel: 1.996 inches at scale 1 and 100 dpi
    // is 199.6, then 200.1, stored as 200.
    zone.top = static_cast<std::int32_t>(std::trunc(top * z * screen_ydpi() + 0.5));
    zone.left = static_cast<std::int32_t>(std::trunc(left * z * screen_xdpi() + 0.5));
    // Measured from the already rounded left edge: left 100 and a width of 2.5 inches at 100 dpi
    // give 350.5, stored as 350.
    zone.right = static_cast<std::int32_t>(std::trunc(zone.left + (width * z * screen_xdpi() + 0.5)));
    zone.bottom = static_cast<std::int32_t>(std::trunc(zone.top + (height * z * screen_ydpi() + 0.5)));
    pen.draw(zone);
    return 1;
}

int TasGraphicsCopy(HWND owner, double top, double left, double width, double height)
{
    const PageState* state = active_page_state();
    // The memory device context marks a COLD page; kit pages free it, so they cannot be copied
    // this way.
    if (!state || !state->memory_dc)
        return 0;
    const double z = get_draw_scale();
    // Cut, not rounded as in TasDisplaySetZone: 1.996 inches at 100 dpi is 199 here.
    const auto x = static_cast<int>(std::trunc(screen_xdpi() * left * z));
    const auto y = static_cast<int>(std::trunc(screen_ydpi() * top * z));
    const auto w = static_cast<int>(std::trunc(screen_xdpi() * width * z));
    const auto h = static_cast<int>(std::trunc(screen_ydpi() * height * z));
    if (w <= 0 || h <= 0)
        return 0;
    const HDC view_dc = GetDC(state->graphics_view);
    if (!view_dc)
        return 0;
    const HBITMAP bitmap = CreateCompatibleBitmap(view_dc, w, h);
    if (!bitmap) {
        ReleaseDC(state->graphics_view, view_dc);
        return 0;
    }
    const HDC copy_dc = CreateCompatibleDC(view_dc);
    const HBITMAP previous = SelectObject(copy_dc, bitmap);
    // The source position is counted from the corner of the page, not of the view, so the scroll
    // position plays no part and areas out of sight can be copied.
    BitBlt(copy_dc, 0, 0, w, h, state->memory_dc, x, y, SRCCOPY);
    // The clipboard needs a bitmap that no device context holds, so it is taken out here.
    SelectObject(copy_dc, previous);
    DeleteDC(copy_dc);
    ReleaseDC(state->graphics_view, view_dc);
    if (!OpenClipboard(owner)) {
        // Until SetClipboardData takes it the bitmap belongs to this function, so it is deleted
        // when the clipboard cannot be opened.
        DeleteObject(bitmap);
        return 0;
    }
    EmptyClipboard();
    // After this the system owns the bitmap, so it must not be deleted here.
    SetClipboardData(CF_BITMAP, handle_from<HANDLE>(handle_value(bitmap)));
    CloseClipboard();
    return 1;
}

void set_graphics_print_run(bool printing)
{
    // While this is set, graphics_view_proc returns before any of its own handling, so the views
    // do not paint their pages. The caller has to set it back to false after printing.
    view_globals().print_run = printing;
}

bool graphics_print_run()
{
    return view_globals().print_run;
}

LinkActivation set_link_activation(LinkActivation activation)
{
    // The previous callback is returned so that a caller can install its own for a while and then
    // restore it.
    LinkActivation previous = view_globals().link_activation;
    view_globals().link_activation = activation;
    return previous;
}

PageZone page_zone()
{
    return view_globals().zone;
}

PageState* last_capture_page_state()
{
    // Not owned: the pointer is whatever view_button_up stored, so it is valid only as long as
    // that page state exists.
    return view_globals().last_capture;
}

char display_letter_of_file_type(char type)
{
    // Letters are matched in upper case only: 'O' gives 'A' and 'S' gives 'T', but 't' gives 0.
    // The 0 is the null character, not the digit.
    switch (type) {
    case 'A':
    case 'C':
    case 'F':
    case 'J':
    case 'M':
    case 'T':
        return type;
    case 'O':
        return 'A';
    case 'S':
        return 'T';
    default:
        return 0;
    }
}

void page_views_reset()
{
    // Also resets the clip and link callbacks, the mouse action and the print flag, so callers
    // must install theirs again. The cursors return with the next TasCreateGraphWnd.
    view_globals() = ViewGlobals {};
}
