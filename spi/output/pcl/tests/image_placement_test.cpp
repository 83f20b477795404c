// Images on pages and forms: the image sources over files the tests write with the libraries,
// placements read back from the page raster, the PCL5 bytes of colour and monochrome
// raster graphics, and the image commands of forms with their outlines.
#include "spi/output/destination/output_mode.h"
#include "spi/output/pcl/tests/pcl_job_fixture.h"
#include "spi/output/raster/image_placement.h"
#include "spi/output/raster/page_files.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/pcl_stream.h"
#include "spi/output/raster/testing/image_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

// The fixtures are described by designated initialisers that name only what differs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Both sizes divide evenly: the quarters fall at column 16 and row 8, a row of 1, 2 or 4 bits per
// pixel fills whole bytes, and tiles of 16 cover the image exactly.
constexpr int fixture_width = 64;
constexpr int fixture_height = 32;

// The test pattern: 0 dark (left quarter and top quarter), 1 red (right quarter), 2 light.
int region(int x, int y)
{
    // Dark is tested first, so the corner where the top and right quarters meet is dark: (50, 3)
    // gives 0, (50, 20) gives 1 and (20, 20) gives 2.
    if (x < fixture_width / 4 || y < fixture_height / 4)
        return 0;
    return x >= fixture_width * 3 / 4 ? 1 : 2;
}

FixturePixel by_region(FixtureSamples dark, FixtureSamples red, FixtureSamples light)
{
    return [=](int x, int y) {
        const int r = region(x, y);
        return r == 0 ? dark : r == 1 ? red : light;
    };
}

// Red is index 2 and white index 1, not the region numbers, so indexed fixtures pass their samples
// as {0}, {2}, {1}.
const std::vector<std::array<int, 3>> fixture_palette {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}};

// The bounds start inverted so that the first black dot replaces them all. With no black dot,
// height() and width() mean nothing; only black, then 0, may be read.
struct Box {
    int first_row = INT32_MAX;
    int first_column = INT32_MAX;
    int last_row = -1;
    int last_column = -1;
    long black = 0;
    int height() const { return last_row - first_row + 1; }
    int width() const { return last_column - first_column + 1; }
};

// The black dots of the page raster.
Box black_box()
{
    Box box;
    // Drawing that is still pending has to reach the raster before it is read. Without a page the
    // empty box is returned.
    flush_raster_page();
    const PageRaster* raster = current_raster_page();
    if (!raster)
        return box;
    for (int y = 0; y < raster->height; ++y)
        for (int x = 0; x < raster->width; ++x)
            if (raster->row(y)[x] < 128) {
                box.first_row = std::min(box.first_row, y);
                box.first_column = std::min(box.first_column, x);
                box.last_row = std::max(box.last_row, y);
                box.last_column = std::max(box.last_column, x);
                ++box.black;
            }
    return box;
}

// Reads the raster as it stands, without the flush that black_box does. Points outside the page
// count as not black, so loops may step past the edges. The column comes first.
bool black_at(int column, int row)
{
    const PageRaster* raster = current_raster_page();
    return raster && row >= 0 && row < raster->height && column >= 0 && column < raster->width
        && raster->row(row)[column] < 128;
}

// Runs image placements in either output mode. start() alone gives a PCL5 job whose bytes are
// compared; start_raster() switches to the raster model, whose page is read back dot by dot with
// black_box and black_at. origin_row and origin_column turn a position in 1/7200 inch into the dot
// where the first pixel must land.
class ImagePlacement : public PclJob {
protected:
    ~ImagePlacement() override
    {
        // Output mode, page layout and the byte limit are process-wide, so a raster job or the
        // limit of 256 bytes set in one test would otherwise carry into the next.
        output_mode_reset();
        page_layout_reset();
        image_byte_limit() = image_default_byte_limit;
    }
    std::string path(std::string_view name) const { return world_.dir().str(std::string(name)); }
    // A raster job: the model drawing into the page raster.
    void start_raster()
    {
        output_mode().pcl5_output = false;
        start();
        output_mode().output_location = world_.dir().str();
        page_file_names_suppressed() = true;
        pcl_page_prologue();
        page_layout().scale_mode = 0;
    }
    // The dot of the page raster where a placement at (y, x) starts.
    static int origin_row(int y) { return (y - pcl_geometry().top_reserve) * pcl_geometry().y_resolution / 7200; }
    // Cut to whole dots: at 300 dots per inch a dot is 24 units, so 7200 gives column 300 and 7223
    // still gives 300. Unlike the row, the column has no reserve taken off.
    static int origin_column(int x) { return x * pcl_geometry().x_resolution / 7200; }
    // A black TIFF of that size and resolution (1 bit, Group 4).
    std::string black_tiff(int width, int height, double resolution, std::string_view name = "black.tif") const
    {
        const std::string file = path(name);
        EXPECT_TRUE(write_tiff_fixture(file, {.width = width, .height = height, .compression = 4,
            .resolution = resolution}, [](int, int) { return FixtureSamples {1, 0, 0}; }));
        return file;
    }
};

