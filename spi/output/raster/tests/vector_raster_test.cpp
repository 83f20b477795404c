// Lines and polygons in the page raster: one table of cases run against both drawings (the
// OSMesa one and the scan converter), and the two compared on shapes where GL's own rules
// decide (wide diagonal lines, crossing contours, tessellated concave outlines).
#include "emulator_fixture.h"

#include "spi/output/fonts/font_list.h"
#include "spi/output/fonts/raster_fonts.h"
#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/vector_raster.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

namespace {

using Contours = std::vector<std::vector<RasterPoint>>;

std::vector<RasterPoint> square(int left, int top, int size)
{
    return {{left, top}, {left + size, top}, {left + size, top + size}, {left, top + size}};
}

struct NamedDrawing {
    const char* name;
    RasterVectorDrawing* drawing;
};

class VectorRaster : public RasterEmulator {
protected:
    VectorRaster() { pcl_page_setup(); }
    ~VectorRaster() override { vector_raster_reset(); }

    static std::vector<NamedDrawing> drawings()
    {
        RasterVectorDrawing* mesa = mesa_vector_drawing();
        EXPECT_NE(mesa, nullptr) << "no OSMesa RGBA context";
        std::vector<NamedDrawing> all {{"scan", &scan_vector_drawing()}};
        if (mesa)
            all.push_back({"mesa", mesa});
        return all;
    }
    // A white page of the current geometry.
    static PageRaster& fresh_page()
    {
        mark_raster_page_clear();
        return ensure_raster_page();
    }
    static void paint(int left, int top, int width, int height, std::uint8_t value)
    {
        PageRaster& page = ensure_raster_page();
        for (int r = top; r < top + height; ++r)
            std::fill(page.row(r) + left, page.row(r) + left + width, value);
    }
    static int count(int value, int left = 0, int top = 0, int width = -1, int height = -1)
    {
        const PageRaster& page = *current_raster_page();
        width = width < 0 ? page.width : width;
        height = height < 0 ? page.height : height;
        int n = 0;
        for (int r = top; r < top + height; ++r)
            n += static_cast<int>(std::count(page.row(r) + left, page.row(r) + left + width, value));
        return n;
    }
    static int column_count(int column, int value)
    {
        const PageRaster& page = *current_raster_page();
        int n = 0;
        for (int r = 0; r < page.height; ++r)
            n += page.row(r)[column] == value;
        return n;
    }
    static void solid_black()
    {
        pcl_state().drawing_value = 0;
        pcl_select_pattern(2, 100);
    }
};

TEST_F(VectorRaster, OddRuleLeavesAHoleWhereSubPathsOverlapNonZeroDoesNot)
{
    struct Case {
        bool odd;
        int black;
        int overlap_value;
    };
    // Two squares of 100 dots overlapping by 50 × 50, both drawn the same way round.
    const Case cases[] = {{true, 2 * 10000 - 2 * 2500, 255}, {false, 2 * 10000 - 2500, 0}};
    for (const NamedDrawing& d : drawings())
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + (c.odd ? " odd" : " non-zero"));
            fresh_page();
            solid_black();
            d.drawing->polygon({square(100, 100, 100), square(150, 150, 100)}, c.odd, false);
            EXPECT_EQ(count(0), c.black);
            EXPECT_EQ(dot(175, 175), c.overlap_value);
            EXPECT_EQ(dot(120, 120), 0);
            EXPECT_EQ(dot(240, 240), 0);
            EXPECT_EQ(dot(99, 120), 255);
            EXPECT_EQ(dot(200, 120), 255);
            EXPECT_FALSE(pcl_page_blank());
            EXPECT_FALSE(pcl_raster_empty());
        }
}

