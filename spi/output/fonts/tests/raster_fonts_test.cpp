/*
 * Checks how a font described by the printer state is chosen, sized, turned into glyph bitmaps and
 * drawn into the page raster. The fixture reopens the font list and resets the raster fonts around
 * each test, and its helpers write font fields straight into the shared PCL state before
 * announcing the change. A test then asks for a glyph directly, or draws at a cursor set by hand
 * and measures the dots left behind. Positions and sizes are in 1/7200 inch, so a 300 dpi dot is
 * 24 units. State, cursor and raster are shared, so the page must be started before the font and
 * cursor are set.
 */
#include "api/forms/model/kel_form.h"
#include "api/forms/model/lookup_tables.h"
#include "base/imap.h"
#include "platform/fonts/glyphs.h"
#include "spi/output/fonts/font_list.h"
#include "spi/output/fonts/raster_fonts.h"
#include "spi/output/raster/tests/emulator_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The black box of the dots drawn into the raster.
struct Box {
    // The defaults describe an empty box: with the last row and column at -1, height() and width()
    // both come out as 0.
    int top = 0, left = 0, bottom = -1, right = -1, dots = 0;
    int height() const { return bottom - top + 1; }
    int width() const { return right - left + 1; }
};

// Scans the whole current page, not just the last character, so a test that measures one glyph
// needs a page with nothing else on it. Only pixels of value 0 count; dots drawn in another value
// are not seen.
Box drawn_box()
{
    // The first row and column start far above any real page size and the last ones at -1, so the
    // first black dot replaces all four.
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
    // Without a black dot the start values would give a nonsense box, so the empty one is
    // returned, the same as when no raster exists.
    return box.dots ? box : Box {};
}

