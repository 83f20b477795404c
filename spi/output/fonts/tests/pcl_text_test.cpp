/*
 * Checks how text is measured, aligned and drawn at the cursor, both as raster glyphs and as text
 * records for a printer with its own fonts. The tests set the emulator state directly, announce
 * the change through pcl_font_changed, then align or feed text and look at the cursor, the black
 * dots or the records. Distances are in 1/7200 inch, so at 300 dpi one dot is 24 units. The font
 * state is shared by the whole process, so the fixture resets it around each test.
 */
#include "api/forms/model/kel_form.h"
#include "api/forms/render/text_metrics.h"
#include "spi/output/fonts/font_list.h"
#include "spi/output/fonts/raster_fonts.h"
#include "spi/output/raster/tests/emulator_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Stands in for the printer side: it keeps each font request and finished record, and writes
// positions as [..] and font changes as {..}, so that a whole record can be compared as one
// string.
class FakeXerox : public XeroxOutput {
public:
    void djde_duplex(int) override { }
    void djde_output_bin(int) override { }
    void djde_paper_size(std::string_view) override { }
    void djde_paper_source(int) override { }
    void djde_orientation(int) override { }
    void rectangle(int, int, int, int, int, int, int) override { }
    void text_record(std::string_view text) override { records.emplace_back(text); }
    void page(int, int, int, const PageRaster*) override { }
    int find_font(KelForm*, const XeroxFontRequest& request, XeroxFontChoice& choice) override
    {
        requests.push_back(request);
        // Filled in whatever the answer is, so a test that finds another font number knows that
        // the answer decided it. 7 is the font, 11 its character width and 13 the second offset.
        choice = {7, 11, 13};
        return answer;
    }
    void text_position(std::string& record, int row, int column, int page_height, int alignment, int offset1,
        int offset2) override
    {
        record += "[" + std::to_string(row) + "," + std::to_string(column) + "," + std::to_string(page_height) + ","
            + std::to_string(alignment) + "," + std::to_string(offset1) + "," + std::to_string(offset2) + "]";
    }
    void text_font(std::string& record, int font) override { record += "{" + std::to_string(font) + "}"; }

    // 0 takes the printer font in choice, -1 means no matching row, and 1 asks for the text to be
    // drawn as raster glyphs.
    int answer = 0;
    std::vector<XeroxFontRequest> requests;
    std::vector<std::string> records;
};

class PclText : public RasterEmulator {
protected:
    PclText() { raster_fonts_reset(); }
    ~PclText() override
    {
        // The fake is a local of the test body and is already gone here, so the pointer to it must
        // be dropped first.
        set_xerox_output(nullptr);
        // Must come before the reset: raster_fonts_release looks each path up in the files map,
        // which the reset empties, and would then leave the files with the platform.
        close_font_list();
        raster_fonts_reset();
    }
    static void courier_10()
    {
        PclState& state = pcl_state();
        // Pitch 720 gives a nominal size of 120 / (7200 / 720) = 12 points, or 1200 units. A
        // character measures 0.6 × 1200 = 720 units, the same as hmi, so measured width and cursor
        // advance agree.
        state.font_name = "courier";
        state.typeface = 3;
        state.spacing = 0;
        state.pitch = 720;
        state.hmi = 720;
        pcl_font_changed(false);
    }
    static int black() { return black_dots(0, 0, pcl_geometry().width - 1, pcl_geometry().height - 1); }
};

TEST_F(PclText, RightAndCentredTextMoveBackByTheirWidth)
{
    courier_10();
    struct Case {
        int halign, cos, sin;
        int dx, dy;
    };
    // ABCD is 4 × 720 = 2880 units wide; centring takes half, 1440. A cosine or sine of 1024
    // stands for 1.
    const Case cases[] = {
        {0, 1024, 0, 0, 0},
        {2, 1024, 0, -2880, 0},
        {1, 1024, 0, -1440, 0},
        {2, 0, 1024, 0, 2880}, // upwards text moves down by its width
    };
    for (const Case& c : cases) {
        PclState& state = pcl_state();
        state.halign = c.halign;
        state.direction_cos = c.cos;
        state.direction_sin = c.sin;
        pcl_font_changed(false);
        pcl_cursor() = {.x = 7200, .y = 7200};
        pcl_align_text("ABCD");
        EXPECT_EQ(pcl_cursor().x, 7200 + c.dx) << c.halign << " " << c.sin;
        EXPECT_EQ(pcl_cursor().y, 7200 + c.dy) << c.halign << " " << c.sin;
    }
}

