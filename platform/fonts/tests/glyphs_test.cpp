/*
 * Checks the font layer from face name to single dots: names are resolved to families, fonts are
 * requested by height and style, and glyph bitmaps are compared by their boxes, bits and advances.
 * Real font files are used, so the Liberation families and the GnuMICR face must be present. The
 * tests share no fixture; the font file test takes back what it adds, because added files stay
 * available to the whole process.
 */
#include "platform/fonts/face_table.h"
#include "platform/fonts/glyphs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Counts the set dots inside the black box, leaving out row padding, so that two glyphs can be
// compared by how heavy they are.
int dots(const fonts::GlyphBitmap& g)
{
    int n = 0;
    for (int r = 0; r < g.black_box_y; ++r)
        for (int c = 0; c < g.black_box_x; ++c)
            n += g.dot(c, r);
    return n;
}

// The lookup ignores case, as "courier" and "ARIAL" show.
TEST(FaceTable, PlatformFacesMapToTheFontsOfThisSystem)
{
    const struct {
        const char* face;
        const char* family;
    } cases[] = {{"Courier New", "Liberation Mono"}, {"courier", "Liberation Mono"}, {"Helvetica", "Liberation Sans"},
        {"ARIAL", "Liberation Sans"}, {"Times New Roman", "Liberation Serif"}};
    for (const auto& c : cases)
        EXPECT_EQ(fonts::face_family(c.face).value_or(""), c.family) << c.face;
    // The E-13B face is not in this table; create_font finds it by another step of its search.
    EXPECT_FALSE(fonts::face_family("GnuMICR"));
}

TEST(Glyphs, FacesResolveToTheirFamiliesWithWindowsMetrics)
{
    const struct {
        const char* face;
        const char* family;
        bool fixed;
    } cases[] = {{"Courier New", "Liberation Mono", true}, {"Helvetica", "Liberation Sans", false},
        {"Times New Roman", "Liberation Serif", false}, {"GnuMICR", "GnuMICR", true}};
    for (const auto& c : cases) {
        const auto font = fonts::create_font({.height = -50, .face = c.face});
        // Stops the test here on a null font, before metrics() is called through it.
        ASSERT_TRUE(font) << c.face;
        EXPECT_EQ(font->metrics().family, c.family);
        EXPECT_EQ(font->metrics().fixed_pitch, c.fixed) << c.face;
        EXPECT_EQ(font->metrics().height, font->metrics().ascent + font->metrics().descent);
        EXPECT_GT(font->metrics().ascent, 30) << c.face;
    }
}

// A box 22 dots wide, for example, takes (22 + 31) / 32 * 4 = 4 bytes a row, which leaves 10
// padding bits to check.
TEST(Glyphs, GlyphIsOneBitRowsPaddedTo32BitsWithItsOrigin)
{
    const auto font = fonts::create_font({.height = -50, .face = "Courier New"});
    ASSERT_TRUE(font);
    const fonts::GlyphBitmap h = font->glyph('H');
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h.row_bytes() % 4, 0);
    EXPECT_EQ(h.bits.size(), static_cast<std::size_t>(h.row_bytes() * h.black_box_y));
    // The em is 50 pixels, so 0.6 * 50 = 30.
    EXPECT_EQ(h.cell_inc_x, 30); // a fixed face advances 0.6 em
    EXPECT_EQ(h.cell_inc_y, 0);
    // 'H' stands on the baseline: its top is the cap height above it, its bottom on it.
    EXPECT_EQ(h.origin_y, h.black_box_y);
    EXPECT_GT(h.origin_y, 25);
    EXPECT_LT(h.origin_y, 40);
    // Its left stem: a full column of dots in the black box's first column.
    for (int r = 0; r < h.black_box_y; ++r)
        EXPECT_TRUE(h.dot(0, r)) << r;
    // Padding bits stay clear.
    for (int r = 0; r < h.black_box_y; ++r)
        for (int c = h.black_box_x; c < h.row_bytes() * 8; ++c)
            EXPECT_FALSE(h.dot(c, r));
    // 'g' reaches below the baseline.
    const fonts::GlyphBitmap g = font->glyph('g');
    // The bottom edge is the top minus the height: a top 26 above the baseline with a box 36 high
    // would give -10.
    EXPECT_LT(g.origin_y - g.black_box_y, 0);
}

