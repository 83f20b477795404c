// The built-in advance widths of the proportional typefaces the text metrics know: univers,
// helvetica and times in medium and bold, roman and italic, for the Windows 3.1 Latin 1
// character set. Widths are in units of 1/design_size of the point size.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct FontWidthEntry {
    std::string_view typeface;
    std::string_view symbol_set;
    char weight; // 'm' medium, 'b' bold
    char style; // 'r' roman, 'i' italic
    std::uint8_t design_size;
    std::uint8_t metric_a;
    std::uint8_t metric_b;
    std::array<std::uint8_t, 256> widths;
};

extern const std::array<FontWidthEntry, 12> font_width_table;
