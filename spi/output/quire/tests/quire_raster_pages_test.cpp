// quire_print in the raster formats, run as a program with -l: each sheaf's format record
// picks Group 4 TIFF (no format), fax TIFF with raw fax data ("normal", "fine") or JPEG; the
// page files are read back with libtiff and libjpeg.
#include "spi/output/quire/tests/quire_fixture.h"

#include "spi/output/pcl/cold_print.h"
#include "spi/output/quire/quire_driver.h"

#include "platform/fonts/glyphs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Page {
    std::uint32_t width = 0, length = 0, t4_options = 0, strips = 0;
    std::uint16_t compression = 0, photometric = 0, fill_order = 0, threshholding = 0;
    float x_resolution = 0, y_resolution = 0;
    std::vector<Bytes> rows;

    bool black(std::uint32_t x, std::uint32_t y) const { return (rows[y][x / 8] >> (7 - x % 8)) & 1; }
    // Black dots, and the box around them.
    int black_count = 0;
    std::uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
};

Page read_tiff(const std::string& path)
{
    Page page;
    TIFF* file = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(file, nullptr) << path;
    if (!file)
        return page;
    TIFFGetField(file, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(file, TIFFTAG_IMAGELENGTH, &page.length);
    TIFFGetField(file, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetField(file, TIFFTAG_PHOTOMETRIC, &page.photometric);
    TIFFGetField(file, TIFFTAG_FILLORDER, &page.fill_order);
    TIFFGetField(file, TIFFTAG_THRESHHOLDING, &page.threshholding);
    TIFFGetField(file, TIFFTAG_GROUP3OPTIONS, &page.t4_options);
    TIFFGetField(file, TIFFTAG_XRESOLUTION, &page.x_resolution);
    TIFFGetField(file, TIFFTAG_YRESOLUTION, &page.y_resolution);
    page.strips = TIFFNumberOfStrips(file);
    Bytes line(static_cast<std::size_t>(TIFFScanlineSize(file)));
    for (std::uint32_t y = 0; y < page.length && TIFFReadScanline(file, line.data(), y, 0) >= 0; ++y)
        page.rows.push_back(line);
    TIFFClose(file);
    for (std::uint32_t y = 0; y < page.rows.size(); ++y)
        for (std::uint32_t x = 0; x < page.width; ++x)
            if (page.black(x, y)) {
                ++page.black_count;
                page.left = std::min(page.left, x);
                page.right = std::max(page.right, x);
                page.top = std::min(page.top, y);
                page.bottom = std::max(page.bottom, y);
            }
    return page;
}

struct Jpeg {
    int width = 0, height = 0, components = 0;
    bool progressive = true;
};

Jpeg read_jpeg(const std::string& path)
{
    Jpeg page;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (!file)
        return page;
    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    page = {static_cast<int>(info.image_width), static_cast<int>(info.image_height), info.num_components,
        static_cast<bool>(info.progressive_mode)};
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return page;
}

// The black box of the dots of a page inside a window of rows and columns.
struct Window {
    int top, left, bottom, right;
};
struct Ink {
    int top = INT_MAX, left = INT_MAX, bottom = -1, right = -1, dots = 0;
};
Ink ink(const Page& page, Window w)
{
    Ink found;
    for (int y = w.top; y <= w.bottom && y < static_cast<int>(page.rows.size()); ++y)
        for (int x = w.left; x <= w.right && x < static_cast<int>(page.width); ++x)
            if (page.black(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))) {
                found.top = std::min(found.top, y);
                found.bottom = std::max(found.bottom, y);
                found.left = std::min(found.left, x);
                found.right = std::max(found.right, x);
                ++found.dots;
            }
    return found;
}

class RasterPageFiles : public testing::Test {
protected:
    RasterPageFiles()
    {
        out_ = world_.dir().str("out");
        std::filesystem::create_directories(out_);
        forms_ = world_.dir().str();
        // A black square inch two inches down and one across; 2 × 2 inches of 10 % shading;
        // a form that draws nothing; a cover with a bar across the top.
        form("box.frm", "box(2, 1, 1, 1, \"s100\")\n");
        form("shade.frm", "box(1, 1, 2, 2, \"s10\")\n");
        form("blank.frm", "");
        form("cover.frm", "box(0.5, 0.5, 0.5, 6, \"s100\")\nmove(3, 1)\nfield(\"count\", 0, \"\")\n");
        data_ = world_.text("data.txt", "line\n");
    }
    void form(std::string_view name, std::string_view commands)
    {
        world_.text(name, "formtype(\"Test\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\n"
                          "ply(\"Test#1\", , 0.5, 10, 0, \"\", \"\")\n"
                + std::string(commands));
    }
    std::string page(std::string_view form_name) const
    {
        return "page:C:" + data_ + ":O:" + std::string(form_name) + ":::" + forms_;
    }
    // quire_print -l <out> <sheaf> in the out folder (where fax data files go).
    QuireResult run(const std::vector<std::string>& records)
    {
        const std::string sheaf = world_.sheaf("job.shf", records);
        sys::SpawnPlan plan;
        plan.argv = {QUIRE_PRINT_PATH, "-i", world_.ini(), "-l", out_, sheaf};
        plan.input = sys::StreamSource::null_device();
        plan.output = sys::StreamSource::append_to(world_.dir().str("run.out"));
        plan.error = sys::StreamSource::append_to(world_.dir().str("run.err"));
        plan.directory = out_;
        std::filesystem::remove(world_.dir().str("run.out"));
        std::filesystem::remove(world_.dir().str("run.err"));
        auto started = sys::spawn(plan);
        QuireResult result;
        if (started.error != 0)
            return result;
        result.code = started.process.wait().code;
        result.out = read_file(world_.dir().str("run.out"));
        result.err = read_file(world_.dir().str("run.err"));
        return result;
    }
    std::string file(std::string_view name) const { return out_ + "/" + std::string(name); }

    QuireWorld world_;
    std::string out_;
    std::string forms_;
    std::string data_;
};

TEST_F(RasterPageFiles, GroupFourPagesOfBoxesAndShading)
{
    const QuireResult result = run({page("box.frm"), page("blank.frm"), page("shade.frm")});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, file("page.001") + "\n" + file("page.002") + "\n");
    EXPECT_FALSE(std::filesystem::exists(file("page.003")));

    const Page box = read_tiff(file("page.001"));
    EXPECT_EQ(box.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(box.photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(box.fill_order, FILLORDER_LSB2MSB);
    EXPECT_EQ(box.threshholding, THRESHHOLD_BILEVEL);
    EXPECT_EQ(box.strips, 1u);
    EXPECT_EQ(box.width, 2550u);
    EXPECT_EQ(box.length, 3300u);
    EXPECT_EQ(box.x_resolution, 300.0f);
    EXPECT_EQ(box.y_resolution, 300.0f);
    // One solid square of an inch, nothing around it.
    EXPECT_NEAR(box.right - box.left + 1, 300, 1);
    EXPECT_NEAR(box.bottom - box.top + 1, 300, 1);
    EXPECT_EQ(box.black_count, static_cast<int>((box.right - box.left + 1) * (box.bottom - box.top + 1)));

    const Page shade = read_tiff(file("page.002"));
    EXPECT_NEAR(shade.right - shade.left + 1, 600, 8);
    EXPECT_NEAR(shade.black_count, 600 * 600 / 32, 100);
    // The square lies an inch lower than the shading, at the same left edge.
    EXPECT_NEAR(static_cast<int>(box.top) - static_cast<int>(shade.top), 300, 4);
    EXPECT_NEAR(static_cast<int>(box.left) - static_cast<int>(shade.left), 0, 4);
}

TEST_F(RasterPageFiles, FaxPagesAndTheirRawFaxData)
{
    struct Case {
        std::vector<std::string> header;
        std::uint32_t width, length;
        float x, y;
    };
    const Case cases[] = {
        {{"format:normal"}, 1728, 1078, 204, 98},
        {{"format:fine"}, 1728, 2156, 204, 196},
        {{"format:normal", "orientation:landscape"}, 1728, 1078, 204, 98},
    };
    for (const Case& c : cases) {
        std::vector<std::string> records = c.header;
        records.push_back(page("box.frm"));
        const QuireResult result = run(records);
        ASSERT_EQ(result.code, 0) << result.err;
        const Page page = read_tiff(file("page.001"));
        SCOPED_TRACE(c.header.back());
        EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX3);
        EXPECT_EQ(page.t4_options, 4u);
        EXPECT_EQ(page.width, c.width);
        EXPECT_EQ(page.length, c.length);
        EXPECT_EQ(page.x_resolution, c.x);
        EXPECT_EQ(page.y_resolution, c.y);
        EXPECT_GT(page.black_count, 0);
        EXPECT_EQ(page.black_count, static_cast<int>((page.right - page.left + 1) * (page.bottom - page.top + 1)));
        // fax.001 in the current folder: the TIFF's strip, which fax2tiff decodes.
        const std::string fax = file("fax.001");
        TIFF* tiff = TIFFOpen(file("page.001").c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        std::uint64_t* offsets = nullptr;
        std::uint64_t* counts = nullptr;
        TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets);
        TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts);
        const std::string strip = read_file(file("page.001")).substr(offsets[0], counts[0]);
        TIFFClose(tiff);
        EXPECT_EQ(read_file(fax), strip);
        sys::SpawnPlan plan;
        plan.argv = {"fax2tiff", c.y == 196 ? "-f" : "-m", "-o", file("decoded.tif"), fax};
        plan.output = plan.error = sys::StreamSource::null_device();
        auto started = sys::spawn(plan);
        ASSERT_EQ(started.error, 0);
        EXPECT_EQ(started.process.wait().code, 0);
        const Page decoded = read_tiff(file("decoded.tif"));
        EXPECT_EQ(decoded.width, 1728u);
        EXPECT_EQ(decoded.black_count, page.black_count);
    }
}

