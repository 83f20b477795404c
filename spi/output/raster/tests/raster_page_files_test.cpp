/*
 * Feeds PCL text to the emulated printer and reads the page files back with libtiff and libjpeg,
 * counting black dots at known places. A test chooses a format, draws with box() or raw commands
 * and ends the page with a form feed, which writes a numbered file if anything was drawn. Some
 * tests write TIFF files directly instead: open_tiff(), then a row or page writer, then
 * tiff_page_close(). These share one current file, so it is closed before the next is opened.
 * Failures that end the run are tried in a child process.
 */
#include "spi/output/raster/tests/emulator_fixture.h"

#include "client/viewer/raster/bitonal_rotate.h"
#include "platform/sys/spawn.h"

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// A bilevel or 8-bit TIFF page read back: its tags and its rows.
struct TiffPage {
    // TIFFGetField writes through untyped pointers, so a field must have the very type libtiff
    // uses for its tag. A tag that the file lacks leaves the 0 in place.
    std::uint32_t width = 0, length = 0;
    std::uint16_t compression = 0, photometric = 0, fill_order = 0, threshholding = 0, bits = 0, samples = 0;
    std::uint32_t t4_options = 0, rows_per_strip = 0;
    float x_resolution = 0, y_resolution = 0;
    std::uint32_t strips = 0;
    std::vector<Bytes> rows;

    // The leftmost dot is the highest bit of its byte and 1 is black: x = 10 is bit 7 - 2 = 5 of
    // byte 1. Nothing is range checked, so the dot must lie in a row that was read.
    bool black(std::uint32_t x, std::uint32_t y) const { return (rows[y][x / 8] >> (7 - x % 8)) & 1; }
    // Both corners are included: columns 300 to 899 are 600 dots.
    int black_in(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) const
    {
        int count = 0;
        for (std::uint32_t y = y0; y <= y1; ++y)
            for (std::uint32_t x = x0; x <= x1; ++x)
                count += black(x, y);
        return count;
    }
};

