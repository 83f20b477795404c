/*
 * Drives the page view calls (load, scale, paint, clip, orient, copy, colour and size queries)
 * against small image files written to a temporary folder, then checks return codes, pixels, tags,
 * message boxes and module counts. Most cases share a fixture: it fixes the screen at 96 dpi,
 * starts the library, makes one page state active, and takes these down in reverse. A test usually
 * loads a page into that state, sets a scale, and then paints or writes from it. The TIFF file
 * functions take paths instead and touch the active page only when asked without one. Success is 1
 * and failure 0 in these calls, except for Check, which hands back the error number.
 */
#include "platform/imaging/tests/kit_pages.h"

#include "api/core/services/tiff_operations.h"
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/kit/kit_tiff_operations.h"
#include "client/viewer/raster/device_resolution.h"
#include "client/viewer/raster/tiff_file.h"
#include "platform/imaging/kit.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window.h"
#include "testing/temp_dir.h"

#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Gives windows in-memory surfaces, so a test can paint through ordinary device contexts and then
// read single pixels back from the picture of that window. Beeps are counted because a paint that
// gets no surface reports it by beeping while still returning 1.
class PaintingDriver : public win::TestDriver {
public:
    win::HDC window_dc(win::HWND window) override { return surfaces.get_dc(window); }
    void release_dc(win::HWND window, win::HDC dc) override { surfaces.release_dc(window, dc); }
    void beep(win::UINT) override { ++beeps; }
    win::WindowSurfaces surfaces;
    int beeps = 0;
};

// Describes the same screen for both axes: 960 pixels over 254 mm. As 254 mm is 10 inches, this
// gives 96 dpi, the figure behind the expected sizes below.
ScreenExtent screen_of_96(ScreenAxis)
{
    return {960, 254};
}

// Holds the state that has to be rebuilt for each test, since the library, the device resolution
// and the active page are module-wide and would otherwise carry over from one test to the next.
class KitPageViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        imaging::kit_reset();
        kit_start_reset();
        device_resolution_reset();
        // The measure has to be in place before the next line, which reads screen_xdpi() and
        // screen_ydpi() to set the device resolution.
        set_screen_measure(screen_of_96);
        set_device_dpi(screen_xdpi(), screen_ydpi());
        // ASSERT and not EXPECT: when the start fails, the test body is skipped instead of running
        // on a library that is not up. The view part starts second and is freed first in TearDown.
        ASSERT_EQ(TasPixmInit(), 1);
        ASSERT_EQ(TasPixmViewInit(), 1);
        set_active_page_state(&state);
    }
    void TearDown() override
    {
        // The page must go while its state is still active. With no active state TasPixmClearPage
        // returns 0 and releases nothing, as the palette test shows.
        TasPixmClearPage();
        set_active_page_state(nullptr);
        // Mode 2 drops a writer that a test may have kept loaded with mode 1 or 7. It returns 1
        // when there is none, so it can be called after any test.
        TasPixmTiffClipRotate("", "", 0, 0, 0, 0, 0, 2);
        TasPixmViewFree();
        TasPixmFree();
        // Forgets functions registered by a test; the forwarding test relies on starting with
        // none.
        tiff_operations_reset();
        imaging::kit_reset();
        device_resolution_reset();
    }

    // Stores the type in the active state first, because TasPixmLoadPage receives only the path.
    // The tests pass 'T' for TIFF files and 'J' for JPEG files. Returns the result of the load, 1
    // or 0.
    int load(const std::string& path, char type)
    {
        state.display_type = type;
        return TasPixmLoadPage(path);
    }

    // Returns an empty text when no box was shown, so a missing box makes the text search fail
    // instead of reading the back of an empty list.
    std::string last_box_text() const
    {
        return ui.message_boxes().empty() ? "" : ui.message_boxes().back().request.text;
    }

    // Declared first, so it is built before the other members and destroyed after them.
    PaintingDriver ui;
    TempDir dir;
    PageState state;
};

// Returns nothing when the clipboard can't be opened. The bitmap handle belongs to the clipboard,
// so it is turned into an image before the clipboard is closed and is not deleted here.
std::optional<QImage> clipboard_image()
{
    if (!win::OpenClipboard(nullptr))
        return std::nullopt;
    const auto image = win::image_of_bitmap(
        win::handle_from<win::HBITMAP>(win::handle_value(win::GetClipboardData(win::CF_BITMAP))));
    win::CloseClipboard();
    return image;
}