TEST_F(RasterPageFiles, JpegPagesAtTheirQualityAndResolution)
{
    struct Case {
        std::string format;
        int width, height;
    };
    const Case cases[] = {{"format:jpeg", 850, 1100}, {"format:jpeg 80", 850, 1100}, {"format:jpeg 75 200", 1700, 2200}};
    for (const Case& c : cases) {
        const QuireResult result = run({c.format, page("box.frm")});
        ASSERT_EQ(result.code, 0) << result.err;
        const Jpeg jpeg = read_jpeg(file("page.001"));
        EXPECT_EQ(jpeg.components, 1) << c.format;
        EXPECT_FALSE(jpeg.progressive);
        EXPECT_EQ(jpeg.width, c.width) << c.format;
        EXPECT_EQ(jpeg.height, c.height) << c.format;
    }
}

TEST_F(RasterPageFiles, FaxCoverIsDrawnAgainOverTheFirstPageFile)
{
    const QuireResult result = run({"format:normal", "cover:" + forms_ + "/cover.frm", "wincover:1", page("box.frm"),
        page("shade.frm")});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, file("page.001") + "\n" + file("page.002") + "\n" + file("page.003") + "\n");
    const Page cover = read_tiff(file("page.001"));
    // The cover's bar in the top inch (its count field lies lower down).
    const Ink bar = ink(cover, {0, 0, 98, 1727});
    EXPECT_NEAR(bar.right - bar.left + 1, 6 * 204, 2) << "the cover's bar";
    EXPECT_EQ(bar.dots, (bar.right - bar.left + 1) * (bar.bottom - bar.top + 1));
    EXPECT_GT(cover.black_count, bar.dots) << "the count is drawn";
    EXPECT_NEAR(read_tiff(file("page.002")).right - read_tiff(file("page.002")).left + 1, 204, 1);
}

