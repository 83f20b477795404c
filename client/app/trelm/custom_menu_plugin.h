// For writers of custom menu plug-ins: the desktop client loads the plug-in "<base>.so" from
// its program directory (the base name is SPECIAL, else "sc") and adds a pop-up menu read
// from "<base>.ini" there ("scpad.ini" when SPECIAL is unset):
//
//   [Menu]
//   Menu=&Site
//   ExportStatement=Export &Statement...     (the export's name, '=', the entry's label)
//   SEPARATOR
//
// Choosing an entry calls the export it names with the client's main window, its folder,
// document and page lists and the name of its settings file, "TRELM.INI"; the result is not
// used, and the client re-reads its lists afterwards. Every export has this form:
//
//   extern "C" int ExportStatement(win::HWND main, PagedList* folders, PagedList* documents,
//       PagedList* pages, const char* settings) { return 0; }
//
// The lists are opaque to a plug-in written in C; one in C++ reaches their records through
// the client library's paged-list functions (TasListGetItem and the others of
// client/lib/taswcf/paged_list.h).
#pragma once

#ifdef __cplusplus
#include "platform/win/types.h"

struct PagedList;

extern "C" {
using CustomMenuCommand = int (*)(win::HWND main_window, PagedList* folders, PagedList* documents,
    PagedList* pages, const char* settings_file);
}
#else
typedef struct PagedList PagedList;
typedef int (*CustomMenuCommand)(void* main_window, PagedList* folders, PagedList* documents, PagedList* pages,
    const char* settings_file);
#endif
