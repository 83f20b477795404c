// The multiple-document interface: a frame window whose client area is an MDI client
// window ("MDICLIENT") holding the document windows; activation, next/previous, cascade,
// tile, icon arrangement, maximise and restore, the window menu's list of documents, and
// the keys Ctrl+F4 / Ctrl+F6 / Ctrl+Tab.
//
//   CLIENTCREATESTRUCT ccs{window_menu, 40043};
//   HWND client = win::CreateWindowEx(0, "MDICLIENT", "", WS_CHILD | WS_VISIBLE, 0, 32, w, h,
//                                     frame, win::control_id(599), instance, &ccs);
//   MDICREATESTRUCT mcs{"KelDisplay", "Page 1", instance, CW_USEDEFAULT, ...};
//   HWND page = reinterpret_cast<HWND>(win::SendMessage(client, WM_MDICREATE, 0,
//   win::to_lparam(&mcs)));
#pragma once

#include "platform/win/types.h"

#include <string_view>

namespace win {

inline constexpr std::string_view MDICLIENT_CLASS = "MDICLIENT";

LRESULT DefFrameProc(HWND frame, HWND client, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefMDIChildProc(HWND child, UINT message, WPARAM wParam, LPARAM lParam);
BOOL TranslateMDISysAccel(HWND client, MSG* msg);
HWND CreateMDIWindow(std::string_view class_name, std::string_view title, DWORD style, int x, int y,
    int width, int height, HWND client, HINSTANCE instance, LPARAM lParam);

} // namespace win