TEST_F(PclText, RightAlignedTextEndsAtTheCursor)
{
    courier_10();
    pcl_state().halign = 2;
    pcl_cursor() = {.x = 7200, .y = 3600};
    pcl_align_text("MMMM");
    for (const char c : std::string_view("MMMM"))
        pcl_print_char(static_cast<unsigned char>(c));
    // The move back of 2880 units and four advances of 720 cancel out.
    EXPECT_EQ(pcl_cursor().x, 7200);
    const PageRaster* raster = current_raster_page();
    ASSERT_NE(raster, nullptr);
    int right = -1;
    for (int row = 0; row < raster->height; ++row)
        for (int column = 0; column < raster->width; ++column)
            if (raster->row(row)[column] == 0)
                right = std::max(right, column);
    // Unit 7200 is column 300. The M need not fill its 30-dot cell, so its last dot may lie up to
    // 6 columns short.
    EXPECT_LE(right, 300);
    EXPECT_GE(right, 300 - 6);
}

TEST_F(PclText, Pcl5OutputWithoutSoftFontLeavesRealisationAndAlignmentAlone)
{
    output_mode().pcl5_output = true;
    start();
    courier_10();
    PclState& state = pcl_state();
    state.halign = 1;
    // An unlikely value, so that finding it again below shows that realisation did not set the dot
    // size.
    set_glyph_dot_size(99);
    pcl_cursor() = {.x = 2000, .y = 1000};
    pcl_realize_font();
    pcl_align_text("centred");
    EXPECT_EQ(pcl_cursor().x, 2000);
    EXPECT_EQ(pcl_cursor().y, 1000);
    EXPECT_EQ(glyph_dot_size(), 99);
    EXPECT_FALSE(pcl_font_realize_pending());
    EXPECT_EQ(current_raster_page(), nullptr);
}

TEST_F(PclText, RealisationSetsTheGlyphDotSizeOfThePage)
{
    courier_10();
    pcl_realize_font();
    EXPECT_EQ(glyph_dot_size(), 24);
    EXPECT_EQ(pcl_state().xerox_font, -1);
    output_mode().fax_mode = true;
    output_mode().paper_fax_mode = 1;
    start();
    ASSERT_EQ(pcl_geometry().x_resolution, 204);
    ASSERT_EQ(pcl_geometry().y_resolution, 98);
    courier_10();
    pcl_realize_font();
    // The larger resolution counts: 7200 / 204 = 35, truncated.
    EXPECT_EQ(glyph_dot_size(), 35);
    // Only after a change is the font realised again.
    set_glyph_dot_size(1);
    pcl_realize_font();
    EXPECT_EQ(glyph_dot_size(), 1);
}

TEST_F(PclText, TextBytesOfTheStreamDrawGlyphsAtTheCursor)
{
    courier_10();
    pcl_state().left_margin = 0;
    pcl_cursor() = {.x = 720, .y = 3600};
    feed("AB\rC");
    // The carriage return goes to margin 0 and C advances by 720, which happens to be where A
    // began.
    EXPECT_EQ(pcl_cursor().x, 720);
    // The cursor stands at column 720 / 24 = 30 and row 3600 / 24 = 150, so A fills the cell of
    // columns 30 to 59 above that row.
    EXPECT_GT(black_dots(30, 100, 59, 150), 50); // A
    EXPECT_GT(black_dots(60, 100, 89, 150), 50); // B
    // C at the left margin, over nothing else.
    EXPECT_GT(black_dots(0, 100, 29, 150), 50);
    // Tab is outside the face's codes: nothing drawn, no move.
    const int before = black();
    const PclCursor where = pcl_cursor();
    feed("\t");
    EXPECT_EQ(black(), before);
    EXPECT_EQ(pcl_cursor().x, where.x);
}