// Cuts w by h pixels starting at x, y. The rectangle must lie inside the source, as no limit is
// checked here.
Bitmap crop(const Bitmap& source, int x, int y, int w, int h)
{
    Bitmap out(w, h);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i)
            out.set(i, j, source.black(x + i, y + j));
    }
    return out;
}

// Builds the expected quarter turn independently of the library. Width and length swap, and pixel
// (x, y) moves to (length - 1 - y, x): in a page 120 high, the top left pixel (0, 0) lands at
// (119, 0), the top right corner.
Bitmap turned_clockwise(const Bitmap& source)
{
    Bitmap out(source.length, source.width);
    for (int y = 0; y < source.length; ++y) {
        for (int x = 0; x < source.width; ++x)
            out.set(source.length - 1 - y, x, source.black(x, y));
    }
    return out;
}

// TIFFGetField writes through untyped pointers, so these field types must match what libtiff
// stores for the tags: 16-bit integers for the first three and float for the resolutions.
struct Tags {
    std::uint16_t compression = 0;
    std::uint16_t photometric = 0;
    std::uint16_t bits = 0;
    float x_resolution = 0;
    float y_resolution = 0;
};

// A file that can't be opened, or a tag that is absent, leaves the zeros in place, so comparisons
// with real values fail instead of crashing.
Tags tags_of(const std::string& path)
{
    Tags tags;
    std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!t)
        return tags;
    TIFFGetField(t.get(), TIFFTAG_COMPRESSION, &tags.compression);
    TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &tags.photometric);
    TIFFGetField(t.get(), TIFFTAG_BITSPERSAMPLE, &tags.bits);
    TIFFGetField(t.get(), TIFFTAG_XRESOLUTION, &tags.x_resolution);
    TIFFGetField(t.get(), TIFFTAG_YRESOLUTION, &tags.y_resolution);
    return tags;
}

// Checks how zoom and rotation become a displayed size. Zoom -1 fits the page into the 600 x 800
// area; a positive zoom is a percentage of real size at 96 dpi.
TEST_F(KitPageViews, ScaleAndRotationGiveTheDisplayedSize)
{
    const std::string letter = dir.str("letter.tif");
    write_bilevel_page(letter, Bitmap(2550, 3300));
    struct Case {
        double zoom;
        int rotation;
        int width, height, orientation;
    };
    // The page is 300 dpi. Fitted to 600 wide it is 3300 * 600 / 2550 = 776.47 high, cut to 776;
    // on its side it is 2550 * 600 / 3300 = 463.6, cut to 463. At 50 percent the width is 2550 *
    // 0.5 * 96 / 300 = 408. A rotation of 45 is no quarter turn and counts as 0.
    const Case cases[] = {
        {-1, 0, 600, 776, 1},
        {-1, 90, 600, 463, 2},
        {-1, 45, 600, 776, 1},
        {-1, 180, 600, 776, 3},
        {-1, 270, 600, 463, 4},
        {50, 0, 408, 528, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zoom << " " << c.rotation);
        ASSERT_EQ(load(letter, 'T'), 1);
        ASSERT_EQ(TasPixmSetScaleRotate(c.zoom, c.rotation, 0, 600, 800), 1);
        EXPECT_EQ(state.image_width, c.width);
        EXPECT_EQ(state.image_height, c.height);
        EXPECT_EQ(state.kit.options->get(imaging::tag_orientation), c.orientation);
        EXPECT_EQ(get_draw_scale(), state.scale);
    }
    ASSERT_EQ(TasPixmSetScaleRotate(-1, 0, 0, 600, 800), 1);
    // At 96 dpi the page is 2550 * 96 / 300 = 816 pixels wide, and 600 / 816 = 0.7353.
    EXPECT_NEAR(state.scale, 0.7353, 0.0001);
    // A given scale is used as given and stored nowhere.
    ASSERT_EQ(TasPixmSetScaleRotate(-1, 0, 0.5, 600, 800), 1);
    EXPECT_EQ(state.image_width, 408);
    EXPECT_NEAR(state.scale, 0.7353, 0.0001);
}

