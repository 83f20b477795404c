// The display frame: the one top-level window ("DocDisplay", an MDI frame with the main
// and search toolbars above its MDI client) in which every page is shown, one page window
// ("KelDisplay") per page or page list. Creating it is when the viewer hands its TIFF
// operations to Kelapi and its COLD copy function to Taswcf. Its settings live in section
// "DocDisplay" of the caller's settings file.
//
//   HWND frame = TasCreateDisplay(instance, main_window, "TRELM.INI", nullptr, 1);
//   while (GetMessage(&msg, nullptr, 0, 0) > 0)
//       if (!TasTranslateDisplayAccel(&msg)) { TranslateMessage(&msg); DispatchMessage(&msg); }
#pragma once

#include "client/viewer/display/page_state.h"
#include "client/viewer/frame/font_setting.h"
#include "client/viewer/frame/toolbar.h"
#include "platform/win/types.h"

#include <cstdint>

// Toolbar and control identifiers of the frame.
inline constexpr int main_toolbar_id = 51;
inline constexpr int search_toolbar_id = 52;
inline constexpr int mdi_client_id = 599;
inline constexpr int search_field_id = 93;
inline constexpr int page_slider_id = 94;
inline constexpr int document_slider_id = 95;
inline constexpr int page_caption_id = 96;
inline constexpr int page_counter_id = 97;
inline constexpr int document_caption_id = 98;
inline constexpr int document_counter_id = 99;
inline constexpr int toolbar_height = 32;

// Display modes (the main toolbar's first four buttons).
inline constexpr int mode_hand = 1;
inline constexpr int mode_zone = 2;
inline constexpr int mode_annotate = 3;
inline constexpr int mode_edit = 4;

// The frame, or null: failures are shown in a message box. A second call while the
// frame's classes are registered registers the function tables again and fails.
win::HWND TasCreateDisplay(win::HINSTANCE caller, win::HWND owner, const char* settings_file,
    const char* title, signed char show);
// 1 when the message was consumed by the MDI keys or the active page's keys.
int TasTranslateDisplayAccel(win::MSG* message);
// Destroys the frame (when there is one) and unregisters its classes.
void TasDestroyDisplay();
// A show command; SW_SHOWNA is ignored while the frame is not meant to be seen.
void TasShowDisplay(int command);
// Closes the page windows, puts back the no-page state and turns every busy cursor off. 0.
int TasResetDisplay();
// Shows again (1) or repaints (0) every page window.
void TasRefreshDisplay(int redraw);

// The frame's parts, null without a frame.
win::HWND display_frame();
win::HWND display_mdi_client();
win::HWND display_main_toolbar();
win::HWND display_search_toolbar();
// Whether the frame is meant to be seen (shown by creation or a page, not hidden by close).
bool display_frame_shown();
void set_display_frame_shown(bool shown);
// The settings file the frame reads and writes (at most 12 characters) and its title.
const std::string& display_settings_file();
const std::string& display_title();

// The state every new page window copies, and the page windows' own states.
PageState& default_page_state();
PageState* last_created_page_state();
int page_window_count();
// The page state of a page window, or null.
PageState* page_state_of(win::HWND page_window);
// The active page window, or null.
win::HWND active_page_window();
// 0 the frame menu, 1 the graphics page menu, 2 the text page menu is on the frame.
int display_menu_state();
// Puts the menu of a view kind (view_nothing: the frame menu) on the frame.
void set_display_menu(int view_kind);
const SettingsFont& settings_font();

int display_mode();
void set_display_mode(int mode);
// Mode hand, tool 6, search toolbar hidden, the mode, zoom and flip buttons disabled, the
// annotation controls hidden and the frame menu.
void set_no_page_state();
// Set while a link of a COLD page is being followed.
bool following_link();
void set_following_link(bool following);

// The close rule: destroys every page window it may (skipping owned windows, windows
// that are not the MDI client's and, while SHOWLINK is on and a link is followed, windows
// that a link did not open).
win::BOOL close_page_window(win::HWND window, win::LPARAM);
// The window procedures (registered by TasCreateDisplay).
win::LRESULT display_frame_proc(win::HWND frame, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
win::LRESULT page_window_proc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

// Forgets the frame's module state (process start state, for tests).
void display_frame_reset();
