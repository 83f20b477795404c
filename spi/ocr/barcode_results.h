// Barcode results files: one line per page, "<page key>,<value>,<x1>,<y1>,<x2>,<y2>,<name>,..."
// (the engine's barcode answer with every '|' turned into ','), written by the scanning
// side's barcode reading or by the barcode pass of a template page, and registered here. A
// barcode zone then takes the first value on its page's line whose centre lies strictly inside
// the zone.
//
//   SpiRegisterBarcodeResults("/tmp/bar123", 0);
//   OcrProcessBarcodeResults(2, result_file, "FI", 1, top, left, width, height);
//   SpiRegisterBarcodeResults(nullptr, 0);   // every OCR operation ends so
#pragma once

#include "api/core/services/errors.h"

#include <string>
#include <string_view>

inline constexpr ErrorWord barcode_reading_failed = 252;

// Not local: request 152 with the file's contents and the flag. Local: keeps the flag and,
// with a path, a copy of the file (a temporary "bar" file), replacing the earlier copy; a
// null or empty path only removes it. The caller may delete its own file afterwards.
ErrorWord SpiRegisterBarcodeResults(const char* path, char barcode_only);

// Appends the value of a barcode zone (pixels of the page, not clipped) from the registered
// file's line of the page key: "<code>:<value>@&@!" or, for FD and FI zones,
// "<code>:<folder>:<value>@&@!", then a line feed. Nothing without a registered file, with a
// negative key or no result file. Errors: the cancel of the progress poll, 3 when the result
// file cannot be written.
ErrorWord OcrProcessBarcodeResults(int page_key, const std::string& result_file, std::string_view zone_code,
    int folder, long long top, long long left, long long width, long long height);

// The local registration of SpiRegisterBarcodeResults.
ErrorWord register_barcode_file(const char* path, char barcode_only);
// True when every zone of the last registered template is a barcode or a literal zone.
bool barcode_only_registered();
// The kept copy of the registered file; empty when none is registered.
const std::string& registered_barcode_file();

// The barcode pass of a template page: reads the template's barcode zones, the page's
// barcodes over the area enclosing them and registers the one-line results file of the page
// key (nothing when the template has no barcode area). Errors: 252 when the barcode module or
// the reading fails (the earlier registration stays), 3 when the template or the temporary
// file cannot be opened.
ErrorWord ocr_barcode_pass(const std::string& image, const std::string& template_path, int page_key);

// Removes the kept copy and forgets the registration (with kelocr_reset).
void barcode_results_reset();
