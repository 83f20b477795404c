// The kit's printing objects: a print context reads the page image of one file (its reader,
// page list and file source in one), a print band object walks the bands of each printed
// sheet (one band per sheet: the whole cell) and kit_print_paint puts a page, or the part of
// it that the source rectangle names, scaled into that band of a printer's device context.
//
//   std::unique_ptr<imaging::PrintContext> context;
//   imaging::kit_print_create(context);  imaging::kit_print_open(*context, "/tmp/page.tif");
//   imaging::KitPage* page = nullptr;  imaging::kit_print_fetch(*context, page);
//   imaging::PrintBand band(dc, imaging::kit_print_options("Laser"));
//   band.begin_page();
//   if (band.has_band()) imaging::kit_print_paint(dc, *page, attributes, cell, cell, flags, nullptr);
//   band.next();  band.end_page();
#pragma once

#include "platform/imaging/filters.h"
#include "platform/imaging/kit_page.h"
#include "platform/win/gdi/gdi.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace imaging {

// Attribute numbers of the print: paint for printing (4099), the file source's path (4104),
// the page list's reader (4385), the band object's print option word (4139) and DC (4140).
inline constexpr int attribute_print_paint = 4099;
inline constexpr int attribute_source_path = 4104;
inline constexpr int attribute_page_list_reader = 4385;
inline constexpr int attribute_print_options = 4139;
inline constexpr int attribute_print_dc = 4140;

struct PrintContext {
    FilterRecord reader {};
    std::string path; // of the file source; empty until opened
    std::unique_ptr<KitPage> page; // decoded while fetched
    int fetched = 0;
};

KitStatus kit_print_create(std::unique_ptr<PrintContext>& context);
// Gives the file source its path and opens the reader on it: the file must be readable.
KitStatus kit_print_open(PrintContext& context, std::string_view path);
// The page image (index 0), decoded on the first fetch and kept until every fetch is released.
KitStatus kit_print_fetch(PrintContext& context, KitPage*& page);
void kit_print_release(PrintContext& context);
// Closes the reader and frees what the context holds.
void kit_print_free(std::unique_ptr<PrintContext>& context);

// The print option word the kit derives from a printer's name.
std::uint32_t kit_print_options(std::string_view printer_name);

// Scales a bilevel raster to width x height (the caller's raster zoom); false when it cannot.
using BilevelScaler = std::function<bool(const Raster& source, int width, int height, Raster& out)>;

// The band object of one print: each page has one band, the whole cell.
class PrintBand {
public:
    PrintBand(win::HDC dc, std::uint32_t options)
        : dc_(dc)
        , options_(options)
    {
    }
    void begin_page();
    // Whether a band of the page is still to be printed.
    bool has_band() const { return bands_left_ > 0; }
    void next();
    void end_page();
    void abort_page();
    void end_print() { ended_ = true; }
    void abort_print() { aborted_ = true; }
    std::uint32_t options() const { return options_; }
    int pages_begun() const { return pages_; }
    int pages_aborted() const { return pages_aborted_; }
    bool aborted() const { return aborted_; }

private:
    win::HDC dc_;
    std::uint32_t options_;
    int bands_left_ = 0;
    int pages_ = 0;
    int pages_aborted_ = 0;
    bool ended_ = false;
    bool aborted_ = false;
};

// Paints the page into the cell of a printer's DC, within the band. The attributes say which
// part (286, 287, 256, 257: the source rectangle in image pixels; the whole page when
// missing) and how large: ratios 4096 and 4097 (displayed to image pixels; 4097 missing
// takes 4096's), the plain value 4096 = 1 to fit the part into the cell keeping its
// proportions, or neither for one device pixel an image pixel; 1507 inverts. Bilevel pages
// go through the scaler when one is given.
KitStatus kit_print_paint(win::HDC dc, KitPage& page, const AttributeList& attributes, const win::RECT& cell,
    const win::RECT& band, std::uint32_t flags, const BilevelScaler* scaler);

} // namespace imaging
