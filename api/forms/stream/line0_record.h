// The line0 record: the control line that may open a text print file (ESC '%', then the
// print settings in fixed columns). line0_init reads it from the start of a file and moves
// the file past it, so that it is not shown as text; the accessors decode the kept record
// into the words the printing and viewing code uses. One record is kept per process.
//
//   if (line0_init(file)) cpi = line0_cpi();
//   auto face = line0_typeface();   // "courier", or nullopt: use your own default
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// The most bytes of a record, its line feed included.
inline constexpr int line0_max_length = 511;

// Reads the line at the stream's position (at most line0_max_length bytes, NUL bytes kept)
// and keeps it when it begins with ESC '%' (1; the stream then stands behind it). Otherwise clears the kept record, sets the stream back and
// returns 0. A null stream only clears the record.
int line0_init(std::FILE* stream);
int line0_exists();
// The kept record, line feed included; nullopt when there is none.
std::optional<std::string> line0_get();

// Characters and lines per inch (0.0 when not given or unreadable).
double line0_cpi();
double line0_lpi();
// "portrait" / "landscape"; "executive", "letter", "legal", "a4", "b5"; "line", "courier",
// "gothic"; "medium" / "bold"; "regular" / "italics"; nullopt when not given or not known.
std::optional<std::string_view> line0_orientation();
std::optional<std::string_view> line0_papersize();
std::optional<std::string_view> line0_typeface();
std::optional<std::string_view> line0_weight();
std::optional<std::string_view> line0_style();

// Forgets the kept record.
void line0_reset();