// Reports trouble with EXPECT, as ASSERT cannot leave a function that returns a value. A file that
// does not open gives an empty page, and an unreadable row leaves fewer rows than length says.
TiffPage read_tiff(const std::string& path)
{
    TiffPage page;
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
    TIFFGetField(file, TIFFTAG_BITSPERSAMPLE, &page.bits);
    TIFFGetField(file, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    TIFFGetField(file, TIFFTAG_GROUP3OPTIONS, &page.t4_options);
    TIFFGetField(file, TIFFTAG_ROWSPERSTRIP, &page.rows_per_strip);
    TIFFGetField(file, TIFFTAG_XRESOLUTION, &page.x_resolution);
    TIFFGetField(file, TIFFTAG_YRESOLUTION, &page.y_resolution);
    page.strips = TIFFNumberOfStrips(file);
    Bytes line(static_cast<std::size_t>(TIFFScanlineSize(file)));
    for (std::uint32_t y = 0; y < page.length; ++y) {
        if (TIFFReadScanline(file, line.data(), y, 0) < 0) {
            ADD_FAILURE() << "row " << y << " of " << path;
            break;
        }
        page.rows.push_back(line);
    }
    TIFFClose(file);
    return page;
}

struct JpegPage {
    int width = 0, height = 0, components = 0;
    // Starts true, so that a file which could not be read also fails the baseline check.
    bool progressive = true;
    Bytes pixels;
};

JpegPage read_jpeg(const std::string& path)
{
    JpegPage page;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (!file)
        return page;
    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    // The standard handler ends the whole program on a fatal error, so the calls below need no
    // checks of their own.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    page.progressive = info.progressive_mode;
    jpeg_start_decompress(&info);
    page.width = static_cast<int>(info.output_width);
    page.height = static_cast<int>(info.output_height);
    page.components = info.output_components;
    page.pixels.resize(static_cast<std::size_t>(page.width * page.height * page.components));
    // jpeg_read_scanlines moves output_scanline on, which gives the place of the next row and ends
    // the loop.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = page.pixels.data() + static_cast<std::size_t>(info.output_scanline) * page.width * page.components;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return page;
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class RasterPageFiles : public RasterEmulator {
protected:
    // Leaves the test's folder before the base class is destroyed. An empty path means that the
    // folder was not changed.
    ~RasterPageFiles() override
    {
        if (!previous_folder_.empty())
            std::filesystem::current_path(previous_folder_);
    }
    // Fax data files go to the current folder: the test's own for the test's time.
    void work_in_test_folder()
    {
        previous_folder_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void fax_format(int mode)
    {
        output_mode().fax_mode = true;
        output_mode().paper_fax_mode = mode;
        start();
    }
    void jpeg_format(int quality, int resolution)
    {
        output_mode().jpeg_quality = quality;
        output_mode().jpeg_resolution = resolution;
        start();
    }
    // A black box of width × height dots at a dot position.
    static void box(int column, int row, int width, int height)
    {
        const PageGeometry& page = pcl_geometry();
        // Rounded up so that the position does not fall into the dot before. At 204 dpi column 40
        // is 1411.8 units: 1412 lies in dot 40, while 1411 would still be in dot 39. The cursor is
        // set directly, so margins play no part.
        pcl_cursor() = {(column * 7200 + page.x_resolution - 1) / page.x_resolution,
            (row * 7200 + page.y_resolution - 1) / page.y_resolution};
        pcl_state().rect_width = (width * 7200 + page.x_resolution - 1) / page.x_resolution;
        pcl_state().rect_height = (height * 7200 + page.y_resolution - 1) / page.y_resolution;
        feed("\033*c0P");
    }
    std::filesystem::path previous_folder_;
};

TEST_F(RasterPageFiles, GroupFourPagesHoldTheBoxesAndShading)
{
    // The names of written files go to standard output; capturing it shows that three form feeds
    // announce two files.
    testing::internal::CaptureStdout();
    page_file_names_suppressed() = false;
    box(300, 400, 600, 200);
    // Dot 1000 at 24 units a dot. Lower-case letters keep the escape sequence open, so one
    // sequence sets a width and height of 800, a shading of 10 % and then fills with 2P.
    pcl_cursor() = {1000 * 24, 1000 * 24};
    feed("\033*c800a800b10g2P\f");
    feed("\f"); // a blank page: no file, no number
    box(10, 10, 5, 5);
    feed("\f");
    const std::string names = testing::internal::GetCapturedStdout();
    EXPECT_EQ(names, dir_.str("page.001") + "\n" + dir_.str("page.002") + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "page.003"));

    const TiffPage page = read_tiff(dir_.str("page.001"));
    EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(page.photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(page.fill_order, FILLORDER_LSB2MSB);
    EXPECT_EQ(page.threshholding, THRESHHOLD_BILEVEL);
    EXPECT_EQ(page.strips, 1u);
    EXPECT_EQ(page.rows_per_strip, 3300u);
    EXPECT_EQ(page.width, 2550u);
    EXPECT_EQ(page.length, 3300u);
    EXPECT_EQ(page.x_resolution, 300.0f);
    EXPECT_EQ(page.y_resolution, 300.0f);
    ASSERT_EQ(page.rows.size(), 3300u);
    EXPECT_EQ(page.black_in(300, 400, 899, 599), 600 * 200);
    // The ten dots next to the box on its four sides must be white, which catches a shifted or
    // oversized box.
    EXPECT_EQ(page.black_in(290, 390, 909, 399) + page.black_in(290, 600, 909, 609), 0);
    EXPECT_EQ(page.black_in(290, 400, 299, 599) + page.black_in(900, 400, 909, 599), 0);
    // 10 % shading: two dots in every 8 × 8 cell.
    EXPECT_EQ(page.black_in(1000, 1000, 1799, 1799), 800 * 800 / 32);
    EXPECT_TRUE(page.black(1000, 1000));
    EXPECT_FALSE(page.black(1001, 1000));

    EXPECT_EQ(read_tiff(dir_.str("page.002")).black_in(0, 0, 30, 30), 25);
}

// The page end codes Group 4 pages itself: its files must be the very files that libtiff's
// encoder writes from the same dithered rows. The pages hold every run length up to 130 and
// the make-up lengths past it in both colours (each coded in horizontal mode after a white
// row), runs past 2624 dots on a landscape page, shifted edges (vertical modes), edges that
// end above (pass mode), rows starting black and grey dithered areas.
TEST_F(RasterPageFiles, GroupFourPagesAreTheFilesLibtiffWouldWrite)
{
    // A run is coded as make-up codes for multiples of 64 and a terminating code for the rest: k =
    // 2 gives 142 = 128 + 14. The largest make-up code is 2560, so 2623 = 2560 + 63 is the longest
    // run that needs one of them, and 2624 needs two.
    std::vector<int> lengths;
    for (int length = 0; length <= 130; ++length)
        lengths.push_back(length);
    for (int k = 2; k <= 51; ++k)
        lengths.push_back(64 * k + (k * 7) % 64);
    for (const int length : {2559, 2560, 2561, 2623, 2624, 2625, 2700, 3000, 3299, 3300})
        lengths.push_back(length);
    // A fixed seed gives the same pages from run to run. The low 8 bits are dropped because in
    // such a generator they repeat soonest.
    std::uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525U + 1013904223U;
        return seed >> 8;
    };
    for (const bool landscape : {false, true}) {
        start();
        if (landscape)
            feed("\033&l1O");
        PageRaster& raster = ensure_raster_page();
        const int width = raster.width;
        ASSERT_EQ(width, landscape ? 3300 : 2550);
        int y = 0;
        // Clamping keeps a length beyond the page width legal: 3000 on the 2550 dots of a portrait
        // page fills the whole row from the left, and nothing when it is the start of the black
        // part.
        auto fill = [&](int row, int from, int to, std::uint8_t grey) {
            std::fill(raster.row(row) + std::clamp(from, 0, width), raster.row(row) + std::clamp(to, 0, width), grey);
        };
        // Each length takes four rows, the first and third left white. The 191 lengths use 764
        // rows, and random runs fill the rest of the page.
        for (const int length : lengths) {
            if (y + 4 > raster.height)
                break;
            fill(y + 1, 0, length, 0); // a black run from the left edge
            fill(y + 3, length, width, 0); // a white run, then black to the right edge
            y += 4;
        }
        for (; y + 2 <= raster.height; y += 2) {
            // Random runs, some grey; the next row the same edges shifted by up to 5 dots.
            int x = static_cast<int>(next() % 3);
            while (x < width) {
                const int run = 1 + static_cast<int>(next() % (next() % 8 == 0 ? 900 : 40));
                const unsigned kind = next() % 6;
                // One kind in six stays white and one gets a random grey, which dithering breaks
                // into short runs. The other four are black.
                if (kind != 0)
                    fill(y, x, x + run, kind == 1 ? static_cast<std::uint8_t>(next()) : std::uint8_t {0});
                x += run + 1 + static_cast<int>(next() % 30);
            }
            // From -5 to 5 dots. Vertical modes reach 3 dots either way, so larger shifts make the
            // coder choose another mode. Dots that come in from beyond the edge are white.
            const int shift = static_cast<int>(next() % 11) - 5;
            for (int c = 0; c < width; ++c) {
                const int from = c - shift;
                raster.row(y + 1)[c] = from >= 0 && from < width ? raster.row(y)[from] : std::uint8_t {255};
            }
        }
        const std::string ours = dir_.str(landscape ? "ours_l.tif" : "ours_p.tif");
        const std::string theirs = dir_.str(landscape ? "libtiff_l.tif" : "libtiff_p.tif");
        // The first file goes through the page coder, the second row by row through libtiff. The
        // height comes before the width in these calls.
        ASSERT_EQ(open_tiff(ours, "G4", raster.height, raster.width, 300, 300, 0), 0);
        ASSERT_EQ(tiff_page_write(raster.height, raster.width, 0), 0);
        ASSERT_EQ(tiff_page_close(), 0);
        ASSERT_EQ(open_tiff(theirs, "G4", raster.height, raster.width, 300, 300, 0), 0);
        // Copies of the rows, since they are compared again after the callback has returned.
        std::vector<Bytes> dithered;
        rotate_gray_dither(0, raster.pixels, raster.height, raster.width, raster.height, raster.width,
            [&](int row, std::span<const std::uint8_t> bits) {
                dithered.emplace_back(bits.begin(), bits.end());
                return tiff_write_row(row, bits) == 0 ? 0 : -1;
            });
        ASSERT_EQ(tiff_page_close(), 0);
        // EXPECT_TRUE keeps a difference from printing two whole files. Decoding the file
        // afterwards checks it against the dithered rows themselves, which equal files alone would
        // not prove.
        EXPECT_TRUE(file_bytes(ours) == file_bytes(theirs)) << (landscape ? "landscape" : "portrait");
        const TiffPage page = read_tiff(ours);
        ASSERT_EQ(page.rows.size(), dithered.size());
        for (std::size_t row = 0; row < dithered.size(); ++row)
            ASSERT_EQ(page.rows[row], dithered[row]) << row;
    }
}

TEST_F(RasterPageFiles, FaxPagesWriteGroupThreeAndTheRawFaxData)
{
    work_in_test_folder();
    struct Case {
        int mode;
        int orientation;
        std::uint32_t width, length;
        float x, y;
    };
    // The page is 11 inches long in both modes: 11 × 98 = 1078 rows and 11 × 196 = 2156.
    const Case cases[] = {
        {1, 0, 1728, 1078, 204, 98},
        {2, 0, 1728, 2156, 204, 196},
        {1, 1, 1728, 1078, 204, 98}, // landscape: stored turned, upright for the fax
    };
    int number = 0;
    for (const Case& c : cases) {
        fax_format(c.mode);
        output_mode().output_location = dir_.str("pages");
        // The TIFF pages go to a folder of their own, while the fax data stays in the current
        // folder whatever the output location is.
        std::filesystem::create_directories(dir_.path() / "pages");
        // Holds the number of the last file, so the cases write page.001, page.002 and page.003
        // and do not read one another's output.
        page_file_counter() = number++;
        if (c.orientation != 0)
            feed("\033&l1O");
        // 100 × 20 dots are the 2000 counted below. A quarter turn moves them but keeps their
        // number.
        box(40, 30, 100, 20);
        feed("\f");
        const std::string tiff = page_file_path(page_file_counter());
        SCOPED_TRACE(tiff);
        const TiffPage page = read_tiff(tiff);
        EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX3);
        // Bit 2 alone: rows are coded in one dimension, with fill bits that make the end-of-line
        // codes finish on a byte boundary.
        EXPECT_EQ(page.t4_options, 4u);
        EXPECT_EQ(page.fill_order, FILLORDER_LSB2MSB);
        EXPECT_EQ(page.width, c.width);
        EXPECT_EQ(page.length, c.length);
        EXPECT_EQ(page.x_resolution, c.x);
        EXPECT_EQ(page.y_resolution, c.y);
        EXPECT_EQ(page.black_in(0, 0, page.width - 1, page.length - 1), 2000);

        // fax.NNN in the current folder holds the TIFF's strip, which fax2tiff decodes.
        const std::string fax = fax_file_path(page_file_counter());
        ASSERT_TRUE(std::filesystem::exists(fax)) << fax;
        TIFF* file = TIFFOpen(tiff.c_str(), "r");
        ASSERT_NE(file, nullptr);
        std::uint64_t* offsets = nullptr;
        std::uint64_t* counts = nullptr;
        TIFFGetField(file, TIFFTAG_STRIPOFFSETS, &offsets);
        TIFFGetField(file, TIFFTAG_STRIPBYTECOUNTS, &counts);
        // The two arrays belong to libtiff and go with TIFFClose, so the strip is cut out before
        // it.
        const std::string strip = file_bytes(tiff).substr(offsets[0], counts[0]);
        TIFFClose(file);
        EXPECT_EQ(file_bytes(fax), strip);
        // Needs fax2tiff to be installed. It works from the raw data without the TIFF tags, so
        // finding the box at the same dots shows that the data stands on its own.
        if (c.mode == 1 && c.orientation == 0) {
            sys::SpawnPlan plan;
            plan.argv = {"fax2tiff", "-o", dir_.str("decoded.tif"), fax};
            plan.output = plan.error = sys::StreamSource::null_device();
            auto started = sys::spawn(plan);
            ASSERT_EQ(started.error, 0);
            EXPECT_EQ(started.process.wait().code, 0);
            const TiffPage decoded = read_tiff(dir_.str("decoded.tif"));
            EXPECT_EQ(decoded.width, 1728u);
            EXPECT_EQ(decoded.length, 1078u);
            EXPECT_EQ(decoded.black_in(0, 0, 1727, 1077), 2000);
            EXPECT_EQ(decoded.black_in(40, 30, 139, 49), 2000);
        }
    }
}

// A single dot tells the four turns apart, because it lands in a different corner of the page for
// each.
TEST_F(RasterPageFiles, FaxPagesInReverseOrientationsAreTurnedAsPrinted)
{
    work_in_test_folder();
    struct Case {
        int orientation;
        std::uint32_t x, y; // where the dot at the raster's top left corner lands
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 1727, 0}, // a quarter turn clockwise
        {2, 1727, 1077},
        {3, 0, 1077},
    };
    for (const Case& c : cases) {
        fax_format(1);
        pcl_state().orientation = c.orientation;
        // Must follow the new orientation and come before the drawing, so that the dot is placed
        // on a page laid out for it.
        pcl_page_setup();
        box(0, 0, 1, 1);
        feed("\f");
        const TiffPage page = read_tiff(page_file_path(1));
        ASSERT_EQ(page.width, 1728u) << c.orientation;
        EXPECT_TRUE(page.black(c.x, c.y)) << c.orientation;
        EXPECT_EQ(page.black_in(0, 0, 1727, 1077), 1) << c.orientation;
    }
}

