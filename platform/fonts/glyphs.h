// Fonts for drawing text dot by dot: font files made available to this process only, a
// font request (height, weight, italic, face name) resolved to a face and size, its text
// metrics, and one character's glyph as a 1-bit bitmap. Faces come from the files added
// here, the face table, the system's own E-13B face and fontconfig, in that order; a face
// nobody has falls back to what fontconfig matches for the name.
//
//   auto font = fonts::create_font({.height = -50, .face = "Courier New"});
//   fonts::GlyphBitmap g = font->glyph('A');   // 1-bit rows, padded to 32 bits
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fonts {

struct FontRequest {
    // < 0: the em height in pixels; > 0: the cell height (ascent + descent); 0: 12 pixels.
    int height = 0;
    int weight = 0; // 0 regular; 700 and above bold (made bolder when the face has no bold)
    bool italic = false; // slanted when the face has no italic
    std::string face;
};

// One glyph: the black box as 1-bit rows (top row first, most significant bit first, each
// row padded to a multiple of 4 bytes) and its metrics in pixels. A glyph without dots
// (a space, a character the face does not have) is a 1-byte buffer with zero metrics.
struct GlyphBitmap {
    std::vector<std::uint8_t> bits {0};
    int black_box_x = 0; // width and height of the black box
    int black_box_y = 0;
    int origin_x = 0; // left and top of the black box from the reference point, y upwards
    int origin_y = 0;
    int cell_inc_x = 0; // advance of the cell
    int cell_inc_y = 0;

    int row_bytes() const { return (black_box_x + 31) / 32 * 4; }
    bool empty() const { return black_box_x == 0 || black_box_y == 0; }
    bool dot(int column, int row) const
    {
        const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(row_bytes())
            + static_cast<std::size_t>(column / 8);
        return (bits[at] >> (7 - column % 8)) & 1;
    }
};

struct TextMetrics {
    int height = 0; // ascent + descent
    int ascent = 0;
    int descent = 0;
    int average_char_width = 0;
    int max_char_width = 0;
    int weight = 400;
    bool italic = false;
    bool fixed_pitch = false;
    int first_char = 0; // first and last byte codes the face has a glyph for
    int last_char = 0;
    std::string family; // the family that was chosen for the face name
};

class Font {
public:
    virtual ~Font() = default;
    virtual const TextMetrics& metrics() const = 0;
    // The glyph of a byte code (Windows Latin 1).
    virtual GlyphBitmap glyph(int character) const = 0;
};

// The font for a request; null when no face at all can be loaded or the em height is beyond
// what this layer draws (more than max_em_pixels).
std::shared_ptr<const Font> create_font(const FontRequest& request);
inline constexpr int max_em_pixels = 16384;

// Makes the faces of a font file available to this process; a file added again is counted.
// Returns the number of faces it holds, 0 when it cannot be loaded.
int add_font_file(std::string_view path);
// Undoes one add_font_file; false when the file was not added.
bool remove_font_file(std::string_view path);
// The family names of the faces of an added font file (empty when it is not added).
std::vector<std::string> font_file_families(std::string_view path);

// The file of the system's E-13B face ("GnuMICR"): in $OMRA/coldform/g_form, where it is
// installed or where the build made it; empty when none is readable.
std::string micr_font_file();

} // namespace fonts
