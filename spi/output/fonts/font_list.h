// The font files that raster output makes available for the run: set up at the first sheaf,
// and every file in it removed again when the program ends, so that fonts added for one run
// do not stay with the process's font list.
//
//   open_font_list(font_server);   // at the first sheaf of the run
//   close_font_list();             // at program end
#pragma once

#include <string_view>

struct IMap;

// Creates the empty list; the font server name is not used. Returns 0.
int open_font_list(std::string_view font_server);
// Releases every font file of the list from the platform's fonts, with the glyphs made from
// them, and frees the list.
void close_font_list();
// The list (key and payload both the file path); null before open_font_list.
IMap* font_file_list();
