// The E-13B MICR line of a cheque: the fields (amount, transit, on-us ...) placed into the
// runs of a layout template and written in the letters that stand for the E-13B symbols in
// the font that prints the line; the routing number's check digit.
//
//   MicrLine micr;
//   MICR_DecodeFormat_E13B(nullptr, &micr);   // defaults and the default template
//   micr.transit = "123456780";
//   micr.amount = "1500";
//   const auto line = MICR_BuildLine_E13B(&micr, "ABCD ");
#pragma once

#include <array>
#include <optional>
#include <string>

// Templates and field texts hold at most this many characters.
constexpr std::size_t micr_max_text = 1023;

struct MicrLine {
    std::string dollar; // letter '$'
    std::string on_us; // letter 'o'
    int flag = 1;
    std::string transit; // letter 't'
    std::string e_field; // letter 'e'
    std::string amount; // letter 'a'
    std::string layout = "         CaaaaaaaaaaC AtttttttttAooooooooooooooooooC             ";
    std::string line; // the built line
    double horizontal = 0; // the caller's placement of the line
    double vertical = 0;
    // Layout the drawing reads, in inches: [1] distance of the line's right end from the
    // right page edge, [2] height of the baseline above the bottom edge, [5] a further lift
    // of the baseline, [6] a shift to the right; [3] places the optional ruler.
    std::array<double, 7> layout_inches = {0.625, 0.25, 0.1875, 0.25, 0.125, 0.0625, 0.013};
    std::array<int, 54> layout_ints = {44, 65, 5, 1, 13, 33, 44, 44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 20, 11, 2, -1};
};

// Sets every field to its default. 0; 1 for null.
int MICR_SetDefaults_E13B(MicrLine* micr);

// Defaults, then layout (when not null or empty; at most 1023 characters) as the template.
// 0; 1 for null.
int MICR_DecodeFormat_E13B(const char* layout, MicrLine* micr);

// Fills every run of one field letter ('$', 'o', 't', 'e', 'a') of the template with its
// field right-aligned in the run's width (a longer field keeps its first characters), copies
// every other template character, then maps the line to the symbol letters: digits stay,
// 'A', 'B', 'C' become letters 1-3, 'D' and '-' letter 4, anything else letter 5; leading
// letters 5 are removed. symbols: five letters, "ABCD " when null (missing letters of a
// shorter text come from "ABCD "). The line is also kept in the record; nullopt for null.
std::optional<std::string> MICR_BuildLine_E13B(MicrLine* micr, const char* symbols);

// The routing number's check digit (0-9) over its first eight digits; -1 for null, a text
// shorter than 8 characters or a non-digit among the first eight.
int MICR_CalculateChecksum(const char* routing);
