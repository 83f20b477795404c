// OCR of one image file into a file the caller reads: the zone list of the template's ER and
// EB zones (side by side or below one another, as the flags of the zone list writer choose),
// or with flag 0x10 the raw result file of the recognition. Not local, one server request.
//
//   std::string result;
//   if (SpiOCRFile("/tmp/page.tif", "/tmp/rules.txt", result, 4 | 8 | ('|' << 8)) == 0) {
//       ... read result, then delete it ...
//   }
#pragma once

#include "api/core/services/errors.h"

#include <cstdint>
#include <string>

inline constexpr std::uint16_t ocr_file_raw_result = 0x10;

// Recognises the image with the template file (its path; null or empty for the whole page)
// and names in result a temporary file holding what came out, which the caller deletes.
// Errors: 12 the engine cannot start, the zone list's errors (1 for a 51st zone), 3, 59 and
// 82 when the result file cannot be read, and the errors of the engine and the request.
ErrorWord SpiOCRFile(const std::string& image, const char* template_file, std::string& result, std::uint16_t flags);
