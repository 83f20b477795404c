// The desktop's services that lie outside the program: opening a document with the program
// associated with it, and the help viewers. The model hands the request to the host, which
// carries it out (a view) or records it (the test driver).
#pragma once

#include "platform/win/types.h"

#include <string>
#include <string_view>

namespace win {

// > 32 on success, else an SE_ERR_* number (the platform returns it as an instance handle).
INT_PTR ShellExecute(HWND owner, std::string_view verb, std::string_view file,
    std::string_view parameters, std::string_view directory, int show);

// The verb of a request to show a file selected in its folder (the file manager's view of
// the folder, not the file opened).
inline constexpr std::string_view show_in_folder_verb = "select";

// Asks the desktop to show the file selected in its folder; as ShellExecute answers.
INT_PTR ShowInFolder(HWND owner, std::string_view file);

// The help viewer's pop-up record (HH_DISPLAY_TEXT_POPUP).
struct HH_POPUP {
    HINSTANCE hinst = nullptr;
    UINT idString = 0;
    std::string pszText;
    POINT pt;
    COLORREF clrForeground = 0xFFFFFFFF;
    COLORREF clrBackground = 0xFFFFFFFF;
    RECT rcMargins {-1, -1, -1, -1};
    std::string pszFont;
};

// WinHelp: data is the context number, or for HELP_KEY and HELP_PARTIALKEY the key text.
BOOL WinHelp(HWND owner, std::string_view help_file, UINT command, ULONG_PTR data);
BOOL WinHelp(HWND owner, std::string_view help_file, UINT command, std::string_view key);
// HTML Help: file may carry "::/topic.htm"; popup for HH_DISPLAY_TEXT_POPUP.
// TRUE when the viewer took the request (the platform answers with its window).
BOOL HtmlHelp(HWND owner, std::string_view file, UINT command, DWORD_PTR data,
    const HH_POPUP* popup = nullptr);

} // namespace win
