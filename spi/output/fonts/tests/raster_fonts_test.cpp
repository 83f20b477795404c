#include "api/forms/model/kel_form.h"
#include "api/forms/model/lookup_tables.h"
#include "base/imap.h"
#include "platform/fonts/glyphs.h"
#include "spi/output/fonts/font_list.h"
#include "spi/output/fonts/raster_fonts.h"
#include "spi/output/raster/tests/emulator_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The black box of the dots drawn into the raster.
struct Box {
    int top = 0, left = 0, bottom = -1, right = -1, dots = 0;
    int height() const { return bottom - top + 1; }
    int width() const { return right - left + 1; }
};

Box drawn_box()
{
    Box box {1 << 30, 1 << 30, -1, -1, 0};
    const PageRaster* raster = current_raster_page();
    if (!raster)
        return {};
    for (int row = 0; row < raster->height; ++row)
        for (int column = 0; column < raster->width; ++column)
            if (raster->row(row)[column] == 0) {
                box.top = std::min(box.top, row);
                box.bottom = std::max(box.bottom, row);
                box.left = std::min(box.left, column);
                box.right = std::max(box.right, column);
                ++box.dots;
            }
    return box.dots ? box : Box {};
}

class RasterFonts : public RasterEmulator {
protected:
    RasterFonts()
    {
        raster_fonts_reset();
        close_font_list();
        open_font_list("");
    }
    ~RasterFonts() override
    {
        close_font_list();
        raster_fonts_reset();
    }
    // A fixed-pitch font of the typeface number at a pitch in characters per inch.
    static void fixed_font(std::string_view name, int typeface, double cpi)
    {
        PclState& state = pcl_state();
        state.font_name = std::string(name);
        state.typeface = typeface;
        state.spacing = 0;
        state.pitch = static_cast<int>(7200 / cpi);
        state.hmi = state.pitch;
        state.font_file.clear();
        pcl_font_changed(false);
    }
    static void proportional_font(int typeface, double points)
    {
        PclState& state = pcl_state();
        state.font_name = "helvetica";
        state.typeface = typeface;
        state.spacing = 1;
        state.height = static_cast<int>(points * 100);
        state.font_file.clear();
        pcl_font_changed(true);
    }
    static void at(int v, int h)
    {
        pcl_cursor().y = v;
        pcl_cursor().x = h;
    }
    static std::string micr_copy(const TempDir& dir)
    {
        const std::string path = dir.str("GnuMICR.ttf");
        if (!std::filesystem::exists(path))
            std::filesystem::copy_file(fonts::micr_font_file(), path);
        return path;
    }
};

TEST_F(RasterFonts, NominalSizesAndPixelHeights)
{
    const struct {
        const char* name;
        double cpi;
        int size; // 1/7200 inch
        int dots_300;
    } cases[] = {
        {"courier", 10, 1200, 50},
        {"GnuMICR", 10, 960, 40},
        {"GnuMICR", 8, 1200, 50},
        {"courier", 8, 1500, 62},
    };
    for (const auto& c : cases) {
        fixed_font(c.name, 3, c.cpi);
        EXPECT_EQ(font_nominal_size(pcl_state()), c.size) << c.name << " " << c.cpi;
        EXPECT_EQ(font_pixel_height(pcl_state(), 300), c.dots_300) << c.name << " " << c.cpi;
    }
    pcl_state().pitch = 0;
    EXPECT_EQ(font_nominal_size(pcl_state()), 0);
    EXPECT_EQ(font_char_width('x', pcl_state(), nullptr), 0);
    proportional_font(4, 0);
    EXPECT_EQ(font_char_width(' ', pcl_state(), nullptr), 0);
    // Nested integer divisions would divide by zero here; the width is 0.6 × the size.
    for (const int height : {1, 7, 99, 2000000000}) {
        pcl_state().height = height;
        EXPECT_EQ(font_char_width(' ', pcl_state(), nullptr), static_cast<int>(height * 0.6)) << height;
    }
}