// ---- sources ----

struct SourceCase {
    const char* name;
    std::function<bool(const std::string&)> write;
    const ImageSource& (*source)();
    // The resolution the caller states. The XBM case takes its 200 from here, while the JPEG
    // without a density unit ignores the 600 given and reports a default.
    double resolution_argument;
    double x_resolution;
    double y_resolution;
    int photometric;
    int samples;
    int bits;
    std::array<int, 3> grey; // expected grey level of dark, red and light pixels
    // Greatest grey difference allowed. A value above 0 also makes the comparison skip the pixels
    // next to region borders.
    int tolerance;
};

TEST_F(ImagePlacement, SourcesOpenEveryTypeAndReadGreyRows)
{
    start_raster();
    // Each of these three helpers sets the common size and returns a writer that holds its own
    // copies of shape and pixel, since the writer runs only later, in the loop over the cases.
    const auto tiff = [](TiffFixture shape, FixturePixel pixel) {
        shape.width = fixture_width;
        shape.height = fixture_height;
        return [=](const std::string& file) { return write_tiff_fixture(file, shape, pixel); };
    };
    const auto png = [](PngFixture shape, FixturePixel pixel) {
        shape.width = fixture_width;
        shape.height = fixture_height;
        return [=](const std::string& file) { return write_png_fixture(file, shape, pixel); };
    };
    const auto jpeg = [](JpegFixture shape, FixturePixel pixel) {
        shape.width = fixture_width;
        shape.height = fixture_height;
        return [=](const std::string& file) { return write_jpeg_fixture(file, shape, pixel); };
    };
    // With photometric 0 a sample of 1 is black, with photometric 1 a sample of 0 is; the two
    // patterns are complements and must read back as the same greys.
    const FixturePixel bilevel = by_region({1}, {0}, {0});
    const FixturePixel bilevel_black_is_zero = by_region({0}, {1}, {1});
    const FixturePixel rgb = by_region({0, 0, 0}, {255, 0, 0}, {255, 255, 255});
    const FixturePixel indexed = by_region({0}, {2}, {1});
    const double jfif_default = 72.26314452628905;
    // Expected greys follow from the samples: pure red weighs 0.299, so 255 gives 76; the 16-bit
    // 0x8080 keeps its high byte, 128; a 2-bit 1 is a third of 255, or 85. A density of 11811
    // pixels per metre is 300 per inch. The RGBA file reports 3 samples, without alpha, and the
    // 16-bit one 8 bits. TIFF and PNG files without a resolution count as 100 per inch.
    const std::vector<SourceCase> cases {
        {"tiff g4", tiff({.compression = 4, .resolution = 200}, bilevel), tiff_image_source, 0, 200, 200, 0, 1, 1,
            {0, 255, 255}, 0},
        {"tiff g3", tiff({.compression = 3, .resolution = 200}, bilevel), tiff_image_source, 0, 200, 200, 0, 1, 1,
            {0, 255, 255}, 0},
        {"tiff 1-bit min-is-black", tiff({.photometric = 1, .resolution = 300}, bilevel_black_is_zero),
            tiff_image_source, 0, 300, 300, 1, 1, 1, {0, 255, 255}, 0},
        // Multi-bit grey becomes two-level: any value but 0 is white.
        {"tiff 4-bit grey", tiff({.bits = 4, .photometric = 1, .resolution = 300}, by_region({0}, {7}, {15})),
            tiff_image_source, 0, 300, 300, 1, 1, 4, {0, 255, 255}, 0},
        {"tiff 8-bit palette", tiff({.bits = 8, .photometric = 3, .resolution = 300, .palette = fixture_palette},
            indexed), tiff_image_source, 0, 300, 300, 3, 1, 8, {0, 76, 255}, 0},
        {"tiff rgb", tiff({.bits = 8, .samples = 3, .photometric = 2, .compression = 32773, .resolution = 150}, rgb),
            tiff_image_source, 0, 150, 150, 2, 3, 8, {0, 76, 255}, 0},
        {"tiff tiled", tiff({.bits = 8, .samples = 3, .photometric = 2, .resolution = 150, .tile = 16}, rgb),
            tiff_image_source, 0, 150, 150, 2, 3, 8, {0, 76, 255}, 0},
        {"tiff without resolution", tiff({.compression = 4}, bilevel), tiff_image_source, 0, 100, 100, 0, 1, 1,
            {0, 255, 255}, 0},
        {"png 16-bit grey", png({.color_type = 0, .bit_depth = 16}, by_region({0}, {0x8080}, {0xffff})),
            png_image_source, 0, 100, 100, 1, 1, 8, {0, 128, 255}, 0},
        {"png 4-bit palette", png({.color_type = 3, .bit_depth = 4, .palette = fixture_palette}, indexed),
            png_image_source, 0, 100, 100, 3, 1, 4, {0, 76, 255}, 0},
        {"png rgba", png({.color_type = 6, .bit_depth = 8}, rgb), png_image_source, 0, 100, 100, 2, 3, 8,
            {0, 76, 255}, 0},
        {"png phys", png({.color_type = 0, .bit_depth = 2, .pixels_per_metre = 11811}, by_region({0}, {1}, {3})),
            png_image_source, 0, 300, 300, 1, 1, 2, {0, 85, 255}, 0},
        {"jpeg grey unit 0", jpeg({.components = 1}, by_region({0}, {128}, {255})), jpeg_image_source, 600,
            jfif_default, jfif_default, 1, 1, 8, {0, 128, 255}, 24},
        {"jpeg rgb unit 1", jpeg({.components = 3, .density_unit = 1, .x_density = 150, .y_density = 200}, rgb),
            jpeg_image_source, 0, 150, 200, 2, 3, 8, {0, 76, 255}, 24},
        {"jpeg rgb unit 2", jpeg({.components = 3, .density_unit = 2, .x_density = 118, .y_density = 118}, rgb),
            jpeg_image_source, 0, 118 * 100 / 39.37, 118 * 100 / 39.37, 2, 3, 8, {0, 76, 255}, 24},
        {"xbm", [&](const std::string& file) { return write_xbm_fixture(file, fixture_width, fixture_height, bilevel); },
            xbm_image_source, 200, 200, 200, 0, 1, 1, {0, 255, 255}, 0},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("source.img");
        ASSERT_TRUE(c.write(file));
        // Cleared first, so that values left by the previous case cannot satisfy the checks.
        image_info_clear();
        const ImageSource& source = c.source();
        ASSERT_EQ(source.open(file, c.resolution_argument), 0u);
        const ImageInfo& info = image_info();
        EXPECT_EQ(info.width, fixture_width);
        EXPECT_EQ(info.height, fixture_height);
        EXPECT_NEAR(info.x_resolution, c.x_resolution, 1e-9);
        EXPECT_NEAR(info.y_resolution, c.y_resolution, 1e-9);
        EXPECT_EQ(info.photometric, c.photometric);
        EXPECT_EQ(info.samples, c.samples);
        EXPECT_EQ(info.bits, c.bits);
        std::vector<std::uint8_t> grey(fixture_width);
        int wrong = 0;
        for (int y = 0; y < fixture_height; ++y) {
            source.read_gray_row(y, fixture_width, grey.data());
            for (int x = 0; x < fixture_width; ++x) {
                // JPEG blurs the edges between regions: only their insides are compared.
                if (c.tolerance && (std::abs(x - fixture_width / 4) < 3 || std::abs(x - fixture_width * 3 / 4) < 3
                        || std::abs(y - fixture_height / 4) < 3))
                    continue;
                // Misses are summed up, so a broken decoder gives one failure per case and not up
                // to 2048.
                wrong += std::abs(grey[static_cast<std::size_t>(x)] - c.grey[static_cast<std::size_t>(region(x, y))])
                    > c.tolerance;
            }
        }
        EXPECT_EQ(wrong, 0);
        source.close();
        std::remove(file.c_str());
    }
}

