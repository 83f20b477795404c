// Lines of an OCR template's rules file as every reader takes them: one line at a time
// within a length limit, then cut at each ':' into fields. This is the one splitter of the
// system for rules lines; each reader passes its own limits.
//
//   std::string line;
//   while (next_template_line(in, line, 511)) {
//       std::vector<std::string> fields = split_template_line(line, 10, 127);
//   }
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

// The limits of the zone lines that the recognition readers take.
inline constexpr std::size_t zone_line_field_limit = 10;
inline constexpr std::size_t zone_line_width_limit = 127;

// The next line of the stream into line, without its line end: at most limit characters of
// it are kept and the rest of a longer line is dropped (it never comes back as a line of its
// own). A carriage return or NUL ends the line's text. False at the end of the stream.
bool next_template_line(std::istream& in, std::string& line, std::size_t limit);

// Cuts the line at every ':' into at most max_fields fields (later ones are dropped), each
// cut to max_width characters. A carriage return or line feed ends the line. Empty fields
// are kept, or left out with collapse_empty.
std::vector<std::string> split_template_line(
    std::string_view line, std::size_t max_fields, std::size_t max_width, bool collapse_empty = false);
