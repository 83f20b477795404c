/*
 * Checks clipping, turning and inspecting TIFF pages against results worked out pixel by pixel in
 * the tests themselves. A typical test writes a pattern page into a temporary folder, runs an
 * operation from file to file and reads the output back to compare pixels, tags and resolution.
 * Failures are provoked too, and checked by return value, log text or the absence of an output
 * file. The operations lean on process-wide state such as the environment overlay and the log, so
 * the fixture resets it first. The full-disk case runs in a child process, since its file size
 * limit holds for a whole process.
 */
#include "api/core/requests/debug_level.h"
#include "api/core/services/temp_name.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "client/viewer/raster/tiff_utilities.h"
#include "testing/tiff_fixtures.h"

#include "testing/temp_dir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// The tags of every bilevel page the clip and the rotation write, with the strip pointers
// libtiff adds: nothing of the input survives.
const std::vector<std::uint16_t> group4_page_tags
    = {254, 256, 257, 258, 259, 262, 263, 266, 273, 277, 278, 279, 282, 283, 284, 296};

// Resets the shared state before a test and gives it a folder of its own. GoogleTest calls
// TearDown before the members are destroyed, so the last reset runs while the folder still exists.
class TiffOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_overlay_reset();
        temp_name_reset();
        log_reset();
        tiff_utilities_reset();
    }
    void TearDown() override { tiff_utilities_reset(); }

    std::string path(std::string_view name) const { return dir.str(name); }

    TempDir dir;
};

void expect_group4_page(const std::string& file)
{
    const FileLayout layout = file_layout(file);
    ASSERT_EQ(layout.directories.size(), 1u);
    EXPECT_FALSE(layout.big_endian) << "written in the machine's byte order";
    EXPECT_EQ(layout.directories[0].tags, group4_page_tags);
}

// The part of `page` that a clip of the given pixel rectangle shows, white outside the page.
Bitmap clipped(const Bitmap& page, int left, int top, int width, int length)
{
    Bitmap out(width, length);
    for (int y = 0; y < length; ++y) {
        for (int x = 0; x < width; ++x) {
            // A negative left or top puts white in front of the page: with left = -20, page column
            // 0 lands in column 20 of the clip.
            const int sx = left + x;
            const int sy = top + y;
            if (sx >= 0 && sx < page.width && sy >= 0 && sy < page.length && page.black(sx, sy))
                out.set(x, y);
        }
    }
    return out;
}

TEST_F(TiffOperations, ClipGivesExactlyTheAskedRectangleWithWhiteBeyondThePage)
{
    // 200 x 100 dpi, so inches become pixels differently per axis.
    const Bitmap page = pattern_bitmap(300, 180, 11);
    write_bilevel(path("in.tif"), {page});
    struct Case {
        double left, top, width, height;
        int px_left, px_top, px_width, px_length;
    };
    // Pixels are inches times 200 across and times 100 down, cut toward zero: in the last row
    // 0.0133 * 200 = 2.66 gives 2 and 0.0499 * 200 = 9.98 gives 9. The third row overhangs the 300
    // x 180 page, so its columns from 60 and its rows from 30 are white.
    const Case cases[] = {
        {0.5, 0.25, 0.5, 0.5, 100, 25, 100, 50},
        {-0.1, -0.2, 1.0, 0.5, -20, -20, 200, 50}, // white margins on the left and top
        {1.2, 1.5, 0.5, 0.8, 240, 150, 100, 80}, // overhangs right and bottom
        {-0.5, -0.5, 2.5, 2.8, -100, -50, 500, 280}, // around the whole page
        {2.0, 0.0, 0.3, 0.3, 400, 0, 60, 30}, // right of the page: all white
        {0.0, 3.0, 0.3, 0.3, 0, 300, 60, 30}, // below the page
        {0.0133, 0.019, 0.0499, 0.0299, 2, 1, 9, 2}, // truncation toward zero
    };
    for (const Case& c : cases) {
        const std::string out = path("clip.tif");
        ASSERT_EQ(TiffClip(path("in.tif"), out, c.left, c.top, c.width, c.height), 1)
            << c.left << "," << c.top;
        expect_group4_page(out);
        EXPECT_EQ(read_bilevel(out), clipped(page, c.px_left, c.px_top, c.px_width, c.px_length))
            << c.left << "," << c.top;
        const Resolution resolution = resolution_of(out);
        EXPECT_EQ(resolution.x, 200);
        EXPECT_EQ(resolution.y, 100);
    }
}

