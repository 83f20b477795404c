/*
 * Keeps the model of windows for one thread: a State holds the classes, the window records by
 * handle, and the focus, active window, capture and cursor. The public functions look a handle up,
 * change its record, tell the host through notify and send the platform's messages. CreateWindowEx
 * puts the record in the map before the first message, and DestroyWindow takes it out after the
 * last one. A message handler may destroy the very window being worked on, so a plain record
 * pointer must be fetched again after SendMessage, unless a shared pointer holds the record.
 */
#include "platform/win/window.h"

#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/grid.h"
#include "platform/win/input.h"
#include "platform/win/message.h"
#include "platform/win/state.h"
#include "platform/win/text.h"

#include <algorithm>
#include <cstring>

namespace win {
namespace detail {

namespace {

// Fixed metrics of the model's screen (the classic platform's at 96 dots per inch).
constexpr int caption_height = 19;
constexpr int menu_height = 19;
constexpr int frame_width = 4;
constexpr int dialog_frame_width = 3;
constexpr int scroll_bar_width = 17;
// Comes on top of the border for WS_EX_CLIENTEDGE, so a WS_BORDER window with a client edge has 1
// + 2 = 3 on each side.
constexpr int edge_width = 2;
// WM_CANCELMODE: ends modes such as the mouse capture.
constexpr UINT cancel_mode = 0x001F;

// The slot is thread-local, so each thread has its own windows, classes and focus, and a handle
// means nothing on another thread.
std::unique_ptr<State>& state_slot()
{
    thread_local std::unique_ptr<State> slot;
    return slot;
}

} // namespace

// The style decides, not the parent field. Code that asks this may then take parent as the
// container; for other windows the related window is owner.
bool Window::is_child() const
{
    return (style & WS_CHILD) != 0;
}

State::State()
{
    // The slot is still empty while the first State is being built. The registration therefore
    // gets the object passed in; a call to state() from there would start building another one.
    register_built_in_classes(*this);
}

State& state()
{
    auto& slot = state_slot();
    if (!slot)
        slot = std::make_unique<State>();
    return *slot;
}

// A host that has been set wins; otherwise the State's own default answers, so callers need no
// null test.
Host& host()
{
    State& s = state();
    return s.host ? *s.host : s.default_host;
}

// Windows and cursors draw from this one counter, so a cursor's handle value never equals that of
// a window in the same State.
std::uintptr_t new_handle()
{
    return state().next_handle += 4;
}

// The shared pointer keeps the record alive after the window has left the map. Use it where
// messages are sent and the record is still needed afterwards, as DestroyWindow does; get is
// enough for short access.
std::shared_ptr<Window> find(HWND window)
{
    if (!window)
        return nullptr;
    auto& windows = state().windows;
    const auto it = windows.find(handle_value(window));
    return it == windows.end() ? nullptr : it->second;
}

// The pointer is good just until the window is destroyed, which a message handler can do. A null
// or stale handle gives null, and that is how the public functions recognise bad handles.
Window* get(HWND window)
{
    if (!window)
        return nullptr;
    auto& windows = state().windows;
    const auto it = windows.find(handle_value(window));
    return it == windows.end() ? nullptr : it->second.get();
}

void notify(HWND window, WindowChange change)
{
    host().window_changed(window, change);
}

// Computes how far each side of the client area lies inside the window, as widths in a RECT and
// not as coordinates. A window with WS_CAPTION and WS_THICKFRAME has 4 on each side and 4 + 19 =
// 23 on top; a menu bar raises the top to 42.
RECT nonclient(DWORD style, DWORD ex_style, bool menu_bar)
{
    int border = 0;
    // The thickest frame wins, so the order of the tests matters: a caption style includes
    // WS_BORDER and WS_DLGFRAME and would otherwise get the thin border.
    if (style & WS_THICKFRAME)
        border = frame_width;
    else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME))
        border = dialog_frame_width;
    else if (style & WS_BORDER)
        border = 1;
    if (ex_style & WS_EX_CLIENTEDGE)
        border += edge_width;
    if (ex_style & WS_EX_STATICEDGE)
        border += 1;
    RECT insets {border, border, border, border};
    // WS_CAPTION is made of two bits, so both must be compared; a plain bit test would also give a
    // caption to a window that has just a border.
    if ((style & WS_CAPTION) == WS_CAPTION)
        insets.top += caption_height;
    if (menu_bar)
        insets.top += menu_height;
    if (style & WS_VSCROLL)
        insets.right += scroll_bar_width;
    if (style & WS_HSCROLL)
        insets.bottom += scroll_bar_width;
    return insets;
}

RECT nonclient(const Window& window)
{
    // For a child the menu handle of creation is a control number, so children are not given room
    // for a menu bar.
    return nonclient(window.style, window.ex_style, !window.is_child() && window.menu);
}

// A child's rect is relative to its parent's client area, so the parent's origin is added. That
// origin comes from client_origin_on_screen, which calls back here for the parent; the two climb
// until they reach a window that is not a child.
RECT screen_rect(const Window& window)
{
    RECT rect = window.rect;
    if (window.is_child()) {
        if (const Window* parent = get(window.parent)) {
            const POINT origin = client_origin_on_screen(*parent);
            rect.left += origin.x;
            rect.right += origin.x;
            rect.top += origin.y;
            rect.bottom += origin.y;
        }
    }
    return rect;
}

POINT client_origin_on_screen(const Window& window)
{
    const RECT rect = screen_rect(window);
    const RECT insets = nonclient(window);
    return {rect.left + insets.left, rect.top + insets.top};
}

SIZE client_size(const Window& window)
{
    // Minimizing leaves rect as it was, so the size must not be computed from it here.
    if (window.style & WS_MINIMIZE)
        return {};
    const RECT insets = nonclient(window);
    // Insets can be larger than a small window; the size then stops at 0 instead of going
    // negative.
    return {std::max(0, window.rect.width() - insets.left - insets.right),
        std::max(0, window.rect.height() - insets.top - insets.bottom)};
}

namespace {

// Common end of moving, sizing and maximizing. The record changes first, then the host hears of
// it, then WM_SIZE and WM_MOVE go out, so handlers already see the new rect. Nothing is sent when
// neither place nor size differs and size_type is SIZE_RESTORED.
void place_as(HWND handle, RECT rect, UINT size_type)
{
    Window* window = get(handle);
    if (!window)
        return;
    const RECT old = window->rect;
    window->rect = rect;
    const bool moved = old.left != rect.left || old.top != rect.top;
    const bool sized = old.width() != rect.width() || old.height() != rect.height();
    if (moved || sized)
        notify(handle, WindowChange::moved);
    // Maximizing is reported even if the size happens to stay the same, because the state itself
    // is news to the window.
    if (sized || size_type != SIZE_RESTORED) {
        const SIZE client = client_size(*window);
        SendMessage(handle, WM_SIZE, size_type, MAKELPARAM(client.cx, client.cy));
    }
    // The WM_SIZE handler may have destroyed the window or moved it again, so the record is
    // fetched anew and the message carries the rect as it is now.
    if (moved && (window = get(handle))) {
        const RECT insets = nonclient(*window);
        SendMessage(handle, WM_MOVE, 0,
            MAKELPARAM(window->rect.left + insets.left, window->rect.top + insets.top));
    }
}

} // namespace