TEST_F(ImagePlacement, UnreadableImagesFailWithScalesOne)
{
    start_raster();
    const std::string garbage = path("garbage.img");
    world_.file(garbage, "not an image at all");
    const std::string short_xbm = path("short.xbm");
    world_.file(short_xbm, "#define a_width 16\n");
    const std::string huge = path("huge.tif");
    ASSERT_TRUE(write_tiff_fixture(huge, {.width = 64, .height = 64, .compression = 4, .resolution = 300},
        [](int, int) { return FixtureSamples {}; }));
    // The place functions differ in their parameters, so each is wrapped in a lambda of one shape.
    // The byte limit set by the last entry stays in force until the fixture is destroyed.
    for (const auto& [file, place] : std::vector<std::pair<std::string, int (*)(const std::string&, double&, double&)>> {
             {garbage, [](const std::string& f, double& ys, double& xs) { return place_tiff(f, 0, 0, 0, 0, ys, xs, {}); }},
             {garbage, [](const std::string& f, double& ys, double& xs) { return place_png(f, 0, 0, 0, 0, ys, xs, {}); }},
             {garbage, [](const std::string& f, double& ys, double& xs) { return place_jpeg(f, 0, 0, 0, 0, 0, ys, xs, {}); }},
             {short_xbm, [](const std::string& f, double& ys, double& xs) { return place_xbm(f, 100, 0, 0, 0, 0, ys, xs, {}); }},
             {path("missing.tif"), [](const std::string& f, double& ys, double& xs) { return place_tiff(f, 0, 0, 0, 0, ys, xs, {}); }},
             // Its raster (64 × 64 bits) is past a limit of 256 bytes.
             {huge, [](const std::string& f, double& ys, double& xs) {
                  image_byte_limit() = 256;
                  return place_tiff(f, 0, 0, 0, 0, ys, xs, {});
              }},
         }) {
        // Scales other than 1 go in, so the 1.0 that comes out shows that a failed placement
        // resets them and leaves no old scale for the next image.
        double ys = 3;
        double xs = 4;
        EXPECT_EQ(place(file, ys, xs), 0) << file;
        EXPECT_EQ(ys, 1.0);
        EXPECT_EQ(xs, 1.0);
        EXPECT_NE(log().find("Failed to open " + file), std::string::npos) << log();
    }
    EXPECT_EQ(black_box().black, 0);
}