// Works out the half turn one pixel at a time: for a page of 203 x 150, pixel (0, 0) comes from
// (202, 149).
Bitmap half_turned(const Bitmap& page)
{
    Bitmap turned(page.width, page.length);
    for (int y = 0; y < page.length; ++y) {
        for (int x = 0; x < page.width; ++x)
            turned.set(x, y, page.black(page.width - 1 - x, page.length - 1 - y));
    }
    return turned;
}

TEST_F(TiffOperations, EveryInputLayoutComesOutAsTheSamePage)
{
    // 203 is no multiple of 8: a row fills 26 bytes with 5 bits left over, so reversing whole
    // bytes and their bits alone would leave a half-turned row shifted.
    const Bitmap page = pattern_bitmap(203, 150, 12);
    struct Case {
        const char* name;
        PageOptions options;
    };
    PageOptions g3;
    g3.compression = COMPRESSION_CCITTFAX3;
    PageOptions packbits;
    packbits.compression = COMPRESSION_PACKBITS;
    packbits.rows_per_strip = 16;
    PageOptions raw;
    raw.compression = COMPRESSION_NONE;
    raw.rows_per_strip = 7;
    PageOptions black;
    black.min_is_black = true;
    PageOptions big;
    big.big_endian = true;
    PageOptions tiled;
    tiled.tiled = true;
    PageOptions tiled_black;
    tiled_black.tiled = true;
    tiled_black.min_is_black = true;
    tiled_black.compression = COMPRESSION_PACKBITS;
    const Case cases[] = {{"group 4", {}}, {"group 3", g3}, {"packbits", packbits},
        {"uncompressed", raw}, {"min-is-black", black}, {"big-endian", big}, {"tiled", tiled},
        {"tiled min-is-black", tiled_black}};
    for (const Case& c : cases) {
        write_bilevel(path("in.tif"), {page}, c.options);
        // 203 / 200.0 * 200 could come out just below 203 and be cut to 202; the extra 0.001 inch
        // makes it about 203.2, which is cut to 203. The height needs no margin, since 1.5 * 100
        // is exactly 150.
        ASSERT_EQ(TiffClip(path("in.tif"), path("clip.tif"), 0, 0, 203 / 200.0 + 0.001, 1.5), 1)
            << c.name;
        EXPECT_EQ(read_bilevel(path("clip.tif")), page) << c.name;
        expect_group4_page(path("clip.tif"));
        ASSERT_EQ(TiffRotate(path("in.tif"), path("turned.tif"), 180), 1) << c.name;
        EXPECT_EQ(read_bilevel(path("turned.tif")), half_turned(page)) << c.name;
        expect_group4_page(path("turned.tif"));
    }
}