void place(HWND window, RECT rect)
{
    place_as(window, rect, SIZE_RESTORED);
}

// Sends a control's notification with its number in the low word and the code in the high word of
// wParam. A window without a parent sends nothing.
void notify_parent(HWND control, UINT code)
{
    const Window* window = get(control);
    if (!window || !window->parent)
        return;
    SendMessage(window->parent, WM_COMMAND, MAKEWPARAM(window->id, code), to_lparam(control));
}

// The bar number is the index into the record's scroll array, so other values, such as the one for
// scroll bar controls, must be refused before indexing.
ScrollBarState* scroll_bar_of(HWND window, int bar)
{
    Window* record = get(window);
    if (!record || (bar != SB_HORZ && bar != SB_VERT))
        return nullptr;
    return &record->scroll[bar];
}

// Fills the class list of a State that may still be under construction, hence the parameter and no
// use of state(). The built_in mark set here makes UnregisterClass refuse these classes.
void register_built_in_classes(State& s)
{
    struct BuiltIn {
        std::string_view name;
        WNDPROC procedure;
        UINT style;
    };
    const BuiltIn classes[] = {
        {WC_STATIC, static_procedure, 0},
        {WC_BUTTON, button_procedure, CS_DBLCLKS},
        {WC_EDIT, edit_procedure, CS_DBLCLKS},
        {WC_LISTBOX, list_box_procedure, CS_DBLCLKS},
        {WC_COMBOBOX, combo_box_procedure, CS_DBLCLKS},
        {WC_SCROLLBAR, scroll_bar_procedure, 0},
        {PROGRESS_CLASS, progress_procedure, 0},
        {TRACKBAR_CLASS, track_bar_procedure, 0},
        {GRID_CLASS, grid_procedure, CS_DBLCLKS},
        {RICHEDIT_CLASS, rich_edit_procedure, CS_DBLCLKS},
        {"RichEdit20A", rich_edit_procedure, CS_DBLCLKS},
        {"MDICLIENT", mdi_client_procedure, 0},
        {DIALOG_CLASS, dialog_procedure, CS_DBLCLKS},
    };
    for (const BuiltIn& entry : classes) {
        auto window_class = std::make_shared<WindowClass>();
        window_class->name = entry.name;
        window_class->procedure = entry.procedure;
        window_class->style = entry.style;
        window_class->built_in = true;
        s.classes.push_back(std::move(window_class));
    }
}

} // namespace detail

using namespace detail;

namespace {

// Names compare without case, so "Button" and "BUTTON" are one class and cannot both be
// registered.
std::shared_ptr<WindowClass> find_class(std::string_view name)
{
    for (const auto& window_class : state().classes)
        if (equal_no_case(window_class->name, name))
            return window_class;
    return nullptr;
}

// Returns a copy of the handles, so callers may destroy windows while they loop. They must then
// test each handle again, as it may be gone by its turn.
std::vector<HWND> top_level_windows()
{
    std::vector<HWND> result;
    for (const auto& [value, window] : state().windows)
        if (!window->is_child() && !window->message_only)
            result.push_back(window->handle);
    return result;
}

// Makes a window active and tells both sides, first the one that loses the state. Callers pass a
// top-level window or null.
void activate(HWND window)
{
    State& s = state();
    const HWND old = s.active;
    if (old == window)
        return;
    // Set before any message, so a handler that asks for the active window gets the new one, and a
    // nested call for the same window returns at once.
    s.active = window;
    if (old && IsWindow(old))
        SendMessage(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), to_lparam(window));
    // The handler of the first message may have activated something else; the window then must not
    // be told that it is active.
    if (window && s.active == window)
        SendMessage(window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), to_lparam(old));
}

// Lists the window first and each parent before its children. The handle is added even when it
// names no window, so the first entry needs care.
void collect_subtree(HWND window, std::vector<HWND>& out)
{
    out.push_back(window);
    if (const Window* record = get(window))
        for (HWND child : record->children)
            collect_subtree(child, out);
}

// First half of destruction: WM_DESTROY goes from the parent down, while the records still exist,
// so a parent can still read its controls.
void send_destroy(HWND window)
{
    SendMessage(window, WM_DESTROY, 0, 0);
    if (const Window* record = get(window)) {
        // Copied because a handler may change the list during the loop.
        const auto children = record->children;
        for (HWND child : children)
            send_destroy(child);
    }
}

// Second half of destruction, from the children up: each window gets WM_NCDESTROY as its last
// message and then leaves the map. A parent's record thus outlives those of its children.
void finish_destroy(HWND window)
{
    const Window* record = get(window);
    if (!record)
        return;
    // Each child removes itself from the parent's list below, which would upset a loop over the
    // list itself.
    const auto children = record->children;
    for (HWND child : children)
        finish_destroy(child);
    SendMessage(window, WM_NCDESTROY, 0, 0);
    State& s = state();
    auto shared = find(window);
    if (!shared)
        return;
    // Menus go with their window. For a child the menu field is not a menu to destroy, so the test
    // for is_child must stay.
    if (!shared->is_child() && shared->menu)
        destroy_menu(shared->menu);
    if (shared->system_menu)
        destroy_menu(shared->system_menu);
    if (Window* parent = get(shared->parent))
        std::erase(parent->children, window);
    s.windows.erase(handle_value(window));
    // Nothing may keep pointing at the erased handle, even if a handler gave the window the focus
    // again during the destruction.
    if (s.focus == window)
        s.focus = nullptr;
    if (s.active == window)
        s.active = nullptr;
    notify(window, WindowChange::destroyed);
}

// Undoes a creation that WM_NCCREATE refused. The window never came to life, so neither destroy
// messages nor a host notice are sent.
void remove_silently(HWND window)
{
    State& s = state();
    auto shared = find(window);
    if (!shared)
        return;
    if (Window* parent = get(shared->parent))
        std::erase(parent->children, window);
    s.windows.erase(handle_value(window));
}