// In-process: the cover's "count" field gets the page files written before it.
TEST_F(RasterPageFiles, CoverCountIsThePageFilesWritten)
{
    quire_driver_reset();
    quire_run().output_location = out_;
    const std::string previous = std::filesystem::current_path();
    std::filesystem::current_path(out_);
    const std::string sheaf = world_.sheaf("count.shf",
        {"format:fine", "cover:" + forms_ + "/cover.frm", "wincover:1", page("box.frm"), page("box.frm")});
    output_mode().output_location = out_;
    testing::internal::CaptureStdout();
    EXPECT_EQ(print_sheaf(sheaf.c_str(), 0), 0);
    testing::internal::GetCapturedStdout();
    std::filesystem::current_path(previous);
    EXPECT_EQ(cold_print_context().fax_pages_before_cover, 3);
    quire_driver_reset();
}

// The glyph of 'H' in a face at an em of so many dots (300 dots per inch).
fonts::GlyphBitmap glyph_h(const char* face, int em)
{
    const auto font = fonts::create_font({.height = -em, .face = face});
    EXPECT_TRUE(font) << face;
    return font ? font->glyph('H') : fonts::GlyphBitmap {};
}

// Text of every kind on a Group 4 page: each black box lies where the form puts it.
TEST_F(RasterPageFiles, TextOfEveryKindFallsWhereTheFormPutsIt)
{
    std::filesystem::copy_file(fonts::micr_font_file(), forms_ + "/GnuMICR.ttf");
    form("text.frm",
        "box(0.5, 0.5, 0.1, 0.1, \"s100\")\n"
        "typeface(\"courier\", \"\", \"\")\ncpi(10)\nmove(1, 1)\ntext(\"HHHH\")\n"
        "typeface(\"helvetica\", \"\", \"\")\nsize(18)\nhorizontal(\"right\")\nmove(2, 7)\ntext(\"HHHH\")\n"
        "typeface(\"times\", \"\", \"\")\nsize(24)\nhorizontal(\"center\")\nmove(3, 4.25)\ntext(\"HHHH\")\n"
        "typeface(\"courier\", \"\", \"\")\ncpi(10)\nhorizontal(\"left\")\nangle(90)\nmove(6, 1)\ntext(\"HHHH\")\n"
        "angle(0)\n"
        "move(7, 1)\npoint(0, 0, 0, 600)\nline(300, 0.01)\n"
        "move(8, 1)\npoint(0, 0, 0, 300, 300, 0, 0, -300)\npolygon(\"sub\")\n"
        "point(100, 100, 0, 100, 100, 0, 0, -100)\npolygon(\"odd\", 300, \"s100\", \"\", \"\")\n"
        "typeface(\"GnuMICR\", \"fixed\", \"GnuMICR.ttf\")\n"
        "micr(-0.5, 0, \"\", \"\", \"\", \"\", \"\", \"0123456789ABCD\", \"\", \"\")\n");
    const QuireResult result = run({page("text.frm")});
    ASSERT_EQ(result.code, 0) << result.err;
    const Page text = read_tiff(file("page.001"));
    ASSERT_EQ(text.width, 2550u);
    // The form's positions on the page: the printer's top margin, less the logical page's top
    // reserve, moves the whole form down alike (half an inch less 50 rows on a letter page),
    // which the tenth-inch square at (0.5, 0.5) shows.
    const Ink square = ink(text, {0, 0, 299, 299});
    ASSERT_EQ(square.dots, 30 * 30);
    const int down = square.top - 150;
    EXPECT_EQ(down, 150 - 50);
    EXPECT_EQ(square.left, 150);

    struct Expect {
        const char* what;
        Window window;
        int top, left, bottom, right;
    };
    // Courier at 10 pitch: 12 points, an em of 50 dots and an advance of 30.
    const fonts::GlyphBitmap courier = glyph_h("Courier New", 50);
    // Helvetica at 18 points (75 dots) and Times at 24 (100).
    const fonts::GlyphBitmap helvetica = glyph_h("Helvetica", 75);
    const fonts::GlyphBitmap times = glyph_h("Times New Roman", 100);
    const int helvetica_width = 4 * helvetica.cell_inc_x;
    const int times_width = 4 * times.cell_inc_x;
    const Expect expected[] = {
        {"courier, left", {200, 250, 320, 500}, 300 - courier.origin_y, 300 + courier.origin_x, 299,
            300 + 90 + courier.origin_x + courier.black_box_x - 1},
        {"helvetica, right-aligned", {500, 1500, 620, 2200}, 600 - helvetica.origin_y,
            2100 - helvetica_width + helvetica.origin_x, 599,
            2100 - helvetica.cell_inc_x + helvetica.origin_x + helvetica.black_box_x - 1},
        {"times, centred", {750, 800, 920, 1800}, 900 - times.origin_y, 1275 - times_width / 2 + times.origin_x, 899,
            1275 - times_width / 2 + 3 * times.cell_inc_x + times.origin_x + times.black_box_x - 1},
        // Upwards from (6, 1): the letters' tops lie to the left of the baseline column.
        {"courier, 90 degrees", {1600, 200, 1820, 320}, 1800 - 90 - courier.origin_x - courier.black_box_x + 1,
            300 - courier.origin_y, 1800 - courier.origin_x, 299},
    };
    for (Expect e : expected) {
        SCOPED_TRACE(e.what);
        e.window.top += down;
        e.window.bottom += down;
        const Ink found = ink(text, e.window);
        EXPECT_NEAR(found.top, e.top + down, 1);
        EXPECT_NEAR(found.left, e.left, 1);
        EXPECT_NEAR(found.bottom, e.bottom + down, 1);
        EXPECT_NEAR(found.right, e.right, 1);
    }
    // Four H of each: the dot counts are four glyphs' dots.
    auto dots_of = [](const fonts::GlyphBitmap& g) {
        int n = 0;
        for (int r = 0; r < g.black_box_y; ++r)
            for (int c = 0; c < g.black_box_x; ++c)
                n += g.dot(c, r);
        return n;
    };
    const int counts[] = {dots_of(courier), dots_of(helvetica), dots_of(times), dots_of(courier)};
    for (int i = 0; i < 4; ++i) {
        Window w = expected[i].window;
        w.top += down;
        w.bottom += down;
        EXPECT_EQ(ink(text, w).dots, 4 * counts[i]) << expected[i].what;
    }

    // A line of 0.01 inch (3 dots) two inches long, and a square inch of 300 dots with a
    // hole of 100 in its middle, moved down by the printer's top margin like text and boxes.
    const Ink line = ink(text, {2050 + down, 200, 2150 + down, 1000});
    EXPECT_NEAR(line.top, 2100 - 1 + down, 1);
    EXPECT_EQ(line.bottom - line.top + 1, 3);
    EXPECT_NEAR(line.left, 300, 1);
    EXPECT_NEAR(line.right, 900, 1);
    EXPECT_NEAR(line.dots, 3 * 600, 3 * 2);
    const Ink polygon = ink(text, {2350 + down, 200, 2750 + down, 1000});
    EXPECT_EQ(polygon.top, 2400 + down);
    EXPECT_EQ(polygon.bottom, 2699 + down);
    EXPECT_EQ(polygon.left, 300);
    EXPECT_EQ(polygon.right, 599);
    EXPECT_EQ(polygon.dots, 300 * 300 - 100 * 100);
    EXPECT_EQ(ink(text, {2500 + down, 400, 2599 + down, 499}).dots, 0) << "the hole";

    // The MICR line, raised half an inch by its vertical adjustment: fourteen symbols 0.117
    // inch tall on the baseline 0.25 inch above the bottom edge, the last one ending in the
    // cell 0.25 inch from the right edge.
    const Ink micr = ink(text, {2950, 0, 3299, 2549});
    EXPECT_NEAR(micr.bottom, 3224 - 150 + down, 1);
    EXPECT_NEAR(micr.bottom - micr.top + 1, 35, 1);
    const auto micr_font = fonts::create_font({.height = -50, .face = "GnuMICR"});
    ASSERT_TRUE(micr_font);
    const fonts::GlyphBitmap zero = micr_font->glyph('0');
    EXPECT_NEAR(micr.left, std::floor((8.5 + 0.013 - 0.25 - 14 * 0.125) * 300) + zero.origin_x, 1);
    EXPECT_LE(micr.right, std::ceil((8.5 + 0.013 - 0.25) * 300));
    EXPECT_GT(micr.right, std::ceil((8.5 + 0.013 - 0.25 - 0.125) * 300));
}

