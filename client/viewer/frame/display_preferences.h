// The display preferences kept on the main server: the user's "DISPPREF" setup record
// (else the system default record with the empty key) loaded into the DisplayPrefs bits
// when the display frame is created, edited in the "Display Preferences" dialog and
// written back when the frame closes.
//
//   load_display_prefs();
//   if (show_display_prefs(frame) == 1) repaint();
//   save_display_prefs();
#pragma once

#include "api/core/wire/static_records.h"
#include "client/viewer/display/display_prefs.h"
#include "platform/win/types.h"

#include <string>

// The value text of the bits: the key words of the set bits in table order, each followed
// by a blank whenever the text before it is not empty ("MULTIWIN" alone: four blanks).
std::string display_prefs_text(DisplayPrefs prefs);
// The bits whose key word occurs anywhere in the text.
DisplayPrefs display_prefs_from_text(std::string_view text);

void load_display_prefs();
// Adds the user's record, or replaces it when its 222 bytes differ; never the default one.
void save_display_prefs();
// 1 after OK, 2 after Cancel, -1 when the dialog could not be made.
win::INT_PTR show_display_prefs(win::HWND owner);
win::INT_PTR display_prefs_proc(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