TEST_F(RasterPageFiles, JpegPagesAreGreyscaleBaselineAtTheirResolution)
{
    struct Case {
        int quality, resolution, width, height;
    };
    const Case cases[] = {{50, 100, 850, 1100}, {80, 100, 850, 1100}, {75, 200, 1700, 2200}};
    for (const Case& c : cases) {
        jpeg_format(c.quality, c.resolution);
        box(100, 100, 200, 100);
        // Dot 400 is 28800 units at 100 dpi and 14400 at 200. The 1200 in the command below counts
        // 300 to the inch, so the grey square is 4 inches wide: 400 dots at 100 dpi, 800 at 200.
        pcl_cursor() = {400 * 7200 / c.resolution, 400 * 7200 / c.resolution};
        // Set after box(), which is to come out black.
        pcl_state().drawing_value = 128;
        feed("\033*c1200a1200b0P\f");
        const JpegPage page = read_jpeg(page_file_path(page_file_counter()));
        EXPECT_EQ(page.components, 1);
        EXPECT_FALSE(page.progressive);
        EXPECT_EQ(page.width, c.width);
        EXPECT_EQ(page.height, c.height);
        auto at = [&](int x, int y) { return page.pixels[static_cast<std::size_t>(y * page.width + x)]; };
        // JPEG is lossy, so the dots are held to limits and not to exact values, and are taken
        // away from the edges.
        EXPECT_LT(at(200, 150), 16);
        EXPECT_GT(at(50, 50), 240);
        EXPECT_NEAR(at(410, 410), 128, 12) << "grey stays grey";
    }
}

