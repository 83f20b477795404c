// The custom menu: a site's own commands, a plug-in library and a menu file beside the client
// (custom_menu_plugin.h says what they hold). After logon the client loads the plug-in and
// inserts the pop-up the menu file describes into its menu; each command from 1001 up calls
// the export its entry names, found by reading the menu file again; logoff unloads it.
//
//   load_custom_menu(main_window, 6);
//   case 1001 ... : run_custom_menu_command(main_window, id, folders, documents, pages);
//   unload_custom_menu();
#pragma once

#include "platform/win/types.h"

#include <cstdio>
#include <string>
#include <vector>

struct PagedList;

// The first command of the custom menu's entries.
inline constexpr int custom_menu_first_command = 1001;

// 1 when the plug-in is loaded (or was already), 0 after the reported failure: the library
// cannot be loaded ("Can't load ..."; no pop-up) or the menu file cannot be opened ("Can't
// open ..."; the library stays loaded).
int load_custom_menu(win::HWND main_window, int position);
// 1 (also when no plug-in is loaded or the entry names no export of the plug-in), 0 when the
// menu file cannot be opened ("Can't open ...").
int run_custom_menu_command(win::HWND main_window, int command, PagedList* folders, PagedList* documents,
    PagedList* pages);
// Frees the plug-in and takes the pop-up out of the menu; nothing when none is loaded.
void unload_custom_menu();
// Forgets the plug-in and the pop-up without touching any window (for tests).
void custom_menu_reset();

// What a menu file holds: lines of at most 259 characters (longer lines are read in pieces,
// each taken as a line); empty lines and lines beginning with ';' ignored; only the lines of
// "[Menu]" sections (a later line beginning with '[' ends one, another "[Menu]" continues
// it); the first "Menu=" line makes the pop-up with its title, the lines before it are passed
// over; then "SEPARATOR" lines and entries "export=label" numbered from 1001 (a line without
// '=' is an entry without an export, shown with the line as its label).
struct CustomMenuEntry {
    bool separator = false;
    int command = 0; // 0 for a separator
    bool has_export = false;
    std::string export_name;
    std::string label;
};

struct CustomMenuFile {
    bool has_popup = false;
    std::string title;
    std::vector<CustomMenuEntry> entries;
};

CustomMenuFile read_custom_menu(std::FILE* file);