// A box the printer model fills and a polygon the vector drawing fills at the same form
// position cover the same dots: side by side their edges line up, one on the other they are
// one square. Both sit where the model puts the position: its half-inch top margin less the
// logical page's top reserve lower than the form's inches (none on fax pages), and from its
// left margin less the left offset across (the two are equal).
TEST_F(RasterPageFiles, ModelBoxesAndPolygonsMeet)
{
    const char* square = "point(0, 0, 0, 300, 300, 0, 0, -300)\npolygon(\"odd\", 300, \"s100\", \"\", \"\")\n";
    form("meet.frm", std::string("box(2, 1, 1, 1, \"s100\")\nmove(2, 3)\n") + square
            + "box(5, 1, 1, 1, \"s100\")\nmove(5, 1)\n" + square);
    struct Case {
        const char* format; // the sheaf's format record; none for Group 4
        int x_dpi, y_dpi;
        int down; // rows
    };
    const Case cases[] = {
        {"", 300, 300, 150 - 50},
        {"format:fine", 204, 196, 98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.format ? c.format : "group 4");
        std::vector<std::string> records;
        if (*c.format)
            records.push_back(c.format);
        records.push_back(page("meet.frm"));
        const QuireResult result = run(records);
        ASSERT_EQ(result.code, 0) << result.err;
        const Page meet = read_tiff(file("page.001"));
        struct Expect {
            const char* what;
            int v, h; // inches
        };
        const Expect expected[] = {
            {"box", 2, 1},
            {"polygon beside it", 2, 3},
            {"box and polygon on one another", 5, 1},
        };
        for (const Expect& e : expected) {
            SCOPED_TRACE(e.what);
            const int top = e.v * c.y_dpi + c.down;
            const int left = e.h * c.x_dpi;
            const Ink found = ink(meet, {top - 50, left - 50, top + c.y_dpi + 50, left + c.x_dpi + 50});
            EXPECT_EQ(found.top, top);
            EXPECT_EQ(found.left, left);
            EXPECT_EQ(found.bottom, top + c.y_dpi - 1);
            EXPECT_EQ(found.right, left + c.x_dpi - 1);
            EXPECT_EQ(found.dots, c.x_dpi * c.y_dpi);
        }
        EXPECT_EQ(meet.black_count, 3 * c.x_dpi * c.y_dpi) << "nothing else";
    }
}

} // namespace