TEST_F(VectorRaster, LineWidthInDotsAtThePageResolution)
{
    struct Case {
        double inches;
        RasterPoint from, to;
        int per_column;
    };
    const Case cases[] = {
        {0.001, {100, 500}, {400, 500}, 1},
        {0.1, {100, 500}, {400, 500}, 30},
        {0.001, {100, 500}, {400, 600}, 1}, // shallow: one dot a column all the same
        {0.1, {100, 500}, {400, 600}, 30},
        {0.05, {100, 500}, {400, 460}, 15},
    };
    for (const NamedDrawing& d : drawings())
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + " width " + std::to_string(c.inches) + " to row "
                + std::to_string(c.to.v));
            fresh_page();
            solid_black();
            d.drawing->polyline({c.from, c.to}, c.inches);
            for (int column = 110; column <= 390; column += 7)
                ASSERT_EQ(column_count(column, 0), c.per_column) << "column " << column;
            EXPECT_EQ(column_count(90, 0), 0);
            EXPECT_EQ(column_count(410, 0), 0);
        }
}

TEST_F(VectorRaster, PatternedPolygonOverBlackAndWhite)
{
    // Rows of the user pattern differ so that a pattern laid upside down or shifted shows.
    std::array<std::uint16_t, 16> pattern {};
    for (std::size_t r = 0; r < 16; ++r)
        pattern[r] = static_cast<std::uint16_t>(0x8001U << (r % 8) | (r << 4));
    struct Case {
        bool opaque;
        std::uint8_t background;
        int where_bit;
        int where_no_bit;
    };
    const Case cases[] = {{true, 0, 0, 255}, {false, 0, 0, 0}, {true, 255, 0, 255}, {false, 255, 0, 255}};
    for (const NamedDrawing& d : drawings())
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + (c.opaque ? " opaque" : " transparent") + " over "
                + std::to_string(c.background));
            fresh_page();
            paint(40, 50, 300, 200, c.background);
            pcl_state().user_patterns[3] = pattern;
            pcl_state().drawing_value = 0;
            pcl_select_pattern(4, 3);
            // A rectangle inside the painted area that starts off the 16-dot grid.
            d.drawing->polygon({{{67, 71}, {301, 71}, {301, 233}, {67, 233}}}, true, c.opaque);
            int wrong = 0;
            for (int r = 71; r < 233; ++r)
                for (int col = 67; col < 301; ++col) {
                    const bool bit = (pattern[static_cast<std::size_t>(r % 16)] >> (15 - col % 16)) & 1U;
                    wrong += dot(col, r) != (bit ? c.where_bit : c.where_no_bit);
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(dot(66, 100), c.background);
            EXPECT_EQ(dot(301, 100), c.background);
        }
    // A polygon wider and taller than the drawing's scratch tiles keeps the pattern's phase
    // across their edges.
    for (const NamedDrawing& d : drawings()) {
        SCOPED_TRACE(std::string(d.name) + " across tiles");
        fresh_page();
        pcl_state().user_patterns[3] = pattern;
        pcl_state().drawing_value = 0;
        pcl_select_pattern(4, 3);
        d.drawing->polygon({{{467, 471}, {1601, 471}, {1601, 1333}, {467, 1333}}}, true, false);
        int wrong = 0;
        for (int r = 465; r < 1340; ++r)
            for (int col = 460; col < 1610; ++col) {
                const bool inside = r >= 471 && r < 1333 && col >= 467 && col < 1601;
                const bool bit = (pattern[static_cast<std::size_t>(r % 16)] >> (15 - col % 16)) & 1U;
                wrong += dot(col, r) != (inside && bit ? 0 : 255);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Glyphs are written straight into the raster; a polygon drawn after a glyph covers it, and
// a glyph drawn after the polygon covers that.
TEST_F(VectorRaster, PolygonsAndGlyphsCoverWhatCameBefore)
{
    raster_fonts_reset();
    close_font_list();
    open_font_list("");
    PclState& state = pcl_state();
    state.font_name = "courier";
    state.typeface = 3;
    state.spacing = 0;
    state.pitch = 720; // 10 pitch, 12 points: about 50 dots at 300 dpi
    state.hmi = 720;
    pcl_font_changed(false);
    set_glyph_dot_size(24);
    auto glyph_at_row_150 = [] {
        pcl_state().drawing_value = 0;
        pcl_cursor() = {1200, 3600};
        draw_font_char('H', pcl_state(), 0, nullptr);
    };
    // The polygon covers rows 100 to 199 and columns 40 to 139, the glyph's cell and more.
    for (const NamedDrawing& d : drawings()) {
        SCOPED_TRACE(d.name);
        fresh_page();
        glyph_at_row_150();
        const int glyph_dots = count(0, 40, 100, 100, 100);
        ASSERT_GT(glyph_dots, 100);
        ASSERT_EQ(count(0), glyph_dots);
        pcl_state().drawing_value = 128;
        pcl_select_pattern(2, 100);
        d.drawing->polygon({square(40, 100, 100)}, false, false);
        EXPECT_EQ(count(0), 0);
        EXPECT_EQ(count(128), 100 * 100);
        glyph_at_row_150();
        EXPECT_EQ(count(0), glyph_dots);
        EXPECT_EQ(count(128), 100 * 100 - glyph_dots);
        flush_raster_page();
        EXPECT_EQ(count(0, 40, 100, 100, 100), glyph_dots);
    }
    close_font_list();
    raster_fonts_reset();
}

TEST_F(VectorRaster, ShapesReachingPastThePageAreCut)
{
    const PageGeometry& page = pcl_geometry();
    for (const NamedDrawing& d : drawings()) {
        SCOPED_TRACE(d.name);
        fresh_page();
        solid_black();
        d.drawing->polygon({{{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}}}, true, false);
        EXPECT_EQ(count(0), page.width * page.height);
        fresh_page();
        d.drawing->polygon({square(-500, -500, 100)}, true, true);
        EXPECT_EQ(count(255), page.width * page.height);
        // A line 30 dots wide along the top edge, its centre 5 rows above the page: rows 0
        // to 10 show (dot centres from 15 above to 15 below the centre moved by 0.375, the
        // lower end in).
        d.drawing->polyline({{-100, -5}, {page.width + 100, -5}}, 0.1);
        for (int column = 0; column < page.width; column += 97)
            ASSERT_EQ(column_count(column, 0), 11) << "column " << column;
        d.drawing->polyline({}, 0.1);
        d.drawing->polygon({}, true, true);
    }
}

// Lines come out of both drawings alike. Polygons may differ where GL's tessellation moves
// an edge by a rounding: on edges and by one dot, so that every dot one drawing sets
// otherwise has a neighbour that the other sets so.
TEST_F(VectorRaster, BothDrawingsAgreeWithinOneDotOnEdges)
{
    RasterVectorDrawing* mesa = mesa_vector_drawing();
    ASSERT_NE(mesa, nullptr);
    const std::vector<RasterPoint> star {{400, 100}, {470, 330}, {270, 180}, {530, 180}, {330, 330}};
    const std::vector<RasterPoint> concave {{600, 100}, {900, 130}, {700, 200}, {910, 320}, {610, 300}, {680, 210}};
    const std::vector<RasterPoint> zigzag {{100, 500}, {300, 560}, {320, 800}, {150, 700}, {900, 690}, {800, 520}};
    struct Shape {
        const char* name;
        bool exact;
        std::function<void(RasterVectorDrawing&)> draw;
    };
    const Shape shapes[] = {
        {"star odd", false, [&](RasterVectorDrawing& d) { d.polygon({star}, true, false); }},
        {"star non-zero", false, [&](RasterVectorDrawing& d) { d.polygon({star}, false, false); }},
        {"concave with a hole", false,
            [&](RasterVectorDrawing& d) { d.polygon({concave, square(690, 150, 40)}, true, false); }},
        {"zigzag 1 dot", true, [&](RasterVectorDrawing& d) { d.polyline(zigzag, 0.001); }},
        {"zigzag 4 dots", true, [&](RasterVectorDrawing& d) { d.polyline(zigzag, 4.0 / 300); }},
        {"zigzag 25 dots", true, [&](RasterVectorDrawing& d) { d.polyline(zigzag, 25.0 / 300); }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        solid_black();
        fresh_page();
        shape.draw(scan_vector_drawing());
        const std::vector<std::uint8_t> scan = current_raster_page()->pixels;
        fresh_page();
        shape.draw(*mesa);
        const PageRaster& page = *current_raster_page();
        const std::vector<std::uint8_t>& gl = page.pixels;
        auto near = [&](const std::vector<std::uint8_t>& image, int x, int y, std::uint8_t value) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < page.width && ny < page.height
                        && image[static_cast<std::size_t>(ny) * page.width + nx] == value)
                        return true;
                }
            return false;
        };
        int differ = 0, far = 0, black = 0;
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * page.width + x;
                black += scan[i] == 0;
                if (scan[i] == gl[i])
                    continue;
                ++differ;
                far += !near(scan, x, y, gl[i]) || !near(gl, x, y, scan[i]);
            }
        EXPECT_GT(black, 1000);
        EXPECT_EQ(far, 0);
        EXPECT_LT(differ, shape.exact ? 1 : black / 500) << differ << " of " << black;
    }
}

