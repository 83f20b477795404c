/*
 * Prints test pages through TasPixmPrintPage to a 600 dots per inch file printer and reads the
 * written sheets back as images, so that tiling, scaling, cancelling, annotation painting and
 * errors are judged by pixels and result codes. The fixture sets up the kit and the printer; its
 * print helper runs one whole job, returns the sheets and leaves the result code in a member. The
 * cancel query and the painter talk to the tests through counters at file scope, so a test sets
 * its limit before it prints and reads the counts afterwards.
 */
#include "platform/imaging/tests/kit_pages.h"

#include "client/viewer/kit/kit_print.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/print/print_state.h"
#include "client/viewer/print/printer_settings.h"
#include "client/viewer/print/win_print.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/imaging/kit.h"
#include "platform/print/file_printer.h"
#include "platform/print/tests/print_fixture.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/gdi.h"

#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// 960 pixels over 254 mm, which is ten inches, make 96 dots per inch; the axis is ignored, so both
// directions measure the same.
ScreenExtent screen_at_96(ScreenAxis)
{
    return {960, 254};
}

int cancel_after_calls = -1; // the cancel query answers 1 from that call on (-1: never)
int cancel_calls = 0;
// The counter rises before the comparison, so a limit of 0 cancels on the first call and a limit
// of 2 lets two calls pass and cancels on the third.
int cancel_query()
{
    ++cancel_calls;
    return cancel_after_calls >= 0 && cancel_calls > cancel_after_calls ? 1 : 0;
}

int painted_bands = 0;
double painted_scale = 0;
int count_painter(win::HDC, const win::RECT&, int, int, double scale)
{
    ++painted_bands;
    painted_scale = scale;
    return 1;
}

// Share of black pixels in a rectangle of a sheet.
double ink(const QImage& sheet, int left, int top, int right, int bottom)
{
    // Samples every second pixel in both directions, about a quarter of the area; an empty
    // rectangle gives 0 instead of a division by zero.
    int black = 0, all = 0;
    for (int y = top; y < bottom; y += 2)
        for (int x = left; x < right; x += 2, ++all)
            black += qGray(sheet.pixel(x, y)) < 128 ? 1 : 0;
    return all ? static_cast<double>(black) / all : 0;
}

void block(Bitmap& page, int left, int top, int right, int bottom)
{
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            page.set(x, y);
}

// A file printer of 600 dots per inch whose paper and printable area are 8 x 10.5 inches.
class KitPrint : public testing::Test {
protected:
    void SetUp() override
    {
        imaging::kit_reset();
        kit_start_reset();
        device_resolution_reset();
        // Installed after the resolution reset and before the kit starts, so that the kit starts
        // with the 96 dpi screen in place.
        set_screen_measure(screen_at_96);
        ASSERT_EQ(TasPixmInit(), 1);
        print_tiling_reset();
        cancel_after_calls = -1;
        cancel_calls = 0;
        painted_bands = 0;
        folder = world.folder("laser");
        // At 600 dots per inch the printable area of 8 x 10.5 inches gives sheets of 4800 x 6300
        // pixels, the size the positions in the tests are worked out for.
        world.system_catalogue("[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder=" + folder
            + "\nresolution=600\npaper=8x10.5\nprintable=8x10.5\noffset=0,0\ncolor=no\n");
    }
    void TearDown() override
    {
        TasPixmFree();
        imaging::kit_reset();
        device_resolution_reset();
        print_tiling_reset();
    }

    // Prints the file in one job; the sheets printed.
    std::vector<QImage> print(const std::string& path, double format, PrintAnnotationPainter painter = nullptr)
    {
        win::HDC dc = win::CreateDC("", "Laser", "", nullptr);
        EXPECT_NE(dc, nullptr);
        win::DOCINFO document;
        document.lpszDocName = "Document Display";
        const int job = win::StartDoc(dc, &document);
        // The tiling is shared state: the format and a 1 x 1 layout go in first, and the tile size
        // handed to the print call is read from it after compute_tile_size.
        PrintTiling& t = print_tiling();
        t.format = format;
        t.rows = t.columns = 1;
        compute_tile_size(dc, 1);
        result = TasPixmPrintPage(dc, "Laser", image_t {}, path, format, t.tile_width, t.tile_height, cancel_query,
            painter, nullptr);
        win::EndDoc(dc);
        win::DeleteDC(dc);
        std::vector<QImage> sheets;
        // Sheets are numbered from 1 and named after their job, so the first missing file ends the
        // list and a test that prints several jobs does not pick up earlier sheets.
        for (int n = 1; std::filesystem::exists(folder + "/" + print::sheet_file_name(job, n)); ++n)
            sheets.emplace_back(QString::fromStdString(folder + "/" + print::sheet_file_name(job, n)));
        return sheets;
    }

    win::TestDriver ui;
    PrintWorld world;
    std::string folder;
    int result = 99;
};