class RasterFonts : public RasterEmulator {
protected:
    RasterFonts()
    {
        // The reset comes before the list is reopened, so a test does not inherit fonts or glyphs
        // from the one before it.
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
        // At 10 characters per inch the pitch is 7200 / 10 = 720 units, at 8 it is 900. The HMI
        // takes the same value, so each character advances by exactly one pitch.
        state.pitch = static_cast<int>(7200 / cpi);
        state.hmi = state.pitch;
        // Both font helpers drop the font file, so a test that wants one must set font_file after
        // calling them.
        state.font_file.clear();
        pcl_font_changed(false);
    }
    static void proportional_font(int typeface, double points)
    {
        PclState& state = pcl_state();
        state.font_name = "helvetica";
        state.typeface = typeface;
        state.spacing = 1;
        // A point is 1/72 inch, or 100 units: 14 points give a height of 1400.
        state.height = static_cast<int>(points * 100);
        state.font_file.clear();
        pcl_font_changed(true);
    }
    // Takes the vertical position first, the reverse of the usual x, y order.
    static void at(int v, int h)
    {
        pcl_cursor().y = v;
        pcl_cursor().x = h;
    }
    // A fresh model on a custom page of 1.2 × 1.1 inches.
    void small_page()
    {
        start();
        // Both page dimensions are packed into one integer in hundredths of an inch, 120 in the
        // upper half and 110 in the lower 16 bits.
        pcl_state().paper_size = 120 << 16 | 110;
        ASSERT_NE(pcl_page_setup(), 0);
    }
    // The file is copied on the first call only, because copy_file without options reports an
    // error when the target already exists.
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
    // Courier's size is the pitch divided by 0.6, so 10 per inch gives 720 / 0.6 = 1200; GnuMICR's
    // is 4/3 of the pitch, giving 960. At 300 dpi the pixel height is the size divided by 24 and
    // cut to a whole number: 1500 / 24 = 62.5 becomes 62.
    for (const auto& c : cases) {
        fixed_font(c.name, 3, c.cpi);
        EXPECT_EQ(font_nominal_size(pcl_state()), c.size) << c.name << " " << c.cpi;
        EXPECT_EQ(font_pixel_height(pcl_state(), 300), c.dots_300) << c.name << " " << c.cpi;
    }
    // A zero pitch must give a zero size and width instead of a division by zero; the same goes
    // for a proportional font of zero height.
    pcl_state().pitch = 0;
    EXPECT_EQ(font_nominal_size(pcl_state()), 0);
    EXPECT_EQ(font_char_width('x', pcl_state(), nullptr), 0);
    proportional_font(4, 0);
    EXPECT_EQ(font_char_width(' ', pcl_state(), nullptr), 0);
    // Nested integer divisions would divide by zero here; the width is 0.6 × the size.
    for (const int height : {1, 7, 99, 2000000000}) {
        // The expected width is cut, not rounded: 7 gives 4, 99 gives 59 and 1 gives 0. The
        // largest height gives 1200000000, which fits an int although height * 6 would not.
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
    // With no form there is no table to consult, so the number alone decides. Different numbers
    // may share a face: 4 and 516 both give Helvetica, 0 and 3 both give Courier New.
    for (const auto& c : numbers) {
        state.typeface = c.typeface;
        EXPECT_EQ(font_face_name(state, nullptr), c.face) << c.typeface;
    }
    KelForm* opened = nullptr;
    ASSERT_EQ(KelFormOpen(&opened), 0u);
    const KelFormPtr form(opened);
    // The form's table is keyed by font name and wins over the typeface number: "courier" becomes
    // Times New Roman although number 3 means Courier New.
    KelCfsTableEntrySet(form.get(), "WINDOWS FONT", "courier", "Times New Roman");
    state.font_name = "courier";
    state.typeface = 3;
    EXPECT_EQ(font_face_name(state, form.get()), "Times New Roman");
    // "times" has no table entry, so the choice falls back to number 3; the name itself does not
    // select a Times face.
    state.font_name = "times";
    EXPECT_EQ(font_face_name(state, form.get()), "Courier New");
}

TEST_F(RasterFonts, SpaceAndMissingCharactersGiveEmptyGlyphs)
{
    fonts::GlyphBitmap glyph;
    fonts::TextMetrics metrics;
    proportional_font(4, 12);
    // A character without a picture still succeeds, with a single entry in bits and zero metrics,
    // so callers must not take true to mean there is something to draw.
    ASSERT_TRUE(windows_glyph(glyph, ' ', metrics, pcl_state(), nullptr));
    EXPECT_EQ(glyph.bits.size(), 1u);
    EXPECT_EQ(glyph.black_box_x + glyph.black_box_y + glyph.origin_x + glyph.origin_y + glyph.cell_inc_x, 0);
    ASSERT_TRUE(windows_glyph(glyph, 0x81, metrics, pcl_state(), nullptr));
    EXPECT_EQ(glyph.bits.size(), 1u);
    EXPECT_EQ(glyph.cell_inc_x, 0);
    // The same metrics variable and font now give a real glyph, which shows that the empty results
    // above come from the characters and not from the font.
    ASSERT_TRUE(windows_glyph(glyph, 'W', metrics, pcl_state(), nullptr));
    EXPECT_GT(glyph.black_box_x, 0);
    // A space in a proportional font advances by the HMI and draws nothing.
    set_glyph_dot_size(24);
    // An HMI unlike any natural width proves that the advance comes from it: 1000 + 333 = 1333.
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
    // 1333 is where the earlier space left the cursor; the missing character added nothing to it.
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
        // 0.125 inch at 300 dpi is 37.5 dots, so the tolerance admits a cell of 37 or 38, while
        // the black box may be at most 37 wide and stays within its cell.
        EXPECT_NEAR(glyph.cell_inc_x, 0.125 * 300, 0.5);
        EXPECT_LE(glyph.black_box_x, static_cast<int>(0.125 * 300));
        // Only the digits are held to the full height; the letters A to D are checked for cell and
        // box width alone. 0.117 inch is 35.1 dots, so 35 or 36 pass.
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
    // The cursor at 7200 units is row 300, and a glyph on the baseline ends in the row just above
    // it.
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
    // Removing the file again must fail, since closing the list has already released the single
    // hold that two additions left.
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
    // The first and last match coincide only if the path occurs once. The check before it is
    // needed, because both searches would also agree if the path were absent.
    EXPECT_EQ(text.find(bogus), text.rfind(bogus));
    // Neither the unknown name nor the unloadable file yields a face, so number 4 decides.
    EXPECT_EQ(font_face_name(state, nullptr), "Helvetica");
}

TEST_F(RasterFonts, EmTallerThanThePageIsRefused)
{
    // 100000 points are 10000000 units, well over a thousand inches, so no page can hold the em.
    proportional_font(4, 100000);
    fonts::GlyphBitmap glyph;
    fonts::TextMetrics metrics;
    EXPECT_FALSE(windows_glyph(glyph, 'A', metrics, pcl_state(), nullptr));
    at(3000, 1000);
    draw_font_char('A', pcl_state(), 0, nullptr);
    draw_font_char('B', pcl_state(), 0, nullptr);
    EXPECT_EQ(drawn_box().dots, 0);
    // A refused character leaves the cursor where it was, unlike a space, which advances without
    // drawing.
    EXPECT_EQ(pcl_cursor().x, 1000);
    const std::string text = log();
    EXPECT_NE(text.find("taller than the page"), std::string::npos);
    // Three glyph requests were refused, one direct and two through drawing, yet the message may
    // appear only once.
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
    // The shifts are fractions of the 50-dot size: 3/4 is 37.5, 1/4 is 12.5, and alignment 3
    // raises the text by about 1/4. The tolerance of one dot absorbs the halves.
    for (const Case c : {Case {2, 37}, Case {1, 12}, Case {3, -12}}) {
        // Each case needs a clean page, or the box would also take in the previous letter; the
        // font has to be set again on the fresh model.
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
    // Direction is held as cosine and sine scaled by 1024, so 0 and 1024 mean a quarter turn.
    pcl_state().direction_cos = 0;
    pcl_state().direction_sin = 1024;
    at(3600, 1200);
    draw_font_char('H', pcl_state(), 0, nullptr);
    EXPECT_EQ(pcl_cursor().y, 3600 - 720);
    EXPECT_EQ(pcl_cursor().x, 1200);
    const Box turned = drawn_box();
    EXPECT_EQ(turned.width(), baseline.height());
    EXPECT_EQ(turned.height(), baseline.width());
    // The start at 1200 units is column 50. The glyph's lowest row lies one dot to the left of it,
    // at 1176 units, which is column 49.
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
        // The bool serves as index: pages[1] holds the cached drawing and pages[0] the uncached
        // one.
        pages[cached] = current_raster_page()->pixels;
    }
    // The cache switch outlives the page, so it is turned back on for whatever runs next.
    set_glyph_cache(true);
    EXPECT_EQ(pages[0], pages[1]);
    // The text holds a backslash followed by the letter n, not a newline. It must be measured like
    // a carriage return, and the longer first line must make the text wider than "Quick brown".
    EXPECT_GT(font_text_width(nullptr, "Quick brown fox\\nmore", pcl_state()),
        font_text_width(nullptr, "Quick brown", pcl_state()));
    EXPECT_EQ(font_text_width(nullptr, "Quick brown fox\\nmore", pcl_state()),
        font_text_width(nullptr, "Quick brown fox\rmore", pcl_state()));
}

// The dots of a character placed one at a time by the text direction, as the glyph's
// rows are drawn: the picture the row-wise drawing must give dot for dot.
void draw_char_dot_by_dot(int character)
{
    // Leaves the cursor alone, so the caller has to position each character itself.
    fonts::GlyphBitmap glyph;
    fonts::TextMetrics metrics;
    if (!windows_glyph(glyph, character, metrics, pcl_state(), nullptr) || character < metrics.first_char
        || character > metrics.last_char)
        return;
    const PclState& state = pcl_state();
    const PageGeometry& page = pcl_geometry();
    const std::int64_t dot = glyph_dot_size();
    const std::int64_t h = font_nominal_size(state);
    // Only alignment 2 is handled besides the baseline, which covers the two values the comparison
    // below uses.
    const std::int64_t offset = state.valign == 2 ? 3 * h / 4 : 0;
    const std::int64_t cos = state.direction_cos;
    const std::int64_t sin = state.direction_sin;
    for (int row = 0; row < glyph.black_box_y; ++row)
        for (int column = 0; column < glyph.black_box_x; ++column) {
            if (!glyph.dot(column, row))
                continue;
            // r is the distance down from the baseline and is negative above it: a row 30 dots up
            // at 24 units gives -720. d is the distance along the text.
            const std::int64_t r = offset - (glyph.origin_y - row) * dot;
            const std::int64_t d = (glyph.origin_x + column) * dot;
            // Rotation comes first, then the cursor, then scaling to page dots. Division cuts
            // towards zero, so a position of -6 units at 300 dpi gives -1800 / 7200 = 0 and still
            // lands on the first row or column, while -24 gives -1 and is dropped below.
            const std::int64_t v = ((r * cos - d * sin) / 1024 + pcl_cursor().y) * page.y_resolution / 7200;
            const std::int64_t x = ((r * sin + d * cos) / 1024 + pcl_cursor().x) * page.x_resolution / 7200;
            if (v >= 0 && x >= 0 && v < page.height && x < page.width)
                pcl_set_pixel(static_cast<int>(x), static_cast<int>(v), state.drawing_value);
        }
}

// Draws every combination twice, by rows and dot by dot, and requires the same pixels, page flags
// and drawn box. That makes 5 directions, 8 cursors and 2 fonts, or 80 comparisons for each page
// kind.
TEST_F(RasterFonts, GlyphRowsDrawTheSameDotsAsDotByDotAtEveryEdgeAndDirection)
{
    struct Direction {
        int cos, sin;
    };
    const Direction directions[] = {{1024, 0}, {0, 1024}, {-1024, 0}, {0, -1024}, {724, 724}};
    // These counters prove at the end that both outcomes occurred; otherwise the comparisons could
    // pass without ever drawing, or without ever missing the page.
    int touched = 0;
    int untouched = 0;
    // Printer pages, fax normal (glyph dots fall on uneven page dots) and fax fine.
    const struct {
        int fax, x_resolution, y_resolution;
    } pages[] = {{0, 300, 300}, {1, 204, 98}, {2, 204, 196}};
    for (const auto& [fax, x_resolution, y_resolution] : pages) {
        output_mode().fax_mode = fax != 0;
        output_mode().paper_fax_mode = fax;
        // The mode has to be set before the page, because the page setup derives its resolutions
        // from it; the assertions below confirm that it did.
        small_page();
        ASSERT_EQ(pcl_geometry().x_resolution, x_resolution);
        ASSERT_EQ(pcl_geometry().y_resolution, y_resolution);
        ASSERT_LT(pcl_geometry().width, 400);
        const int width = pcl_geometry().width * 7200 / pcl_geometry().x_resolution;
        const int height = pcl_geometry().height * 7200 / pcl_geometry().y_resolution;
        // Cursors (v, h) whose glyphs cross each edge of the page, lie inside it or off it:
        // a little above or left of the page still lands on its first row or column (the
        // glyph columns just left of the page at -150 units; at -144 on 300 dpi pages they
        // fall on dots of their own).
        const std::pair<int, int> cursors[] = {{3600, 3600}, {150, 3600}, {3600, -150}, {3600, -144},
            {3600, width - 300}, {height + 300, 3600}, {-9000, -9000}, {height - 100, width - 100}};
        for (const Direction direction : directions)
            for (const auto& [v, h] : cursors)
                for (const bool large : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "page " << pcl_geometry().width << "x" << pcl_geometry().height
                                                    << " direction " << direction.cos << "," << direction.sin << " at "
                                                    << v << "," << h << " large " << large);
                    struct Drawn {
                        std::vector<std::uint8_t> pixels;
                        bool made = false, blank = true, empty = true;
                        PclDrawnBox box;
                    } drawn[2];
                    for (const bool rows : {true, false}) {
                        small_page();
                        // Courier at 10 pitch, or Times at 40 points with glyphs wider than 32 dots.
                        if (large)
                            proportional_font(5, 40);
                        else
                            fixed_font("courier", 3, 10);
                        // The finer resolution sets the glyph dot: 7200 / 300 = 24 units, and on
                        // both fax pages 7200 / 204 = 35. On the 98-line page several glyph rows
                        // therefore fall on one page row.
                        set_glyph_dot_size(7200 / std::max(pcl_geometry().x_resolution, pcl_geometry().y_resolution));
                        PclState& state = pcl_state();
                        state.direction_cos = direction.cos;
                        state.direction_sin = direction.sin;
                        // The small font draws with 96 and the large one with 0, so a value other
                        // than black is compared as well.
                        state.drawing_value = large ? 0 : 96;
                        state.valign = large ? 2 : 0;
                        pcl_drawn_box_reset();
                        for (const char c : std::string_view("Wg@|")) {
                            // The cursor is set before every character because draw_font_char
                            // advances it and the reference does not. All four glyphs thus lie on
                            // top of each other at the edge under test.
                            at(v, h);
                            if (rows)
                                draw_font_char(c, state, 0, nullptr);
                            else
                                draw_char_dot_by_dot(c);
                        }
                        // drawn[1] is the row-wise result and drawn[0] the reference.
                        Drawn& out = drawn[rows];
                        out.made = current_raster_page() != nullptr;
                        if (out.made)
                            out.pixels = current_raster_page()->pixels;
                        out.blank = pcl_page_blank();
                        out.empty = pcl_raster_empty();
                        out.box = pcl_drawn_box();
                    }
                    EXPECT_EQ(drawn[1].made, drawn[0].made);
                    ++(drawn[0].made ? touched : untouched);
                    EXPECT_TRUE(drawn[1].pixels == drawn[0].pixels);
                    EXPECT_EQ(drawn[1].blank, drawn[0].blank);
                    EXPECT_EQ(drawn[1].empty, drawn[0].empty);
                    const PclDrawnBox& a = drawn[1].box;
                    const PclDrawnBox& b = drawn[0].box;
                    EXPECT_EQ(std::tie(a.first_row, a.first_column, a.last_row, a.last_column),
                        std::tie(b.first_row, b.first_column, b.last_row, b.last_column));
                }
    }
    // Some cases draw nothing at all, and then no raster is made.
    EXPECT_GT(untouched, 0);
    EXPECT_GT(touched, 0);
}

} // namespace
