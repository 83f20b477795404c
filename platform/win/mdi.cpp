/*
 * Runs the document windows inside an MDI client window: creating, activating, arranging and
 * destroying them, and keeping the window menu's list in step. Requests reach mdi_client_procedure
 * as WM_MDI messages, while the default procedures for frame and document windows turn commands,
 * focus changes and system commands into such messages or direct calls. The shared state is one
 * MdiClientData per client window, looked up through client_data. Activation goes through
 * activate_child, which ends in refresh_menu; that gives the documents consecutive numbers equal
 * to their menu commands, and DefFrameProc relies on the match to find the window behind a
 * command.
 */
#include "platform/win/mdi.h"

#include "platform/win/constants.h"
#include "platform/win/dialog.h"
#include "platform/win/menu.h"
#include "platform/win/message.h"
#include "platform/win/state.h"

#include <algorithm>

namespace win {

using namespace detail;

namespace {

// Limits the listing in refresh_menu and also the command range tested by clear_listing and
// DefFrameProc, so the three stay in agreement. Nine keeps the access key of each entry a single
// digit.
constexpr int most_listed = 9;

// The window menu is only referred to here, not owned: nothing in this code destroys it, and its
// users test it with IsMenu first.
struct MdiClientData : ControlData {
    HMENU window_menu = nullptr;
    UINT first_child = 0;
    // Null while no document is active.
    HWND active = nullptr;
    // Set while the separator put in by refresh_menu should still be in the menu, so that
    // clear_listing does not take away a separator of the application's own.
    bool separator_added = false;
};

// The procedure is compared before the cast, because the control data has this type only for MDI
// client windows. Callers get null for other windows and must test for it.
MdiClientData* client_data(HWND client)
{
    Window* window = get(client);
    if (!window || window->window_class->procedure != mdi_client_procedure)
        return nullptr;
    return &control_data<MdiClientData>(client);
}

// Document windows in the order they were made (their numbers), leaving one out.
std::vector<HWND> documents(HWND client, HWND excluded = nullptr)
{
    std::vector<HWND> result;
    if (const Window* window = get(client))
        for (HWND child : window->children)
            if (child != excluded)
                result.push_back(child);
    std::sort(result.begin(), result.end(),
        [](HWND a, HWND b) { return handle_value(a) < handle_value(b); });
    return result;
}

// Document windows from the front (the active one) to the back.
std::vector<HWND> z_order(HWND client)
{
    const Window* window = get(client);
    return window ? window->children : std::vector<HWND> {};
}

// Takes the list of document windows out of the window menu.
void clear_listing(MdiClientData& data)
{
    const HMENU menu = data.window_menu;
    if (!IsMenu(menu))
        return;
    // Runs from the last item to the first, so a deletion does not shift the positions still to be
    // visited. Submenus report no command number (0xFFFFFFFF) and so normally fall outside the
    // range. With first_child 40043, the commands 40043 to 40051 are removed.
    for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i) {
        const UINT id = GetMenuItemID(menu, i);
        if (id >= data.first_child && id < data.first_child + most_listed)
            DeleteMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
    }
    // Once the entries are gone, the separator that preceded them should be last. If something
    // else was appended since, the last item is no separator and is left alone.
    if (data.separator_added) {
        const int last = GetMenuItemCount(menu) - 1;
        if (last >= 0
            && (GetMenuState(menu, static_cast<UINT>(last), MF_BYPOSITION) & MF_SEPARATOR))
            DeleteMenu(menu, static_cast<UINT>(last), MF_BYPOSITION);
        data.separator_added = false;
    }
}

// Numbers the document windows and lists them (the active one checked) in the window menu.
void refresh_menu(HWND client, HWND excluded = nullptr)
{
    MdiClientData* data = client_data(client);
    if (!data)
        return;
    const std::vector<HWND> children = documents(client, excluded);
    // Numbers go to the documents beyond the ninth too, and also when there is no window menu.
    // They are given afresh on each call, so closing the second of three turns number first_child
    // + 2 into first_child + 1.
    for (std::size_t i = 0; i < children.size(); ++i)
        SetWindowLongPtr(children[i], GWLP_ID, static_cast<LONG_PTR>(data->first_child + i));
    // Must come before the early return below, so that the old entries and separator also go when
    // no document is left.
    clear_listing(*data);
    const HMENU menu = data->window_menu;
    if (!IsMenu(menu) || children.empty())
        return;
    AppendMenu(menu, MF_SEPARATOR, 0);
    data->separator_added = true;
    for (std::size_t i = 0; i < children.size() && i < most_listed; ++i) {
        const std::string text = "&" + std::to_string(i + 1) + " " + GetWindowText(children[i]);
        AppendMenu(menu, MF_STRING | (children[i] == data->active ? MF_CHECKED : 0),
            data->first_child + i, text);
    }
}

// Does nothing if the child is already active or belongs to another parent; a null child
// deactivates the current one. Both windows get the same WM_MDIACTIVATE arguments: the one losing
// activation in wParam, the one gaining it in lParam.
void activate_child(HWND client, HWND child)
{
    MdiClientData* data = client_data(client);
    if (!data || data->active == child || (child && GetParent(child) != client))
        return;
    const HWND old = data->active;
    // Stored before any message goes out: focus and activation messages caused below lead back
    // here through DefMDIChildProc, and the tests against the active window end that recursion.
    data->active = child;
    if (child)
        SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (old && IsWindow(old))
        SendMessage(old, WM_MDIACTIVATE, handle_value(old), to_lparam(child));
    // Tested again after each message, since a handler may have destroyed the window.
    if (child && IsWindow(child)) {
        SendMessage(child, WM_MDIACTIVATE, handle_value(old), to_lparam(child));
        if (IsWindow(child))
            SetFocus(child);
    }
    refresh_menu(client);
}

// The window that becomes active when the active one goes.
HWND successor(HWND client, HWND leaving)
{
    // Prefers the frontmost window that is not minimized and falls back to the frontmost minimized
    // one. Null means that no other document remains.
    for (HWND child : z_order(client))
        if (child != leaving && !IsIconic(child))
            return child;
    for (HWND child : z_order(client))
        if (child != leaving)
            return child;
    return nullptr;
}

HWND create_child(HWND client, const MDICREATESTRUCT& request)
{
    MdiClientData* data = client_data(client);
    if (!data)
        return nullptr;
    RECT area;
    GetClientRect(client, &area);
    const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
    // Counted before the new window exists, so it serves both as the index for the default
    // position and as the offset of the new number.
    const auto count = static_cast<int>(documents(client).size());
    int x = request.x;
    int y = request.y;
    int width = request.cx;
    int height = request.cy;
    // A default x replaces y as well. The offset starts over after eight windows: with 9 documents
    // open, 9 % 8 = 1 puts the next one a single step from the corner.
    if (x == CW_USEDEFAULT)
        x = y = step * (count % 8);
    if (width == CW_USEDEFAULT) {
        width = area.right * 3 / 4;
        height = area.bottom * 3 / 4;
    }
    DWORD style = request.style | WS_CHILD;
    // Unless the client has MDIS_ALLCHILDSTYLES, the usual document styles, including visibility,
    // are added to the request. With it, the caller's style is used with just WS_CHILD added.
    if (!(GetWindowLongPtr(client, GWL_STYLE) & MDIS_ALLCHILDSTYLES))
        style |= WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX
            | WS_MAXIMIZEBOX | WS_VISIBLE;
    // The new window gets the address of this local copy as its creation parameter, so a pointer
    // to it must not be kept after creation.
    MDICREATESTRUCT copy = request;
    const HWND child = CreateWindowEx(WS_EX_MDICHILD, request.szClass, request.szTitle, style, x, y,
        width, height, client, control_id(static_cast<int>(data->first_child) + count),
        request.hOwner, &copy);
    if (!child)
        return nullptr;
    activate_child(client, child);
    return child;
}

// The parent test keeps a WM_MDIDESTROY with a foreign handle from destroying a window outside
// this client.
void destroy_child(HWND client, HWND child)
{
    if (!IsWindow(child) || GetParent(child) != client)
        return;
    DestroyWindow(child);
    refresh_menu(client);
}

// Both directions rotate the stacking order. From A, B, C, going on activates B and sends A to the
// back, giving B, C, A; going back from there raises the rearmost window, A, and restores A, B, C.
void next_child(HWND client, HWND from, bool previous)
{
    const std::vector<HWND> order = z_order(client);
    if (order.size() < 2)
        return;
    if (!from)
        from = order.front();
    if (previous) {
        activate_child(client, order.back());
        return;
    }
    const auto at = std::find(order.begin(), order.end(), from);
    const HWND target = at + 1 < order.end() ? *(at + 1) : order.front();
    activate_child(client, target);
    SetWindowPos(from, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Collects the visible, unminimized documents from front to back. Maximized ones are restored on
// the way, since they are about to be given a new size and place.
std::vector<HWND> arrangeable(HWND client)
{
    std::vector<HWND> result;
    for (HWND child : z_order(client)) {
        if (IsIconic(child) || !IsWindowVisible(child))
            continue;
        if (IsZoomed(child))
            ShowWindow(child, SW_RESTORE);
        result.push_back(child);
    }
    return result;
}

// Back to front, each window a caption lower and further right than the one behind it,
// the active window in front.
void cascade(HWND client)
{
    std::vector<HWND> order = arrangeable(client);
    // Reversed so that the rearmost window gets offset 0 and the front one the largest offset.
    std::reverse(order.begin(), order.end());
    RECT area;
    GetClientRect(client, &area);
    const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
    const int count = static_cast<int>(order.size());
    // Sized so that the last window ends at the client's edge: 4 windows with a step of 25 in a
    // width of 800 are 800 - 75 = 725 wide, and the last starts at 75. With many windows the size
    // stops shrinking at half the client area.
    const int width = std::max(area.right - step * (count - 1), area.right / 2);
    const int height = std::max(area.bottom - step * (count - 1), area.bottom / 2);
    for (int i = 0; i < count; ++i)
        MoveWindow(order[static_cast<std::size_t>(i)], i * step, i * step, width, height, TRUE);
}

// Side by side (MDITILE_VERTICAL) or one above the other (MDITILE_HORIZONTAL), front first.
void tile(HWND client, WPARAM how)
{
    const std::vector<HWND> order = arrangeable(client);
    RECT area;
    GetClientRect(client, &area);
    const int count = static_cast<int>(order.size());
    for (int i = 0; i < count; ++i) {
        const HWND child = order[static_cast<std::size_t>(i)];
        if (how & MDITILE_HORIZONTAL) {
            // Both edges are computed from the total instead of adding up a rounded height, so no
            // gap is left: 100 divided by 3 gives tops 0, 33 and 66 and heights 33, 33 and 34.
            // With no windows the loop, and so the division, is not reached.
            const int top = area.bottom * i / count;
            MoveWindow(child, 0, top, area.right, area.bottom * (i + 1) / count - top, TRUE);
        } else {
            const int left = area.right * i / count;
            MoveWindow(child, left, 0, area.right * (i + 1) / count - left, area.bottom, TRUE);
        }
    }
}

// Lines up the minimized documents along the bottom edge from the left, in order of creation. The
// slot advances just for minimized windows, so the others leave no holes.
void arrange_icons(HWND client)
{
    RECT area;
    GetClientRect(client, &area);
    int slot = 0;
    for (HWND child : documents(client)) {
        if (!IsIconic(child))
            continue;
        const int width = GetSystemMetrics(SM_CXMIN);
        const int height = GetSystemMetrics(SM_CYMIN);
        MoveWindow(child, slot++ * width, area.bottom - height, width, height, TRUE);
    }
}

} // namespace

LRESULT detail::mdi_client_procedure(HWND client, UINT message, WPARAM wParam, LPARAM lParam)
{
    MdiClientData* data = client_data(client);
    if (!data)
        return 0;
    switch (message) {
    case WM_CREATE: {
        const auto* create = from_lparam<const CREATESTRUCT>(lParam);
        // The settings are optional; without them the client has no window menu and numbers its
        // documents from 0.
        if (create && create->lpCreateParams) {
            const auto* settings = static_cast<const CLIENTCREATESTRUCT*>(create->lpCreateParams);
            data->window_menu = settings->hWindowMenu;
            data->first_child = settings->idFirstChild;
        }
        return 0;
    }
    case WM_MDICREATE: {
        const auto* request = from_lparam<const MDICREATESTRUCT>(lParam);
        return request ? static_cast<LRESULT>(handle_value(create_child(client, *request))) : 0;
    }
    case WM_MDIDESTROY:
        destroy_child(client, handle_from<HWND>(wParam));
        return 0;
    case WM_MDIACTIVATE:
        activate_child(client, handle_from<HWND>(wParam));
        return 0;
    case WM_MDIGETACTIVE:
        // The caller may pass a null lParam if it does not need to know whether the active
        // document is maximized.
        if (auto* maximized = from_lparam<BOOL>(lParam))
            *maximized = IsZoomed(data->active);
        return static_cast<LRESULT>(handle_value(data->active));
    case WM_MDINEXT:
        next_child(client, handle_from<HWND>(wParam), lParam != 0);
        return 0;
    case WM_MDICASCADE:
        cascade(client);
        return TRUE;
    case WM_MDITILE:
        tile(client, wParam);
        return TRUE;
    case WM_MDIICONARRANGE:
        arrange_icons(client);
        return 0;
    case WM_MDIMAXIMIZE:
        ShowWindow(handle_from<HWND>(wParam), SW_MAXIMIZE);
        return 0;
    case WM_MDIRESTORE:
        ShowWindow(handle_from<HWND>(wParam), SW_RESTORE);
        return 0;
    case WM_MDISETMENU: {
        const HWND frame = GetParent(client);
        // Read before SetMenu replaces it, because the previous frame menu is the result. A zero
        // wParam or lParam leaves the respective menu as it is.
        const HMENU old = GetMenu(frame);
        if (wParam)
            SetMenu(frame, handle_from<HMENU>(wParam));
        if (lParam) {
            // The entries must leave the old window menu while data still points to it; afterwards
            // clear_listing would look in the new one.
            clear_listing(*data);
            data->window_menu = handle_from<HMENU>(static_cast<std::uintptr_t>(lParam));
        }
        refresh_menu(client);
        return static_cast<LRESULT>(handle_value(old));
    }
    case WM_MDIREFRESHMENU:
        refresh_menu(client);
        return static_cast<LRESULT>(handle_value(GetMenu(GetParent(client))));
    case WM_PARENTNOTIFY:
        if (LOWORD(wParam) == WM_DESTROY) {
            const HWND child = handle_from<HWND>(static_cast<std::uintptr_t>(lParam));
            if (data->active == child) {
                // The leaving window is passed along so that it cannot be chosen as its own
                // successor.
                const HWND next = successor(client, child);
                if (next) {
                    activate_child(client, next);
                } else {
                    // Cleared by hand, because there is no window to hand activation to. The
                    // leaving window is still told, with 0 as the one gaining it.
                    data->active = nullptr;
                    SendMessage(child, WM_MDIACTIVATE, handle_value(child), 0);
                }
            }
            // Leaves out the departing window, which may still be among the client's children.
            // This also corrects the list that activate_child has just built with it.
            refresh_menu(client, child);
        }
        return 0;
    case WM_SETFOCUS:
        // Second link in the focus chain: the frame passes focus to the client, and the client to
        // the active document.
        if (IsWindow(data->active))
            SetFocus(data->active);
        return 0;
    case WM_SIZE:
        // Maximizes the maximized documents again, so that they follow the client's new size.
        for (HWND child : z_order(client))
            if (IsZoomed(child))
                ShowWindow(child, SW_SHOWMAXIMIZED);
        return 0;
    default:
        return DefWindowProc(client, message, wParam, lParam);
    }
}

// Frame procedures pass on what they do not handle. A frame that keeps room beside the client, for
// a toolbar say, must handle WM_SIZE itself, as the client is made to fill the whole area here.
LRESULT DefFrameProc(HWND frame, HWND client, UINT message, WPARAM wParam, LPARAM lParam)
{
    MdiClientData* data = client_data(client);
    switch (message) {
    case WM_COMMAND:
        if (data && LOWORD(wParam) >= data->first_child
            && LOWORD(wParam) < data->first_child + most_listed) {
            // A listed command equals the number refresh_menu gave the window: with first_child
            // 40043, the entry "2" sends 40044 and finds the second document. A number in the
            // range without a document goes on to DefWindowProc.
            for (HWND child : documents(client))
                if (GetDlgCtrlID(child) == LOWORD(wParam)) {
                    activate_child(client, child);
                    return 0;
                }
        }
        return DefWindowProc(frame, message, wParam, lParam);
    case WM_SIZE:
        if (data)
            MoveWindow(client, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_SETFOCUS:
        if (data)
            SetFocus(client);
        return 0;
    default:
        return DefWindowProc(frame, message, wParam, lParam);
    }
}

// Closing, switching, maximizing and restoring are sent to the client as messages instead of being
// done here, so the client's bookkeeping takes part.
LRESULT DefMDIChildProc(HWND child, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND client = GetParent(child);
    switch (message) {
    case WM_CLOSE:
        SendMessage(client, WM_MDIDESTROY, handle_value(child), 0);
        return 0;
    case WM_SETFOCUS:
    case WM_CHILDACTIVATE:
        // The comparison matters because activate_child itself sets the focus, which can bring the
        // same message back.
        if (const MdiClientData* data = client_data(client); data && data->active != child)
            activate_child(client, child);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a WM_SYSCOMMAND value are used by the system and must be masked off
        // before comparing.
        switch (wParam & 0xFFF0) {
        case SC_NEXTWINDOW:
            SendMessage(client, WM_MDINEXT, handle_value(child), 0);
            return 0;
        case SC_PREVWINDOW:
            SendMessage(client, WM_MDINEXT, handle_value(child), 1);
            return 0;
        case SC_MAXIMIZE:
            SendMessage(client, WM_MDIMAXIMIZE, handle_value(child), 0);
            return 0;
        case SC_RESTORE:
            SendMessage(client, WM_MDIRESTORE, handle_value(child), 0);
            return 0;
        default:
            return DefWindowProc(child, message, wParam, lParam);
        }
    case WM_SETTEXT: {
        // The default handling comes first so that the new title is in place when refresh_menu
        // reads it.
        const LRESULT result = DefWindowProc(child, message, wParam, lParam);
        refresh_menu(client);
        return result;
    }
    default:
        return DefWindowProc(child, message, wParam, lParam);
    }
}

// Meant for the message loop, before a message is dispatched: TRUE means the key has been used up.
// Without an active document the keys are left alone.
BOOL TranslateMDISysAccel(HWND client, MSG* msg)
{
    const MdiClientData* data = client_data(client);
    if (!data || !msg || !data->active
        || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    // A negative key state means that the key is down, so this demands Ctrl held and Alt released.
    if (GetKeyState(VK_CONTROL) >= 0 || GetKeyState(VK_MENU) < 0)
        return FALSE;
    switch (msg->wParam) {
    case VK_F4:
        SendMessage(data->active, WM_SYSCOMMAND, SC_CLOSE, 0);
        return TRUE;
    case VK_F6:
    case VK_TAB:
        SendMessage(data->active, WM_SYSCOMMAND,
            GetKeyState(VK_SHIFT) < 0 ? SC_PREVWINDOW : SC_NEXTWINDOW, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

// The request lives on this stack frame, which suffices because SendMessage returns only after the
// client has handled it.
HWND CreateMDIWindow(std::string_view class_name, std::string_view title, DWORD style, int x, int y,
    int width, int height, HWND client, HINSTANCE instance, LPARAM lParam)
{
    MDICREATESTRUCT request;
    request.szClass = class_name;
    request.szTitle = title;
    request.hOwner = instance;
    request.x = x;
    request.y = y;
    request.cx = width;
    request.cy = height;
    request.style = style;
    request.lParam = lParam;
    return handle_from<HWND>(
        static_cast<std::uintptr_t>(SendMessage(client, WM_MDICREATE, 0, to_lparam(&request))));
}

} // namespace win
