// The tables behind the barcode symbologies: the rows of the table-driven symbologies with
// their geometry and option letters, the element patterns of each base symbology, the
// full-ASCII mapping of extended Code 39, the EAN-13 parity patterns and the Code 128 symbol
// widths. Used by the barcode encoders only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// One table-driven symbology. Lengths in inches.
struct BarcodeSymbology {
    std::string_view name;
    std::string_view base;
    double narrow;
    double wide;
    double height; // short bars
    double height2; // long bars
    std::string_view start;
    std::string_view middle;
    std::string_view stop;
    std::string_view options;
};

// The patterns of one character of a base symbology; the first element is the highest of
// `count` flags. Bar/space symbologies: 1 marks a wide element. Module symbologies (EAN-13):
// 1 marks a bar module, and `spaces` holds the right-hand (set C) pattern.
struct BarcodeElement {
    char character;
    std::uint16_t bars;
    std::uint16_t even_bars;
    std::uint16_t spaces;
    int count;
};

// The row whose name equals name, ignoring case; null when there is none.
const BarcodeSymbology* find_barcode_symbology(std::string_view name);

// The element row of the character in the base symbology; null when it has none.
const BarcodeElement* find_barcode_element(std::string_view base, char character);

// The one or two Code 39 characters that stand for an ASCII code; empty above 127.
std::string_view code39_full_ascii(unsigned char code);

// The odd ('A') / even ('B') parity letters of the six left-hand digits of an EAN-13 symbol
// whose first digit is the given one (0-9).
std::string_view ean13_parity(int first_digit);

// Code 128 symbols: values 0-106, and the set-change and start values.
namespace code128 {
inline constexpr int shift = 98;
inline constexpr int code_c = 99;
inline constexpr int code_b = 100;
inline constexpr int code_a = 101;
inline constexpr int start_a = 103;
inline constexpr int start_b = 104;
inline constexpr int start_c = 105;
inline constexpr int stop = 106;

// Bar and space widths in modules, bar first; six for every value but STOP, which has
// seven (its last bar is followed by no space).
struct Widths {
    std::array<std::uint8_t, 7> modules;
    int count;
};
const Widths& widths(int value);
} // namespace code128
