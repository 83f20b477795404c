// What the emulated printer hands to a Xerox DJDE/JDL stream: the DJDE settings that reset
// and the paper, bin, source, orientation and duplex commands change, rectangle fills, the
// collected text records and finished pages. The stream writer implements it and installs
// itself while Xerox output is on; without one nothing is sent.
#pragma once

#include <string>
#include <string_view>

struct PageRaster;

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
    // A finished page; raster is null when nothing was drawn into it.
    virtual void page(int orientation, int height, int width, const PageRaster* raster) = 0;
};

// The installed stream, or null (also while Xerox output is off).
XeroxOutput* xerox_output();
void set_xerox_output(XeroxOutput* output);
// The pending text record: characters collected for the stream, closed by pcl_flush_text.
std::string& xerox_text_record();
