// Printing one TIFF or JPEG page file on a printer's device context during a print job: the
// page is scaled into the print cell by the page format, or at actual size spread over as
// many sheets as it needs; the page's annotations are painted at the same scale and the
// caller's after-page function adds to the sheet. Sheets are begun and ended through the
// viewer's Windows printing, which also places the cell on the sheet.
//
//   int result = TasPixmPrintPage(dc, "Laser", page, "/tmp/p.tif", -1, 2400, 3150,
//                                 print_cancelled, nullptr, nullptr);
#pragma once

#include "api/core/wire/static_records.h"
#include "platform/win/gdi/gdi.h"

#include <string_view>

using PrintCancelQuery = int (*)();
using PrintAnnotationPainter = int (*)(win::HDC dc, const win::RECT& band, int first, int last, double scale);
using PrintAfterPage = void (*)(win::HDC dc, const image_t& page);

inline constexpr int pixm_print_cancelled = -4526;
inline constexpr int pixm_print_failed = -4433;

// 0 printed; -4526 cancelled; -4433 the page could not be fetched or painted; the kit's error
// number when the kit could not be set up (its box shown).
int TasPixmPrintPage(win::HDC dc, std::string_view printer_name, const image_t& page, std::string_view path,
    double format, int cell_width, int cell_height, PrintCancelQuery cancelled,
    PrintAnnotationPainter painter, PrintAfterPage after_page);
