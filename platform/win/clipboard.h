// The clipboard, shaped as the platform's (open, empty, set, get, close), holding text
// (CF_TEXT) and handles (CF_BITMAP ...). The host keeps the data: a view shares it with
// the desktop, tests read what was put there.
//
//   if (win::OpenClipboard(owner)) {
//       win::EmptyClipboard();
//       win::SetClipboardText("copied");
//       win::CloseClipboard();
//   }
#pragma once

#include "platform/win/types.h"

#include <optional>
#include <string>
#include <string_view>

namespace win {

BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard(); // only while open
BOOL IsClipboardFormatAvailable(UINT format);
// Handle formats: the clipboard owns the handle from then on. Only while open.
HANDLE SetClipboardData(UINT format, HANDLE data);
HANDLE GetClipboardData(UINT format);
// CF_TEXT in place of the platform's global memory block. Setting needs the clipboard open.
BOOL SetClipboardText(std::string_view text);
std::optional<std::string> GetClipboardText();

} // namespace win