TEST_F(ImagePlacement, XbmWithFewerValuesThanItsSizeGivesWhiteRows)
{
    start_raster();
    const std::string file = path("few.xbm");
    // Two rows of 16 pixels given, eight rows declared; the second name is not "height".
    world_.file(file, "#define few_w 16\n#define few_h 8\nstatic char few_bits[] = {\n0xff, 0x01, 0x80, 0x00 };\n");
    double ys = 1, xs = 1;
    ASSERT_EQ(place_xbm(file, 300, 7200, 7200, 0, 0, ys, xs, std::nullopt), 1);
    const int r = origin_row(7200);
    const int c = origin_column(7200);
    const Box box = black_box();
    // 0xff blackens columns 0 to 7 of the first row and 0x01 column 8, its lowest bit being the
    // leftmost pixel; 0x80 in the second row blackens column 7. At 300 pixels per inch each pixel
    // is one dot.
    EXPECT_EQ(box.black, 9 + 1) << "rows 2 to 7 are white";
    for (int x = 0; x < 9; ++x)
        EXPECT_TRUE(black_at(c + x, r)) << x;
    EXPECT_TRUE(black_at(c + 7, r + 1)) << "bits are reversed: 0x80 is the rightmost pixel of its byte";
}

// ---- placements in the page raster ----

