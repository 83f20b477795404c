// The commands that change the physical page (orientation, paper size, paper source, output
// bin, duplex), the fit of a page into its n-up cell, the advance to the next cell or sheet,
// the print zone of a background form, and PCL macros. A setting that the page-record printer
// has locked is not sent; a locked orientation or paper size recomputes the fit scale
// instead. Settings go out only when the printer model's state differs from them, or when a
// reset asked for them again.
//
//   set_paper_size("legal");      // ESC&l3A unless the printer has it already
//   next_cell_or_page();          // after a formfeed: the next cell across, or a new sheet
#pragma once

#include <optional>
#include <string_view>

struct KelForm;

// Page-format lock bits of PageLayout::lock_mask.
enum PageLock : int {
    page_lock_duplex = 1,
    page_lock_orientation = 2,
    page_lock_paper_size = 4,
    page_lock_paper_source = 8,
    page_lock_output_bin = 16,
    page_lock_nup_formfeed = 32,
};

void set_orientation(std::string_view name);
void set_paper_size(std::string_view name);
void set_paper_source(std::string_view name, KelForm* form);
void set_paper_bin(std::string_view name);
void set_duplex(std::string_view name);

// The five setters in their order with the font change flags held at 0 (a sheet that holds
// drawing already).
void raster_page_options(std::string_view orientation, std::string_view paper_size,
    std::string_view paper_source, std::string_view output_bin, std::string_view duplex);

// Fits the page of the size and orientation codes (remembered from earlier calls where
// nullopt) into the current cell; the fit scale is left as it is when no page can be made.
void compute_fit_scale(std::optional<std::string_view> size, std::optional<std::string_view> orientation);
// Height of the caption band of a cell, 1/7200 inch (0 without captions).
int caption_band_height();
// Cell height and width, 1/7200 inch, rounded up.
int cell_height();
int cell_width();

void next_cell_or_page();
void set_print_zone(double v, double h, double height, double width);

void start_macro(std::string_view id);
void end_macro();
void call_macro(std::string_view id);

// Set while a plain text page is drawn: orientation and paper size changes also set a top
// margin of 0.
bool& pcl_text_page();

// Program start state of this module (tests).
void page_format_reset();
