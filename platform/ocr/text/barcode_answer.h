// The barcode answer of the recognition engine: for each symbol found, six fields joined by
// '|' (value, x1, y1, x2, y2 of its box in page pixels, symbology name), the groups joined
// by '|' too. Callers turn every '|' into ',' for the barcode results file, so a value
// carries '%', ',' and '|' escaped as "%25", "%2C" and "%7C".
//
//   std::string answer = barcode_answer({{"KEL-0042", 10, 20, 110, 60, "CODE-128"}}, 1024);
//   // "KEL-0042|10|20|110|60|CODE-128"
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

struct FoundBarcode {
    std::string value;
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    std::string symbology;
};

std::string escape_barcode_value(std::string_view value);
// Turns "%25", "%2C" and "%7C" (either case) back; any other '%' stays as it is.
std::string unescape_barcode_value(std::string_view value);

// The answer of whole groups only, at most size - 1 bytes (the buffer keeps room for its
// NUL); a symbol whose group no longer fits ends the answer. Values holding a NUL are left
// out, and a symbology name loses any '|' and ','.
std::string barcode_answer(std::span<const FoundBarcode> found, std::size_t size);
