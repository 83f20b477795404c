/*
 * Implements toolbars as a panel window with one child window per button. The caller's button
 * table is not copied: the panel points to the table and each button window to its record, so
 * clicks, state messages and the functions here change the caller's records in place, and the
 * table must outlive the windows. A click goes through press, capture and release in the button,
 * which sends WM_COMMAND to the panel; the panel adds its own id and passes it to its parent. A
 * single capture flag is shared by all toolbars.
 */
#include "client/viewer/frame/toolbar.h"

#include "base/log.h"
#include "platform/win/constants.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <span>

using namespace win;

namespace {

// Window extra bytes of a toolbar: the table, the button count and the bevel width.
constexpr int table_offset = 0;
// The pointer comes first and the two LONGs follow: with 8-byte pointers and 4-byte LONGs the
// count is at 8, the bevel at 12, and 16 bytes are reserved.
constexpr int count_offset = sizeof(void*);
constexpr int bevel_offset = sizeof(void*) + sizeof(LONG);
constexpr int toolbar_extra = sizeof(void*) + 2 * sizeof(LONG);
// Of a button: its record.
constexpr int record_offset = 0;

// Set while a button holds the mouse capture.
bool& capture_held()
{
    // One flag is enough for all buttons, since only one window of a thread can hold the capture.
    static bool held = false;
    return held;
}

// Empty for a toolbar made without buttons and until create_toolbar has stored the table, so
// callers can loop without a check.
std::span<ToolbarButton> table_of(HWND toolbar)
{
    auto* table = reinterpret_cast<ToolbarButton*>(GetWindowLongPtr(toolbar, table_offset));
    const LONG count = GetWindowLong(toolbar, count_offset);
    if (!table || count <= 0)
        return {};
    return {table, static_cast<std::size_t>(count)};
}

// With duplicate identifiers the first record wins.
ToolbarButton* find_button(HWND toolbar, int id)
{
    for (ToolbarButton& button : table_of(toolbar))
        if (button.identifier == id)
            return &button;
    return nullptr;
}

ToolbarButton* record_of(HWND button)
{
    return reinterpret_cast<ToolbarButton*>(GetWindowLongPtr(button, record_offset));
}

// UpdateWindow paints at once instead of waiting for the message loop, so a new look is visible
// before a command handler starts. No erase is asked for because paint_button fills the whole area
// itself.
void repaint(const ToolbarButton& button)
{
    if (button.window) {
        InvalidateRect(button.window, nullptr, FALSE);
        UpdateWindow(button.window);
    }
}

void draw_line(HDC dc, int x0, int y0, int x1, int y1)
{
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

void paint_panel(HWND toolbar)
{
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(toolbar, &paint);
    RECT area;
    GetClientRect(toolbar, &area);
    const HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FillRect(dc, &area, face);
    DeleteObject(face);
    FrameRect(dc, &area, GetStockBrush(BLACK_BRUSH));
    const int bevel = static_cast<short>(GetWindowLong(toolbar, bevel_offset));
    const HPEN highlight = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    const HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    const HPEN old = SelectObject(dc, highlight);
    // Ring 0 is the black frame, so the bevel starts one pixel inside it. On a panel of 100 by 34
    // with bevel 1, the highlight lies on x = 1 and y = 1, the shadow on y = 32 and x = 98.
    for (int i = 1; i <= bevel; ++i) {
        SelectObject(dc, highlight);
        draw_line(dc, area.left + i, area.top + i, area.left + i, area.bottom - 1);
        draw_line(dc, area.left + i, area.top + i, area.right - 1, area.top + i);
        SelectObject(dc, shadow);
        draw_line(dc, area.left + i, area.bottom - 1 - i, area.right - 1, area.bottom - 1 - i);
        draw_line(dc, area.right - 1 - i, area.bottom - 2, area.right - 1 - i, area.top + i);
    }
    // The pens must be out of the device context before they are deleted.
    SelectObject(dc, old);
    DeleteObject(highlight);
    DeleteObject(shadow);
    EndPaint(toolbar, &paint);
}

void paint_button(HWND window)
{
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    const ToolbarButton* button = record_of(window);
    const char* name = nullptr;
    // States 0 to 3 pick their own picture and any other state the disabled one. Without a picture
    // name only the button face is painted.
    if (button)
        name = button->state >= 0 && button->state <= 3 ? button->bitmaps[button->state]
                                                        : button->disabled_bitmap;
    RECT area;
    GetClientRect(window, &area);
    const HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FillRect(dc, &area, face);
    DeleteObject(face);
    // Pictures are loaded from the module the window was created with, which is the instance given
    // to create_toolbar.
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtr(window, GWLP_HINSTANCE));
    const HBITMAP picture = name ? LoadBitmap(instance, name) : nullptr;
    if (picture) {
        const HDC memory = CreateCompatibleDC(dc);
        const HBITMAP previous = SelectObject(memory, picture);
        BitBlt(dc, 0, 0, button->width, button->height, memory, 0, 0, SRCCOPY);
        // A bitmap still selected into a device context cannot be deleted, so the previous one
        // goes back first.
        SelectObject(memory, previous);
        DeleteDC(memory);
        DeleteObject(picture);
    }
    EndPaint(window, &paint);
}

// The point is relative to the button and can be negative while the mouse is captured, hence the
// signed macros. A width of 24 accepts x from 0 to 23.
bool inside(const ToolbarButton& button, LPARAM lParam)
{
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    return x >= 0 && y >= 0 && x < button.width && y < button.height;
}

// Handles the press, drag and release of one button. The record is null until create_toolbar
// attaches it, so each mouse case checks for it.
LRESULT button_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ToolbarButton* button = record_of(window);
    switch (message) {
    case WM_PAINT:
        paint_button(window);
        return 0;
    case WM_LBUTTONDOWN:
        if (!button || button->state < 0)
            return 0;
        // Kept so that dragging off the button or releasing outside can bring the old look back.
        button->saved_state = button->state;
        button->state = button_pressed;
        repaint(*button);
        SetCapture(window);
        capture_held() = true;
        return 0;
    case WM_MOUSEMOVE: {
        if (!button || !capture_held() || button->state < 0)
            return 0;
        // While held, the button looks pressed inside its bounds and shows its saved state
        // outside; it is repainted only when that changes.
        const std::int32_t state = inside(*button, lParam) ? button_pressed : button->saved_state;
        if (state != button->state) {
            button->state = state;
            repaint(*button);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        if (!capture_held())
            return 0;
        // The capture is given up before the record is looked at, so a button disabled while held
        // still lets go of the mouse but sends no command.
        capture_held() = false;
        ReleaseCapture();
        if (!button || button->state < 0)
            return 0;
        if (!inside(*button, lParam)) {
            if (button->state != button->saved_state) {
                button->state = button->saved_state;
                repaint(*button);
            }
            return 0;
        }
        // A button with a cycle steps through its states, one per click: with cycle 2, state 0
        // becomes 1 and the next click gives 0 again. With cycle 0 it returns to the state it had.
        if (button->cycle > 0)
            button->saved_state = (button->saved_state + 1) % button->cycle;
        button->state = button->saved_state;
        repaint(*button);
        // Sent after the new state is stored, so a handler that asks for the state gets the one
        // after the click. The record is not touched once the call returns.
        SendMessage(GetParent(window), WM_COMMAND,
            MAKEWPARAM(static_cast<unsigned>(button->identifier), 0), to_lparam(window));
        return 0;
    }
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

LRESULT toolbar_procedure(HWND toolbar, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        paint_panel(toolbar);
        return 0;
    case toolbar_get_state: {
        // An unknown identifier answers 0, which cannot be told from a button in state 0.
        const ToolbarButton* button = find_button(toolbar, LOWORD(static_cast<std::uintptr_t>(lParam)));
        return button ? button->state : 0;
    }
    case toolbar_set_state: {
        ToolbarButton* button = find_button(toolbar, LOWORD(static_cast<std::uintptr_t>(lParam)));
        // The cast through a signed type keeps negative states negative, as the disabled tests
        // need.
        const auto state = static_cast<std::int32_t>(static_cast<INT_PTR>(wParam));
        if (button && button->state != state) {
            button->state = state;
            button->saved_state = state;
            repaint(*button);
        }
        return 0;
    }
    case WM_COMMAND: {
        const auto own_id = static_cast<unsigned>(GetWindowLongPtr(toolbar, GWLP_ID));
        // The sender's low byte goes above the toolbar's id: button 5 on toolbar 2 arrives as
        // 0x0502. The parts stay separable while the toolbar's id fits in one byte. The high word
        // passes unchanged, so a combo box's notification code survives.
        const unsigned low = ((LOWORD(wParam) & 0xFFu) << 8) | (own_id & 0xFFFFu);
        return SendMessage(GetParent(toolbar), WM_COMMAND, MAKEWPARAM(low, HIWORD(wParam)), lParam);
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
        // Controls placed on a toolbar notify the panel, their parent; passing this on lets the
        // window that owns the toolbar handle them.
        SendMessage(GetParent(toolbar), message, wParam, lParam);
        return 0;
    default:
        return DefWindowProc(toolbar, message, wParam, lParam);
    }
}

bool register_class(HINSTANCE instance, const char* name, WNDPROC procedure, int extra)
{
    WNDCLASS existing;
    // Registering a name twice would fail, so a class left by an earlier toolbar is reused.
    if (GetClassInfo(instance, name, &existing))
        return true;
    WNDCLASS window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = procedure;
    window_class.cbWndExtra = extra;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // The platform takes a system colour index plus one in place of a background brush.
    window_class.hbrBackground = handle_from<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = name;
    if (RegisterClass(window_class))
        return true;
    zun_logerr("Error registering %s class", name);
    return false;
}

} // namespace

// Returns null when a class or the panel cannot be made. A button that cannot be made only leaves
// its record without a window, and the toolbar is still returned. The buttons pointer may be null
// for a bare panel.
HWND create_toolbar(HINSTANCE instance, HWND parent, int x, int y, int width, int height,
    std::int16_t bevel, int toolbar_id, ToolbarButton* buttons)
{
    if (!register_class(instance, toolbar_class, toolbar_procedure, toolbar_extra)
        || !register_class(instance, toolbar_button_class, button_procedure, sizeof(void*)))
        return nullptr;
    const HWND toolbar = CreateWindowEx(0, toolbar_class, "", WS_CHILD | WS_VISIBLE, x, y, width,
        height, parent, control_id(toolbar_id), instance, nullptr);
    if (!toolbar) {
        zun_logerr("Error creating %s window", toolbar_class);
        return nullptr;
    }
    // The table ends at the first record whose identifier is below 1, so the caller must supply
    // such a record.
    LONG count = 0;
    while (buttons && buttons[count].identifier >= 1)
        ++count;
    // The table and count must be stored before the loop below, because table_of reads them back
    // from the window.
    SetWindowLongPtr(toolbar, table_offset, reinterpret_cast<LONG_PTR>(buttons));
    SetWindowLong(toolbar, count_offset, count);
    SetWindowLong(toolbar, bevel_offset, bevel);
    ShowWindow(toolbar, SW_SHOW);
    UpdateWindow(toolbar);
    for (ToolbarButton& button : table_of(toolbar)) {
        button.window = CreateWindowEx(0, toolbar_button_class, "", WS_CHILD | WS_VISIBLE, button.x,
            button.y, button.width, button.height, toolbar, control_id(button.identifier), instance,
            nullptr);
        if (!button.window)
            continue;
        SetWindowLongPtr(button.window, record_offset, reinterpret_cast<LONG_PTR>(&button));
        // A disabled button with no picture for that state is hidden rather than drawn blank;
        // enable_toolbar_button shows it again.
        if (button.state < 0 && !button.disabled_bitmap)
            ShowWindow(button.window, SW_HIDE);
    }
    return toolbar;
}

// Disabling saves the current state and enabling restores it: a button in state 1 comes back in
// state 1. If it already is as asked, the record stays unchanged and the button is merely
// repainted.
void enable_toolbar_button(HWND toolbar, int id, bool enable)
{
    ToolbarButton* button = find_button(toolbar, id);
    if (!button)
        return;
    if (enable && button->state < 0) {
        button->state = button->saved_state;
        if (!button->disabled_bitmap && button->window)
            ShowWindow(button->window, SW_SHOW);
    } else if (!enable && button->state >= 0) {
        button->saved_state = button->state;
        button->state = button_disabled;
        if (!button->disabled_bitmap && button->window)
            ShowWindow(button->window, SW_HIDE);
    }
    repaint(*button);
}

// An unknown identifier counts as not enabled.
int is_toolbar_button_enabled(HWND toolbar, int id)
{
    const ToolbarButton* button = find_button(toolbar, id);
    return button && button->state != button_disabled ? 1 : 0;
}

// The copy is a snapshot that does not follow later state changes. A null result means an unknown
// identifier or a button whose window was not made; in the second case the copy is still filled.
HWND get_toolbar_button(HWND toolbar, int id, ToolbarButton* copy)
{
    const ToolbarButton* button = find_button(toolbar, id);
    if (!button)
        return nullptr;
    if (copy)
        *copy = *button;
    return button->window;
}

// Takes the button's own window, not the toolbar. The record keeps its window handle and
// saved_state; new positions and sizes go into the record, while the window itself is not moved
// here.
void redefine_toolbar_button(HWND window, const ToolbarButton& record)
{
    ToolbarButton* button = record_of(window);
    if (!button)
        return;
    button->identifier = record.identifier;
    button->x = record.x;
    button->y = record.y;
    button->width = record.width;
    button->height = record.height;
    button->state = record.state;
    button->cycle = record.cycle;
    button->disabled_bitmap = record.disabled_bitmap;
    for (int i = 0; i < 4; ++i)
        button->bitmaps[i] = record.bitmaps[i];
    repaint(*button);
}

// Forgets a press in progress, so the release that follows sends no command.
void toolbar_reset()
{
    capture_held() = false;
}
