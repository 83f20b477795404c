// What the OCR library's readers of result files, barcode results and template lines share:
// the folder codes whose entries carry a folder number, and numbers read from text fields.
#pragma once

#include <string>
#include <string_view>

namespace ocr_entries {

inline constexpr const char* result_terminator = "@&@!";

// FD and FI entries and zone prefixes carry the folder number.
bool is_folder_code(std::string_view code);
// "<code>:<folder>" for FD and FI, else the code.
std::string result_entry_code(std::string_view code, int folder);
// The number at the start of the text (blanks, a sign, digits), held to the range of long
// long; 0 when there is none.
long long leading_number(std::string_view text);

} // namespace ocr_entries