TEST_F(TiffOperations, AQuarterTurnOfALetterFaxPageExchangesSizesAndResolutions)
{
    const Bitmap page = pattern_bitmap(1728, 2200, 13);
    PageOptions fine;
    fine.x_resolution = 204;
    fine.y_resolution = 196;
    write_bilevel(path("fax.tif"), {page}, fine);
    for (int angle : {90, -90, 270, -270}) {
        ASSERT_EQ(TiffRotate(path("fax.tif"), path("turned.tif"), angle), 1);
        expect_group4_page(path("turned.tif"));
        const Bitmap turned = read_bilevel(path("turned.tif"));
        ASSERT_EQ(turned.width, 2200);
        ASSERT_EQ(turned.length, 1728);
        const Resolution resolution = resolution_of(path("turned.tif"));
        EXPECT_EQ(resolution.x, 196);
        EXPECT_EQ(resolution.y, 204);
        // Samples 18 rows of 170 pixels instead of comparing 3.8 million. The steps 97 and 13 are
        // odd, so the samples fall on all eight bit positions of a byte.
        for (int y = 0; y < 1728; y += 97) {
            for (int x = 0; x < 2200; x += 13) {
                // A turn by 90 takes output pixel (x, y) from page column y and row 2199 - x, so
                // the page's bottom left corner becomes the top left one. A negative angle gives
                // the turn of its absolute value with the rows in reverse order: output (0, 0)
                // comes from page pixel (1727, 2199) for -90, but from (1727, 0) for 270.
                const int s = angle < 0 ? 1727 - y : y;
                const bool expected
                    = std::abs(angle) == 90 ? page.black(s, 2199 - x) : page.black(1727 - s, x);
                ASSERT_EQ(turned.black(x, y), expected) << angle << " at " << x << "," << y;
            }
        }
    }
    ASSERT_EQ(TiffRotate(path("fax.tif"), path("same.tif"), 360), 1);
    EXPECT_EQ(read_bilevel(path("same.tif")), page);
    EXPECT_EQ(resolution_of(path("same.tif")).x, 204);
}

TEST_F(TiffOperations, RotationRefusesAnglesThatAreNotQuarterTurns)
{
    write_bilevel(path("in.tif"), {pattern_bitmap(40, 30, 14)});
    // 450 and -450 are refused although they equal a full turn plus a quarter: angles are not
    // reduced by 360 first.
    for (int angle : {45, 1, 450, -450}) {
        LogCapture log;
        EXPECT_EQ(TiffRotate(path("in.tif"), path("out.tif"), angle), 0);
        // The message brings its own line end and the log adds another, hence the two.
        EXPECT_EQ(log.text(), "TiffRotate: invalid rotation\n\n");
        EXPECT_FALSE(std::filesystem::exists(path("out.tif")));
    }
}