RECT default_top_level_rect(int x, int y, int width, int height)
{
    const SIZE screen = host().screen_size();
    if (x == CW_USEDEFAULT) {
        // Windows without a given place cascade by 24 pixels and start over after eight: with 3
        // windows present the next goes to 72, 72, with 8 to 0, 0. A default x also replaces y.
        const int step = 24 * static_cast<int>(top_level_windows().size() % 8);
        x = step;
        y = step;
    }
    if (width == CW_USEDEFAULT) {
        // A default width replaces the height too. A screen of 1024 by 768 gives 768 by 576.
        width = screen.cx * 3 / 4;
        height = screen.cy * 3 / 4;
    }
    return {x, y, x + width, y + height};
}

// True also when a descendant has the focus, so hiding or destroying a dialog covers its controls.
bool owns_focus(HWND window)
{
    const HWND focus = state().focus;
    return focus && (focus == window || IsChild(window, focus));
}

// Takes the focus away from a window that goes (hidden or destroyed) while holding it.
void drop_focus(HWND window)
{
    State& s = state();
    if (!owns_focus(window))
        return;
    const HWND old = s.focus;
    // Cleared before the message, so the handler finds no focus and a nested call does nothing.
    // WM_KILLFOCUS carries 0, since no window takes over.
    s.focus = nullptr;
    SendMessage(old, WM_KILLFOCUS, 0, 0);
    notify(nullptr, WindowChange::focus);
}

} // namespace

// Starts again with just the built-in classes, for this thread. Handles from before must not be
// used afterwards, as the new State counts its handles afresh. No destroy messages are sent to the
// windows that vanish.
void reset()
{
    state_slot() = std::make_unique<State>();
}

WORD RegisterClass(const WNDCLASS& window_class)
{
    State& s = state();
    // Needs a name and a procedure, and refuses a name in use, which includes the built-in
    // classes; 0 reports the failure.
    if (window_class.lpszClassName.empty() || !window_class.lpfnWndProc
        || find_class(window_class.lpszClassName))
        return 0;
    auto record = std::make_shared<WindowClass>();
    record->name = window_class.lpszClassName;
    record->style = window_class.style;
    record->procedure = window_class.lpfnWndProc;
    // A negative count would turn into a huge size when CreateWindowEx allocates the extra bytes.
    record->window_extra = std::max(0, window_class.cbWndExtra);
    record->instance = window_class.hInstance;
    record->cursor = window_class.hCursor;
    record->background = window_class.hbrBackground;
    record->icon = window_class.hIcon;
    record->menu_name = window_class.lpszMenuName;
    s.classes.push_back(std::move(record));
    return static_cast<WORD>(0xC000 + s.classes.size());
}

BOOL UnregisterClass(std::string_view class_name, HINSTANCE)
{
    State& s = state();
    const auto window_class = find_class(class_name);
    if (!window_class || window_class->built_in)
        return FALSE;
    // Windows share ownership of their class, and a class in use must stay findable by name, so it
    // is kept until its last window is gone.
    for (const auto& [value, window] : s.windows)
        if (window->window_class == window_class)
            return FALSE;
    std::erase(s.classes, window_class);
    return TRUE;
}

BOOL GetClassInfo(HINSTANCE, std::string_view class_name, WNDCLASS* out)
{
    const auto window_class = find_class(class_name);
    if (!window_class)
        return FALSE;
    // A null out merely asks whether the class exists.
    if (out) {
        *out = WNDCLASS {};
        out->style = window_class->style;
        out->lpfnWndProc = window_class->procedure;
        out->cbWndExtra = window_class->window_extra;
        out->hInstance = window_class->instance;
        out->hCursor = window_class->cursor;
        out->hbrBackground = window_class->background;
        out->hIcon = window_class->icon;
    }
    return TRUE;
}

std::string GetClassName(HWND window)
{
    const Window* record = get(window);
    return record ? record->window_class->name : std::string();
}

// Builds the record, enters it in the map and then runs the creation messages in the platform's
// order: WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_PARENTNOTIFY, and last the showing. Returns
// null when the class or parent is missing, a handler refuses, or the window is gone before it
// would be shown.
HWND CreateWindowEx(DWORD ex_style, std::string_view class_name, std::string_view window_name,
    DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
    void* param)
{
    State& s = state();
    const auto window_class = find_class(class_name);
    if (!window_class)
        return nullptr;
    const bool message_only = parent == HWND_MESSAGE;
    if (message_only) {
        // HWND_MESSAGE is a marker and not a window, so it must be replaced before the parent is
        // looked up. Such a window can be neither child nor visible.
        parent = nullptr;
        style &= ~(WS_CHILD | WS_VISIBLE);
    }
    const bool child = (style & WS_CHILD) != 0;
    // A child must have a living parent; for other windows the parent is optional but must exist
    // if given.
    if ((child || parent) && !IsWindow(parent))
        return nullptr;

    auto window = std::make_shared<Window>();
    const HWND handle = handle_from<HWND>(new_handle());
    window->handle = handle;
    window->window_class = window_class;
    window->procedure = window_class->procedure;
    // These three states are held back until the end, where ShowWindow sets them. During the
    // creation messages the window counts as hidden and normal, and ShowWindow then sees a real
    // change and sends its messages.
    window->style = style & ~(WS_VISIBLE | WS_MAXIMIZE | WS_MINIMIZE);
    window->ex_style = ex_style;
    window->message_only = message_only;
    window->text = window_name;
    window->instance = instance;
    window->extra.assign(static_cast<std::size_t>(window_class->window_extra), 0);
    if (child) {
        window->parent = parent;
        // The menu argument is the control number for a child, the one that WM_COMMAND and GWLP_ID
        // later report.
        window->id = static_cast<int>(handle_value(menu));
        if (x == CW_USEDEFAULT)
            x = y = 0;
        if (width == CW_USEDEFAULT)
            width = height = 0;
        window->rect = {x, y, x + width, y + height};
    } else {
        // A control may be given as the parent of a dialog; the owner becomes the top-level window
        // around it.
        window->owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
        window->menu = menu;
        window->rect = default_top_level_rect(x, y, width, height);
    }
    window->restore_rect = window->rect;
    window->scroll[SB_HORZ].max = window->scroll[SB_VERT].max = 100;
    // Must come before the first message: the handlers look the window up by its handle.
    s.windows[handle_value(handle)] = window;
    if (child)
        get(parent)->children.push_back(handle);

    // The record of creation lives on the stack, so handlers may use it just during the two
    // messages. It carries the full style as asked for, including the visible bit that the record
    // does not have yet.
    CREATESTRUCT create;
    create.lpCreateParams = param;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    create.x = window->rect.left;
    create.y = window->rect.top;
    create.cx = window->rect.width();
    create.cy = window->rect.height();
    create.style = static_cast<LONG>(style);
    create.lpszName = window_name;
    create.lpszClass = class_name;
    create.dwExStyle = ex_style;
    if (!SendMessage(handle, WM_NCCREATE, 0, to_lparam(&create))) {
        // At WM_NCCREATE a refusal removes the record without further messages; after WM_CREATE
        // the normal destruction runs, so a handler can release what it had set up.
        remove_silently(handle);
        return nullptr;
    }
    if (SendMessage(handle, WM_CREATE, 0, to_lparam(&create)) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    // A handler can destroy its window and still return success.
    if (!IsWindow(handle))
        return nullptr;
    notify(handle, WindowChange::created);
    Window* record = get(handle);
    const SIZE client = client_size(*record);
    SendMessage(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.cx, client.cy));
    if ((record = get(handle))) {
        const RECT insets = nonclient(*record);
        SendMessage(handle, WM_MOVE, 0,
            MAKELPARAM(record->rect.left + insets.left, record->rect.top + insets.top));
    }
    // The record is fetched again for its number, since handlers have run in between.
    if (child && !(ex_style & WS_EX_NOPARENTNOTIFY) && (record = get(handle)))
        SendMessage(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, record->id), to_lparam(handle));
    if (!IsWindow(handle))
        return nullptr;
    if (style & WS_MAXIMIZE)
        ShowWindow(handle, SW_SHOWMAXIMIZED);
    else if (style & WS_MINIMIZE)
        ShowWindow(handle, SW_SHOWMINIMIZED);
    else if (style & WS_VISIBLE)
        ShowWindow(handle, SW_SHOW);
    return handle;
}

