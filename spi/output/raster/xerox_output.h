// What the emulated printer hands to a Xerox DJDE/JDL stream: the DJDE settings that reset
// and the paper, bin, source, orientation and duplex commands change, rectangle fills, the
// collected text records and finished pages; font realisation asks it for printer fonts and
// text records start through it. The stream writer implements it and installs itself while
// Xerox output is on; without one nothing is sent.
#pragma once

#include <string>
#include <string_view>

struct KelForm;
struct PageRaster;

// A font that realisation asks the printer for, and the printer font that answers it.
struct XeroxFontRequest {
    int orientation = 0; // 1 landscape
    double size = 0; // points
    int weight = 0; // 1 bold
    int style = 0; // 1 italic
    int spacing = 0; // 1 proportional
    std::string typeface;
    // The answer of a printer font: its number on the page and its two offsets in dots.
    int font = -1;
    int char_width = 0;
    int metric = 0;
};

class XeroxOutput {
public:
    virtual ~XeroxOutput() = default;
    virtual void djde_duplex(int duplex) = 0;
    virtual void djde_output_bin(int bin) = 0;
    // The paper size as the command or the reset gave it (a size code or "CUSTOM(WxH)").
    virtual void djde_paper_size(std::string_view value) = 0;
    virtual void djde_paper_source(int source) = 0;
    virtual void djde_orientation(int landscape) = 0;
    // A filled rectangle in dots.
    virtual void rectangle(int row, int column, int height, int width, int fill_type, int area_fill,
        int page_height) = 0;
    // The printer font of the form's font table for the request: 0 a printer font (the
    // request's answer filled in), 1 draw the text as graphics, -1 no row matches (reported;
    // the state's font number is kept, or becomes -1 while the page has no printer font yet).
    virtual int find_font(KelForm*, XeroxFontRequest&) { return -1; }
    // Opens a text record in record at a dot position (row, column) of a page of that height,
    // for the vertical anchor (0 baseline, 1 centre, 2 top, 3 bottom) and the font's two
    // offsets. The caller then selects the font, appends the characters and flushes.
    virtual void text_position(std::string& /*record*/, int /*row*/, int /*column*/, int /*page_height*/,
        int /*anchor*/, int /*char_width*/, int /*metric*/) { }
    // Selects a printer font (a number find_font gave) for the characters appended next.
    virtual void select_font(std::string& /*record*/, int /*font*/) { }
    // A closed text record (the characters collected since the last flush, from the bytes
    // text_position opened it with).
    virtual void text_record(std::string_view text) = 0;
    // A finished page; raster is null when nothing was drawn into it.
    virtual void page(int orientation, int height, int width, const PageRaster* raster) = 0;
};

// The installed stream, or null (also while Xerox output is off).
XeroxOutput* xerox_output();
void set_xerox_output(XeroxOutput* output);
// The pending text record: characters collected for the stream, closed by pcl_flush_text.
std::string& xerox_text_record();