TEST_F(RasterPageFiles, NamesNumbersAndTheCoverAgain)
{
    struct Case {
        std::string location;
        int number;
        std::string path;
    };
    // Numbers are padded to three digits but not cut, so 1000 keeps four. Backslashes become
    // slashes, and a location that ends in a slash gets no second one.
    const Case cases[] = {
        {"", 1, "page.001"},
        {"", 1000, "page.1000"},
        {"C:\\out", 3, "C:/out/page.003"},
        {"/var/out/", 12, "/var/out/page.012"},
        {"out\\sub", 7, "out/sub/page.007"},
    };
    for (const Case& c : cases) {
        output_mode().output_location = c.location;
        EXPECT_EQ(page_file_path(c.number), c.path);
    }
    EXPECT_EQ(fax_file_path(3), "fax.003");

    // The cover drawn again over page file 1 without its name.
    output_mode().output_location = dir_.str();
    page_file_names_suppressed() = false;
    testing::internal::CaptureStdout();
    box(0, 0, 10, 10);
    feed("\f");
    box(0, 0, 10, 10);
    feed("\f");
    // The next page takes number 1 again. Its 400 black dots against the 100 of the old page show
    // that the file was replaced.
    page_file_counter() = 0;
    page_file_names_suppressed() = true;
    box(0, 0, 20, 20);
    feed("\f");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), dir_.str("page.001") + "\n" + dir_.str("page.002") + "\n");
    EXPECT_EQ(read_tiff(dir_.str("page.001")).black_in(0, 0, 30, 30), 400);
}