TEST_F(TiffOperations, FailuresAreLoggedWithTheirTexts)
{
    write_bilevel(path("in.tif"), {pattern_bitmap(40, 30, 15)});
    write_color(path("rgb.tif"), pattern_color(5, 4));
    const std::string missing = path("missing.tif");
    const std::string no_folder = path("no/such/folder/out.tif");
    struct Case {
        const char* name;
        std::function<int()> run;
        std::string logged;
    };
    // For the clip of nothing, 0.001 inch * 200 = 0.2 is cut to 0 pixels. TiffRotate3 reports open
    // failures and bad angles under the name TiffRotate; its own name appears in the message about
    // a page that is not 24-bit colour.
    const Case cases[] = {
        {"clip input", [&] { return TiffClip(missing, path("o.tif"), 0, 0, 1, 1); },
            "TiffClip: TIFFOpen failed on " + missing},
        {"clip output", [&] { return TiffClip(path("in.tif"), no_folder, 0, 0, 0.1, 0.1); },
            "TiffClip: TIFFOpen failed on " + no_folder},
        {"clip nothing", [&] { return TiffClip(path("in.tif"), path("o.tif"), 0, 0, 0.001, 1); },
            "TiffClip: no pixels to clip from " + path("in.tif")},
        {"rotate input", [&] { return TiffRotate(missing, path("o.tif"), 90); },
            "TiffRotate: TIFFOpen failed on " + missing},
        {"rotate output", [&] { return TiffRotate(path("in.tif"), no_folder, 90); },
            "TiffRotate: TIFFOpen failed on " + no_folder},
        {"colour input", [&] { return TiffRotate3(missing, path("o.tif"), 90); },
            "TiffRotate: TIFFOpen failed on " + missing},
        {"colour output", [&] { return TiffRotate3(path("rgb.tif"), no_folder, 90); },
            "TiffRotate: TIFFOpen failed on " + no_folder},
        {"colour angle", [&] { return TiffRotate3(path("rgb.tif"), path("o.tif"), 100); },
            "TiffRotate: invalid rotation\n"},
        {"colour of a bilevel page", [&] { return TiffRotate3(path("in.tif"), path("o.tif"), 90); },
            "TiffRotate3: " + path("in.tif") + " is not a 24-bit colour page"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(c.run(), 0) << c.name;
        EXPECT_EQ(log.text(), c.logged + "\n") << c.name;
    }
    // libtiff's own words come as detail at a debug level.
    KelDebugLevelSet(1);
    LogCapture log;
    EXPECT_EQ(TiffClip(missing, path("o.tif"), 0, 0, 1, 1), 0);
    const std::string text = log.text();
    KelDebugLevelSet(0);
    EXPECT_NE(text.find(missing + ": No such file or directory"), std::string::npos) << text;
    EXPECT_NE(text.find("TiffClip: TIFFOpen failed on " + missing + "\n"), std::string::npos);
}

TEST_F(TiffOperations, AColourPageTurnsLikeABilevelOne)
{
    const ColorImage image = pattern_color(7, 5);
    write_color(path("rgb.tif"), image);
    auto pixel = [](const ColorImage& i, int x, int y) {
        const std::uint8_t* p = i.rgb.data() + (y * i.width + x) * 3;
        return std::array<std::uint8_t, 3> {p[0], p[1], p[2]};
    };
    for (int angle : {0, 90, 180, 270, 360, -90, -180, -270, -360}) {
        ASSERT_EQ(TiffRotate3(path("rgb.tif"), path("out.tif"), angle), 1) << angle;
        const ColorImage out = read_color(path("out.tif"));
        // The remainder is negative for a negative angle, as in -90 % 180 = -90, so it is compared
        // with 0 rather than with 90.
        const bool quarter = angle % 180 != 0;
        ASSERT_EQ(out.width, quarter ? 5 : 7);
        ASSERT_EQ(out.length, quarter ? 7 : 5);
        for (int y = 0; y < out.length; ++y) {
            for (int x = 0; x < out.width; ++x) {
                // The reversed rows of negative angles concern the quarter turns alone: the cases
                // 0, 180 and 360 do not use s, so -180 expects the same picture as 180.
                const int s = angle < 0 ? out.length - 1 - y : y;
                std::array<std::uint8_t, 3> expected {};
                switch (std::abs(angle)) {
                case 0:
                case 360:
                    expected = pixel(image, x, y);
                    break;
                case 90:
                    expected = pixel(image, s, 4 - x);
                    break;
                case 180:
                    expected = pixel(image, 6 - x, 4 - y);
                    break;
                case 270:
                    expected = pixel(image, 6 - s, x);
                    break;
                }
                ASSERT_EQ(pixel(out, x, y), expected) << angle << " at " << x << "," << y;
            }
        }
        const Resolution resolution = resolution_of(path("out.tif"));
        EXPECT_EQ(resolution.x, quarter ? 75 : 150);
        EXPECT_EQ(resolution.y, quarter ? 150 : 75);
    }
}

TEST_F(TiffOperations, ClipRotateChoosesItsStepsBySizeAndAngle)
{
    // Gives the intermediate file a folder of its own, so that the is_empty checks below can tell
    // whether it has been removed.
    zun_putenv("KELTMP=" + dir.str("tmp"));
    std::filesystem::create_directory(dir.str("tmp"));
    std::filesystem::permissions(dir.str("tmp"), std::filesystem::perms::owner_all);
    const Bitmap page = pattern_bitmap(400, 300, 16);
    write_bilevel(path("in.tif"), {page});

    // Both steps, through a temporary file that is gone afterwards.
    ASSERT_EQ(TiffClipRotate(path("in.tif"), path("both.tif"), 0.5, 1.0, 0.5, 1.0, 90, 0), 1);
    const Bitmap both = read_bilevel(path("both.tif"));
    ASSERT_EQ(both.width, 100);
    ASSERT_EQ(both.length, 100);
    // The clip starts at page pixel (100, 100). A turn by 90 takes output (96, 7) from clip column
    // 7 and row 99 - 96 = 3, which is page pixel (107, 103). The clip is square, so its sizes
    // alone would not show the turn.
    EXPECT_EQ(both.black(99 - 3, 7), page.black(100 + 7, 100 + 3));
    EXPECT_TRUE(std::filesystem::is_empty(dir.str("tmp")));

    ASSERT_EQ(TiffClipRotate(path("in.tif"), path("clip.tif"), 0.5, 1.0, 0.5, 1.0, 0, 1), 1);
    EXPECT_EQ(read_bilevel(path("clip.tif")), clipped(page, 100, 100, 100, 100));

    // A side below a tenth of an inch: no clip.
    ASSERT_EQ(TiffClipRotate(path("in.tif"), path("turn.tif"), 0.5, 1.0, 0.05, 1.0, 180, 0), 1);
    EXPECT_EQ(read_bilevel(path("turn.tif")).width, 400);
    // With the clip skipped and an angle of 0 nothing remains to be done: the result is still 1,
    // but no output is written, so a caller cannot take 1 as proof of a file.
    EXPECT_EQ(TiffClipRotate(path("in.tif"), path("none.tif"), 0, 0, 0.05, 1.0, 0, 0), 1);
    EXPECT_FALSE(std::filesystem::exists(path("none.tif")));

    // Mode 2 does nothing at all.
    EXPECT_EQ(TiffClipRotate(path("missing.tif"), path("m2.tif"), 0, 0, 1, 1, 90, 2), 1);
    EXPECT_FALSE(std::filesystem::exists(path("m2.tif")));

    // A failed step fails the whole and still removes the temporary file.
    LogCapture log;
    EXPECT_EQ(TiffClipRotate(path("in.tif"), path("bad.tif"), 0.5, 1.0, 0.5, 1.0, 45, 0), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.str("tmp")));
}

