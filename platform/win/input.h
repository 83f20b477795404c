// User input into the model, as a view or the test driver delivers it. Input is posted to
// the thread's queue like the platform's: keys go to whichever window has the focus when
// the message is taken from the queue, mouse messages to the capture window when there is
// one, and each carries the keyboard state of its moment (GetKeyState while handling it).
// Gestures on parts of a control that have no window of their own (an item of a list, the
// arrows of a scroll bar) travel as the control messages below, which the controls answer
// as they answer the mouse on the platform.
#pragma once

#include "platform/win/types.h"

#include <string_view>

namespace win {

// Take the focus as the Tab key gives it (an edit selects all its text).
inline constexpr UINT GESTURE_FOCUS = 0xFF01;
// Click an item: wParam = index, lParam = GESTURE_DOUBLE for a double click. List boxes
// (with Shift and Ctrl as held) and combo boxes (open, choose, close).
inline constexpr UINT GESTURE_PICK = 0xFF02;
// A scroll bar, track bar or a window's own bar: wParam = MAKEWPARAM(SB_* code, position),
// lParam = SB_CTL for a control, SB_HORZ or SB_VERT for the window's bars.
inline constexpr UINT GESTURE_SCROLL = 0xFF03;
// The user drags the sizing border of a top-level window with a sizing frame until the
// window is wParam pixels wide and lParam high; the window keeps within the smallest and
// largest sizes that WM_GETMINMAXINFO gives. Windows without a sizing frame stay as they are.
inline constexpr UINT GESTURE_SIZE = 0xFF04;
inline constexpr LPARAM GESTURE_DOUBLE = 1;

namespace input {

// A key goes down or up (WM_KEYDOWN / WM_KEYUP; WM_SYSKEY* while Alt is down).
void key(UINT virtual_key, bool down);
// A typed character (WM_CHAR), as the platform makes it from a key.
void character(char c);
// A mouse message (WM_LBUTTONDOWN, WM_MOUSEMOVE ...) at a point of the window's client
// area; button and modifier flags come from the keyboard state.
void mouse(HWND window, UINT message, POINT client_point);
// A control gesture (GESTURE_*) posted to the control.
void gesture(HWND control, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace input
} // namespace win