HWND CreateWindow(std::string_view class_name, std::string_view window_name, DWORD style, int x,
    int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param)
{
    return CreateWindowEx(
        0, class_name, window_name, style, x, y, width, height, parent, menu, instance, param);
}

// Takes down a window with its children and the windows it owns. The order is: mark, owned
// windows, hide, focus, capture and activation, WM_DESTROY downwards, timers, WM_NCDESTROY upwards
// with removal. The steps before the removal need the records, as IsChild follows the parent
// links.
BOOL DestroyWindow(HWND handle)
{
    State& s = state();
    auto window = find(handle);
    if (!window || window->destroying)
        return FALSE;
    std::vector<HWND> subtree;
    collect_subtree(handle, subtree);
    // The mark makes a nested DestroyWindow on any member return FALSE, for instance when a
    // WM_DESTROY handler destroys its own window again.
    for (HWND member : subtree)
        get(member)->destroying = true;

    // Owned windows are top-level and so not part of the subtree. The handle list is a copy, and a
    // handle in it may be dead by its turn because an earlier one owned it.
    for (HWND owned : top_level_windows())
        if (const Window* record = get(owned); record && record->owner == handle)
            DestroyWindow(owned);

    if (window->style & WS_VISIBLE) {
        window->style &= ~WS_VISIBLE;
        notify(handle, WindowChange::shown);
    }
    if (window->is_child() && !(window->ex_style & WS_EX_NOPARENTNOTIFY))
        SendMessage(
            window->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, window->id), to_lparam(handle));
    // Done while the window still exists, so that WM_KILLFOCUS reaches the one that held the
    // focus.
    drop_focus(handle);
    if (s.capture && (s.capture == handle || IsChild(handle, s.capture)))
        ReleaseCapture();
    if (s.active == handle) {
        const HWND owner = window->owner;
        // Activation returns to the owner, as when a dialog closes over its main window; with no
        // visible owner no window stays active.
        activate(owner && IsWindow(owner) && IsWindowVisible(owner) ? owner : nullptr);
    }
    send_destroy(handle);
    // Comes after WM_DESTROY, so handlers can still stop their own timers, and timers they start
    // there go as well. Timers without a window are left.
    std::erase_if(s.timers, [&](const Timer& timer) {
        return timer.window
            && std::find(subtree.begin(), subtree.end(), timer.window) != subtree.end();
    });
    finish_destroy(handle);
    return TRUE;
}

LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

