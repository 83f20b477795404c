// The page-record printer: one `page:` record of a sheaf becomes a placed, set-up and
// paginated page. It settles the scale mode and n-up grid, which page set-up commands go to
// the printer and which of them a form page may still change, starts new sheets for
// statements, flyers, binding breaks and two-sided printing, draws the page by its type
// letter (text, COLD form, TIFF, JPEG) with its overlay and caption band, and deletes the
// page's temporary files after the last pass.
//
//   print_page_record(nullptr, {}, {}, {}, {}, {}, {}, {}, 0, {}, 0);   // reset: returns 1
//   print_page_record(&record, "panel", "auto", "panel", "letter", "panel", "2x2", "", keep,
//       user, 0);
#pragma once

#include "api/core/services/errors.h"
#include "base/sheaf_reader.h"

#include <string_view>

// A scale text read: mode 0 none, 1 shrink, 2 resize, 3 stretch; rows down, columns across.
struct ScaleSetting {
    int mode = 0;
    int rows = 1;
    int columns = 1;
};
ScaleSetting parse_scale(std::string_view scale);

// The page-format lock mask of a page (PageLayout::lock_mask): which page set-up the sheaf
// keeps while a form page renders.
int page_lock_mask(bool statement_or_flyer, int scale_mode, std::string_view paper_source,
    std::string_view orientation, bool background);

// The status a form page renders with, which its signature objects read: 279 when the flags
// say the signature is missing (A), 281 when it is not usable (D; 282 in the fax formats).
ErrorWord page_render_status(std::string_view flags);

// Prints one page record (0), or, without a record, resets the page layer for a new sheaf
// (1). The texts are the sheaf's header values or the driver's fixed texts; keep is 1 in
// every pass but the last; background tells that a background form was drawn under it.
int print_page_record(const SheafRecord* record, std::string_view duplex, std::string_view orientation,
    std::string_view paper_bin, std::string_view paper_size, std::string_view paper_source,
    std::string_view scale, std::string_view two_sided, int keep, std::string_view user, int background);

// The run's "-d" option: a deleted temporary data file also takes its folder when empty.
bool& page_record_remove_directories();

// Program start state of the page-record printer (tests).
void page_record_reset();