TEST_F(ImagePlacement, ClipPlacesThePixelsItNames)
{
    start_raster();
    // A 2 × 2 inch image at 300 pixels per inch: checks of 50 pixels.
    const auto check = [](int x, int y) { return ((x / 50 + y / 50) % 2 == 0) ? 1 : 0; };
    const std::string file = path("checks.tif");
    // Every seventh row is shifted by three pixels, so a placement that is off by a single row
    // shows up even in the middle of a check.
    ASSERT_TRUE(write_tiff_fixture(file, {.width = 600, .height = 600, .compression = 4, .resolution = 300},
        [&](int x, int y) { return FixtureSamples {check(x + 3 * (y % 7 == 0), y)}; }));
    double ys = 1, xs = 1;
    // The clip starts half an inch in and is one inch square: pixels 150 to 449 each way, which
    // land on 300 by 300 dots.
    ASSERT_EQ(place_tiff(file, 7200, 7200, 0, 0, ys, xs, "clip=0.5,0.5,1,1"), 1);
    const int r = origin_row(7200);
    const int c = origin_column(7200);
    int wrong = 0;
    for (int y = -2; y < 302; ++y)
        for (int x = -2; x < 302; ++x) {
            const bool inside = x >= 0 && y >= 0 && x < 300 && y < 300;
            const bool expected = inside && check(150 + x + 3 * ((150 + y) % 7 == 0), 150 + y) != 0;
            wrong += black_at(c + x, r + y) != expected;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(xs, 1.0);
    EXPECT_EQ(ys, 1.0);
}

struct SizeCase {
    const char* name;
    int width; // image pixels (black)
    int height;
    double resolution; // 0: no tags
    int scale_mode;
    int box_height; // 1/7200 inch
    int box_width;
    const char* options;
    int expected_height; // dots
    int expected_width;
    int row_offset; // first black dot from the origin
    int column_offset;
};

TEST_F(ImagePlacement, SizesAndAnchors)
{
    // Results are in dots at 300 per inch. 100 pixels at the assumed 100 per inch are 1 inch, or
    // 300 dots. A clip from 1.5 inches has only half an inch of the 2 inch image left, 150 dots. A
    // 300 by 150 image is 1 inch wide and 0.5 high, so a box 1 inch high doubles it in both
    // proportional modes, even when the box is 4 inches wide. Stretch fits each side by itself.
    const std::vector<SizeCase> cases {
        {"natural", 90, 60, 300, 0, 0, 0, nullptr, 60, 90, 0, 0},
        {"no resolution: 100 ppi", 100, 50, 0, 0, 0, 0, nullptr, 150, 300, 0, 0},
        {"clip past the image is cut", 600, 600, 300, 0, 0, 0, "clip=1.5,1.5,1,1", 150, 150, 0, 0},
        {"negative clip origin starts at 0", 600, 600, 300, 0, 0, 0, "clip=-0.5,-0.25,1,1", 300, 300, 0, 0},
        {"shrink enlarges into a box twice the size", 300, 150, 300, 1, 7200, 14400, nullptr, 300, 600, 0, 0},
        {"resize does the same", 300, 150, 300, 2, 7200, 14400, nullptr, 300, 600, 0, 0},
        {"shrink keeps the proportions in a wide box", 300, 150, 300, 1, 7200, 28800, nullptr, 300, 600, 0, 0},
        {"stretch fills the box", 300, 150, 300, 3, 3600, 3600, nullptr, 150, 150, 0, 0},
        {"right,bottom: the lower right corner at the position", 90, 60, 300, 0, 0, 0, "right,bottom", 60, 90, -60,
            -90},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new job for each case, so that black_box measures this image alone. The scale mode has
        // to be set after it, since start_raster sets it to 0.
        start_raster();
        page_layout().scale_mode = c.scale_mode;
        const std::string file = black_tiff(c.width, c.height, c.resolution);
        double ys = 1, xs = 1;
        // A null options pointer becomes nullopt; a string_view must not be built from null.
        ASSERT_EQ(place_tiff(file, 7200, 7200, c.box_height, c.box_width, ys, xs,
                      c.options ? std::optional<std::string_view>(c.options) : std::nullopt),
            1);
        const Box box = black_box();
        EXPECT_EQ(box.height(), c.expected_height);
        EXPECT_EQ(box.width(), c.expected_width);
        EXPECT_EQ(box.black, static_cast<long>(c.expected_height) * c.expected_width);
        EXPECT_EQ(box.first_row, origin_row(7200) + c.row_offset);
        EXPECT_EQ(box.first_column, origin_column(7200) + c.column_offset);
    }
}

TEST_F(ImagePlacement, ImageLeftOfTheMarginLosesItsLeftPart)
{
    start_raster();
    const int margin = pcl_state().left_margin;
    ASSERT_GT(margin, 0) << "the letter page has an unprintable left edge";
    const int margin_column = origin_column(margin);
    // 90 dots wide, starting 30 dots left of the margin; its right part is black only.
    const std::string file = path("half.tif");
    ASSERT_TRUE(write_tiff_fixture(file, {.width = 90, .height = 20, .compression = 4, .resolution = 300},
        [](int x, int) { return FixtureSamples {x >= 30 ? 1 : 0}; }));
    double ys = 1, xs = 1;
    // A dot is 24 units, so the image starts 720 units left of the margin and exactly its 30 white
    // columns are lost. Had it been moved to the margin instead, the black would start 30 dots
    // further right.
    ASSERT_EQ(place_tiff(file, 7200, margin - 30 * 24, 0, 0, ys, xs, std::nullopt), 1);
    const Box box = black_box();
    EXPECT_EQ(box.first_column, margin_column);
    EXPECT_EQ(box.width(), 60);
    EXPECT_EQ(box.black, 60 * 20);
}

TEST_F(ImagePlacement, ScalesCarryToTheNextImage)
{
    start_raster();
    page_layout().scale_mode = 1;
    const std::string file = black_tiff(150, 100, 300);
    double ys = 1, xs = 1;
    // The image is 1/2 by 1/3 inch, so a box of 1 inch allows factors of 2 across and 3 down;
    // shrink keeps the proportions and takes the smaller. Both scales come back through ys and xs.
    ASSERT_EQ(place_tiff(file, 7200, 7200, 7200, 7200, ys, xs, std::nullopt), 1);
    EXPECT_DOUBLE_EQ(xs, 2.0);
    EXPECT_DOUBLE_EQ(ys, 2.0);
    const Box first = black_box();
    mark_raster_page_clear();
    ensure_raster_page();
    // Mode 0 and no box leave nothing to fit, so the doubling can only come from the ys and xs
    // passed in again: 150 pixels become 300 dots.
    page_layout().scale_mode = 0;
    ASSERT_EQ(place_tiff(file, 7200, 7200, 0, 0, ys, xs, std::nullopt), 1);
    const Box second = black_box();
    EXPECT_EQ(second.width(), first.width());
    EXPECT_EQ(second.height(), first.height());
    EXPECT_EQ(second.width(), 300);
}

// ---- forms ----

TEST_F(ImagePlacement, FormBitmapAndPngStretch)
{
    start_raster();
    FormTransform& t = form_transform();
    t.current_v = 7200;
    t.current_h = 7200;
    // A 400 × 200 dot bitmap at 200 dpi: 2 × 1 inches.
    const std::string xbm = path("logo.xbm");
    ASSERT_TRUE(write_xbm_fixture(xbm, 400, 200, [](int, int) { return FixtureSamples {1}; }));
    draw_form_bitmap(xbm, "", 200);
    Box box = black_box();
    EXPECT_EQ(box.width(), 600);
    EXPECT_EQ(box.height(), 300);
    EXPECT_EQ(box.black, 600L * 300);
    mark_raster_page_clear();
    ensure_raster_page();

    // png "stretch" fills its box exactly; "outline" draws no frame around a png.
    const std::string png = path("logo.png");
    ASSERT_TRUE(write_png_fixture(png, {.width = 40, .height = 10, .color_type = 0, .bit_depth = 8},
        [](int, int) { return FixtureSamples {0}; }));
    draw_form_png("logo.png", world_.dir().str(), 0.5, 1.5, "stretch,outline");
    box = black_box();
    // A frame would add a bar past the right and bottom edges, 451 by 151 dots, so the exact size
    // also shows that none was drawn.
    EXPECT_EQ(box.width(), 450);
    EXPECT_EQ(box.height(), 150);
    EXPECT_EQ(box.black, 450L * 150);
    EXPECT_EQ(box.first_row, origin_row(7200));
    EXPECT_EQ(box.first_column, origin_column(7200));
    EXPECT_EQ(page_layout().scale_mode, 0) << "the scale mode is restored";
}

TEST_F(ImagePlacement, FormOutlines)
{
    struct OutlineCase {
        const char* options;
        int row_shift; // box origin from the position, dots
        int column_shift;
    };
    // The box is 2 by 3 inches, 600 by 900 dots. bottom moves it up by its height and right moves
    // it left by its width, and the frame follows; with right alone the row stays.
    for (const OutlineCase& c : {OutlineCase {"fit,outline", 0, 0}, OutlineCase {"fit,bottom,right,outline", -600, -900},
             OutlineCase {"outline,right", 0, -900}}) {
        SCOPED_TRACE(c.options);
        start_raster();
        // A colour is chosen first, to check below that drawing the frame leaves it as the last
        // one requested.
        set_color(255, 0, 0, false);
        FormTransform& t = form_transform();
        // The extra 12 units are half a dot, so the box and its bars must be cut to the same dot
        // and not round apart.
        t.current_v = 5 * 7200 + 12;
        t.current_h = 4 * 7200 + 12;
        // A white image: only the frame is black.
        const std::string file = path("white.tif");
        ASSERT_TRUE(write_tiff_fixture(file, {.width = 100, .height = 100, .compression = 4, .resolution = 100},
            [](int, int) { return FixtureSamples {0}; }));
        draw_form_tiff(file, "", 2, 3, c.options);
        const int r = origin_row(t.current_v) + c.row_shift;
        const int col = origin_column(t.current_h) + c.column_shift;
        // Bars one dot (1/300 inch) thick: top and left on the box's first row and column,
        // bottom and right on the first row and column past it.
        const Box box = black_box();
        EXPECT_EQ(box.first_row, r);
        EXPECT_EQ(box.first_column, col);
        EXPECT_EQ(box.last_row, r + 600);
        EXPECT_EQ(box.last_column, col + 900);
        // Top and bottom have 901 dots with the corners, the sides the 599 between them: 1802 +
        // 1198 = 3000.
        EXPECT_NEAR(box.black, 2 * 901 + 2 * 599, 4) << "four bars of one dot, the corners shared";
        EXPECT_TRUE(black_at(col + 450, r));
        EXPECT_TRUE(black_at(col, r + 300));
        EXPECT_TRUE(black_at(col + 450, r + 600));
        EXPECT_TRUE(black_at(col + 900, r + 300));
        const PclRgb after = last_requested_color();
        EXPECT_EQ(after.red, 255);
        EXPECT_EQ(after.green, 0);
        EXPECT_EQ(after.blue, 0);
    }
}

TEST_F(ImagePlacement, FormImageNames)
{
    // The variable gives the root for names that start with a tilde and a slash; with a null value
    // in its place, further down, OMRA gives it. Names that begin with a slash, a backslash or a
    // drive letter stay as they are, and a plain name is joined to the form's directory.
    ScopedProcessEnv roz("ROZIRERU", "/roz");
    EXPECT_EQ(form_image_path("/abs/a.tif", "/forms"), "/abs/a.tif");
    EXPECT_EQ(form_image_path("\\abs\\a.tif", "/forms"), "\\abs\\a.tif");
    EXPECT_EQ(form_image_path("C:a.tif", "/forms"), "C:a.tif");
    EXPECT_EQ(form_image_path("~/logo.png", "/forms"), "/roz/coldform/g_form/logo.png");
    EXPECT_EQ(form_image_path("logo.png", "/forms/inv"), "/forms/inv/logo.png");
    ScopedProcessEnv no_roz("ROZIRERU", nullptr);
    ScopedProcessEnv omra("OMRA", "/omra");
    EXPECT_EQ(form_image_path("~/logo.png", "/forms"), "/omra/coldform/g_form/logo.png");
}

// ---- PCL5 bytes ----

std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (const int v : values)
        text.push_back(static_cast<char>(v));
    return text;
}

