/*
 * Turns key, character, mouse and gesture calls into entries on the thread's message queue. A call
 * first brings the shared key table and cursor position up to date where it affects them, and
 * queue_input then copies both into the entry, so a later handler can see the state of that
 * moment. Keys are routed to the focus and mouse messages by pointer, while a gesture names its
 * control directly.
 */
#include "platform/win/input.h"

#include "platform/win/constants.h"
#include "platform/win/message.h"
#include "platform/win/state.h"

namespace win::input {

using namespace detail;

namespace {

void queue_input(QueuedMessage entry)
{
    State& s = state();
    entry.msg.time = GetTickCount();
    entry.msg.pt = s.cursor_pos;
    entry.keys = s.async_keys;
    s.queue.push_back(entry);
}

UINT button_key(UINT message)
{
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
        return VK_LBUTTON;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
        return VK_RBUTTON;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
        return VK_MBUTTON;
    default:
        return 0;
    }
}

bool is_button_down(UINT message)
{
    return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN
        || message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK
        || message == WM_MBUTTONDBLCLK;
}

} // namespace

void key(UINT virtual_key, bool down)
{
    State& s = state();
    if (virtual_key >= s.async_keys.size())
        return;
    BYTE& bits = s.async_keys[virtual_key];
    // Bit 0x80 means held and the low bit flips on each press: from 0x00 a press gives 0x81, the
    // release 0x01, the next press 0x80.
    if (down)
        bits = static_cast<BYTE>((bits | 0x80) ^ 1);
    else
        bits = static_cast<BYTE>(bits & ~0x80);
    // Releasing Alt has already cleared its held bit above, so the key itself is tested too;
    // otherwise its release would go out as WM_KEYUP.
    const bool alt
        = key_down(s.async_keys, VK_MENU) || virtual_key == VK_MENU || virtual_key == VK_F10;
    QueuedMessage entry;
    entry.msg.message = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    entry.msg.wParam = virtual_key;
    entry.msg.lParam = down ? 1 : static_cast<LPARAM>(0xC0000001u);
    entry.route = QueuedMessage::Route::focus;
    queue_input(entry);
}

void character(char c)
{
    QueuedMessage entry;
    entry.msg.message = WM_CHAR;
    entry.msg.wParam = static_cast<unsigned char>(c);
    entry.msg.lParam = 1;
    entry.route = QueuedMessage::Route::focus;
    queue_input(entry);
}

void mouse(HWND window, UINT message, POINT client_point)
{
    State& s = state();
    const Window* record = get(window);
    if (!record)
        return;
    // The button is recorded before the flags are built, so a press carries its own MK_ flag and a
    // release does not.
    if (const UINT button = button_key(message)) {
        if (is_button_down(message))
            s.async_keys[button] |= 0x80;
        else
            s.async_keys[button] &= static_cast<BYTE>(~0x80);
    }
    const bool double_click
        = message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
    // A class without CS_DBLCLKS gets the second press as a plain one; the distance of 2 is the
    // same for all three buttons.
    if (double_click && !(record->window_class->style & CS_DBLCLKS))
        message -= WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
    WPARAM flags = 0;
    const auto& keys = s.async_keys;
    if (key_down(keys, VK_LBUTTON))
        flags |= MK_LBUTTON;
    if (key_down(keys, VK_RBUTTON))
        flags |= MK_RBUTTON;
    if (key_down(keys, VK_MBUTTON))
        flags |= MK_MBUTTON;
    if (key_down(keys, VK_SHIFT))
        flags |= MK_SHIFT;
    if (key_down(keys, VK_CONTROL))
        flags |= MK_CONTROL;
    const POINT origin = client_origin_on_screen(*record);
    // The cursor has to move first, because both screen_point and queue_input read cursor_pos.
    SetCursorPos(origin.x + client_point.x, origin.y + client_point.y);
    QueuedMessage entry;
    entry.msg.hwnd = window;
    entry.msg.message = message;
    entry.msg.wParam = flags;
    entry.route = QueuedMessage::Route::pointer;
    entry.screen_point = s.cursor_pos;
    queue_input(entry);
}

void gesture(HWND control, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(control))
        return;
    QueuedMessage entry;
    entry.msg.hwnd = control;
    entry.msg.message = message;
    entry.msg.wParam = wParam;
    entry.msg.lParam = lParam;
    queue_input(entry);
}

} // namespace win::input
