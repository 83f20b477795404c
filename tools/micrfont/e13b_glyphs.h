// The E-13B symbols of the GnuMICR face on the face's 0.013-inch grid: every symbol is nine
// grid steps (0.117 inch) tall and at most seven wide, set on a 0.125-inch pitch. A row is
// one grid step, top row first; '#' is ink. The codes are those the MICR line builder
// writes: the digits, 'A' transit, 'B' amount, 'C' on-us and 'D' dash.
//
// The font generator turns these rows into outlines; tests compare printed symbols with them.
#pragma once

#include <array>
#include <string_view>

namespace e13b {

// Grid step in inches, the symbols' height in steps and the pitch in inches.
inline constexpr double grid_inches = 0.013;
inline constexpr int rows = 9;
inline constexpr double pitch_inches = 0.125;

struct Glyph {
    char code;
    std::array<std::string_view, rows> shape;
};

inline constexpr std::array<Glyph, 14> glyphs {{
    {'0', {".#####.", ".#...#.", ".#...#.", ".#...#.", "##...##", "##...##", "##...##", "##...##", "#######"}},
    {'1', {".###...", "..##...", "..##...", "..##...", "..##...", ".####..", ".####..", ".####..", ".####.."}},
    {'2', {"######.", ".....#.", ".....#.", ".....#.", "######.", "##.....", "##.....", "##.....", "#######"}},
    {'3', {"#####..", "....#..", "....#..", "....#..", ".######", ".....##", ".....##", ".....##", "#######"}},
    {'4', {"##.....", "##.....", "##..##.", "##..##.", "#######", "....##.", "....##.", "....##.", "....##."}},
    {'5', {"######.", "##.....", "##.....", "##.....", "######.", "....###", "....###", "....###", "#######"}},
    {'6', {"##.....", "##.....", "##.....", "##.....", "#######", "##...##", "##...##", "##...##", "#######"}},
    {'7', {"#######", ".....##", ".....##", "....##.", "...##..", "...##..", "...##..", "...##..", "...##.."}},
    {'8', {".#####.", ".#...#.", ".#...#.", ".#####.", "#######", "##...##", "##...##", "##...##", "#######"}},
    {'9', {"#######", "#....##", "#....##", "#....##", "#######", ".....##", ".....##", ".....##", ".....##"}},
    // Transit: a full bar and two squares at its right, top and bottom.
    {'A', {"##..##.", "##..##.", "##.....", "##.....", "##.....", "##.....", "##.....", "##..##.", "##..##."}},
    // Amount: a full bar, squares at its left top and bottom and one at its right middle.
    {'B', {"##.##..", "##.##..", "...##..", "...##.#", "...##.#", "...##.#", "...##..", "##.##..", "##.##.."}},
    // On-us: two bars, the right one broken below its top.
    {'C', {".##.##.", ".##.##.", ".##.##.", ".##....", ".##.##.", ".##.##.", ".##.##.", ".##.##.", ".##.##."}},
    // Dash: three blocks falling from left to right across the full height.
    {'D', {"##.....", "##.....", "##.....", "..##...", "..##...", "..##...", "....##.", "....##.", "....##."}},
}};

// The symbol of a code; null for a code the face does not have.
inline const Glyph* find(char code)
{
    for (const Glyph& glyph : glyphs)
        if (glyph.code == code)
            return &glyph;
    return nullptr;
}

// The glyph's width in grid steps (its longest row).
inline int width(const Glyph& glyph)
{
    std::size_t widest = 0;
    for (std::string_view row : glyph.shape)
        widest = row.size() > widest ? row.size() : widest;
    return static_cast<int>(widest);
}

// The ink cells of the glyph.
inline int ink_cells(const Glyph& glyph)
{
    int n = 0;
    for (std::string_view row : glyph.shape)
        for (char c : row)
            n += c == '#';
    return n;
}

} // namespace e13b
