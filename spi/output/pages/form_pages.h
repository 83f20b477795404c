// The two page drawers under the page-record printer: print_cold_page draws report data
// through a form definition (COLD pages, mapped detail pages, cover forms and annotation
// overlays), print_text_page prints a plain text file in a fixed-pitch font, 66 lines a
// page. Both draw into the current page cell and hand back the fit scale they used.
//
//   double v = 1, h = 1;
//   print_cold_page(group, "invoice", "/tmp/page.dat", "", "C", "smith", std::nullopt, 63,
//       cell_v, cell_h, 0, 0, &v, &h, 0, nullptr);
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/model/kel_form.h"

#include <optional>
#include <string_view>

// 0 when the sheaf file or the data file cannot be opened, else 1 (render errors are
// reported on standard error). form_group and data_file and sheaf_file may be absent; a data
// file "-" is standard input, and a bar as its second character stands for the drive colon.
// A lock mask of 0 leaves the mask as it is. fit_v and fit_h are used when given and receive
// the fit scale after drawing.
int print_cold_page(std::optional<std::string_view> form_group, std::string_view form_name,
    std::optional<std::string_view> data_file, std::string_view overlay, std::string_view page_type,
    std::string_view user, std::optional<std::string_view> sheaf_file, int lock_mask, int cell_v, int cell_h,
    int unused_height, int unused_width, double* fit_v, double* fit_h, ErrorWord status,
    PreFormCallback pre_form);

// 0 when the file cannot be opened, else 1.
int print_text_page(std::string_view text_file, int lock_mask, int cell_v, int cell_h, int unused_height,
    int unused_width, double* fit_v, double* fit_h);
