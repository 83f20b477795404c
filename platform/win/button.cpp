// Buttons: push buttons (the default one marked), check boxes and three-state boxes,
// radio buttons (automatic ones check themselves and clear the rest of their group),
// group boxes and owner-drawn buttons. A click reports BN_CLICKED after the check state
// has changed.
#include "platform/win/constants.h"
#include "platform/win/message.h"
#include "platform/win/state.h"

#include <algorithm>

namespace win::detail {

namespace {

// The pushed flag is the look of the button, while mouse_down and space_down record which input
// began the press. They differ during a drag: with the pointer outside, mouse_down stays true and
// pushed is false.
struct ButtonData : ControlData {
    UINT check = BST_UNCHECKED;
    bool pushed = false;
    bool mouse_down = false;
    bool space_down = false;
    HANDLE image = nullptr;
};

// The type is a number in the low style bits, not a set of flags, so callers compare it whole.
DWORD type_of(HWND button)
{
    return static_cast<DWORD>(GetWindowLongPtr(button, GWL_STYLE)) & BS_TYPEMASK;
}

bool is_radio(DWORD type)
{
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

bool checkable(DWORD type)
{
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE
        || type == BS_AUTO3STATE || is_radio(type);
}

// The automatic radio buttons of the button's group, the group running from a control
// with WS_GROUP up to the next one.
std::vector<HWND> radio_group(HWND button)
{
    std::vector<HWND> group;
    const Window* parent = get(GetParent(button));
    if (!parent)
        return group;
    const auto& siblings = parent->children;
    const auto at = std::find(siblings.begin(), siblings.end(), button);
    if (at == siblings.end())
        return group;
    // With siblings A (WS_GROUP), B, C, D (WS_GROUP) and the button B, begin walks back to A and
    // end stops at D, giving A, B and C. Without a WS_GROUP before the button, the group starts at
    // the first sibling.
    auto begin = at;
    while (begin != siblings.begin() && !(GetWindowLongPtr(*begin, GWL_STYLE) & WS_GROUP))
        --begin;
    // Starts past the button, so its own WS_GROUP does not end the group at once.
    auto end = at + 1;
    while (end != siblings.end() && !(GetWindowLongPtr(*end, GWL_STYLE) & WS_GROUP))
        ++end;
    // Controls of other types inside the group are skipped but do not split it.
    for (auto it = begin; it != end; ++it)
        if (type_of(*it) == BS_AUTORADIOBUTTON)
            group.push_back(*it);
    return group;
}

void set_check(HWND button, UINT check)
{
    ButtonData& data = control_data<ButtonData>(button);
    // Setting the same state again is silent, so no change of contents is reported for it.
    if (data.check == check)
        return;
    data.check = check;
    notify(button, WindowChange::contents);
}

// The state is read and changed before the parent hears of it, so a handler that queries the
// button sees the new value. Nothing touches the button after notify_parent, because the handler
// may destroy it. Types without an automatic state only report the click.
void click(HWND button)
{
    const DWORD type = type_of(button);
    const UINT check = control_data<ButtonData>(button).check;
    switch (type) {
    case BS_AUTOCHECKBOX:
        set_check(button, check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
        break;
    case BS_AUTO3STATE:
        // Cycles unchecked 0, checked 1, indeterminate 2 and back to 0.
        set_check(button, (check + 1) % 3);
        break;
    case BS_AUTORADIOBUTTON:
        // The others are cleared first, so the group does not show two checked buttons in between.
        for (HWND other : radio_group(button))
            if (other != button)
                set_check(other, BST_UNCHECKED);
        set_check(button, BST_CHECKED);
        break;
    default:
        break;
    }
    notify_parent(button, BN_CLICKED);
}

bool inside(HWND button, LPARAM point)
{
    RECT client;
    GetClientRect(button, &client);
    // The coordinates are signed: with the mouse captured, the pointer can lie left of or above
    // the client area. The right and bottom edges are exclusive, so in a width of 80, x = 79 is
    // inside and 80 is not.
    const int x = GET_X_LPARAM(point);
    const int y = GET_Y_LPARAM(point);
    return x >= 0 && y >= 0 && x < client.right && y < client.bottom;
}

void set_pushed(ButtonData& data, HWND button, bool pushed)
{
    if (data.pushed == pushed)
        return;
    data.pushed = pushed;
    notify(button, WindowChange::contents);
}

} // namespace

LRESULT button_procedure(HWND button, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!get(button))
        return 0;
    ButtonData& data = control_data<ButtonData>(button);
    const DWORD type = type_of(button);
    const bool notifies = (GetWindowLongPtr(button, GWL_STYLE) & BS_NOTIFY) != 0;
    switch (message) {
    case BM_GETCHECK:
        return checkable(type) ? data.check : BST_UNCHECKED;
    case BM_SETCHECK:
        // A wParam of 7 becomes 2 (indeterminate) on a three-state box but 1 (checked) on the
        // other checkable types.
        if (checkable(type))
            set_check(button,
                (type == BS_3STATE || type == BS_AUTO3STATE)
                    ? std::min<UINT>(static_cast<UINT>(wParam), BST_INDETERMINATE)
                    : (wParam ? BST_CHECKED : BST_UNCHECKED));
        return 0;
    case BM_GETSTATE:
        // The check state fills the low two bits and the flags lie above it: a checked button with
        // the focus gives 1 | 8 = 9.
        return data.check | (data.pushed ? BST_PUSHED : 0) | (GetFocus() == button ? BST_FOCUS : 0);
    case BM_SETSTATE:
        set_pushed(data, button, wParam != 0);
        return 0;
    case BM_SETSTYLE: {
        const auto style = static_cast<DWORD>(GetWindowLongPtr(button, GWL_STYLE));
        // Replaces only the low half, which holds the button styles, and keeps the window styles
        // above: 0x50010000 with wParam 1 becomes 0x50010001.
        SetWindowLongPtr(button, GWL_STYLE, (style & 0xFFFF0000u) | LOWORD(wParam));
        return 0;
    }
    case BM_CLICK:
        if (IsWindowEnabled(button) && type != BS_GROUPBOX)
            click(button);
        return 0;
    case BM_SETIMAGE: {
        // The previous handle goes back to the sender; the button frees neither image.
        const HANDLE old = data.image;
        data.image = handle_from<HANDLE>(static_cast<std::uintptr_t>(lParam));
        notify(button, WindowChange::contents);
        return static_cast<LRESULT>(handle_value(old));
    }
    case BM_GETIMAGE:
        return static_cast<LRESULT>(handle_value(data.image));
    case WM_GETDLGCODE:
        switch (type) {
        case BS_PUSHBUTTON:
        case BS_OWNERDRAW:
            return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_DEFPUSHBUTTON:
            return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX:
            return DLGC_STATIC;
        default:
            return DLGC_BUTTON;
        }
    case WM_LBUTTONDBLCLK:
        // These buttons report the second press as a double click and do not start a new press, so
        // the release that follows finds mouse_down false and makes no click. The others treat it
        // as an ordinary press, so fast clicking counts each time.
        if (is_radio(type) || type == BS_OWNERDRAW || notifies) {
            notify_parent(button, BN_DOUBLECLICKED);
            return 0;
        }
        [[fallthrough]];
    case WM_LBUTTONDOWN:
        if (type == BS_GROUPBOX)
            return 0;
        SetFocus(button);
        // SetFocus runs focus handlers that may destroy the button, so it is checked again and its
        // data fetched anew instead of using the earlier reference.
        if (!get(button))
            return 0;
        control_data<ButtonData>(button).mouse_down = true;
        set_pushed(control_data<ButtonData>(button), button, true);
        // Capture keeps the move and release messages coming while the pointer is outside the
        // button.
        SetCapture(button);
        return 0;
    case WM_MOUSEMOVE:
        if (data.mouse_down)
            set_pushed(data, button, inside(button, lParam));
        return 0;
    case WM_LBUTTONUP: {
        if (!data.mouse_down)
            return 0;
        data.mouse_down = false;
        // Saved before the look is reset. A click needs both a pushed look and a release inside,
        // so dragging out and letting go cancels the press.
        const bool was_pushed = data.pushed;
        set_pushed(data, button, false);
        ReleaseCapture();
        if (was_pushed && inside(button, lParam))
            click(button);
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_SPACE && type != BS_GROUPBOX) {
            data.space_down = true;
            // Auto-repeat sends this message again while the key is held, which changes nothing;
            // the click waits for the key's release.
            set_pushed(data, button, true);
            return 0;
        }
        return DefWindowProc(button, message, wParam, lParam);
    case WM_KEYUP:
        // Requires a press begun on this button, so a space released after the focus arrived from
        // elsewhere does not click.
        if (wParam == VK_SPACE && data.space_down) {
            data.space_down = false;
            set_pushed(data, button, false);
            click(button);
        }
        return 0;
    case WM_SETFOCUS:
        if (notifies)
            notify_parent(button, BN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        // Losing the focus abandons a space press. The state is reset before the parent is told,
        // as its handler may destroy the button.
        data.space_down = false;
        set_pushed(data, button, false);
        if (notifies)
            notify_parent(button, BN_KILLFOCUS);
        return 0;
    case WM_SETTEXT: {
        // The default procedure handles the text first, so the change is reported only afterwards.
        const LRESULT result = DefWindowProc(button, message, wParam, lParam);
        notify(button, WindowChange::contents);
        return result;
    }
    default:
        return DefWindowProc(button, message, wParam, lParam);
    }
}

} // namespace win::detail
