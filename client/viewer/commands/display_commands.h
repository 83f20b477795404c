// What the user does to a shown page: the working modes and the main toolbar's buttons
// (hand, zone, annotate, edit, the annotation tools, rotation, clip, save, zoom), the page
// menus' commands (zoom, grey scale, emphasis, brightness and contrast, copy, clearing
// annotations, the OCR result, help, the text view's editing, font and printing), the
// search toolbar (search, saving the OCR text) and the graphics view's clip callback,
// which magnifies or, in edit mode, clips the page into an edited copy.
//
//   if (display_command(state, LOWORD(wParam), lParam)) return 0;   // the page window
//   TasRegisterClip(TasDisplayClip);                                // the frame's creation
//
// Every command works on the page state it is given, which it makes the active one.
#pragma once

#include "client/viewer/display/page_state.h"
#include "client/viewer/views/page_views.h"
#include "platform/win/types.h"

#include <cstdint>
#include <string>
#include <string_view>

// A command of a page window: a menu or accelerator identifier (40010..40054), or a
// toolbar button as the toolbar sends it ((button << 8) | toolbar identifier). True when
// the command was one of the display commands.
bool display_command(PageState& state, int command, win::LPARAM lParam);

// The graphics view's clip callback: outside edit mode the rectangle (a click: a quarter of
// the client around it) is magnified to the client, at most to a scale of 3.01; in edit
// mode the page is clipped to it into a new edited copy, which is shown. 1 done, 0 not.
int TasDisplayClip(win::HWND view, int scroll_x, int scroll_y, const PageZone& zone);

// The name of edit copy number edit of page window number window: "edit%02d%02d.tmp" in
// the temporary folder KelTemp uses (empty when there is none).
std::string edited_copy_name(int window, int edit);
// Deletes the page's edited copies 1..edit number and sets the edit number to 0.
void drop_edits(PageState& state);
// The file a page window shows: its last edited copy while it has one, else its local file.
std::string shown_file(const PageState& state);

// Brings the toolbar into the mode (the mode buttons, the button groups, the annotation
// controls and the mouse action), as the mode buttons do.
void apply_display_mode(PageState* state, int mode);

// ---- Pieces without a window, for tests and the fuzz target ----

// The part of a text file between two positions of the text view, the first line indented
// by blanks to the column it starts at. Positions count as the text view counts them: a
// carriage return 0, a line feed 2, any other byte 1; carriage returns are left out.
std::string text_selection_copy(std::string_view text, long start, long end);

// The hit nearest after (down) or before (up) the selection start by unsigned distance,
// among the hits before the first whose end is 0; -1 when there is none.
int nearest_match(const std::vector<SearchHit>& matches, long selection_start, bool down);

// Forgets the module's state (the mode last laid out, the filled lists).
void display_commands_reset();