// The file type decides what a missing resolution means: a TIFF page is refused with a message and
// dropped from the state, while a JPEG page is taken to have the device's 96 dpi.
TEST_F(KitPageViews, TiffWithoutResolutionStopsWhileTheSameJpegShowsAtDeviceResolution)
{
    const std::string tiff = dir.str("none.tif");
    write_bilevel_page(tiff, Bitmap(200, 100), {COMPRESSION_CCITTFAX4, false, FILLORDER_MSB2LSB, false, 0, 0});
    ASSERT_EQ(load(tiff, 'T'), 1);
    // The answer is queued before the call, because the box is shown and answered inside
    // TasPixmSetScaleRotate.
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(TasPixmSetScaleRotate(100, 0, 0, 600, 800), 0);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "Unreadable X-DPI value!");
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "PIXM Error");
    // A refused scale leaves no half-ready page behind: both the page and its options are gone, so
    // a later page must be loaded first.
    EXPECT_EQ(state.kit.page, nullptr);
    EXPECT_EQ(state.kit.options, nullptr);

    const std::string jpeg = dir.str("none.jpg");
    write_jpeg_page(jpeg, 200, 100, false, 0, 1, 1);
    ASSERT_EQ(load(jpeg, 'J'), 1);
    ASSERT_EQ(TasPixmSetScaleRotate(100, 0, 0, 600, 800), 1);
    // With the page and the device both at 96 dpi, 100 percent shows one image pixel per screen
    // pixel.
    EXPECT_EQ(state.image_width, 200);
    EXPECT_EQ(state.image_height, 100);
    // Copies of a page without density take the same fallback instead of dividing by 0.
    state.graphics_view = win::CreateWindowEx(0, "STATIC", "", win::WS_VISIBLE | win::WS_POPUP, 0, 0, 50, 50,
        nullptr, nullptr, nullptr, nullptr);
    // The last two arguments are width and height in inches: 1 x 0.5 inch at the assumed 96 dpi
    // gives the 96 x 48 pixels expected below.
    ASSERT_EQ(TasPixmCopyPage(nullptr, 0, 0, 1, 0.5), 1);
    const auto copied = clipboard_image();
    // Destroyed before the next ASSERT, which would leave the test at once and skip the call.
    win::DestroyWindow(state.graphics_view);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->width(), 96);
    EXPECT_EQ(copied->height(), 48);
}