// The row as the back end is expected to send it: zero bytes at the end are left out, the rest is
// packed, and the count in the command is the packed length. {0xff, 0x00} thus sends only the
// packed 0xff.
std::string packed_row(std::vector<std::uint8_t> row)
{
    while (!row.empty() && row.back() == 0)
        row.pop_back();
    std::vector<std::uint8_t> out;
    packbits_encode(row, out);
    return "\033*b" + std::to_string(out.size()) + "W" + std::string(out.begin(), out.end());
}

TEST_F(ImagePlacement, PclColourRgbImage)
{
    start("color:1\n");
    pcl_page_prologue();
    const std::string file = path("rgb.tif");
    // 3 × 2 pixels at 150 ppi: 6 × 4 dots at 300 dpi, 14.4 × 9.6 decipoints.
    ASSERT_TRUE(write_tiff_fixture(file, {.width = 3, .height = 2, .bits = 8, .samples = 3, .photometric = 2,
        .resolution = 150}, [](int x, int y) { return FixtureSamples {x * 10 + y, 200, 0}; }));
    double ys = 1, xs = 1;
    const std::string out = bytes_of([&] { place_tiff(file, 7200, 7200, 0, 0, ys, xs, std::nullopt); });
    // Sizes are in decipoints, 720 to the inch: 2 rows at 150 per inch are 9.6 and 3 columns are
    // 14.4. Each pixel follows as three bytes, red being x * 10 + y, so the second row starts with
    // 1, 200, 0.
    const std::string expected = "\033*v6W" + bytes({2, 3, 8, 8, 8, 8}) + "\033*v1N\033*l204O\033*v0O\033*r0F\033*t300R"
        + "\033*r2T\033*r3S\033*t9.600V\033*t14.400H\033*r3A\033*b2M"
        + packed_row({0, 200, 0, 10, 200, 0, 20, 200, 0}) + packed_row({1, 200, 0, 11, 200, 0, 21, 200, 0})
        + "\033*rB\033*v0N";
    const std::size_t at = out.find("\033*v6W");
    ASSERT_NE(at, std::string::npos) << visible(out);
    EXPECT_BYTES(out.substr(at, expected.size()), expected);
    EXPECT_NE(out.find("\033&l0E"), std::string::npos) << "the top margin is set to 0 first";
    EXPECT_DOUBLE_EQ(xs, 1.0);
}

