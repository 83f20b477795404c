// The page half of the Xerox DJDE/JDL stream: page settings sent as DJDEs when they change,
// the page's list of printer fonts and the form's "XEROX FONT" table that chooses them, text
// record positions, rules drawn as runs of the form font's characters, image files sent once
// and referenced by name, and the page end that writes it all in order, with the page raster
// as an Interpress image when dots were drawn.
//
//   barr_set_papersize("2");
//   barr_rule(nullptr, 600, 300, 4, 600, 0, 0, 3300);   // kept until the page end
//   barr_page_end(stream, 0, 3300, 2550, nullptr);
#pragma once

#include "spi/output/raster/xerox_output.h"

#include <cstddef>
#include <string>
#include <string_view>

struct KelForm;
struct PageRaster;
struct XeroxStream;

// Printer files of images are named "QX%03d" with this extension; the form-image cache files
// use it too.
inline constexpr std::string_view xerox_image_extension = "ipi";
// Longest Xerox font name and typeface name kept from a "XEROX FONT" row; longer ones are cut.
inline constexpr std::size_t xerox_font_name_size = 31;
inline constexpr std::size_t xerox_typeface_size = 63;

// Page settings for the next page end. The paper size is the PCL size value text (a code or
// "CUSTOM(WxH)"); the others are PCL codes.
void barr_set_papersize(std::string_view value);
void barr_set_orientation(int landscape);
void barr_set_source(int source);
void barr_set_destination(int bin);
void barr_set_duplex(int duplex);
// The form's feed name for the paper source (null forgets it).
void barr_set_feed(const char* feed);
// The kept feed name, or null.
const char* barr_get_feed();

// Index of the name in the page's font list; a new name is added with the next index.
int barr_font_index(std::string_view name);

// One row of a form's "XEROX FONT" table. xerox_font_row reads a key and its value; false
// for a row that is ignored (a key that is not six fields, a value of neither form, size 0).
struct XeroxFontRow {
    bool landscape = false;
    double size = 0;
    bool bold = false;
    bool italic = false;
    bool proportional = false;
    std::string typeface;
    std::string font; // the Xerox font name, or "render"
    int char_width = 0;
    int metric = 0;
};
bool xerox_font_row(const char* key, const char* value, XeroxFontRow& row);

// The printer font for the request among the form's "XEROX FONT" rows (loaded on the first
// request of a page): 0 a printer font (its index in the page's font list and its two
// offsets go into the choice), 1 draw as graphics ("render"), -1 no row ("Can't find font
// for ..." on standard error).
int barr_findfont(KelForm* form, const XeroxFontRequest& request, XeroxFontChoice& choice);
// Whether a printer font was given to a request since the last page end.
bool barr_page_has_printer_font();

// Opens a text record in record: start mark, the two positions and the mode byte for a dot
// position (vertical, horizontal) on a page of that height, in the current orientation.
void barr_text_position(std::string& record, int vertical, int horizontal, int page_height, int alignment,
    int offset1, int offset2);

// A filled rectangle (dots) as rule records in the form font, by fill kind and value; a kind
// and value that no rule row covers draws nothing.
void barr_rule(XeroxStream* stream, int vertical, int horizontal, int height, int width, int fill_kind,
    int fill_value, int page_height);

// An image file placed at a dot position: sent to the printer once per run under a name of
// our own, and referenced on this page. 0, or -1 when it could not be sent.
int barr_image(XeroxStream* stream, const char* image_file, int vertical, int horizontal);

// Ends the page: changed settings, the font list, a blank record, the deferred records, the
// image references and, with a raster, the page as an Interpress image. Returns 0.
int barr_page_end(XeroxStream* stream, int orientation, int page_height, int page_width, const PageRaster* raster);

// Program start state of the page half: settings, sent values, fonts, image cache (tests).
void xerox_page_reset();