// The fresh files that page files are written under before they take their names.
std::vector<std::string> fresh_files(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".~"))
            names.push_back(entry.path().filename().string());
    return names;
}

// EXPECT_EXIT runs its statement in a child process, so the ended page, the redirected log and the
// size limit do not reach the test itself. Files do, which is why the folder can be checked
// afterwards.
TEST_F(RasterPageFiles, PagesThatCannotBeWrittenEndTheRun)
{
    box(0, 0, 10, 10);
    output_mode().output_location = dir_.str("missing");
    EXPECT_EXIT(
        {
            zun_logerr_redirect(stderr);
            feed("\f");
        },
        testing::ExitedWithCode(1), "open_tiff: error openning .*missing/page.001\n.*can't open TIFF file");

    // A full disk (here a file size limit below the size of a page of noise, above that of
    // the messages the death test collects in a file): the unfinished file is removed.
    auto with_full_disk = [] {
        zun_logerr_redirect(stderr);
        // Makes this a page with drawing, as a blank one would write no file.
        box(0, 0, 10, 10);
        PageRaster& raster = ensure_raster_page();
        std::uint32_t seed = 7;
        // Noise hardly compresses, so the file grows past the limit of 16384 bytes: 2550 × 3300
        // dots are about a million bytes even at one bit a dot.
        for (std::uint8_t& dot : raster.pixels) {
            seed = seed * 1664525U + 1013904223U;
            dot = static_cast<std::uint8_t>(seed >> 24);
        }
        // By default this signal would kill the process. Ignored, it lets the write past the limit
        // fail with an error, as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit {16384, 16384};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        feed("\f");
    };
    output_mode().output_location = dir_.str();
    EXPECT_EXIT(with_full_disk(), testing::ExitedWithCode(1), "can't write TIFF file .*page.001");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "page.001"));
    EXPECT_EQ(fresh_files(dir_.path()), std::vector<std::string> {});

    jpeg_format(50, 100);
    box(0, 0, 10, 10);
    output_mode().output_location = dir_.str("missing");
    EXPECT_EXIT(feed("\f"), testing::ExitedWithCode(1), "can't open .*missing/page.001");
    output_mode().output_location = dir_.str();
    EXPECT_EXIT(with_full_disk(), testing::ExitedWithCode(1), "can't write .*page.001");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "page.001"));
    EXPECT_EQ(fresh_files(dir_.path()), std::vector<std::string> {});
}