TEST_F(RasterFonts, FaceByFormTableFontFileOrTypefaceNumber)
{
    PclState& state = pcl_state();
    const struct {
        int typeface;
        const char* face;
    } numbers[] = {{3, "Courier New"}, {4, "Helvetica"}, {4101, "Times New Roman"}, {4148, "Arial"}, {516, "Helvetica"},
        {0, "Courier New"}};
    for (const auto& c : numbers) {
        state.typeface = c.typeface;
        EXPECT_EQ(font_face_name(state, nullptr), c.face) << c.typeface;
    }
    KelForm* opened = nullptr;
    ASSERT_EQ(KelFormOpen(&opened), 0u);
    const KelFormPtr form(opened);
    KelCfsTableEntrySet(form.get(), "WINDOWS FONT", "courier", "Times New Roman");
    state.font_name = "courier";
    state.typeface = 3;
    EXPECT_EQ(font_face_name(state, form.get()), "Times New Roman");
    state.font_name = "times";
    EXPECT_EQ(font_face_name(state, form.get()), "Courier New");
}

TEST_F(RasterFonts, SpaceAndMissingCharactersGiveEmptyGlyphs)
{
    fonts::GlyphBitmap glyph;
    fonts::TextMetrics metrics;
    proportional_font(4, 12);
    ASSERT_TRUE(windows_glyph(glyph, ' ', metrics, pcl_state(), nullptr));
    EXPECT_EQ(glyph.bits.size(), 1u);
    EXPECT_EQ(glyph.black_box_x + glyph.black_box_y + glyph.origin_x + glyph.origin_y + glyph.cell_inc_x, 0);
    ASSERT_TRUE(windows_glyph(glyph, 0x81, metrics, pcl_state(), nullptr));
    EXPECT_EQ(glyph.bits.size(), 1u);
    EXPECT_EQ(glyph.cell_inc_x, 0);
    ASSERT_TRUE(windows_glyph(glyph, 'W', metrics, pcl_state(), nullptr));
    EXPECT_GT(glyph.black_box_x, 0);
    // A space in a proportional font advances by the HMI and draws nothing.
    set_glyph_dot_size(24);
    pcl_state().hmi = 333;
    at(3000, 1000);
    draw_font_char(' ', pcl_state(), 0, nullptr);
    EXPECT_EQ(pcl_cursor().x, 1333);
    EXPECT_EQ(pcl_cursor().y, 3000);
    EXPECT_EQ(drawn_box().dots, 0);
    // A character outside the face's codes draws nothing and does not move.
    fixed_font("GnuMICR", 0, 8);
    pcl_state().font_file = micr_copy(dir_);
    draw_font_char('Z', pcl_state(), 0, nullptr);
    EXPECT_EQ(pcl_cursor().x, 1333);
    EXPECT_EQ(drawn_box().dots, 0);
}

TEST_F(RasterFonts, E13bSymbolsHaveTheStandardsHeightAndPitch)
{
    // The MICR line's font: pitch 8, 12 points, at 300 dpi; the standard sets every symbol
    // 0.117 inch tall on a 0.125-inch pitch.
    fixed_font("GnuMICR", 0, 8);
    pcl_state().font_file = micr_copy(dir_);
    set_glyph_dot_size(24);
    for (const char code : std::string_view("0123456789ABCD")) {
        SCOPED_TRACE(std::string(1, code));
        fonts::GlyphBitmap glyph;
        fonts::TextMetrics metrics;
        ASSERT_TRUE(windows_glyph(glyph, code, metrics, pcl_state(), nullptr));
        ASSERT_FALSE(glyph.empty());
        EXPECT_NEAR(glyph.cell_inc_x, 0.125 * 300, 0.5);
        EXPECT_LE(glyph.black_box_x, static_cast<int>(0.125 * 300));
        if (code >= '0' && code <= '9') {
            EXPECT_NEAR(glyph.black_box_y, 0.117 * 300, 1);
            EXPECT_EQ(glyph.origin_y, glyph.black_box_y); // standing on the baseline
        }
    }
    // Drawn into the page: the symbol's dots span 0.117 inch.
    add_font_file(pcl_state().font_file);
    at(7200, 7200);
    draw_font_char('8', pcl_state(), 0, nullptr);
    EXPECT_NEAR(drawn_box().height(), 35, 1);
    EXPECT_EQ(drawn_box().bottom, 299);
}

TEST_F(RasterFonts, SoftFontFileIsAddedOnceAndReleasedAtTheEnd)
{
    const std::string path = micr_copy(dir_);
    add_font_file(path);
    add_font_file(path); // a second form with the same font file
    EXPECT_EQ(IMapCount(font_file_list()), 1);
    // The platform holds the file once: one release takes it away.
    EXPECT_EQ(fonts::font_file_families(path), std::vector<std::string> {"GnuMICR"});
    close_font_list();
    EXPECT_TRUE(fonts::font_file_families(path).empty());
    EXPECT_FALSE(fonts::remove_font_file(path));
}

