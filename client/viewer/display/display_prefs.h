// The five display preferences as one module-wide bit set, read by the rest of the viewer.
// The display frame loads them from the server, edits and saves them.
#pragma once

#include <cstdint>

using DisplayPrefs = std::uint32_t;

inline constexpr DisplayPrefs MULTIWIN = 0x1; // a page window per document or page
inline constexpr DisplayPrefs APPEND = 0x2; // new pages are added to the shown ones
inline constexpr DisplayPrefs SHOWANN = 0x4; // annotations always loaded and painted
inline constexpr DisplayPrefs SHOWLINK = 0x8; // COLD pages show their anchor links
inline constexpr DisplayPrefs SHOWHASLINK = 0x10; // only links whose search finds something

DisplayPrefs display_prefs();
void set_display_prefs(DisplayPrefs prefs);
