// Windows of the model: window classes, creation and destruction, the parent/child tree,
// window data, text, geometry, showing, enabling, focus, activation, mouse capture and the
// cursor. There is no display: a window is a record with a procedure; a view (or the test
// driver) shows it and feeds it input. Every thread has its own windows and queue.
//
//   HWND edit = win::CreateWindowEx(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_NUMBER,
//                                   10, 10, 80, 20, dialog, win::control_id(91), nullptr, nullptr);
#pragma once

#include "platform/win/constants.h"
#include "platform/win/resources.h"
#include "platform/win/types.h"

#include <string>
#include <string_view>

namespace win {

// Forgets every window, class, menu, timer and queued message of this thread and gives the
// built-in classes back (for tests). Windows are not sent any message.
void reset();

// A child's control number in the menu parameter of CreateWindowEx.
inline HMENU control_id(int id)
{
    return handle_from<HMENU>(static_cast<std::uintptr_t>(id));
}

// Window classes. Names compare without case; registering a taken name fails (0).
WORD RegisterClass(const WNDCLASS& window_class);
BOOL UnregisterClass(std::string_view class_name, HINSTANCE instance);
BOOL GetClassInfo(HINSTANCE instance, std::string_view class_name, WNDCLASS* out);
std::string GetClassName(HWND window);

HWND CreateWindowEx(DWORD ex_style, std::string_view class_name, std::string_view window_name,
    DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
    void* param);
HWND CreateWindow(std::string_view class_name, std::string_view window_name, DWORD style, int x,
    int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND window);

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window); // the window and all its ancestors are shown
BOOL IsWindowEnabled(HWND window);
BOOL IsChild(HWND parent, HWND window); // any descendant
BOOL IsIconic(HWND window);
BOOL IsZoomed(HWND window);

// Tree. Children keep their creation order, which is also the dialog tab order.
HWND GetParent(HWND window); // the parent of a child, else the owner
HWND GetAncestor(HWND window, UINT flags);
HWND GetWindow(HWND window, UINT command);
HWND GetDesktopWindow();
BOOL EnumChildWindows(HWND parent, WNDENUMPROC procedure, LPARAM lParam);
// The thread's top-level windows in creation order (the thread number is not looked at:
// every thread sees its own windows).
BOOL EnumThreadWindows(DWORD thread, WNDENUMPROC procedure, LPARAM lParam);

// Window data: GWLP_* / GWL_* indexes, or byte offsets into the class's window extra
// bytes (on a dialog, DWLP_MSGRESULT, DWLP_DLGPROC and DWLP_USER). An index out of range
// reads 0 and writes nothing.
LONG_PTR GetWindowLongPtr(HWND window, int index);
LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value);
LONG GetWindowLong(HWND window, int index);
LONG SetWindowLong(HWND window, int index, LONG value);

// The help context number that WM_HELP reports for the window (a dialog template's help id).
BOOL SetWindowContextHelpId(HWND window, DWORD id);
DWORD GetWindowContextHelpId(HWND window);

// Text goes through WM_SETTEXT / WM_GETTEXT. max_count is the size of the caller's buffer
// on the platform (the terminator included): at most max_count - 1 characters come back;
// negative means the whole text.
BOOL SetWindowText(HWND window, std::string_view text);
std::string GetWindowText(HWND window, int max_count = -1);
int GetWindowTextLength(HWND window);

// Geometry in pixels: window rectangles in screen coordinates, client rectangles from 0,0.
// A child's position is relative to its parent's client area.
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style);
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
int GetSystemMetrics(int index);

inline const HWND HWND_TOP = nullptr;
// As the parent of CreateWindowEx: a message-only window, never shown, found by FindWindowEx
// under this parent (other_processes.h).
inline const HWND HWND_MESSAGE = handle_from<HWND>(static_cast<std::uintptr_t>(-3));
inline const HWND HWND_BOTTOM = handle_from<HWND>(1);

BOOL ShowWindow(HWND window, int command); // previous visibility
BOOL EnableWindow(HWND window, BOOL enable); // nonzero when it was disabled

// Focus and activation (one active top-level window, one focus window).
HWND SetFocus(HWND window);
HWND GetFocus();
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();

// Mouse capture, cursor and pointer confinement. The cursor position is in screen
// coordinates and stays inside the confinement rectangle.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();
// IDC_* with no instance, else the module's CURSOR resource (null when it has none).
HCURSOR LoadCursor(HINSTANCE instance, const ResourceId& name);
// IDI_* with no instance, else the module's ICON resource (null when it has none).
HICON LoadIcon(HINSTANCE instance, const ResourceId& name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
int ShowCursor(BOOL show);
BOOL ClipCursor(const RECT* rect); // null releases
BOOL GetClipCursor(RECT* rect);
BOOL SetCursorPos(int x, int y);
BOOL GetCursorPos(POINT* point);
// Which cursor a handle stands for: a system IDC_* number, or a module's resource name.
struct CursorName {
    HINSTANCE instance = nullptr;
    int number = -1;
    std::string name;
};
CursorName DescribeCursor(HCURSOR cursor);

} // namespace win