TEST_F(PclText, XeroxPrinterFontsCollectTextRecords)
{
    FakeXerox xerox;
    output_mode().xerox_output = true;
    set_xerox_output(&xerox);
    start();
    courier_10();
    pcl_state().stroke_weight = 3;
    pcl_cursor() = {.x = 720, .y = 3600};
    feed("Hi");
    ASSERT_EQ(xerox.requests.size(), 1u);
    EXPECT_EQ(xerox.requests[0].typeface, "courier");
    EXPECT_DOUBLE_EQ(xerox.requests[0].points, 12);
    EXPECT_TRUE(xerox.requests[0].bold);
    EXPECT_EQ(pcl_state().xerox_font, 7);
    // Position is in dots, row 150 and column 30, and is written once: the second character joins
    // the open record without a new position or font.
    EXPECT_EQ(xerox_text_record(), "[150,30," + std::to_string(pcl_geometry().height) + ",0,11,13]{7}Hi");
    // A new font in the same record is selected in it.
    pcl_state().xerox_font = 8;
    feed("!");
    feed("\r");
    ASSERT_EQ(xerox.records.size(), 1u);
    EXPECT_EQ(xerox.records[0], "[150,30," + std::to_string(pcl_geometry().height) + ",0,11,13]{7}Hi{8}!");
    EXPECT_EQ(current_raster_page(), nullptr);

    // No matching row: the font number stays as it was.
    xerox.answer = -1;
    pcl_font_changed(false);
    feed("x");
    EXPECT_EQ(pcl_state().xerox_font, 8);
    // The earlier font change led to one new lookup, even though it found nothing.
    EXPECT_EQ(xerox.requests.size(), 2u);
    // A row that asks for rendering: the text is drawn as raster glyphs.
    xerox.answer = 1;
    pcl_font_changed(false);
    feed("\rW");
    EXPECT_EQ(pcl_state().xerox_font, -1);
    ASSERT_NE(current_raster_page(), nullptr);
    EXPECT_GT(black(), 50);
    // Turned text never asks for a printer font.
    pcl_state().direction_cos = 0;
    pcl_state().direction_sin = 1024;
    pcl_font_changed(false);
    feed("W");
    // The three requests are those for Hi, x and the upright W; the turned W adds none.
    EXPECT_EQ(xerox.requests.size(), 3u);
}

TEST_F(PclText, XeroxPrinterFontTextMovesBackByItsWidthInTheFontsCharacterWidth)
{
    FakeXerox xerox;
    output_mode().xerox_output = true;
    set_xerox_output(&xerox);
    start();
    courier_10();
    // The form whose text settings measure the text (courier at 10 characters an inch).
    KelForm* form = nullptr;
    ASSERT_EQ(KelFormOpen(&form), 0u);
    set_text_form(form);
    struct Case {
        int halign;
        const char* text;
    };
    // The empty text has width 0, and the rounding below keeps it there: (0 + 299) / 300 = 0.
    const Case cases[] = {{0, "ABCD"}, {1, "ABCD"}, {2, "ABCD"}, {2, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.halign);
        pcl_state().halign = c.halign;
        pcl_font_changed(false);
        pcl_cursor() = {.x = 7200, .y = 3600};
        pcl_align_text(c.text);
        // Without the printer font the width would come from the raster font's measure instead,
        // and the sums below would not apply.
        ASSERT_EQ(pcl_state().xerox_font, 7);
        // The text's width at 300 dpi in the form engine's metrics, made the font's: the
        // printer font's character width (11) per nominal size in dots (12 points: 50 dots).
        const std::int64_t w = KelTextWidth(font_extents_for(form->render.text, 300), c.text) / (c.halign == 1 ? 2 : 1);
        if (*c.text) {
            EXPECT_EQ(w, c.halign == 1 ? 60 : 120) << "four characters of a tenth of an inch";
        }
        // Adding 299 rounds up. Right-aligned: 120 × 11 × 7200 / 50 = 190080, and 190080 / 300 =
        // 633.6 becomes 634, leaving the cursor at 6566. Centred: 95040 / 300 = 316.8 becomes 317.
        const std::int64_t moved = c.halign == 0 ? 0 : (w * 11 * 7200 / 50 + 299) / 300;
        EXPECT_EQ(pcl_cursor().x, 7200 - moved);
        if (c.halign != 0 && *c.text) {
            EXPECT_LT(pcl_cursor().x, 7200) << "the text moves";
        }
        EXPECT_EQ(pcl_cursor().y, 3600);
    }
    // The raster fonts keep only the pointer, so it is cleared before the form is closed.
    set_text_form(nullptr);
    KelFormClose(form);
}

} // namespace
