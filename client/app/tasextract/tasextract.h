// Tasextract: fields of COLD form pages extracted into text files, one line per data group
// instance, as comma-separated values or fixed-length records. What the desktop client
// needs to know of it:
//
//   TasExtractFields(main_window, document_list);   // "Extract Fields from Form Data..."
//
//   case WM_TASEXTRACT_SHOW_FILES:   // a list of local page files to show
//       show_list(static_cast<std::int16_t>(lParam));   // the sender closes the list after
#pragma once

#include "platform/win/constants.h"
#include "platform/win/types.h"

#include <cstdint>

// The extract-fields dialog over the server list (documents, or local page files): the
// dialog's result (the cancel code), or -1 when the list's type cannot be read (reported
// with no window) or the dialog cannot be made.
int TasExtractFields(win::HWND owner, std::int16_t list);

// Sent (never posted) to the window that owns the extract-fields dialog to show the pages of
// a server file list, whose id is the long parameter; the sender closes the list once the
// message has been handled. A message of its own, not a command: the desktop client hands
// command ids from 1001 up to its custom menu plug-ins.
inline constexpr win::UINT WM_TASEXTRACT_SHOW_FILES = win::WM_APP + 0x10;