// The clip rectangle is given in displayed pixels, but the file must hold the pixels of the
// stored, unturned image.
TEST_F(KitPageViews, ClipMapsThroughTheOrientationAndWritesImagePixels)
{
    const Bitmap source = pattern_bitmap(1000, 1400, 9);
    const std::string page = dir.str("p.tif");
    write_bilevel_page(page, source, {COMPRESSION_CCITTFAX4, false, FILLORDER_MSB2LSB, false, 0, 96});
    ASSERT_EQ(load(page, 'T'), 1);
    ASSERT_EQ(TasPixmSetScaleRotate(100, 180, 0, 600, 800), 1);
    ASSERT_EQ(state.image_width, 1000);
    ASSERT_EQ(state.image_height, 1400);
    const std::string out = dir.str("clip.tif");
    ASSERT_EQ(TasPixmClipPage({100, 200, 300, 400}, out), 1);
    // At 96 dpi and 100 percent one displayed pixel is one image pixel. Under the half turn the
    // right edge 300 becomes 1000 - 300 = 700 and the bottom edge 400 becomes 1400 - 400 = 1000,
    // so the cut starts at (700, 1000) and stays 200 x 200.
    EXPECT_EQ(read_bilevel(out), crop(source, 700, 1000, 200, 200));
    const Tags tags = tags_of(out);
    EXPECT_EQ(tags.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(tags.bits, 1);
    EXPECT_EQ(tags.x_resolution, 96);
}

// The output format follows the kind of page, not the compression it came with: this bilevel page
// arrives as PackBits and leaves as Group 4.
TEST_F(KitPageViews, OrientWritesTheTurnedPageInItsOwnForm)
{
    const Bitmap source = pattern_bitmap(160, 120, 4);
    const std::string page = dir.str("p.tif");
    write_bilevel_page(page, source, {COMPRESSION_PACKBITS, true, FILLORDER_MSB2LSB, false, 0, 200});
    ASSERT_EQ(load(page, 'T'), 1);
    const std::string out = dir.str("turned.tif");
    ASSERT_EQ(TasPixmOrientPage(90, out), 1);
    EXPECT_EQ(read_bilevel(out), turned_clockwise(source));
    EXPECT_EQ(tags_of(out).compression, COMPRESSION_CCITTFAX4);

    // A grey page is written with PackBits, a JPEG page as a JFIF file.
    const std::string grey = dir.str("g.tif");
    write_grey_page(grey, 40, 30, 8, true, 150);
    ASSERT_EQ(load(grey, 'T'), 1);
    ASSERT_EQ(TasPixmOrientPage(0, out), 1);
    const Tags grey_tags = tags_of(out);
    EXPECT_EQ(grey_tags.compression, COMPRESSION_PACKBITS);
    EXPECT_EQ(grey_tags.photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(grey_tags.bits, 8);
    EXPECT_EQ(grey_tags.x_resolution, 150);
    const std::string jpeg = dir.str("j.jpg");
    write_jpeg_page(jpeg, 64, 48, true, 1, 300, 300);
    ASSERT_EQ(load(jpeg, 'J'), 1);
    const std::string jpeg_out = dir.str("edited.jpg");
    ASSERT_EQ(TasPixmOrientPage(270, jpeg_out), 1);
    imaging::KitPage written;
    const std::string bytes = read_file(jpeg_out);
    ASSERT_EQ(imaging::kit_read_memory(
                  std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), written),
        imaging::kit_ok);
    // In a JPEG file the start marker, the APP0 marker and the segment length take two bytes each,
    // so the JFIF identifier begins at byte 6.
    EXPECT_EQ(bytes.substr(6, 4), "JFIF");
    // A turn of 270 degrees swaps the sides of the 64 x 48 page.
    EXPECT_EQ(written.raster.width, 48);
    EXPECT_EQ(written.raster.height, 64);
    EXPECT_EQ(imaging::kit_page_tag(written, imaging::tag_x_resolution), imaging::resolution_word(300, 1));
}

// A failed write must tell the user, return 0, unload the writer module it had brought in and
// leave no file or folder.
TEST_F(KitPageViews, FailedWritesShowTheKitBoxAndLeaveNothingBehind)
{
    const std::string page = dir.str("p.tif");
    write_bilevel_page(page, pattern_bitmap(64, 64, 1));
    ASSERT_EQ(load(page, 'T'), 1);
    // Taken after the load, so modules that the loaded page needs are part of the base count.
    const int modules = imaging::kit_loaded_modules();
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(TasPixmOrientPage(90, dir.str("missing/out.tif")), 0);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "ISIS Error");
    EXPECT_NE(last_box_text().find("Cannot write the image file\n"), std::string::npos) << last_box_text();
    EXPECT_EQ(imaging::kit_loaded_modules(), modules);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));

    // The writer module fails to load: nothing is written, nothing stays loaded.
    imaging::kit_fail_module_load("PIXFPACK");
    // One answer is queued for each expected box: both the page call and the file call report the
    // failed module.
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(TasPixmOrientPage(90, dir.str("out.tif")), 0);
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(TasPixmTiffClipRotate(page, dir.str("out2.tif"), 0, 0, 0, 0, 90, 1), 0);
    imaging::kit_fail_module_load("");
    EXPECT_EQ(imaging::kit_loaded_modules(), modules);
    // The source page is the single entry left in the folder, so neither output was created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The size is refused from the tags. At one bit per pixel a row takes 37500 bytes, so 300000 rows
// would need 11.25 GB in memory, yet the file holds just one written row.
TEST_F(KitPageViews, OversizedPageIsAKitErrorAndNoPage)
{
    const std::string huge = dir.str("huge.tif");
    {
        std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(huge.c_str(), "w"), TIFFClose);
        TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, 300000u);
        TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, 300000u);
        TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, 1u);
        std::vector<std::uint8_t> row(300000 / 8, 0);
        TIFFWriteScanline(t.get(), row.data(), 0, 0);
    }
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(load(huge, 'T'), 0);
    EXPECT_EQ(state.kit.page, nullptr);
    EXPECT_NE(last_box_text().find("Image has no size or is too large"), std::string::npos) << last_box_text();
    // The kit and the viewer each have their own limit, and the two must stay equal.
    EXPECT_EQ(imaging::kit_largest_page_bytes, largest_page_bytes);
}