// Default handling for what a procedure does not deal with itself. Text, font, closing, help and
// the gestures of the view are carried out here, partly by sending further messages, so a
// procedure that swallows a message also stops what would follow from it.
LRESULT DefWindowProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* window = get(handle);
    if (!window)
        return 0;
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_SETTEXT:
        window->text = lParam ? from_lparam<const char>(lParam) : "";
        notify(handle, WindowChange::text);
        return TRUE;
    case WM_GETTEXT: {
        if (wParam == 0 || !lParam)
            return 0;
        char* buffer = from_lparam<char>(lParam);
        // wParam counts the terminator too. "hello" with wParam 4 copies 3 characters, adds the
        // terminator and returns 3; the test for 0 above keeps the subtraction from wrapping.
        const std::size_t count = std::min<std::size_t>(window->text.size(), wParam - 1);
        std::memcpy(buffer, window->text.data(), count);
        buffer[count] = '\0';
        return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(window->text.size());
    case WM_SETFONT:
        window->font = handle_from<HFONT>(wParam);
        if (LOWORD(lParam))
            InvalidateRect(handle, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return static_cast<LRESULT>(handle_value(window->font));
    case WM_CLOSE:
        // Closing means destroying unless the procedure handles WM_CLOSE itself, which is how a
        // window can ask first.
        DestroyWindow(handle);
        return 0;
    case cancel_mode:
        if (state().capture == handle)
            ReleaseCapture();
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits do not belong to the command on the platform, so they are masked off
        // before the comparison.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            SendMessage(handle, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(handle, SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(handle, SW_MAXIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(handle, SW_RESTORE);
            break;
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(handle, &paint);
        EndPaint(handle, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_ACTIVATE:
        // Focus that is already inside the window stays there. SetFocus relies on this: it records
        // the focus before it activates, and a control chosen there would otherwise lose the focus
        // to its dialog.
        if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(handle) && !owns_focus(handle))
            SetFocus(handle);
        return 0;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        return -1;
    case WM_KEYDOWN:
        // F1 turns into WM_HELP at the window with the key press; from there the message climbs by
        // the case below.
        if (wParam == VK_F1) {
            HELPINFO help;
            help.iContextType = HELPINFO_WINDOW;
            help.iCtrlId = window->id;
            help.hItemHandle = handle_from<HANDLE>(handle_value(handle));
            help.dwContextId = window->help_id;
            GetCursorPos(&help.MousePos);
            SendMessage(handle, WM_HELP, 0, to_lparam(&help));
        }
        return 0;
    case WM_HELP:
    case WM_CONTEXTMENU:
    case WM_MOUSEWHEEL:
        // Passed to the parent, whose default does the same, until a procedure handles it or a
        // top-level window is reached. WM_HELP alone goes on to the owner.
        if (window->is_child())
            return SendMessage(window->parent, message, wParam, lParam);
        if (message == WM_HELP && window->owner)
            return SendMessage(window->owner, message, wParam, lParam);
        return 0;
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN:
        return TRUE;
    case GESTURE_FOCUS:
        SetFocus(handle);
        // Controls that ask for it get their whole text selected when the focus comes by a
        // gesture, as on tabbing into a field.
        if (SendMessage(handle, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
            SendMessage(handle, EM_SETSEL, 0, -1);
        return 0;
    case GESTURE_SIZE: {
        if (window->is_child() || !(window->style & WS_THICKFRAME))
            return 0;
        MINMAXINFO limits;
        // The screen size is the preset upper limit; the window may change both limits in
        // WM_GETMINMAXINFO.
        limits.ptMaxTrackSize = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        SendMessage(handle, WM_GETMINMAXINFO, 0, to_lparam(&limits));
        // The inner maximum keeps the bounds in order, which std::clamp requires; if the limits
        // contradict each other, the minimum wins.
        const LONG width = std::clamp(static_cast<LONG>(wParam), limits.ptMinTrackSize.x,
            std::max(limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x));
        const LONG height = std::clamp(static_cast<LONG>(lParam), limits.ptMinTrackSize.y,
            std::max(limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y));
        SetWindowPos(handle, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case GESTURE_SCROLL: {
        const int bar = static_cast<int>(lParam);
        if (bar != SB_HORZ && bar != SB_VERT)
            return 0;
        const UINT code = LOWORD(wParam);
        const UINT notice = bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL;
        // Stored before the notice, so the handler can read the thumb's place from the bar's
        // state. This does not move the bar: the window sets the position itself.
        if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION)
            window->scroll[bar].track = static_cast<short>(HIWORD(wParam));
        SendMessage(handle, notice, MAKEWPARAM(code, HIWORD(wParam)), 0);
        // Each finished action is closed with SB_ENDSCROLL; a drag under way goes on and gets
        // none.
        if (code != SB_THUMBTRACK && code != SB_ENDSCROLL)
            SendMessage(handle, notice, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
        return 0;
    }
    default:
        return 0;
    }
}

BOOL IsWindow(HWND window)
{
    return get(window) != nullptr;
}

// A window counts as visible when it and its parents up to the top-level window have the style. A
// visible control in a hidden dialog gives FALSE.
BOOL IsWindowVisible(HWND window)
{
    for (const Window* record = get(window); record; record = get(record->parent)) {
        if (!(record->style & WS_VISIBLE))
            return FALSE;
        if (!record->is_child())
            return TRUE;
    }
    return FALSE;
}

BOOL IsWindowEnabled(HWND window)
{
    const Window* record = get(window);
    return record && !(record->style & WS_DISABLED);
}

// Climbs the parent links of child windows. A window is not its own child, and owned windows do
// not count.
BOOL IsChild(HWND parent, HWND window)
{
    if (!parent)
        return FALSE;
    for (const Window* record = get(window); record && record->is_child();
         record = get(record->parent))
        if (record->parent == parent)
            return TRUE;
    return FALSE;
}

BOOL IsIconic(HWND window)
{
    const Window* record = get(window);
    return record && (record->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND window)
{
    const Window* record = get(window);
    return record && (record->style & WS_MAXIMIZE);
}

// Gives the owner for a window that is not a child; use GetAncestor with GA_PARENT where just a
// real parent will do.
HWND GetParent(HWND window)
{
    const Window* record = get(window);
    if (!record)
        return nullptr;
    return record->is_child() ? record->parent : record->owner;
}

HWND GetAncestor(HWND window, UINT flags)
{
    const Window* record = get(window);
    if (!record)
        return nullptr;
    switch (flags) {
    case GA_PARENT:
        return record->is_child() ? record->parent : nullptr;
    case GA_ROOT:
    case GA_ROOTOWNER: {
        // Climbs from child to parent first; GA_ROOTOWNER then goes on along the owners, so a
        // dialog opened over a dialog leads to the main window.
        while (record->is_child() && get(record->parent))
            record = get(record->parent);
        if (flags == GA_ROOTOWNER)
            while (get(record->owner))
                record = get(record->owner);
        return record->handle;
    }
    default:
        return nullptr;
    }
}

HWND GetWindow(HWND window, UINT command)
{
    const Window* record = get(window);
    if (!record)
        return nullptr;
    if (command == GW_CHILD)
        return record->children.empty() ? nullptr : record->children.front();
    if (command == GW_OWNER)
        return record->is_child() ? nullptr : record->owner;
    // Children come in the order of the parent's list, the one that SetWindowPos rearranges.
    const std::vector<HWND> siblings
        = record->is_child() ? get(record->parent)->children : top_level_windows();
    const auto at = std::find(siblings.begin(), siblings.end(), window);
    switch (command) {
    case GW_HWNDFIRST:
        return siblings.front();
    case GW_HWNDLAST:
        return siblings.back();
    case GW_HWNDNEXT:
        return at + 1 < siblings.end() ? *(at + 1) : nullptr;
    case GW_HWNDPREV:
        return at > siblings.begin() ? *(at - 1) : nullptr;
    default:
        return nullptr;
    }
}

// The screen has no window of its own here. Null also stands for the screen in MapWindowPoints, so
// the result can be passed on there.
HWND GetDesktopWindow()
{
    return nullptr;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC procedure, LPARAM lParam)
{
    std::vector<HWND> all;
    collect_subtree(parent, all);
    // Starts at 1 because the first entry is the parent itself. The list was taken beforehand, so
    // a window that the callback destroyed is skipped.
    for (std::size_t i = 1; i < all.size(); ++i)
        if (IsWindow(all[i]) && !procedure(all[i], lParam))
            return FALSE;
    return TRUE;
}

BOOL EnumThreadWindows(DWORD, WNDENUMPROC procedure, LPARAM lParam)
{
    for (HWND window : top_level_windows())
        if (IsWindow(window) && !procedure(window, lParam))
            return FALSE;
    return TRUE;
}

namespace {

// Reads a value from the extra bytes of the class. An offset that does not leave room for the
// whole value gives zero: with 8 bytes, 8 read at offset 4 would end at 12. memcpy is used since
// the offset need not be aligned.
template <class Value> Value read_extra(const Window& window, int offset)
{
    Value value {};
    if (offset < 0 || static_cast<std::size_t>(offset) + sizeof(Value) > window.extra.size())
        return value;
    std::memcpy(&value, window.extra.data() + offset, sizeof(Value));
    return value;
}

// Returns the former value; out of range it writes nothing and returns zero.
template <class Value> Value write_extra(Window& window, int offset, Value value)
{
    const Value old = read_extra<Value>(window, offset);
    if (offset >= 0 && static_cast<std::size_t>(offset) + sizeof(Value) <= window.extra.size())
        std::memcpy(window.extra.data() + offset, &value, sizeof(Value));
    return old;
}

} // namespace

LONG_PTR GetWindowLongPtr(HWND handle, int index)
{
    const Window* window = get(handle);
    if (!window)
        return 0;
    switch (index) {
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(window->procedure);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_HWNDPARENT:
        return static_cast<LONG_PTR>(handle_value(GetParent(handle)));
    case GWLP_ID:
        return window->id;
    case GWL_STYLE:
        return static_cast<LONG_PTR>(window->style);
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(window->ex_style);
    case GWLP_USERDATA:
        return window->user_data;
    }
    // Dialog slots have indexes that are not negative, like offsets into the extra bytes, so for a
    // dialog they must be tried first.
    if (window->dialog) {
        switch (index) {
        case DWLP_MSGRESULT:
            return window->dialog->message_result;
        case DWLP_DLGPROC:
            return reinterpret_cast<LONG_PTR>(window->dialog->procedure);
        case DWLP_USER:
            return window->dialog->user;
        }
    }
    return read_extra<LONG_PTR>(*window, index);
}

LONG_PTR SetWindowLongPtr(HWND handle, int index, LONG_PTR value)
{
    Window* window = get(handle);
    if (!window)
        return 0;
    // Read before the change, since each branch returns the former value. For the procedure that
    // is what a subclassing caller hands to CallWindowProc.
    const LONG_PTR old = GetWindowLongPtr(handle, index);
    switch (index) {
    case GWLP_WNDPROC:
        // Null is ignored, so the record keeps a procedure to call.
        if (value)
            window->procedure = reinterpret_cast<WNDPROC>(value);
        return old;
    case GWLP_HINSTANCE:
        window->instance = reinterpret_cast<HINSTANCE>(value);
        return old;
    case GWLP_HWNDPARENT:
        // Changes the owner alone; a child stays with its parent, whose list of children would
        // otherwise no longer match.
        if (!window->is_child())
            window->owner = handle_from<HWND>(static_cast<std::uintptr_t>(value));
        return old;
    case GWLP_ID:
        window->id = static_cast<int>(value);
        return old;
    case GWL_STYLE:
        // Just the bits and the host's view change. No size, show or enable message follows, so
        // use ShowWindow or EnableWindow where the window must hear of it.
        window->style = static_cast<DWORD>(value);
        notify(handle, WindowChange::style);
        return old;
    case GWL_EXSTYLE:
        window->ex_style = static_cast<DWORD>(value);
        notify(handle, WindowChange::style);
        return old;
    case GWLP_USERDATA:
        window->user_data = value;
        return old;
    }
    if (window->dialog) {
        switch (index) {
        case DWLP_MSGRESULT:
            window->dialog->message_result = value;
            return old;
        case DWLP_DLGPROC:
            window->dialog->procedure = reinterpret_cast<DLGPROC>(value);
            return old;
        case DWLP_USER:
            window->dialog->user = value;
            return old;
        }
    }
    return write_extra<LONG_PTR>(*window, index, value);
}

LONG GetWindowLong(HWND handle, int index)
{
    const Window* window = get(handle);
    if (!window)
        return 0;
    // Named slots and dialogs go through the pointer-wide function and are cut to 32 bits. Other
    // offsets read 4 bytes, so values at 0 and 4 stay separate.
    if (index < 0 || window->dialog)
        return static_cast<LONG>(GetWindowLongPtr(handle, index));
    return read_extra<LONG>(*window, index);
}

LONG SetWindowLong(HWND handle, int index, LONG value)
{
    Window* window = get(handle);
    if (!window)
        return 0;
    if (index < 0 || window->dialog)
        return static_cast<LONG>(SetWindowLongPtr(handle, index, value));
    return write_extra<LONG>(*window, index, value);
}

BOOL SetWindowContextHelpId(HWND window, DWORD id)
{
    Window* record = get(window);
    if (!record)
        return FALSE;
    record->help_id = id;
    return TRUE;
}

DWORD GetWindowContextHelpId(HWND window)
{
    const Window* record = get(window);
    return record ? record->help_id : 0;
}

BOOL SetWindowText(HWND window, std::string_view text)
{
    // WM_SETTEXT expects a terminated string and a view need not have a terminator, hence the
    // copy. A NUL inside the text ends it for the receiver.
    const std::string copy(text);
    return static_cast<BOOL>(SendMessage(window, WM_SETTEXT, 0, to_lparam(copy.c_str())));
}

// Asks by messages, so a control that keeps its own text can answer. The limit applies at the end:
// "hello" with max_count 4 gives "hel", and a negative count gives everything.
std::string GetWindowText(HWND window, int max_count)
{
    if (!IsWindow(window))
        return {};
    const auto length = static_cast<std::size_t>(
        std::max<LRESULT>(0, SendMessage(window, WM_GETTEXTLENGTH, 0, 0)));
    std::string text(length + 1, '\0');
    const LRESULT copied = SendMessage(window, WM_GETTEXT, text.size(), to_lparam(text.data()));
    // A procedure may return any number, so the result is held between 0 and the length that was
    // allocated.
    text.resize(
        static_cast<std::size_t>(std::clamp<LRESULT>(copied, 0, static_cast<LRESULT>(length))));
    return truncate_to_buffer(std::move(text), max_count);
}

int GetWindowTextLength(HWND window)
{
    return static_cast<int>(SendMessage(window, WM_GETTEXTLENGTH, 0, 0));
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    const Window* record = get(window);
    if (!record || !rect)
        return FALSE;
    *rect = screen_rect(*record);
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    const Window* record = get(window);
    if (!record || !rect)
        return FALSE;
    const SIZE size = client_size(*record);
    *rect = {0, 0, size.cx, size.cy};
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    if (!IsWindow(window))
        return FALSE;
    place(window, {x, y, x + width, y + height});
    if (repaint)
        InvalidateRect(window, nullptr, TRUE);
    return TRUE;
}

BOOL SetWindowPos(HWND handle, HWND insert_after, int x, int y, int cx, int cy, UINT flags)
{
    Window* window = get(handle);
    if (!window)
        return FALSE;
    RECT rect = window->rect;
    // Moving keeps the size, and sizing below starts from the moved corner, so both can happen in
    // one call.
    if (!(flags & SWP_NOMOVE))
        rect = {x, y, x + rect.width(), y + rect.height()};
    if (!(flags & SWP_NOSIZE))
        rect = {rect.left, rect.top, rect.left + cx, rect.top + cy};
    if (!(flags & SWP_NOZORDER) && window->is_child()) {
        auto& siblings = get(window->parent)->children;
        // Taken out before the search, so that the place found is right for the shortened list.
        // With A, B, C, putting C after A gives A, C, B; an unknown insert_after puts the window
        // in front.
        std::erase(siblings, handle);
        auto at = siblings.begin();
        if (insert_after == HWND_BOTTOM)
            at = siblings.end();
        else if (insert_after != HWND_TOP) {
            at = std::find(siblings.begin(), siblings.end(), insert_after);
            at = at == siblings.end() ? siblings.begin() : at + 1;
        }
        siblings.insert(at, handle);
    }
    // Placing comes before showing, so the window appears at its new place.
    place(handle, rect);
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(handle, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW)
        ShowWindow(handle, SW_HIDE);
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point)
{
    const Window* record = get(window);
    if (!record || !point)
        return FALSE;
    const POINT origin = client_origin_on_screen(*record);
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point)
{
    const Window* record = get(window);
    if (!record || !point)
        return FALSE;
    const POINT origin = client_origin_on_screen(*record);
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count)
{
    // A null or unknown window adds nothing and so stands for the screen. From an origin of 100,
    // 50 to one of 30, 20 the points shift by 70, 30.
    POINT shift;
    if (const Window* record = get(from)) {
        const POINT origin = client_origin_on_screen(*record);
        shift.x += origin.x;
        shift.y += origin.y;
    }
    if (const Window* record = get(to)) {
        const POINT origin = client_origin_on_screen(*record);
        shift.x -= origin.x;
        shift.y -= origin.y;
    }
    for (UINT i = 0; i < count; ++i) {
        points[i].x += shift.x;
        points[i].y += shift.y;
    }
    return MAKELONG(static_cast<WORD>(shift.x), static_cast<WORD>(shift.y));
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style)
{
    if (!rect)
        return FALSE;
    // Scroll bars are left out, so a caller has to add them. With WS_CAPTION alone, 0, 0, 200, 100
    // becomes -3, -22, 203, 103.
    const RECT insets = nonclient(style & ~(WS_VSCROLL | WS_HSCROLL), ex_style, menu);
    rect->left -= insets.left;
    rect->top -= insets.top;
    rect->right += insets.right;
    rect->bottom += insets.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu)
{
    return AdjustWindowRectEx(rect, style, menu, 0);
}

int GetSystemMetrics(int index)
{
    const SIZE screen = host().screen_size();
    switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXMAXIMIZED:
        return screen.cx;
    case SM_CYSCREEN:
    case SM_CYMAXIMIZED:
        return screen.cy;
    case SM_CYFULLSCREEN:
        return screen.cy - caption_height;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
        return scroll_bar_width;
    case SM_CYCAPTION:
        return caption_height;
    case SM_CYMENU:
        return menu_height;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return dialog_frame_width;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return frame_width;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return edge_width;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        return 4;
    case SM_CXMIN:
        return 112;
    case SM_CYMIN:
        return 27;
    default:
        return 0;
    }
}

// Changes visibility and the minimized, maximized or normal state, and returns whether the window
// was visible before. The state is settled first and visibility after it, so the window appears in
// its final size.
BOOL ShowWindow(HWND handle, int command)
{
    Window* window = get(handle);
    if (!window)
        return FALSE;
    const bool was_visible = (window->style & WS_VISIBLE) != 0;
    if (command == SW_HIDE) {
        if (!was_visible)
            return FALSE;
        SendMessage(handle, WM_SHOWWINDOW, FALSE, 0);
        // The handler of WM_SHOWWINDOW may have destroyed the window.
        if (!(window = get(handle)))
            return TRUE;
        window->style &= ~WS_VISIBLE;
        notify(handle, WindowChange::shown);
        if (owns_focus(handle) && window->is_child())
            SetFocus(window->parent);
        if (state().active == handle) {
            const HWND owner = window->owner;
            // Activating the owner may already move the focus there; drop_focus below then finds
            // nothing to do.
            activate(owner && IsWindowVisible(owner) ? owner : nullptr);
        }
        if (!window->is_child())
            drop_focus(handle);
        return TRUE;
    }

    // These commands change the window without taking the activation from another one.
    const bool activates = command != SW_SHOWNA && command != SW_SHOWNOACTIVATE
        && command != SW_SHOWMINNOACTIVE && command != SW_MINIMIZE;
    switch (command) {
    case SW_SHOWMAXIMIZED: {
        // Saved just from the normal state. A window that is minimized and then maximized thus
        // still restores to its last normal rect.
        if (!(window->style & (WS_MAXIMIZE | WS_MINIMIZE)))
            window->restore_rect = window->rect;
        window->style = (window->style & ~WS_MINIMIZE) | WS_MAXIMIZE;
        RECT area {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (window->is_child())
            GetClientRect(window->parent, &area);
        if (window->is_child() || (window->style & WS_CAPTION) == WS_CAPTION) {
            const RECT insets = nonclient(*window);
            // Grows the area by the insets so that the client area fills it. On a screen of 800 by
            // 600 a window with caption and thick frame gets -4, -23, 804, 604.
            area = {area.left - insets.left, area.top - insets.top, area.right + insets.right,
                area.bottom + insets.bottom};
        }
        place_as(handle, area, SIZE_MAXIMIZED);
        break;
    }
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
        if (!(window->style & (WS_MAXIMIZE | WS_MINIMIZE)))
            window->restore_rect = window->rect;
        window->style = (window->style & ~WS_MAXIMIZE) | WS_MINIMIZE;
        SendMessage(handle, WM_SIZE, SIZE_MINIMIZED, 0);
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT:
        if (window->style & (WS_MAXIMIZE | WS_MINIMIZE)) {
            window->style &= ~(WS_MAXIMIZE | WS_MINIMIZE);
            const RECT rect = window->restore_rect;
            // Minimizing left rect unchanged, so it can equal the saved one and place would see no
            // difference. Emptying it first makes place send WM_SIZE for a saved rect that has a
            // size.
            window->rect = {};
            place(handle, rect);
        }
        break;
    default:
        break;
    }
    if (!(window = get(handle)))
        return was_visible;
    if (!was_visible) {
        SendMessage(handle, WM_SHOWWINDOW, TRUE, 0);
        if (!(window = get(handle)))
            return FALSE;
        // The style follows the message, so the handler of WM_SHOWWINDOW still finds the window
        // hidden.
        window->style |= WS_VISIBLE;
        notify(handle, WindowChange::shown);
        InvalidateRect(handle, nullptr, TRUE);
    }
    if (activates && !window->is_child())
        activate(handle);
    return was_visible;
}

BOOL EnableWindow(HWND handle, BOOL enable)
{
    Window* window = get(handle);
    if (!window)
        return FALSE;
    const bool was_disabled = (window->style & WS_DISABLED) != 0;
    // Nothing is sent when the state is already the wanted one. The result tells whether the
    // window was disabled before, not whether the call worked.
    if (was_disabled == !enable)
        return was_disabled;
    if (enable)
        window->style &= ~WS_DISABLED;
    else
        window->style |= WS_DISABLED;
    notify(handle, WindowChange::enabled);
    // A window being disabled (as the owner of a modal dialog is) gives up modes such as
    // the mouse capture first, so that the dialog gets the mouse.
    if (!enable)
        SendMessage(handle, cancel_mode, 0, 0);
    SendMessage(handle, WM_ENABLE, enable ? TRUE : FALSE, 0);
    // A disabled window cannot keep the keyboard; only the window itself is tested, not its
    // children.
    if (!enable && state().focus == handle)
        SetFocus(nullptr);
    return was_disabled;
}

// Moves the focus and activates the top-level window around the target. Returns the former focus;
// null also stands for an invalid target.
HWND SetFocus(HWND window)
{
    State& s = state();
    if (window && !IsWindow(window))
        return nullptr;
    const HWND old = s.focus;
    if (old == window)
        return old;
    // Recorded before activation, because the default WM_ACTIVATE handling gives the focus to the
    // top-level window unless it is already inside.
    s.focus = window;
    if (window) {
        const HWND root = GetAncestor(window, GA_ROOT);
        if (s.active != root)
            activate(root);
        // A handler during activation moved the focus elsewhere, and that nested call has sent its
        // own messages.
        if (s.focus != window)
            return old;
    }
    if (old && IsWindow(old))
        SendMessage(old, WM_KILLFOCUS, to_lparam(window), 0);
    // WM_KILLFOCUS may have led to another change, so the window is told just if it still has the
    // focus.
    if (window && s.focus == window && IsWindow(window))
        SendMessage(window, WM_SETFOCUS, to_lparam(old), 0);
    notify(window, WindowChange::focus);
    return old;
}

HWND GetFocus()
{
    return state().focus;
}

HWND SetActiveWindow(HWND window)
{
    const HWND old = state().active;
    if (window && !IsWindow(window))
        return nullptr;
    // A control stands for its top-level window, which is the only kind that becomes active here.
    activate(window ? GetAncestor(window, GA_ROOT) : nullptr);
    return old;
}

HWND GetActiveWindow()
{
    return state().active;
}

BOOL SetForegroundWindow(HWND window)
{
    if (!IsWindow(window))
        return FALSE;
    SetActiveWindow(window);
    return TRUE;
}

// The model has no foreground apart from the active window, so both questions get the same answer.
HWND GetForegroundWindow()
{
    return state().active;
}

HWND SetCapture(HWND window)
{
    State& s = state();
    const HWND old = s.capture;
    // An invalid window leaves the capture as it is; use ReleaseCapture to end it.
    if (!IsWindow(window) || old == window)
        return old;
    s.capture = window;
    if (old && IsWindow(old))
        SendMessage(old, WM_CAPTURECHANGED, 0, to_lparam(window));
    return old;
}

BOOL ReleaseCapture()
{
    State& s = state();
    const HWND old = s.capture;
    // Cleared before the message, so a handler of WM_CAPTURECHANGED that releases again finds no
    // capture and the calls do not nest without end.
    s.capture = nullptr;
    if (old && IsWindow(old))
        SendMessage(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture()
{
    return state().capture;
}

HCURSOR LoadCursor(HINSTANCE instance, const ResourceId& name)
{
    State& s = state();
    CursorName wanted;
    wanted.instance = instance;
    if (name.is_number())
        wanted.number = name.number();
    else
        wanted.name = std::string(name.name());
    if (!instance && wanted.number < 0)
        return nullptr;
    if (instance && !FindCursorResource(instance, name))
        return nullptr;
    // The same cursor gives the same handle each time. SetCursor compares handles, so it tells the
    // host just when the cursor really changes.
    for (const auto& [value, cursor] : s.cursors)
        if (cursor.instance == wanted.instance && cursor.number == wanted.number
            && equal_no_case(cursor.name, wanted.name))
            return handle_from<HCURSOR>(value);
    const std::uintptr_t value = new_handle();
    s.cursors[value] = std::move(wanted);
    return handle_from<HCURSOR>(value);
}

HICON LoadIcon(HINSTANCE instance, const ResourceId& name)
{
    // A system icon is its number; a module's icon is its resource record, which lives as
    // long as the module.
    if (!instance)
        return name.is_number() ? handle_from<HICON>(static_cast<std::uintptr_t>(name.number())) : nullptr;
    const NamedPointer* icon = FindIconResource(instance, name);
    return icon ? handle_from<HICON>(reinterpret_cast<std::uintptr_t>(icon)) : nullptr;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    State& s = state();
    const HCURSOR old = s.cursor;
    s.cursor = cursor;
    if (old != cursor)
        notify(nullptr, WindowChange::cursor);
    return old;
}

HCURSOR GetCursor()
{
    return state().cursor;
}

// Turns a handle back into what LoadCursor was asked for; null or an unknown handle gives an empty
// description.
CursorName DescribeCursor(HCURSOR cursor)
{
    const auto& cursors = state().cursors;
    const auto it = cursors.find(handle_value(cursor));
    return it == cursors.end() ? CursorName {} : it->second;
}

int ShowCursor(BOOL show)
{
    State& s = state();
    // Calls are counted, so each hiding needs a showing to balance it; the new count is returned.
    s.cursor_count += show ? 1 : -1;
    notify(nullptr, WindowChange::cursor);
    return s.cursor_count;
}

namespace {

POINT confine(POINT point)
{
    const State& s = state();
    const SIZE screen = host().screen_size();
    RECT area {0, 0, screen.cx, screen.cy};
    if (s.cursor_clip)
        area = *s.cursor_clip;
    // Right and bottom are exclusive: on a screen 1024 wide x ends at 1023. For an empty area the
    // inner maximum keeps the bounds in order and pins the point to the left or top edge.
    point.x = std::clamp(point.x, area.left, std::max(area.left, area.right - 1));
    point.y = std::clamp(point.y, area.top, std::max(area.top, area.bottom - 1));
    return point;
}

} // namespace

BOOL ClipCursor(const RECT* rect)
{
    State& s = state();
    if (rect)
        s.cursor_clip = *rect;
    else
        s.cursor_clip.reset();
    // The cursor is pulled into the new area at once and does not wait for the next move.
    s.cursor_pos = confine(s.cursor_pos);
    return TRUE;
}

BOOL GetClipCursor(RECT* rect)
{
    if (!rect)
        return FALSE;
    const State& s = state();
    const SIZE screen = host().screen_size();
    *rect = s.cursor_clip.value_or(RECT {0, 0, screen.cx, screen.cy});
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    state().cursor_pos = confine({x, y});
    return TRUE;
}

BOOL GetCursorPos(POINT* point)
{
    if (!point)
        return FALSE;
    *point = state().cursor_pos;
    return TRUE;
}

} // namespace win