TEST_F(TiffOperations, ClipRotateWithoutATemporaryFolderFails)
{
    ScopedProcessEnv unset("KELTMP", nullptr);
    write_bilevel(path("in.tif"), {pattern_bitmap(400, 300, 17)});
    EXPECT_EQ(TiffClipRotate(path("in.tif"), path("out.tif"), 0.5, 1.0, 0.5, 1.0, 90, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(path("out.tif")));
}

TEST_F(TiffOperations, InfoAndColourInfoReadTheFirstPageQuietly)
{
    PageOptions options;
    options.x_resolution = 300;
    options.y_resolution = 150.5f;
    write_bilevel(
        path("two.tif"), {pattern_bitmap(50, 40, 18), pattern_bitmap(10, 10, 19)}, options);
    write_color(path("rgb.tif"), pattern_color(6, 9));
    int width = -1;
    int length = -1;
    double x = -1;
    double y = -1;
    ASSERT_EQ(TiffInfo(path("two.tif"), width, length, x, y), 1);
    EXPECT_EQ(width, 50);
    EXPECT_EQ(length, 40);
    EXPECT_EQ(x, 300.0);
    EXPECT_EQ(y, 150.5);
    int bits = -1;
    int samples = -1;
    ASSERT_EQ(TiffColorInfo(path("two.tif"), bits, samples), 1);
    EXPECT_EQ(bits, 1);
    EXPECT_EQ(samples, 1);
    ASSERT_EQ(TiffColorInfo(path("rgb.tif"), bits, samples), 1);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(samples, 3);

    LogCapture log;
    // Marks that no picture could give: a failed call must leave its output arguments as they
    // were.
    width = -7;
    bits = -7;
    EXPECT_EQ(TiffInfo(path("missing.tif"), width, length, x, y), 0);
    EXPECT_EQ(TiffColorInfo(path("missing.tif"), bits, samples), 0);
    write_file(dir.path() / "junk.tif", "not a picture at all");
    // A file that exists but is no TIFF fails in the same way as a missing one, and neither writes
    // to the log.
    EXPECT_EQ(TiffInfo(path("junk.tif"), width, length, x, y), 0);
    EXPECT_EQ(width, -7);
    EXPECT_EQ(bits, -7);
    EXPECT_EQ(log.text(), "");
}

// A page whose header claims more pixels than any page holds: 200000 x 100000 bilevel pixels
// (2.5 GB decoded) over one small strip.
void write_giant_page(const std::string& file)
{
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 200000u);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 100000u);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // One strip covers the whole page, so 16 raw bytes are enough for a file whose header claims
    // 100000 rows of 25000 bytes.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 100000u);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0f);
    std::uint8_t strip[16] = {0x00, 0x10, 0x01};
    TIFFWriteRawStrip(tiff, 0, strip, sizeof strip);
    TIFFClose(tiff);
}

