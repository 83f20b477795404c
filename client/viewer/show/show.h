// Putting pages into the display frame's page windows: the display entry points that the
// desktop client calls directly and the other libraries reach through DisplayFuncs, the walk
// over a page, document or file list (one window with sliders, or a window per page or
// document), the fetch of a page's file from the main server, the choice of view by the
// page's type letter, window titles and slider texts, navigation between pages and
// documents, and the accessors of the active page.
//
//   TasDisplayList(page_list, 2, nullptr);   // the selected pages, the caller keeps its list
//   int page = TasDisplayGetPageNo();
#pragma once

#include "api/core/wire/list_objects.h"
#include "client/viewer/display/page_state.h"
#include "platform/win/types.h"

#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <vector>

// 0 while a server request runs; a null record resets the display (1); else 1 when the page
// was shown. The title (at most 40 characters) replaces the one built from the page.
int TasDisplayFile(const IFile* file, const char* title);
int TasDisplayFileShowMatches(const IFile* file, const char* title);
// Shows the selected elements of a page (6), document (4) or IFile (11) list. Modes: 0 the
// list is taken over (and closed), 1 borrowed (files used in place), 2 copied. 0 while a
// server request runs; a negative handle resets the display (1); else 1 when the (last)
// page was shown.
int TasDisplayList(std::int16_t list, int mode, const char* title);
int TasDisplayListShowMatches(std::int16_t list, int mode, const char* title);
// 0 without a page; 1 without a page list; else the 1-based position in it.
int TasDisplayGetPageNo();
// Moves the active window to the position of its page list; 1 when it is already there.
int TasDisplaySetPageNo(int position);
// The file the active window shows (the edited copy while one exists).
int TasDisplayGetFileName(std::string& file_name);
// A property of the active page by code 1..15, 0 otherwise.
long TasDisplayGetValue(int code);
// In zone mode sets the main toolbar's template button down (non-zero) or up. 1.
int TasSetDisplayTemplate(int on);
// The Display Template dialog's window, 0 before its first opening; the dialog sets it.
win::HWND TasGetDisplayTemplateWnd();
void TasSetDisplayTemplateWnd(win::HWND window);

// The display table as the frame registers it.
void register_display_functions();

// ---- Used by the frame and the views ----

// Frees and forgets what a page window shows (views, match array, files, lists it owns,
// links, annotations); the window's destruction and its reuse call it.
void clear_page_window(PageState& state);
// Brings the active window's controls, menus and title up to date (after a load and on
// activation).
void update_page_window(PageState& state);
// A slider of the page window's header bar moved (horizontal scroll message).
void page_window_slider(PageState& state, win::HWND slider, int code, int position);
// The navigation and flip commands of a page window; true when the command was one.
bool page_window_navigation(PageState& state, int command);
// Shows the active window's page again (after an edit or a preference change).
int show_page_again(PageState& state);

// The copy-data message of the frame: pages handed in by another process.
void display_copy_data(win::HWND frame, const win::COPYDATASTRUCT* data);
// Closes the copy-data list when one is open (the frame's destruction).
void close_copy_data_list();

// Following a link of a COLD page: the view calls this for a left button-down in pan mode
// with SHOWLINK on, with the button's page point (client point plus scroll); the first link
// whose rectangle holds it is followed.
void activate_page_link(win::HWND view, int page_x, int page_y);

// ---- Pieces with no window, for tests and the fuzz target ----

// A local path names a temporary copy when a separator is followed by "~".
bool is_temporary_path(std::string_view path);
// The title of a page from a local file: "File" for a temporary copy, the path when shorter
// than 41 characters, else its first 3 characters, "..." and the longest tail from a
// separator of at most 34 characters (the bare file name when there is none).
std::string local_file_title(std::string_view path);
// The title of a page of a document: "id.seq pN" with " (Front)" or " (Back)".
std::string document_page_title(std::string_view docid, std::int16_t docseq, std::int16_t page,
    char side_bits);

// The records of a copy-data block: number n and exactly n x 880 bytes. Number 0 (close)
// and a malformed block give no records; malformed is then set.
struct CopyDataBlock {
    std::uint32_t number = 0;
    std::vector<IFile> records;
    bool malformed = false;
};
CopyDataBlock read_copy_data(std::uint64_t number, std::span<const std::byte> block);

// Forgets the module's state (for tests).
void show_reset();