// Position and size are in inches from the top left and are converted with the file's own
// resolution. The cut comes first and the turn is applied to the cut piece.
TEST_F(KitPageViews, TiffClipRotateCutsInImagePixelsAndKeepsOrChangesCompression)
{
    const Bitmap source = pattern_bitmap(1500, 1800, 3);
    const std::string page = dir.str("p.tif");
    write_bilevel_page(page, source, {COMPRESSION_PACKBITS, false, FILLORDER_MSB2LSB, false, 0, 300});
    const std::string low = dir.str("low.tif");
    write_bilevel_page(low, source, {COMPRESSION_CCITTFAX4, false, FILLORDER_MSB2LSB, false, 0, 72});
    const std::string out = dir.str("out.tif");
    struct Case {
        const std::string* input;
        double x, y, w, h;
        int rotation;
        int result;
        Bitmap expected;
    };
    // At 300 dpi, 1, 2, 3, 4 inches become x 300, y 600, width 900 and height 1200. A rotation of
    // 45 turns nothing. A width of 0.1 means no clip, so the 72 dpi file passes whole, while a
    // real clip from it is refused.
    const Case cases[] = {
        {&page, 1, 2, 3, 4, 0, 1, crop(source, 300, 600, 900, 1200)},
        {&page, 1, 2, 3, 4, 45, 1, crop(source, 300, 600, 900, 1200)},
        {&page, 1, 2, 1, 1, 90, 1, turned_clockwise(crop(source, 300, 600, 300, 300))},
        {&low, 1, 1, 0.1, 4, 0, 1, source}, // exactly 0.1 inch: no clip, any resolution
        {&low, 1, 1, 2, 2, 0, 0, Bitmap()}, // a clip needs a usable resolution
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " " << c.rotation);
        // Removes the output of the case before, so that a stale file can't satisfy the comparison
        // or break the check that a refused clip writes nothing.
        std::filesystem::remove(out);
        ASSERT_EQ(TasPixmTiffClipRotate(*c.input, out, c.x, c.y, c.w, c.h, c.rotation, 0), c.result);
        if (!c.result) {
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        EXPECT_EQ(read_bilevel(out), c.expected);
        EXPECT_EQ(tags_of(out).compression, COMPRESSION_CCITTFAX4); // PackBits came in
    }
    const std::string colour = dir.str("c.tif");
    write_color(colour, pattern_color(50, 40), COMPRESSION_LZW);
    // A colour page keeps its LZW compression, unlike the bilevel PackBits page above.
    ASSERT_EQ(TasPixmTiffClipRotate(colour, out, 0, 0, 0, 0, 180, 0), 1);
    EXPECT_EQ(tags_of(out).compression, COMPRESSION_LZW);
    const ColorImage turned = read_color(out);
    const ColorImage original = read_color(colour);
    // After a half turn the first pixel is the last one of the source. With three bytes per pixel,
    // its first sample sits at size - 3.
    EXPECT_EQ(turned.rgb[0], original.rgb[original.rgb.size() - 3]);
}