TEST_F(VectorRaster, TheRasterFormatsUseOsMesaWhenTheProbeFindsIt)
{
    EXPECT_EQ(probed_vector_engine(), VectorEngine::mesa);
    EXPECT_EQ(&raster_vector_drawing(), mesa_vector_drawing());
    set_raster_vector_drawing(&scan_vector_drawing());
    EXPECT_EQ(&raster_vector_drawing(), &scan_vector_drawing());
    set_raster_vector_drawing(nullptr);
    EXPECT_EQ(&raster_vector_drawing(), &probed_vector_drawing());
}

// The form back end's polygon and line commands in a raster format: sub-paths become
// contours, "opaque" reaches the drawing, and the points are device dots.
TEST_F(VectorRaster, FormPolygonsAndLinesReachTheDrawingInUse)
{
    // The model's top margin at the logical page's top reserve: form dots are page dots.
    pcl_state().top_margin = pcl_geometry().top_reserve;
    auto two_squares = [] {
        for (const int corner : {100, 150}) {
            add_point(corner, corner);
            add_point(0, 100);
            add_point(100, 0);
            add_point(0, -100);
            draw_polygon("sub", 0, "", "", "");
        }
    };
    struct Case {
        const char* rule;
        const char* fill;
        const char* mode;
        std::uint8_t background;
        int overlap; // the dot in both squares
        int white_inside; // white dots in a 40 × 40 corner of the first square
    };
    const Case cases[] = {
        {"odd", "s100", "opaque", 0, 0, 0},
        {"odd", "s100", "", 255, 255, 0},
        {"winding", "s100", "", 255, 0, 0},
        {"winding", "s10", "opaque", 0, 255, 1600 - 1600 / 32},
        {"winding", "s10", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " " + c.fill + " " + c.mode + " over " + std::to_string(c.background));
        fresh_page();
        paint(0, 0, 400, 400, c.background);
        two_squares();
        draw_polygon(c.rule, 300, c.fill, "", c.mode);
        EXPECT_EQ(dot(176, 177), c.overlap);
        EXPECT_EQ(count(255, 100, 100, 40, 40), c.white_inside);
        EXPECT_EQ(dot(260, 260), c.background);
    }
    fresh_page();
    add_point(500, 100);
    add_point(0, 300);
    draw_polyline(300, 0.1);
    EXPECT_EQ(column_count(250, 0), 30);
    EXPECT_TRUE(path_points().points.empty());
}

TEST_F(VectorRaster, StippleTilesThePatternTwiceEachWay)
{
    std::array<std::uint16_t, 16> pattern {};
    pattern[0] = 0x8001;
    pattern[15] = 0x1234;
    const PolygonStipple stipple = stipple_from_pattern(pattern);
    EXPECT_EQ(stipple[0], 0x80);
    EXPECT_EQ(stipple[1], 0x01);
    EXPECT_EQ(stipple[2], 0x80);
    EXPECT_EQ(stipple[3], 0x01);
    EXPECT_EQ(stipple[16 * 4 + 2], 0x80);
    EXPECT_EQ(stipple[31 * 4 + 1], 0x34);
    EXPECT_EQ(stipple[15 * 4 + 2], 0x12);
    EXPECT_EQ(line_width_dots(0.001, 300, 300), 1);
    EXPECT_EQ(line_width_dots(0.1, 300, 300), 30);
    EXPECT_EQ(line_width_dots(0.1, 204, 98), 15);
    EXPECT_EQ(line_width_dots(10, 300, 300), 255);
    EXPECT_EQ(line_width_dots(-1, 300, 300), 1);
}

} // namespace