TEST_F(RasterFonts, UnloadableFontFileIsLoggedOnceAndFallsBackToTheTypefaceNumber)
{
    const std::string bogus = dir_.str("bogus.ttf");
    std::ofstream(bogus) << "no font";
    PclState& state = pcl_state();
    state.font_name = "Corporate";
    state.font_file = bogus;
    state.typeface = 4;
    add_font_file(bogus);
    add_font_file(bogus);
    const std::string text = log();
    EXPECT_NE(text.find(bogus), std::string::npos);
    EXPECT_EQ(text.find(bogus), text.rfind(bogus));
    EXPECT_EQ(font_face_name(state, nullptr), "Helvetica");
}

TEST_F(RasterFonts, EmTallerThanThePageIsRefused)
{
    proportional_font(4, 100000);
    fonts::GlyphBitmap glyph;
    fonts::TextMetrics metrics;
    EXPECT_FALSE(windows_glyph(glyph, 'A', metrics, pcl_state(), nullptr));
    at(3000, 1000);
    draw_font_char('A', pcl_state(), 0, nullptr);
    draw_font_char('B', pcl_state(), 0, nullptr);
    EXPECT_EQ(drawn_box().dots, 0);
    EXPECT_EQ(pcl_cursor().x, 1000);
    const std::string text = log();
    EXPECT_NE(text.find("taller than the page"), std::string::npos);
    EXPECT_EQ(text.find("taller"), text.rfind("taller"));
}

TEST_F(RasterFonts, VerticalAlignmentAndDirection)
{
    fixed_font("courier", 3, 10); // 12 points: h = 1200 units, 50 dots
    set_glyph_dot_size(24);
    struct Case {
        int valign;
        int shift; // dots lower than on the baseline
    };
    at(3600, 1200);
    draw_font_char('H', pcl_state(), 0, nullptr);
    const Box baseline = drawn_box();
    EXPECT_EQ(baseline.bottom, 149); // standing on the baseline at row 150
    for (const Case c : {Case {2, 37}, Case {1, 12}, Case {3, -12}}) {
        start();
        fixed_font("courier", 3, 10);
        pcl_state().valign = c.valign;
        at(3600, 1200);
        draw_font_char('H', pcl_state(), 0, nullptr);
        EXPECT_NEAR(drawn_box().top - baseline.top, c.shift, 1) << c.valign;
        EXPECT_EQ(drawn_box().left, baseline.left);
    }
    // At 90 degrees the text runs upwards: the cursor moves up by the HMI, the glyph's top
    // lies to the left of the start.
    start();
    fixed_font("courier", 3, 10);
    pcl_state().direction_cos = 0;
    pcl_state().direction_sin = 1024;
    at(3600, 1200);
    draw_font_char('H', pcl_state(), 0, nullptr);
    EXPECT_EQ(pcl_cursor().y, 3600 - 720);
    EXPECT_EQ(pcl_cursor().x, 1200);
    const Box turned = drawn_box();
    EXPECT_EQ(turned.width(), baseline.height());
    EXPECT_EQ(turned.height(), baseline.width());
    EXPECT_EQ(turned.right, 49);
    EXPECT_LE(turned.bottom, 150);
}

TEST_F(RasterFonts, CachedAndFreshGlyphsDrawTheSame)
{
    proportional_font(5, 14);
    set_glyph_dot_size(24);
    std::vector<std::uint8_t> pages[2];
    for (const bool cached : {true, false}) {
        start();
        proportional_font(5, 14);
        set_glyph_cache(cached);
        at(3600, 720);
        for (const char c : std::string_view("Quick brown fox"))
            draw_font_char(static_cast<unsigned char>(c), pcl_state(), 0, nullptr);
        pages[cached] = current_raster_page()->pixels;
    }
    set_glyph_cache(true);
    EXPECT_EQ(pages[0], pages[1]);
    EXPECT_GT(font_text_width(nullptr, "Quick brown fox\\nmore", pcl_state()),
        font_text_width(nullptr, "Quick brown", pcl_state()));
    EXPECT_EQ(font_text_width(nullptr, "Quick brown fox\\nmore", pcl_state()),
        font_text_width(nullptr, "Quick brown fox\rmore", pcl_state()));
}

} // namespace