TEST_F(TiffOperations, APageTooLargeToHoldIsRefusedWithALogEntry)
{
    write_giant_page(path("giant.tif"));
    LogCapture log;
    EXPECT_EQ(TiffRotate(path("giant.tif"), path("out.tif"), 90), 0);
    EXPECT_NE(log.text().find("TiffRotate: cannot hold a page of 200000 x 100000 pixels from "),
        std::string::npos)
        << log.text();
    EXPECT_EQ(TiffClip(path("giant.tif"), path("out.tif"), 0, 0, 100000, 100000), 0);
    EXPECT_NE(log.text().find("TiffClip: cannot hold a page of 200000 x 100000 pixels from "),
        std::string::npos);
    // A modest clip of the same page only needs its rows, one at a time.
    write_bilevel(path("small.tif"), {pattern_bitmap(100, 100, 20)});
    // 1e7 inches make 2000000000 x 1000000000 pixels at 200 x 100 dpi, both below the 32-bit limit
    // of 2147483647, so the message can still give the true sizes. It names the clip and not the
    // page, since this page is small.
    EXPECT_EQ(TiffClip(path("small.tif"), path("out.tif"), 0, 0, 1e7, 1e7), 0);
    EXPECT_NE(log.text().find("TiffClip: cannot hold a clip of 2000000000 x 1000000000 pixels\n"),
        std::string::npos);
}

// Runs the writing operations with files limited to 64 bytes and exits 0 when every one of
// them reported its failure.
[[noreturn]] void write_on_a_full_disk(const TempDir& dir)
{
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that the
    // operations can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // 64 bytes have room for the 8-byte TIFF header but not for a page's directory: 16 entries
    // alone take 16 * 12 = 192 bytes.
    const rlimit small {64, 64};
    setrlimit(RLIMIT_FSIZE, &small);
    const int rotated = TiffRotate(dir.str("in.tif"), dir.str("turned.tif"), 90);
    const int clipped = TiffClip(dir.str("in.tif"), dir.str("clip.tif"), 0, 0, 1, 1);
    const int extracted = TiffExtractPage(dir.str("in.tif"), dir.str("page.tif"));
    const int appended = TiffAppendPage(dir.str("all.tif"), dir.str("in.tif"));
    tiff_utilities_reset();
    // The turn and the clip report failure as 0, extracting and appending as 3; on success they
    // would give 1 and 0.
    std::exit(rotated == 0 && clipped == 0 && extracted == 3 && appended == 3 ? 0 : 1);
}

// EXPECT_EXIT runs its statement in a child process, so the limit and the ignored signal end with
// it and do not reach later tests.
TEST_F(TiffOperations, AnOutputThatCannotBeCompletedIsAFailure)
{
    // The pages are small enough for libtiff to keep their compressed rows until the file is
    // finished, so only finishing the file meets the full disk.
    write_bilevel(path("in.tif"), {pattern_bitmap(300, 200, 21), pattern_bitmap(30, 20, 22)});
    // The limit holds for the captured standard error too, so only the exit code tells.
    EXPECT_EXIT(write_on_a_full_disk(dir), ::testing::ExitedWithCode(0), "");
}

} // namespace
