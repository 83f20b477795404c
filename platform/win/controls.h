// The built-in control classes and helpers for them: class names, the scroll bars of
// windows and scroll-bar controls, and typed forms of the list and combo messages whose
// text travels through a caller's buffer on the platform.
//
//   win::ListBox_AddString(list, "first");
//   std::string text = win::ListBox_GetText(list, 0);
#pragma once

#include "platform/win/types.h"

#include <string>
#include <string_view>

namespace win {

inline constexpr std::string_view WC_STATIC = "Static";
inline constexpr std::string_view WC_BUTTON = "Button";
inline constexpr std::string_view WC_EDIT = "Edit";
inline constexpr std::string_view WC_LISTBOX = "ListBox";
inline constexpr std::string_view WC_COMBOBOX = "ComboBox";
inline constexpr std::string_view WC_SCROLLBAR = "ScrollBar";
inline constexpr std::string_view PROGRESS_CLASS = "msctls_progress32";
inline constexpr std::string_view TRACKBAR_CLASS = "msctls_trackbar32";
inline constexpr std::string_view RICHEDIT_CLASS = "RICHEDIT"; // also "RichEdit20A"

// Scroll bars: bar SB_HORZ / SB_VERT of a window, or SB_CTL of a scroll-bar control.
int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info);
int SetScrollPos(HWND window, int bar, int position, BOOL redraw);
int GetScrollPos(HWND window, int bar);
BOOL SetScrollRange(HWND window, int bar, int min, int max, BOOL redraw);
BOOL GetScrollRange(HWND window, int bar, int* min, int* max);
BOOL ShowScrollBar(HWND window, int bar, BOOL show);
BOOL EnableScrollBar(HWND window, UINT bar, UINT arrows);

int ListBox_AddString(HWND list, std::string_view text);
int ListBox_InsertString(HWND list, int index, std::string_view text);
int ListBox_FindString(HWND list, int start, std::string_view text);
std::string ListBox_GetText(HWND list, int index); // empty for no item
int ComboBox_AddString(HWND combo, std::string_view text);
int ComboBox_InsertString(HWND combo, int index, std::string_view text);
int ComboBox_FindString(HWND combo, int start, std::string_view text);
int ComboBox_FindStringExact(HWND combo, int start, std::string_view text);
int ComboBox_SelectString(HWND combo, int start, std::string_view text);
std::string ComboBox_GetLBText(HWND combo, int index);
// Has the owner of an owner-drawn combo box draw the item (index -1 or none: an empty
// field) on the device context within the rectangle: WM_DRAWITEM with ODA_DRAWENTIRE and the
// item's data. FALSE, with nothing sent, for a combo box that is not owner drawn.
BOOL ComboBox_DrawItem(HWND combo, int index, HDC dc, const RECT& rect, UINT state);
std::string Edit_GetLine(HWND edit, int line);

} // namespace win