// Page files never go through a link: a link at a page file's name ends the run with the name
// in the log, and neither the link nor what it names changes. A fax data file behind a link
// is only reported.
TEST_F(RasterPageFiles, LinksAtPageFileNamesAreLeftAsTheyAre)
{
    work_in_test_folder();
    struct Case {
        const char* what;
        std::function<void()> format;
        std::string link; // planted at this name
        bool dangling; // else it names the file "victim"
        int pages; // pages ended; the last one meets the link
        bool ends_run;
    };
    // With the link at the second number, the first page is written normally and the link is met
    // in a run already under way.
    const Case cases[] = {
        {"G4, a link at page.001", [this] { start(); }, "page.001", false, 1, true},
        {"G4, a dangling link at page.002", [this] { start(); }, "page.002", true, 2, true},
        {"JPEG, a link at page.001", [this] { jpeg_format(50, 100); }, "page.001", false, 1, true},
        {"JPEG, a dangling link at page.002", [this] { jpeg_format(50, 100); }, "page.002", true, 2, true},
        {"fax, a link at page.001", [this] { fax_format(1); }, "page.001", false, 1, true},
        {"fax, a link at fax.001", [this] { fax_format(1); }, "fax.001", false, 1, false},
        {"fax, a dangling link at fax.002", [this] { fax_format(1); }, "fax.002", true, 2, false},
    };
    const auto victim = dir_.path() / "victim";
    const auto created = dir_.path() / "created";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the case before left. A link is removed itself and not followed, and a name
        // that does not exist is no error.
        for (const char* name : {"page.001", "page.002", "fax.001", "fax.002", "victim", "created"})
            std::filesystem::remove(dir_.path() / name);
        write_file(victim, "another user's file");
        const auto link = dir_.path() / c.link;
        // Following the dangling link would make the file "created", and following the other would
        // overwrite "victim", so the checks below notice either.
        std::filesystem::create_symlink(c.dangling ? created : victim, link);
        // The format functions set their own fields but do not clear those of another format, so
        // the settings of the case before must go first.
        output_mode_reset();
        output_mode().pcl5_output = false;
        c.format();
        auto pages = [&] {
            for (int page = 0; page < c.pages; ++page) {
                box(0, 0, 10, 10);
                feed("\f");
            }
        };
        if (c.ends_run)
            EXPECT_EXIT(
                {
                    zun_logerr_redirect(stderr);
                    pages();
                },
                testing::ExitedWithCode(1), c.link + " is not a plain file of this user");
        else {
            // These cases do not end the run, so they need no child process. The page file must be
            // written although its fax data was refused.
            pages();
            EXPECT_THAT(log(), HasSubstr(c.link + " is not a plain file of this user"));
            EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / ("page.00" + std::to_string(c.pages))));
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::filesystem::read_symlink(link), c.dangling ? created : victim);
        EXPECT_EQ(read_file(victim), "another user's file");
        EXPECT_FALSE(std::filesystem::exists(created));
        EXPECT_EQ(fresh_files(dir_.path()), std::vector<std::string> {});
    }
}

