// The lines of a text file as they are printed: at most 255 characters of each line (the
// rest is cut), a leading character 1 marking a heading, tabs stopping every 8 columns and
// a leading form feed starting a page; and the measure of a file's first page (line count
// up to 104 and the longest line) from which the line height is taken.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

inline constexpr std::size_t text_line_limit = 255;
inline constexpr int text_page_line_limit = 104;

struct TextMeasure {
    int lines = 0; // lines of the first page (lines that begin with ESC do not count)
    int longest = 0; // characters of its longest line
};
// Reads up to and including the first line that holds a form feed (lines of at most 1023
// bytes, as the measure always read them).
TextMeasure measure_text(std::FILE* file);

struct TextLine {
    std::string text; // what is written; empty lines write nothing
    bool heading = false;
    bool form_feed = false;
};
// The next raw line (its line feed dropped), false at the end of the file.
bool read_print_line(std::FILE* file, std::string& line);
TextLine shape_text_line(std::string_view raw);
