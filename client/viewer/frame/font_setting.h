// The display frame's "Font" setting: either a font choice number of one character, or the
// settings font written out as its logical-font fields, the text view's character effects
// and height, and the face name to the end of the line.
//
//   SettingsFont font = read_font_setting("-13 0 0 0 400 0 0 0 0 3 2 1 49 0 200 Courier New");
//   std::string line = write_font_setting(font);   // the same line back
#pragma once

#include "platform/win/types.h"

#include <string>
#include <string_view>

// Longest face name kept (the platform's face field holds 31 characters and a terminator).
inline constexpr std::size_t font_face_limit = 31;

struct SettingsFont {
    // 0 the settings font, 2 the fixed ANSI font, 3 the OEM fixed font, else the list font.
    int choice = 1;
    win::LOGFONT logfont;
    win::CHARFORMAT format;
};

// A value of one character is a choice number. Otherwise the fields are read in order;
// reading stops at the first that is not a number and the rest keep their defaults. The
// face is cut to font_face_limit characters.
SettingsFont read_font_setting(std::string_view value);

// The choice number when it is not 0, else the full line in the order read_font_setting
// reads it.
std::string write_font_setting(const SettingsFont& font);