TEST_F(RasterPageFiles, ColourLayoutsAndPalettes)
{
    pcl_state().palette[0] = {0, 0, 0};
    // Three different values, so that swapped colours show. 128 and 1 must also survive the 16-bit
    // form in which TIFF stores a palette.
    pcl_state().palette[1] = {255, 128, 1};
    struct Case {
        std::string keyword;
        std::uint16_t bits, samples;
        Bytes row;
    };
    // The palette rows hold two dots with the indexes 1 and 0: a byte each, then four bits each in
    // 0x10, then one bit each in 0x80.
    const Case cases[] = {
        {"24BIT", 8, 3, {255, 0, 0, 1, 2, 3}},
        {"PALETTE8", 8, 1, {1, 0}},
        {"PALETTE4", 4, 1, {0x10}},
        {"PALETTE1", 1, 1, {0x80}},
    };
    for (const Case& c : cases) {
        const std::string path = dir_.str(c.keyword + ".tif");
        ASSERT_EQ(open_tiff(path, c.keyword, 1, 2, 300, 300, 0), 0) << c.keyword;
        EXPECT_EQ(tiff_write_row(0, c.row), 0);
        EXPECT_EQ(tiff_page_close(), 0);
        const TiffPage page = read_tiff(path);
        EXPECT_EQ(page.compression, COMPRESSION_PACKBITS);
        EXPECT_EQ(page.bits, c.bits);
        EXPECT_EQ(page.samples, c.samples);
        ASSERT_EQ(page.rows.size(), 1u);
        EXPECT_EQ(Bytes(page.rows[0].begin(), page.rows[0].begin() + static_cast<std::ptrdiff_t>(c.row.size())),
            c.row);
        if (c.samples == 1) {
            TIFF* file = TIFFOpen(path.c_str(), "r");
            std::array<PclRgb, 256> palette {};
            EXPECT_EQ(TF_read_palette(file, palette), 0);
            EXPECT_EQ(palette[1].red, 255);
            EXPECT_EQ(palette[1].green, 128);
            EXPECT_EQ(palette[1].blue, 1);
            TIFFClose(file);
        }
    }
    TIFF* file = TIFFOpen(dir_.str("24BIT.tif").c_str(), "r");
    std::array<PclRgb, 256> palette {};
    // A 24-bit page carries no palette, so the read returns 1 and logs it.
    EXPECT_EQ(TF_read_palette(file, palette), 1);
    TIFFClose(file);
    EXPECT_EQ(open_tiff(dir_.str("x.tif"), "G5", 1, 1, 300, 300, 0), 1);
    EXPECT_THAT(log(), HasSubstr("TF_read_palette: can't read palette"));
    EXPECT_THAT(log(), HasSubstr("open_tiff: bad compression G5"));
}

TEST_F(RasterPageFiles, FaxDataProblemsAreReportedAndTheJobGoesOn)
{
    // A result of 1 means failure, here because the TIFF is missing and below because the target's
    // folder is. Both are logged and control comes back to the caller.
    EXPECT_EQ(tiff_strip_to_fax(dir_.str("none.tif"), dir_.str("fax.001")), 1);
    EXPECT_THAT(log(), HasSubstr("open_tiff: error openning"));
    // Two rows of eight dots, one black and one white, make a readable source, so that the next
    // failure can come from the target alone.
    ASSERT_EQ(open_tiff(dir_.str("a.tif"), "FAX", 2, 8, 98, 204, 0), 0);
    tiff_write_row(0, Bytes {0xff});
    tiff_write_row(1, Bytes {0x00});
    ASSERT_EQ(tiff_page_close(), 0);
    EXPECT_EQ(tiff_strip_to_fax(dir_.str("a.tif"), dir_.str("no/fax.001")), 1);
    EXPECT_THAT(log(), HasSubstr("can't open " + dir_.str("no/fax.001")));
}

} // namespace
