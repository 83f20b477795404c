// What the emulated printer hands to a Xerox DJDE/JDL stream: the DJDE settings that reset
// and the paper, bin, source, orientation and duplex commands change, rectangle fills, the
// collected text records and finished pages. The stream writer implements it and installs
// itself while Xerox output is on; without one nothing is sent.
#pragma once

#include <string>
#include <string_view>

struct KelForm;
struct PageRaster;

// A printer font asked for by the emulator's font realisation.
struct XeroxFontRequest {
    int orientation = 0; // 0 portrait, 1 landscape
    std::string typeface;
    double points = 0;
    int spacing = 0; // 0 fixed, 1 proportional
    bool bold = false;
    bool italic = false;
};
// The printer font chosen for a request: its number and its two offsets in dots.
struct XeroxFontChoice {
    int font = -1;
    int offset1 = 0;
    int offset2 = 0;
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
    // A closed text record (the characters collected since the last flush).
    virtual void text_record(std::string_view text) = 0;
    // The printer font for a request with the form's font table: 0 with the choice filled,
    // 1 when the font is to be drawn as raster glyphs, -1 when no printer font matches.
    virtual int find_font(KelForm* /*form*/, const XeroxFontRequest& /*request*/, XeroxFontChoice& /*choice*/)
    {
        return -1;
    }
    // Opens a text record in record: its position in dots (row, column), the page height,
    // the vertical alignment and the font's two offsets.
    virtual void text_position(std::string& /*record*/, int /*row*/, int /*column*/, int /*page_height*/,
        int /*alignment*/, int /*offset1*/, int /*offset2*/)
    {
    }
    // Appends the selection of a printer font to a text record.
    virtual void text_font(std::string& /*record*/, int /*font*/) { }
    // An image file placed on the page at a dot position: 0, or -1 when it was not sent.
    virtual int image(const std::string& /*file*/, int /*row*/, int /*column*/) { return -1; }
    // A finished page; raster is null when nothing was drawn into it.
    virtual void page(int orientation, int height, int width, const PageRaster* raster) = 0;
};

// The installed stream, or null (also while Xerox output is off).
XeroxOutput* xerox_output();
void set_xerox_output(XeroxOutput* output);
// The pending text record: characters collected for the stream, closed by pcl_flush_text.
std::string& xerox_text_record();