TEST_F(ImagePlacement, PclColourPaletteImage)
{
    start("color:1\n");
    pcl_page_prologue();
    std::vector<std::array<int, 3>> palette;
    for (int i = 0; i < 16; ++i)
        palette.push_back({i * 16, 255 - i, i});
    const std::string file = path("palette.tif");
    ASSERT_TRUE(write_tiff_fixture(file, {.width = 4, .height = 1, .bits = 4, .photometric = 3, .resolution = 300,
        .palette = palette}, [](int x, int) { return FixtureSamples {x * 5}; }));
    double ys = 1, xs = 1;
    const std::string out = bytes_of([&] { place_tiff(file, 7200, 7200, 0, 0, ys, xs, std::nullopt); });
    std::string expected = "\033*v6W" + bytes({2, 1, 4, 8, 8, 8});
    for (int i = 0; i < 16; ++i)
        expected += "\033*v" + std::to_string(i * 16) + "A\033*v" + std::to_string(255 - i) + "B\033*v"
            + std::to_string(i) + "C\033*v" + std::to_string(i) + "I";
    // The samples 0, 5, 10 and 15 pack two to a byte as 0x05 and 0xaf. At 300 per inch one row is
    // 2.4 decipoints and four columns are 9.6.
    expected += "\033*v1N\033*l204O\033*v0O\033*r0F\033*t300R\033*r1T\033*r4S\033*t2.400V\033*t9.600H\033*r3A\033*b2M"
        + packed_row({0x05, 0xaf}) + "\033*rB\033*v0N";
    const std::size_t at = out.find("\033*v6W");
    ASSERT_NE(at, std::string::npos) << visible(out);
    EXPECT_BYTES(out.substr(at, expected.size()), expected);
    EXPECT_EQ(pcl_state().palette[15].red, 240) << "the state's palette follows";
}

