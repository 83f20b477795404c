// The annotation settings of the display frame's toolbar (colour list 89, checkmark list
// 90, text-size field 91, stamp list 92), the current annotation tool, and the painters of
// the owner-drawn colour and checkmark lists of the toolbar and the annotation dialogs.
// The readers work on the controls of the window handed over with
// set_annotation_toolbar; without one they answer as an empty toolbar would.
//
//   set_annotation_toolbar(toolbar);   // the frame, after creating the four controls
//   int colour = TasAnnGetColor();
//   int points = TasAnnGetTextSize();
#pragma once

#include "api/core/wire/static_records.h"
#include "platform/win/types.h"

#include <string_view>

// Toolbar control numbers.
inline constexpr int toolbar_colour_list = 89;
inline constexpr int toolbar_checkmark_list = 90;
inline constexpr int toolbar_text_size = 91;
inline constexpr int toolbar_stamp_list = 92;

// Annotation tools; the hand (6) is current until a tool button is pressed.
inline constexpr int annotation_tool_hand = 6;
inline constexpr int annotation_tool_line = 7;
inline constexpr int annotation_tool_checkmark = 8;
inline constexpr int annotation_tool_text = 9;
inline constexpr int annotation_tool_sticky_note = 10;
inline constexpr int annotation_tool_opaque_box = 12;
inline constexpr int annotation_tool_see_through_box = 22;

// The window holding the four toolbar controls (null: none).
void set_annotation_toolbar(win::HWND window);
win::HWND annotation_toolbar();

int annotation_tool();
void set_annotation_tool(int tool);

// Fills a colour list with the eight annotation colours and a checkmark list with the
// nine shapes (combo boxes, owner drawn: the item data is the colour or shape number).
void fill_colour_list(win::HWND list);
void fill_checkmark_list(win::HWND list);

int TasAnnGetColor();
void TasAnnSetColor(int index);
int TasAnnGetCheckmark();
// Decimal text as a text size: 0 or not a number 14, below 4 gives 4, above 144 gives 144.
int TasAnnValidTextSize(std::string_view text);
int TasAnnGetTextSize();
int TasAnnSetTextSize(std::string_view text);
// Reads the stamp record of the stamp list's current text (table 10001). 1 found, else 0.
int TasAnnGetStamp(abva_t& record);

// Owner-drawn items of the colour lists (89, 1005, 1109, 1504) and checkmark lists (90,
// 1110), framed as HandleSelectionState frames them.
void DrawEntireItem(const win::DRAWITEMSTRUCT& item);
// Frames the item in the window-text colour when selected, else in the window colour.
void HandleSelectionState(const win::DRAWITEMSTRUCT& item);

// The module whose pictures (CHECK, CHECK1X..CHECK9X, ...) the viewer draws.
win::HINSTANCE annotation_resources();
// Another module in its place (null: the library's own), as when the pictures and dialogs
// of the viewer are missing.
void set_annotation_resources(win::HINSTANCE module);
