/*
 * Hands the emulated printer's calls on to the barr_ functions. Page settings are kept for the
 * next page end, rules and text records are written with a null stream and so wait in the deferred
 * list, and images and the page end go to the stream held in output_mode(). The class has no
 * fields of its own: what it changes lives behind those functions and in pcl_state().
 */
#include "spi/output/xerox/xerox_printer.h"

#include "spi/output/destination/output_mode.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/xerox/xerox_page.h"
#include "spi/output/xerox/xerox_stream.h"

namespace {

class XeroxStreamOutput final : public XeroxOutput {
public:
    void djde_duplex(int duplex) override { barr_set_duplex(duplex); }
    void djde_output_bin(int bin) override { barr_set_destination(bin); }
    void djde_paper_size(std::string_view value) override { barr_set_papersize(value); }
    void djde_paper_source(int source) override { barr_set_source(source); }
    void djde_orientation(int landscape) override { barr_set_orientation(landscape); }
    void rectangle(int row, int column, int height, int width, int fill_type, int area_fill,
        int page_height) override
    {
        barr_rule(nullptr, row, column, height, width, fill_type, area_fill, page_height);
    }
    int find_font(KelForm* form, const XeroxFontRequest& request, XeroxFontChoice& choice) override
    {
        const int found = barr_findfont(form, request, choice);
        // The font number left from an earlier page (or the state's default) names no font
        // of this page's list: until a printer font is found on the page, a miss means
        // drawing the text as graphics.
        if (found == -1 && !barr_page_has_printer_font())
            pcl_state().xerox_font = -1;
        return found;
    }
    void text_position(std::string& record, int row, int column, int page_height, int anchor, int char_width,
        int metric) override
    {
        barr_text_position(record, row, column, page_height, anchor, char_width, metric);
    }
    void text_font(std::string& record, int font) override { barr_font(record, font); }
    void text_record(std::string_view text) override
    {
        // The end mark goes onto a copy of the text. With a null stream barr_write copies the
        // bytes into the deferred list, so this local string may end with the call.
        std::string record(text);
        barr_mark(record);
        barr_write(nullptr, record.data(), record.size());
    }
    int image(const std::string& file, int row, int column) override
    {
        return barr_image(output_mode().xerox_stream, file.c_str(), row, column);
    }
    void page(int orientation, int height, int width, const PageRaster* raster) override
    {
        barr_page_end(output_mode().xerox_stream, orientation, height, width, raster);
    }
};

} // namespace

XeroxOutput& xerox_stream_output()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference
    // but must not delete it.
    static XeroxStreamOutput output;
    return output;
}