TEST_F(ImagePlacement, PclMonochromeBitonalImage)
{
    start();
    pcl_page_prologue();
    const std::string file = path("bits.tif");
    ASSERT_TRUE(write_tiff_fixture(file, {.width = 16, .height = 3, .compression = 4, .resolution = 300},
        [](int x, int y) { return FixtureSamples {y == 0 || (y == 2 && x < 8) ? 1 : 0}; }));
    double ys = 1, xs = 1;
    const std::string out = bytes_of([&] { place_tiff(file, 7200, 7200, 0, 0, ys, xs, std::nullopt); });
    // The white middle row is not sent as data but skipped with ESC*b1Y. The last row is black in
    // its left half, so its second byte is zero and drops out.
    const std::string expected = "\033*r0F\033*t300R\033*r3T\033*r16S\033*r1A\033*b2M" + packed_row({0xff, 0xff})
        + "\033*b1Y" + packed_row({0xff, 0x00}) + "\033*rB";
    const std::size_t at = out.find("\033*r0F");
    ASSERT_NE(at, std::string::npos) << visible(out);
    EXPECT_BYTES(out.substr(at), expected);
}

// ---- round trip ----

// A page of bitonal TIFFs at natural size with white fills across them: PCL5 from the back end
// read back by the emulator leaves the raster that the page drawn straight into a raster
// format leaves, dot for dot.
TEST_F(ImagePlacement, PclReadBackEqualsTheDirectRaster)
{
    const std::string scan = path("scan.tif");
    // The dots are irregular and the width of 333 is no multiple of 8, so shifted rows or a
    // wrongly padded last byte make a difference.
    ASSERT_TRUE(write_tiff_fixture(scan, {.width = 333, .height = 211, .compression = 4, .resolution = 300},
        [](int x, int y) { return FixtureSamples {((x * x + 3 * y) / 17 + y / 5) % 3 == 0 ? 1 : 0}; }));
    // Both passes draw with the same function. Positions are multiples of 24 units, whole dots, so
    // the two paths cannot round them differently.
    const auto draw_page = [&] {
        set_color(0, 0, 0, false);
        double ys = 1, xs = 1;
        place_tiff(scan, 2 * 7200 + 24 * 7, 7200 + 24 * 11, 0, 0, ys, xs, std::nullopt);
        place_tiff(scan, 5 * 7200, 3 * 7200 + 24 * 3, 0, 0, ys, xs, "clip=0.1,0.2,0.5,0.3");
        // White fills across the image (black fills would be HP-GL/2, which the emulator skips).
        fill_rect(2 * 7200 + 24 * 40, 7200, 24 * 3, 24 * 400, "white");
        fill_rect(2 * 7200, 7200 + 24 * 50, 24 * 300, 24 * 7, "white");
    };
    start();
    std::string pcl = bytes_of([&] {
        draw_page();
        pcl_page_end();
    });
    ASSERT_FALSE(pcl.empty());
    ASSERT_EQ(pcl.back(), '\f');
    // The form feed is taken off, since the emulator would end the page there, before its raster
    // is compared.
    pcl.pop_back();
    ASSERT_NE(pcl.find("\033*r1A"), std::string::npos);

    start_raster();
    draw_page();
    flush_raster_page();
    const std::vector<std::uint8_t> direct = current_raster_page()->pixels;

    start_raster();
    // Each byte goes through unsigned char, so that values from 0x80 up arrive positive.
    for (const char c : pcl)
        pcl_print_char(static_cast<unsigned char>(c));
    flush_raster_page();
    ASSERT_NE(current_raster_page(), nullptr);
    const std::vector<std::uint8_t> emulated = current_raster_page()->pixels;
    ASSERT_EQ(direct.size(), emulated.size());
    std::size_t black = 0;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < direct.size(); ++i) {
        black += direct[i] == 0;
        differ += direct[i] != emulated[i];
    }
    // Two blank pages would also be equal, so a least amount of black is required.
    EXPECT_GT(black, 20000u);
    EXPECT_EQ(differ, 0u);
}

} // namespace