TEST_F(KitPrint, LegalPageAtActualSizeSpreadsOverFourSheetsOfTiles)
{
    // 8.5 x 14 inches at 300 dpi, a distinct mark in each quarter that the tiles take.
    Bitmap page(2550, 4200);
    block(page, 200, 200, 400, 400); // tile (0, 0)
    block(page, 2420, 1000, 2520, 1200); // tile (2400, 0)
    block(page, 600, 3200, 800, 3400); // tile (0, 3150)
    block(page, 2450, 3500, 2540, 3700); // tile (2400, 3150)
    const std::string path = world.dir().str("legal.tif");
    write_bilevel_page(path, page);

    // A cell of 8 x 10.5 inches takes 2400 x 3150 image pixels at 300 dpi, so the page needs two
    // columns and two rows; 150 pixels are left for the right column and 1050 for the bottom row.
    const auto sheets = print(path, 100);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(sheets.size(), 4u);
    for (const QImage& sheet : sheets) {
        EXPECT_EQ(sheet.width(), 4800);
        EXPECT_EQ(sheet.height(), 6300);
    }
    // Image pixels (x - tile x) * 2 on the sheet of the tile.
    struct Mark {
        int left, top, right, bottom;
    };
    // The second mark starts at image x 2420 and so lands at (2420 - 2400) * 2 = 40. The order of
    // the marks is also the expected order of the sheets, row by row.
    const Mark marks[] = {{400, 400, 800, 800}, {40, 2000, 240, 2400}, {1200, 100, 1600, 500}, {100, 700, 280, 1100}};
    for (std::size_t s = 0; s < 4; ++s) {
        for (std::size_t m = 0; m < 4; ++m) {
            const Mark& k = marks[m];
            const double share = ink(sheets[s], k.left + 10, k.top + 10, k.right - 10, k.bottom - 10);
            if (s == m)
                EXPECT_GT(share, 0.95) << "sheet " << s << " holds its mark";
            else
                EXPECT_LT(share, 0.05) << "sheet " << s << " mark " << m;
        }
    }
    EXPECT_DOUBLE_EQ(device_xdpi(), screen_xdpi()) << "the screen's resolution is back";
}

TEST_F(KitPrint, ScaleAndResolutionRules)
{
    struct Case {
        const char* name;
        int width, length;
        float resolution;
        double format;
        std::size_t sheets;
        // A mark at the page's bottom-right corner lands here on the first sheet.
        int mark_x, mark_y;
    };
    // Format 100 is actual size, and the negative formats choose a fitting rule. In the first case
    // 3270 rows double to 6540 while the sheet ends at 6300, so the mark, which starts at 2943 * 2
    // = 5886, is still partly on it.
    const Case cases[] = {
        // 0.4 inch more than the cell in height: one sheet at actual size, cut off.
        {"slightly large", 2400, 3270, 300, 100, 1, 4700, 6200},
        // 1200 dpi counts as 300: a 600 x 800 page prints 2 inches x 2.67 at 600 dpi.
        {"1200 dpi", 600, 800, 1200, 100, 1, 1100, 1500},
        // Fit keeps proportions: a 2:1 page fills the width (4800) and half the height.
        {"fit", 1000, 500, 0, -1, 1, 4700, 2300},
        // Stretch fills the cell.
        {"stretch", 1000, 500, 300, -3, 1, 4700, 6200},
        // Shrink never enlarges: a 1 x 0.5 inch page at 300 dpi stays 600 x 300.
        {"shrink", 300, 150, 300, -4, 1, 590, 290},
    };
    for (const Case& c : cases) {
        Bitmap page(c.width, c.length);
        block(page, c.width * 9 / 10, c.length * 9 / 10, c.width, c.length);
        const std::string path = world.dir().str(std::string(c.name) + ".tif");
        BilevelVariant variant;
        variant.resolution = c.resolution;
        write_bilevel_page(path, page, variant);
        const auto sheets = print(path, c.format);
        EXPECT_EQ(result, 0) << c.name;
        ASSERT_EQ(sheets.size(), c.sheets) << c.name;
        EXPECT_LT(qGray(sheets[0].pixel(c.mark_x, c.mark_y)), 128) << c.name;
        // The mark starts at 9/10 of the page, so the point at 8/10 of the same coordinates must
        // be white; together the two checks pin down the scale.
        EXPECT_GT(qGray(sheets[0].pixel(c.mark_x * 8 / 10, c.mark_y * 8 / 10)), 128) << c.name;
    }
}

TEST_F(KitPrint, CancelBeforeTheFirstTilePrintsNoSheet)
{
    Bitmap page(2550, 4200);
    const std::string path = world.dir().str("legal.tif");
    write_bilevel_page(path, page);
    cancel_after_calls = 0;
    EXPECT_TRUE(print(path, 100).empty());
    EXPECT_EQ(result, pixm_print_cancelled);
}

TEST_F(KitPrint, AnnotationPainterGetsEachSheetAtThePageScale)
{
    Bitmap page(1000, 500);
    const std::string path = world.dir().str("wide.tif");
    write_bilevel_page(path, page);
    set_draw_scale(0.25);
    EXPECT_EQ(print(path, -1, count_painter).size(), 1u);
    EXPECT_EQ(painted_bands, 1);
    // The page is 1000 / 300 inches wide and is fitted to 8 inches, so the painter must get 8 /
    // 3.333 = 2.4.
    EXPECT_NEAR(painted_scale, 4800.0 / 600 / (1000.0 / 300), 1e-6);
    EXPECT_DOUBLE_EQ(get_draw_scale(), 0.25) << "the drawing scale is restored";
}

TEST_F(KitPrint, UnreadableFileIsAKitErrorWithItsBox)
{
    const std::string path = world.dir().str("missing.tif");
    // The answer is queued before the call, because the box comes up while the print call is still
    // running.
    ui.answer_message_box(win::IDOK);
    EXPECT_TRUE(print(path, -1).empty());
    EXPECT_LT(result, 0);
    EXPECT_NE(result, pixm_print_cancelled);
    EXPECT_NE(result, pixm_print_failed);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "ISIS Error");
}

} // namespace