// Code 0x81 has no character in Windows Latin 1, and 'Z' lies beyond the last code of the E-13B
// face.
TEST(Glyphs, SpaceAndMissingCharactersAreEmptyGlyphs)
{
    const struct {
        const char* face;
        int character;
    } cases[] = {{"Courier New", ' '}, {"Helvetica", ' '}, {"Helvetica", 0x81}, {"GnuMICR", 'Z'}, {"GnuMICR", ' '},
        {"Arial", 0}};
    for (const auto& c : cases) {
        const auto font = fonts::create_font({.height = -40, .face = c.face});
        ASSERT_TRUE(font);
        const fonts::GlyphBitmap g = font->glyph(c.character);
        EXPECT_EQ(g.bits.size(), 1u) << c.face << " " << c.character;
        // The advance is zero as well, so the width of a space cannot be taken from its glyph.
        EXPECT_EQ(g.black_box_x + g.black_box_y + g.origin_x + g.origin_y + g.cell_inc_x + g.cell_inc_y, 0);
    }
}

// Weight is judged by counting the dots of the same character at the same em height, so only the
// boldness can make the difference.
TEST(Glyphs, BoldItalicAndCellHeightRequests)
{
    const auto regular = fonts::create_font({.height = -60, .face = "Times New Roman"});
    const auto bold = fonts::create_font({.height = -60, .weight = 700, .face = "Times New Roman"});
    const auto micr_bold = fonts::create_font({.height = -60, .weight = 700, .face = "GnuMICR"});
    const auto micr = fonts::create_font({.height = -60, .face = "GnuMICR"});
    ASSERT_TRUE(regular && bold && micr && micr_bold);
    EXPECT_GT(dots(bold->glyph('I')), dots(regular->glyph('I')));
    // A face without a bold is made bolder.
    EXPECT_GT(dots(micr_bold->glyph('8')), dots(micr->glyph('8')));
    const auto italic = fonts::create_font({.height = -60, .italic = true, .face = "Courier"});
    const auto upright = fonts::create_font({.height = -60, .face = "Courier"});
    EXPECT_NE(italic->glyph('l').bits, upright->glyph('l').bits);
    // A positive height asks for the cell (ascent + descent).
    const auto cell = fonts::create_font({.height = 100, .face = "Arial"});
    ASSERT_TRUE(cell);
    // Ascent and descent are whole pixels, so their sum may miss the requested cell slightly.
    EXPECT_NEAR(cell->metrics().height, 100, 2);
    EXPECT_EQ(regular->metrics().first_char, 32);
    EXPECT_EQ(regular->metrics().last_char, 255);
    EXPECT_EQ(micr->metrics().first_char, ' ');
    EXPECT_EQ(micr->metrics().last_char, 'D');
}

TEST(Glyphs, EmBeyondTheLimitIsRefused)
{
    // One pixel beyond the limit, 16385, is refused although the face itself exists.
    EXPECT_FALSE(fonts::create_font({.height = -(fonts::max_em_pixels + 1), .face = "Arial"}));
    EXPECT_TRUE(fonts::create_font({.height = -2000, .face = "Arial"}));
}

// Two adds need two removes: the third remove finds nothing, and only then is the family list
// empty.
TEST(FontFiles, AddedFilesAreCountedAndTheirFacesWinByName)
{
    const std::string micr = fonts::micr_font_file();
    ASSERT_FALSE(micr.empty());
    // The process id keeps test processes that run side by side out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("fonts_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string bogus = (dir / "bogus.ttf").string();
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // it is added.
    std::ofstream(bogus) << "not a font";
    EXPECT_EQ(fonts::add_font_file(bogus), 0);
    EXPECT_EQ(fonts::add_font_file((dir / "missing.ttf").string()), 0);
    // A failed add leaves no count behind, so there is nothing to undo.
    EXPECT_FALSE(fonts::remove_font_file(bogus));

    const std::string copy = (dir / "copy.ttf").string();
    std::filesystem::copy_file(micr, copy);
    EXPECT_EQ(fonts::add_font_file(copy), 1);
    EXPECT_EQ(fonts::add_font_file(copy), 1);
    // The file has been added twice by now, yet its family is listed once.
    EXPECT_EQ(fonts::font_file_families(copy), std::vector<std::string> {"GnuMICR"});
    const auto font = fonts::create_font({.height = -50, .face = "gnumicr"});
    ASSERT_TRUE(font);
    EXPECT_FALSE(font->glyph('0').empty());
    EXPECT_TRUE(fonts::remove_font_file(copy));
    EXPECT_TRUE(fonts::remove_font_file(copy));
    EXPECT_FALSE(fonts::remove_font_file(copy));
    EXPECT_TRUE(fonts::font_file_families(copy).empty());
    std::filesystem::remove_all(dir);
}

} // namespace