// Modes 1 and 7 leave the writer module loaded after the call, so a run of pages needn't load it
// again for each file. Mode 2 ends the run and unloads it.
TEST_F(KitPageViews, KeptWriterServesAFeederRunUntilModeTwo)
{
    const std::string page = dir.str("p.tif");
    write_bilevel_page(page, pattern_bitmap(64, 64, 2));
    const int modules = imaging::kit_loaded_modules();
    // Mode 2 with no kept writer touches no file.
    EXPECT_EQ(TasPixmTiffClipRotate(dir.str("nothing.tif"), dir.str("never.tif"), 0, 0, 0, 0, 0, 2), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    for (const int mode : {1, 7}) {
        const std::string out = dir.str("out" + std::to_string(mode) + ".tif");
        ASSERT_EQ(TasPixmTiffClipRotate(page, out, 0, 0, 0, 0, 0, mode), 1);
        EXPECT_TRUE(std::filesystem::exists(out));
        // Still one more than at the start on the second pass, which shows that mode 7 reuses the
        // writer kept by mode 1.
        EXPECT_EQ(imaging::kit_loaded_modules(), modules + 1);
    }
    EXPECT_EQ(TasPixmTiffClipRotate("", "", 0, 0, 0, 0, 0, 2), 1);
    EXPECT_EQ(imaging::kit_loaded_modules(), modules);
}

// The two queries differ on failure: the size query fills in what it read before refusing a 72 dpi
// file, while the colour query resets both outputs to 1.
TEST_F(KitPageViews, InfoAndColourInfoOfFilesAndOfTheActivePage)
{
    const std::string low = dir.str("low.tif");
    write_bilevel_page(low, Bitmap(144, 72), {COMPRESSION_CCITTFAX4, false, FILLORDER_MSB2LSB, false, 0, 72});
    int width = 0, length = 0;
    double x = 0, y = 0;
    EXPECT_EQ(TasPixmTiffInfo(low, width, length, x, y), 0);
    EXPECT_EQ(width, 144); // filled before the resolution is refused
    EXPECT_EQ(length, 72);
    const std::string grey = dir.str("g.tif");
    write_grey_page(grey, 40, 30, 4, false, 200);
    EXPECT_EQ(TasPixmTiffInfo(grey, width, length, x, y), 1);
    EXPECT_EQ(x, 200);
    int bits = 0, samples = 0;
    EXPECT_EQ(TasPixmTiffColorInfo(grey, bits, samples), 1);
    EXPECT_EQ(bits, 4);
    EXPECT_EQ(samples, 1);
    // No page: 0 with both outputs 1; the active page for no path.
    EXPECT_EQ(TasPixmTiffColorInfo("", bits, samples), 0);
    EXPECT_EQ(bits, 1);
    EXPECT_EQ(samples, 1);
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(TasPixmTiffColorInfo(dir.str("missing.tif"), bits, samples), 0);
    EXPECT_EQ(bits, 1);
    const std::string colour = dir.str("c.tif");
    write_color(colour, pattern_color(20, 10));
    ASSERT_EQ(load(colour, 'T'), 1);
    EXPECT_EQ(TasPixmTiffColorInfo("", bits, samples), 1);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(samples, 3);
    // Cleared so that the 20 below can come only from the active page.
    width = 0;
    TasPixmTiffInfo("", width, length, x, y);
    EXPECT_EQ(width, 20);
}

// The Kel functions pass calls on to whatever was registered. Before registration they return 0
// and do no work.
TEST_F(KitPageViews, OperationsReachedThroughKelapisForwards)
{
    const std::string page = dir.str("p.tif");
    const Bitmap source = pattern_bitmap(600, 600, 8);
    write_bilevel_page(page, source);
    int width = 0, length = 0, bits = 0, samples = 0;
    double x = 0, y = 0;
    EXPECT_EQ(KelTiffInfo(page, width, length, x, y), 0); // nothing registered yet
    TiffFuncs functions;
    functions.clip_rotate = TasPixmTiffClipRotate;
    functions.info = TasPixmTiffInfo;
    functions.color_info = TasPixmTiffColorInfo;
    KelTiffRegister(functions);
    EXPECT_EQ(KelTiffInfo(page, width, length, x, y), 1);
    EXPECT_EQ(width, 600);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(KelTiffColorInfo(page, bits, samples), 1);
    EXPECT_EQ(bits, 1);
    const std::string out = dir.str("out.tif");
    EXPECT_EQ(KelTiffClipRotate(page, out, 0.5, 1, 1, 0.5, 270, 0), 1);
    // Offsets 0.5 and 1 inch at 300 dpi are x 150 and y 300; sizes 1 and 0.5 are 300 x 150. A turn
    // of 270 degrees swaps the sides and moves pixel (i, j) to (j, 299 - i).
    Bitmap expected(150, 300); // the 300 x 150 crop turned counter-clockwise
    const Bitmap cut = crop(source, 150, 300, 300, 150);
    for (int j = 0; j < 150; ++j) {
        for (int i = 0; i < 300; ++i)
            expected.set(j, 299 - i, cut.black(i, j));
    }
    EXPECT_EQ(read_bilevel(out), expected);
}

// Paints the same reduced page under changing settings and reads single pixels back. A setting
// shows at the next paint; the page need not be loaded or scaled again.
TEST_F(KitPageViews, PaintedPageFollowsEmphasisInvertAndScroll)
{
    const win::HWND view = win::CreateWindowEx(0, "STATIC", "", win::WS_VISIBLE | win::WS_POPUP, 0, 0, 120, 120,
        nullptr, nullptr, nullptr, nullptr);
    state.graphics_view = view;
    // A one-pixel vertical line at x = 201. At 25 percent of a 96 dpi page it falls in column 201
    // / 4 = 50, where it survives the reduction only with emphasis on.
    Bitmap lines(400, 400);
    for (int i = 0; i < 400; ++i)
        lines.set(201, i);
    lines.set(10, 10);
    const std::string page = dir.str("lines.tif");
    write_bilevel_page(page, lines, {COMPRESSION_CCITTFAX4, false, FILLORDER_MSB2LSB, false, 0, 96});
    ASSERT_EQ(load(page, 'T'), 1);
    ASSERT_EQ(TasPixmSetScaleRotate(25, 0, 0, 120, 120), 1);
    ASSERT_EQ(state.image_width, 100);
    const win::RECT client {0, 0, 120, 120};
    // Fetches the picture anew at each call, so it shows the result of the latest paint.
    const auto pixel = [&](int px, int py) { return ui.surfaces.picture(view)->pixel(px, py); };
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
    ASSERT_EQ(TasPixmPaintPage(view, nullptr, &client, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(pixel(50, 30), black); // emphasis is on after loading
    ASSERT_EQ(TasPixmSetHorzEmph(0), 1);
    ASSERT_EQ(TasPixmPaintPage(view, nullptr, &client, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(pixel(50, 30), white);
    ASSERT_EQ(TasPixmSetInvert(1), 1);
    ASSERT_EQ(TasPixmPaintPage(view, nullptr, &client, nullptr, 0, 0, 0), 1);
    // Column 20 is plain background, so it turns black when the page is inverted.
    EXPECT_EQ(pixel(20, 30), black);
    ASSERT_EQ(TasPixmSetInvert(0), 1);
    ASSERT_EQ(TasPixmSetHorzEmph(1), 1);
    // Scrolled by 40 to the right, the line moves from column 50 to 50 - 40 = 10.
    ASSERT_EQ(TasPixmPaintPage(view, nullptr, &client, nullptr, 40, 5, 0), 1); // scrolled
    EXPECT_EQ(pixel(10, 30), black);
    EXPECT_EQ(pixel(50, 30), white);
    // Without a page the paint does nothing; without a surface it beeps.
    EXPECT_EQ(ui.beeps, 0);
    ASSERT_EQ(TasPixmPaintPage(nullptr, nullptr, &client, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(ui.beeps, 1);
    TasPixmClearPage();
    // Clearing the page makes both painting and changing a setting return 0.
    EXPECT_EQ(TasPixmPaintPage(view, nullptr, &client, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(TasPixmSetInvert(1), 0);
    win::DestroyWindow(view);
}

// The palette is created by the first paint, not by the load. A brightness change just marks it as
// out of date, and the next paint brings it up to date and clears the mark.
TEST_F(KitPageViews, PaletteIsMadeAtFirstPaintAndReleasedOnce)
{
    const win::HWND view = win::CreateWindowEx(0, "STATIC", "", win::WS_VISIBLE | win::WS_POPUP, 0, 0, 50, 50,
        nullptr, nullptr, nullptr, nullptr);
    const std::string grey = dir.str("g.tif");
    write_grey_page(grey, 40, 30, 8, false, 96);
    ASSERT_EQ(load(grey, 'T'), 1);
    ASSERT_EQ(TasPixmSetScaleRotate(100, 0, 0, 50, 50), 1);
    EXPECT_EQ(state.kit.palette_present, 0);
    const win::RECT client {0, 0, 50, 50};
    ASSERT_EQ(TasPixmPaintPage(view, nullptr, &client, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(state.kit.palette_present, 1);
    ASSERT_EQ(TasPixmSetBrightness(100), 1);
    EXPECT_TRUE(state.kit.palette & imaging::palette_options_changed);
    ASSERT_EQ(TasPixmPaintPage(view, nullptr, &client, nullptr, 0, 0, 0), 1);
    EXPECT_FALSE(state.kit.palette & imaging::palette_options_changed);
    // Brightness 100 raises the grey value by 28, held at 255 so that light pixels don't wrap
    // round.
    EXPECT_EQ(qRed(ui.surfaces.picture(view)->pixel(20, 20)), std::min(255, grey_at(20, 20, 8) + 28));
    EXPECT_EQ(TasPixmClearPage(), 1);
    EXPECT_EQ(TasPixmClearPage(), 1);
    // The second clear also returns 1 but must not free the palette again.
    EXPECT_EQ(imaging::kit_palettes_freed(), 1);
    EXPECT_EQ(imaging::kit_live_palettes(), 0);
    set_active_page_state(nullptr);
    EXPECT_EQ(TasPixmClearPage(), 0);
    win::DestroyWindow(view);
}

// The copy keeps the page's own 100 dpi: 300 x 200 image pixels arrive unscaled although the
// screen has 96 dpi. A width of 0 selects the whole page, and the 0.5 inch offsets are then
// ignored.
TEST_F(KitPageViews, CopyOfWholePageAndBitmapsOfFiles)
{
    const Bitmap source = pattern_bitmap(300, 200, 6);
    const std::string page = dir.str("p.tif");
    write_bilevel_page(page, source, {COMPRESSION_CCITTFAX4, false, FILLORDER_MSB2LSB, false, 0, 100});
    ASSERT_EQ(load(page, 'T'), 1);
    ASSERT_EQ(TasPixmCopyPage(nullptr, 0.5, 0.5, 0, 1), 1);
    const auto copied = clipboard_image();
    ASSERT_TRUE(copied);
    ASSERT_EQ(copied->width(), 300);
    ASSERT_EQ(copied->height(), 200);
    for (int yy = 0; yy < 200; ++yy) {
        for (int xx = 0; xx < 300; ++xx)
            ASSERT_EQ(copied->pixel(xx, yy) == qRgb(0, 0, 0), source.black(xx, yy)) << xx << "," << yy;
    }

    const win::HDC dc = win::CreateCompatibleDC(nullptr);
    // The offsets come top first, then left, unlike TasPixmTiffClipRotate, which takes x first. At
    // 100 dpi, 0.5 and 1 inch mean row 50 and column 100; the size is 1 x 0.5 inch, or 100 x 50
    // pixels.
    const win::HBITMAP bitmap = TasPixmCreateBitmap(dc, page, 0.5, 1, 1, 0.5);
    ASSERT_NE(bitmap, nullptr);
    const auto image = win::image_of_bitmap(bitmap);
    ASSERT_EQ(image->width(), 100);
    ASSERT_EQ(image->height(), 50);
    for (int yy = 0; yy < 50; ++yy) {
        for (int xx = 0; xx < 100; ++xx) // painted inverted
            ASSERT_EQ(image->pixel(xx, yy) == qRgb(255, 255, 255), source.black(100 + xx, 50 + yy));
    }
    // The bitmap belongs to the caller, unlike the one read from the clipboard.
    win::DeleteObject(bitmap);
    const std::string low = dir.str("low.tif");
    write_bilevel_page(low, source, {COMPRESSION_CCITTFAX4, false, FILLORDER_MSB2LSB, false, 0, 72});
    // 72 dpi is too low for a cut by inches, so no bitmap is made.
    EXPECT_EQ(TasPixmCreateBitmap(dc, low, 0, 0, 1, 1), nullptr);
    win::DeleteDC(dc);
}

// A status keeps its error number in the high half and a detail in the low half. A low half alone,
// such as 5, is no error. The third argument decides whether a box is shown; the number is
// returned either way.
TEST_F(KitPageViews, CheckFollowsTheErrorNumberRule)
{
    EXPECT_EQ(Check(nullptr, 0, 1), 0);
    EXPECT_EQ(Check(nullptr, 5, 1), 0);
    EXPECT_TRUE(ui.message_boxes().empty());
    const auto status = imaging::kit_status(imaging::KitError::no_page, 3);
    EXPECT_EQ(Check(nullptr, status, 0), static_cast<int>(imaging::KitError::no_page));
    // All ones in the high half: the number is in the low half.
    EXPECT_EQ(Check(nullptr, static_cast<imaging::KitStatus>(0xFFFFFFF4u), 0), -12);
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(Check(nullptr, status, 1), -13);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "No image page (-13)");
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "ISIS Error");
    EXPECT_TRUE(ui.message_boxes()[0].request.type & win::MB_TASKMODAL);
}

// Runs without the fixture, so it has to put back the module-wide preferences and the active state
// itself.
TEST(SharedViewerRecords, AnchorLinksDuplicateTheirTextsAndPrefsAreModuleWide)
{
    std::string text = "anchor";
    CFD command;
    command.argument_count = 2;
    command.arguments[0] = text;
    command.arguments[1] = "\"Total\"";
    AnchorLink link {OwnedCommand(command), 1, 2, 3, 4};
    const auto copy = anchor_link_duplicate(link);
    // The new text has the same length and overwrites the old letters in place, so a duplicate
    // that merely pointed at this string would now read x's.
    text = "xxxxxx";
    EXPECT_EQ(copy->command.command().arguments[0], "anchor");
    EXPECT_EQ(copy->bottom, 4);

    set_display_prefs(SHOWANN | SHOWLINK);
    EXPECT_EQ(display_prefs() & SHOWLINK, SHOWLINK);
    set_display_prefs(0);

    PageState state;
    state.kit.page = imaging::kit_page_create();
    state.zoom = -1;
    const PageState fresh = state; // a new window copies the default state without its page
    EXPECT_EQ(fresh.kit.page, nullptr);
    EXPECT_EQ(fresh.zoom, -1);
    // Returns the state that was active before, here none.
    EXPECT_EQ(set_active_page_state(&state), nullptr);
    EXPECT_EQ(active_page_state(), &state);
    // Must come before the local state goes out of scope, or the module would keep a dangling
    // pointer.
    set_active_page_state(nullptr);
}

} // namespace
