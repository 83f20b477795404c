// Printing page lists and text files through the viewer, end to end: pages stored at the
// stand-in server, walked and fetched over loopback and printed on a file printer whose
// sheets are read back.
#include "platform/imaging/tests/kit_pages.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/dates.h"
#include "api/core/services/host_address.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/wait_box.h"
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/print/print_state.h"
#include "client/viewer/print/printer_settings.h"
#include "client/viewer/print/text_lines.h"
#include "client/viewer/print/win_print.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/imaging/kit.h"
#include "outside/kellist/kellist.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/print/file_printer.h"
#include "platform/print/tests/print_fixture.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/window.h"
#include "spi/list/list_walk.h"

#include <QImage>
#include <filesystem>
#include <map>
#include <sstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Both axes get the same fixed answer, so what the client computes from the screen measure does
// not vary with the machine the test runs on.
ScreenExtent winprint_screen(ScreenAxis)
{
    return {960, 254};
}

// Puts back the state the client keeps between calls: error word, environment overlay, login,
// lists, printer settings and tiling. SetUp and TearDown both run it, so a test neither inherits
// such state nor leaves it behind. New process-wide client state that a print can change belongs
// here too.
void winprint_reset_client()
{
    server_handles_reset();
    api_send_reset();
    trap_slot_reset();
    wire_types_reset();
    table_registry_reset();
    host_address_reset();
    env_overlay_reset();
    errors_reset();
    dates_reset();
    KelDebugLevelSet(0);
    prompts_reset();
    login_state_reset();
    device_resolution_reset();
    kellist_reset();
    list_walk_reset();
    printer_settings_reset();
    print_tiling_reset();
}

// A page of 8.5 x 11 inches at 100 dpi with a black band across rows mark..mark + 100.
constexpr int page_width = 850;
constexpr int page_length = 1100;
// Bands are 100 rows high and start 150 apart, which leaves 50 white rows between neighbours. Mark
// 0 covers rows 50 to 149 and mark 6 rows 950 to 1049. Mark 7 would start at row 1100, past the
// end of the page, so marks must stay within 0 to 6.
int mark_row(int mark)
{
    return 50 + mark * 150;
}

// Share of black pixels in a rectangle of a sheet (every second pixel).
double sheet_ink(const QImage& sheet, int left, int top, int right, int bottom)
{
    // The right and bottom edges are exclusive, and the rectangle is clipped to the sheet, so
    // callers may pass corners off the paper. The count in all goes up only for pixels really
    // looked at, which makes the share relative to the clipped part.
    int black = 0, all = 0;
    for (int y = std::max(0, top); y < std::min(bottom, sheet.height()); y += 2)
        for (int x = std::max(0, left); x < std::min(right, sheet.width()); x += 2, ++all)
            black += qGray(sheet.pixel(x, y)) < 128 ? 1 : 0;
    // A rectangle with no pixels left after clipping counts as having no ink, which also avoids a
    // division by zero.
    return all ? static_cast<double>(black) / all : 0;
}

// What one stored page is made from. The constructor is not explicit, so a test can write {0,
// 0x10} for a page with band 0 and side bits 0x10. The side bits end up in image_comp and the type
// letter in image_type.
struct PageSpec {
    PageSpec(int mark_band, char side_bits = 0, char type_letter = 'T', std::string file_content = {})
        : mark(mark_band)
        , side(side_bits)
        , type(type_letter)
        , content(std::move(file_content))
    {
    }
    int mark = 0; // which band is black
    char side = 0;
    char type = 'T';
    std::string content; // for pages other than T
};

// Gives each test a printer, a server and a page list. A test usually calls printer(), serve(),
// document() for each document and page_list(), then prints and looks at sheets(). document(),
// annotate() and page_list() send requests in the session that serve() opens, so serve() has to
// come first. Text file tests need only printer().
class WinPrintTiling : public testing::Test {
protected:
    void SetUp() override
    {
        winprint_reset_client();
        imaging::kit_reset();
        kit_start_reset();
        // Set after the resets above, so none of them can undo it, and before the imaging kit
        // starts.
        set_screen_measure(winprint_screen);
        ASSERT_EQ(TasPixmInit(), 1);
        fs::create_directories(world.dir().path() / "tmp");
        fs::permissions(world.dir().path() / "tmp", fs::perms::owner_all);
        zun_putenv("KELTMP=" + world.dir().str("tmp"));
        folder = world.folder("laser");
    }
    // Runs even when SetUp or the test body stopped early at a failed ASSERT, so each step has to
    // cope with things that were never opened or started. The list is closed and the seeder
    // released while the server still runs, and the resets come last.
    void TearDown() override
    {
        if (list >= 0)
            SpiListClose(list);
        seeder.reset();
        if (test_server)
            test_server->stop();
        TasPixmFree();
        imaging::kit_reset();
        winprint_reset_client();
        log_reset();
    }

    void printer(bool color = false, const std::string& extra = {})
    {
        // These figures fix the pixel numbers used throughout: 8 x 10.5 printable inches at 600
        // dpi give sheets of 4800 x 6300 pixels, and the offset of 0.25 inch is 150 pixels. The
        // extra lines are appended last, so they fall in the [Printer Laser] section.
        world.system_catalogue("[windows]\ndevice=Laser,kelora,FILE:\n[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\n"
                               "kind=file\nfolder="
            + folder + "\nresolution=600\npaper=8.5x11\nprintable=8x10.5\noffset=0.25,0.25\ncolor="
            + (color ? "yes\ncolormode=color\n" : "no\n") + extra);
    }

    // The server with these print options ("name=value" lines over the defaults), logged
    // in with CAB1 open.
    void serve(const std::string& options)
    {
        // Defaults are a map, so an option given by the test replaces its default and the settings
        // hold each name once. With one row, one column and an empty page format, a test gets
        // untiled printing unless it asks otherwise.
        std::map<std::string, std::string> values {{"Page Format", ""}, {"Tiled Rows", "1"}, {"Tiled Columns", "1"},
            {"Break Tiling By", ""}, {"Two-sided Forms", ""}, {"Statement Two-sided Forms", ""},
            {"Flyer Two-sided Forms", ""}, {"Page Filter", ""}, {"Flyer Document ID", ""},
            {"Flyer Document Seq", ""}, {"Statement Print", ""}, {"Pitch", "10 cpi"}};
        std::istringstream lines(options);
        // Each line is split at its first equals sign, so a value may itself contain one. A line
        // without the sign is skipped, and so a mistyped option leaves the default in force
        // without any error.
        for (std::string line; std::getline(lines, line);)
            if (const auto equals = line.find('='); equals != std::string::npos)
                values[line.substr(0, equals)] = line.substr(equals + 1);
        std::string settings = "[Options P]\n";
        for (const auto& [name, value] : values)
            settings += name + "=" + value + "\n";
        test_server = std::make_unique<kelsvr::testing::TestServer>(world.dir().str("root"), settings);
        // A failed ASSERT here returns from serve() only; the test body carries on and fails again
        // at its later requests.
        ASSERT_EQ(test_server->start(), "");
        // The port is known only once the server has started, and it must be in the environment
        // before the login below sends the first request.
        zun_putenv("KELSVR_PORT=" + std::to_string(test_server->port()));
        seeder = test_server->cabinet("CAB1");
        // The request takes pointers to its arguments, so the values need named strings rather
        // than literals.
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        // The client's own login state gets the same user and password as the login request, which
        // was sent directly.
        IloginSetUserPassword("admin", "sesame");
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
        IuSetCurrentCab(&cabinet);
    }

    doc_t document(const std::vector<PageSpec>& pages, char flag = 0)
    {
        doc_t record;
        record.doc_flag = flag;
        // The add fills in the document's key in the record, and the pages below copy it from
        // there. EXPECT is used because a function that returns a value cannot contain an ASSERT.
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10037, &record, WireSlot()}), 0u);
        std::int16_t number = 0;
        for (const PageSpec& spec : pages) {
            image_t page;
            page.image_docid = record.doc_docid.view();
            page.image_docseq = record.doc_docseq;
            // Pages are numbered from 1 in the order given.
            page.image_page = ++number;
            page.image_type = spec.type;
            page.image_comp = spec.side;
            EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10051, &page, WireSlot()}), 0u);
            // One path serves all pages in turn; each round overwrites the file before sending it.
            std::string path = world.dir().str("page_file");
            if (spec.type == 'T') {
                Bitmap bitmap(page_width, page_length);
                // The band spans columns 100 to 749 and leaves white at both sides, so holds_mark
                // can look well inside it.
                for (int y = mark_row(spec.mark); y < mark_row(spec.mark) + 100; ++y)
                    for (int x = 100; x < 750; ++x)
                        bitmap.set(x, y);
                BilevelVariant variant;
                variant.resolution = 100;
                write_bilevel_page(path, bitmap, variant);
            } else {
                write_file(path, spec.content);
            }
            EXPECT_EQ(api_send(KelGetServerKel(), SvrPutPageFile, {&page, &path}), 0u);
            // Kept across calls: with two documents of two pages, stored[2] is the first page of
            // the second. Tests pick pages from here to annotate or to compare identification
            // lines.
            stored.push_back(page);
        }
        return record;
    }

    // Adds a note to a page already stored, so it must follow the document() call that made the
    // page. The text travels in the slot that the document and page adds leave empty.
    void annotate(const image_t& page, const std::string& note)
    {
        ann_t record;
        record.ann_docid = page.image_docid.view();
        record.ann_docseq = page.image_docseq;
        record.ann_page = page.image_page;
        record.ann_type = 'N';
        std::string text = note;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10054, &record, &text}), 0u);
    }

    // A server page list of every page of the documents, all selected.
    void page_list(const std::vector<doc_t>& documents)
    {
        // The documents go into a temporary list first. Copying that into the page list turns each
        // document into its pages, in the order the documents were passed, and the tests rely on
        // this order for their expected cells and sheets.
        std::int16_t docs = -1;
        ASSERT_EQ(SpiListOpen(LIST_PAGES, list, 1, -1, 0), 0u);
        ASSERT_EQ(SpiListOpen(LIST_DOCUMENTS, docs, 0, -1, 0), 0u);
        for (const doc_t& d : documents) {
            IDocument element;
            element.docid = d.doc_docid.view();
            element.docseq = d.doc_docseq;
            ASSERT_EQ(SpiListAdd(docs, std::as_bytes(std::span(&element, 1))), 0u);
        }
        ASSERT_EQ(SpiListSelectAll(docs), 0u);
        ASSERT_EQ(SpiListCopy(docs, list), 0u);
        // Only the temporary list is closed here. The page list stays open in the member for the
        // print, and TearDown closes it.
        ASSERT_EQ(SpiListClose(docs), 0u);
        ASSERT_EQ(SpiListSelectAll(list), 0u);
    }

    // The sheets of the printer's first job.
    std::vector<QImage> sheets(int job = 1) const
    {
        std::vector<QImage> out;
        // Sheet numbers start at 1 and the first missing file ends the search. A job that left no
        // sheets gives an empty vector, which the cancel and error tests check for.
        for (int n = 1; fs::exists(folder + "/" + print::sheet_file_name(job, n)); ++n)
            out.emplace_back(QString::fromStdString(folder + "/" + print::sheet_file_name(job, n)));
        return out;
    }

    // Whether the page with the mark is printed in the cell (device pixels of the printable
    // area) scaled by the factor.
    static bool holds_mark(const QImage& sheet, int cell_x, int cell_y, double scale, int mark)
    {
        // Looks only at the inside of the band, 20 rows and 50 columns in from its edges, so
        // rounding in the scaling does not matter. Mark 1 at scale 6 in a cell at -150, -150
        // starts at row 200, so rows 1170 to 1530 and columns 750 to 4050 are sampled. The 50
        // white rows between bands keep a neighbouring mark from passing.
        const int top = cell_y + static_cast<int>((mark_row(mark) + 20) * scale);
        const int bottom = cell_y + static_cast<int>((mark_row(mark) + 80) * scale);
        const int left = cell_x + static_cast<int>(150 * scale);
        const int right = cell_x + static_cast<int>(700 * scale);
        return sheet_ink(sheet, left, top, right, bottom) > 0.9;
    }
    static bool blank(const QImage& sheet) { return sheet_ink(sheet, 0, 0, sheet.width(), sheet.height()) == 0; }

    // Declared first, so the driver is constructed before the other members and destroyed after
    // them. Likewise test_server goes before the world whose directory holds its files.
    win::TestDriver ui;
    PrintWorld world;
    std::string folder;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    std::unique_ptr<kelsvr::testing::CabinetSeeder> seeder;
    // -1 means no list is open. A test that opens its own list stores the handle here, so TearDown
    // closes it.
    std::int16_t list = -1;
    std::vector<image_t> stored;
};

// A fitted 8.5 x 11 page in a tile of 2400 x 3150 is 2400 wide: the scale from 100 dpi pixels.
constexpr double tile_scale = 2400.0 / page_width;

// The tile is half the printable area each way. Width decides the scale: 2400 / 850 is about 2.82,
// which makes the page about 3106 pixels high and so within the 3150 of the tile. Without a break
// setting the second document's first page takes the free fourth cell.
TEST_F(WinPrintTiling, FourPagesToASheetAcrossThenDown)
{
    printer();
    serve("Page Format=Resize to Fit Tile\nTiled Rows=2\nTiled Columns=2\n");
    const doc_t first = document({{0}, {1}, {2}});
    const doc_t second = document({{3}, {4}});
    page_list({first, second});
    // Drops the requests made while setting up, so the audit count below covers the print alone.
    test_server->server().trace().clear();

    EXPECT_EQ(TasWinPrintList(nullptr, list, 1, 0, 0), 0u) << KelErrMsg();
    const auto printed = sheets();
    ASSERT_EQ(printed.size(), 2u);
    const std::pair<int, int> cells[] = {{0, 0}, {2400, 0}, {0, 3150}, {2400, 3150}};
    for (int page = 0; page < 4; ++page) {
        // Every mark is tried in every cell, so a page that is misplaced or printed over another
        // shows up as well as a missing one.
        for (int mark = 0; mark < 5; ++mark)
            EXPECT_EQ(holds_mark(printed[0], cells[page].first, cells[page].second, tile_scale, mark), mark == page)
                << "page " << page << " mark " << mark;
    }
    EXPECT_TRUE(holds_mark(printed[1], 0, 0, tile_scale, 4));
    EXPECT_FALSE(holds_mark(printed[1], 2400, 0, tile_scale, 4));
    EXPECT_EQ(test_server->server().trace().count(SvrAuditEntry), 5) << "one audit entry a printed page";
    EXPECT_EQ(print_tiling().rows, 2) << "the tiling stays after the print";
    // The printer's form settings stay as they are after a tiled print.
    EXPECT_EQ(set_printer_orientation("landscape"), 1);
    EXPECT_EQ(kept_printer_settings()->dmOrientation, win::DMORIENT_PORTRAIT);
}

// The first document fills three of four cells. The fourth stays empty, although the next page
// would go there without the break, and that page opens the second sheet instead.
TEST_F(WinPrintTiling, BreakByDocumentStartsTheNextDocumentOnAFreshSheet)
{
    printer();
    serve("Page Format=Resize to Fit Tile\nTiled Rows=2\nTiled Columns=2\nBreak Tiling By=Document\n");
    const doc_t first = document({{0}, {1}, {2}});
    const doc_t second = document({{3}, {4}});
    page_list({first, second});

    EXPECT_EQ(TasWinPrintList(nullptr, list, 1, 0, 0), 0u) << KelErrMsg();
    const auto printed = sheets();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_TRUE(holds_mark(printed[0], 0, 3150, tile_scale, 2));
    EXPECT_FALSE(holds_mark(printed[0], 2400, 3150, tile_scale, 3));
    EXPECT_TRUE(holds_mark(printed[1], 0, 0, tile_scale, 3));
    EXPECT_TRUE(holds_mark(printed[1], 2400, 0, tile_scale, 4));
}

// Five pages would fit on two sheets if nothing broke the tiling. Folder changes before the third
// and the fourth document make it three.
TEST_F(WinPrintTiling, BreakByFolderStartsAFreshSheetWhereTheFolderChanges)
{
    printer();
    serve("Page Format=Resize to Fit Tile\nTiled Rows=2\nTiled Columns=2\nBreak Tiling By=Folder\n");
    const fol_t letters = seeder->add_folder("letters");
    const fol_t bills = seeder->add_folder("bills");
    const doc_t first = document({{0}, {1}});
    const doc_t second = document({{2}});
    const doc_t third = document({{3}});
    // Linked to no folder on purpose: going from a folder to none has to count as a change too.
    const doc_t loose = document({{4}});
    seeder->link(letters, first);
    seeder->link(letters, second);
    seeder->link(bills, third);
    page_list({first, second, third, loose});

    EXPECT_EQ(TasWinPrintList(nullptr, list, 1, 0, 0), 0u) << KelErrMsg();
    const auto printed = sheets();
    ASSERT_EQ(printed.size(), 3u);
    // Two documents of one folder share a sheet; the next folder, and a document in none,
    // each begin a sheet of their own.
    EXPECT_TRUE(holds_mark(printed[0], 0, 0, tile_scale, 0));
    EXPECT_TRUE(holds_mark(printed[0], 2400, 0, tile_scale, 1));
    EXPECT_TRUE(holds_mark(printed[0], 0, 3150, tile_scale, 2));
    EXPECT_FALSE(holds_mark(printed[0], 2400, 3150, tile_scale, 3));
    EXPECT_TRUE(holds_mark(printed[1], 0, 0, tile_scale, 3));
    EXPECT_FALSE(holds_mark(printed[1], 2400, 0, tile_scale, 4));
    EXPECT_TRUE(holds_mark(printed[2], 0, 0, tile_scale, 4));
}

// At 6 device pixels an image pixel the page is 5100 x 6600, larger than the 4800 x 6300 printable
// area, so a quarter inch is lost on every side. The marks lie far enough in to remain visible.
TEST_F(WinPrintTiling, WithoutPageFormatEachPageHasItsSheetAtActualSize)
{
    printer();
    serve("");
    const doc_t only = document({{1}, {3}});
    page_list({only});

    EXPECT_EQ(TasWinPrintList(nullptr, list, 1, 0, 0), 0u) << KelErrMsg();
    const auto printed = sheets();
    ASSERT_EQ(printed.size(), 2u);
    // Actual size from the paper's corner: 6 device pixels an image pixel, less the margin.
    EXPECT_TRUE(holds_mark(printed[0], -150, -150, 6, 1));
    EXPECT_TRUE(holds_mark(printed[1], -150, -150, 6, 3));
    EXPECT_FALSE(holds_mark(printed[1], -150, -150, 6, 1));
}

// The last argument of the print call turns on the identification lines. No page format is set,
// yet the page has to be scaled down to leave room for them.
TEST_F(WinPrintTiling, IdentificationShrinksThePageAndPutsItsLinesUnderIt)
{
    printer(true);
    serve("");
    const doc_t only = document({{5}});
    page_list({only});

    EXPECT_EQ(TasWinPrintList(nullptr, list, 1, 0, 1), 0u) << KelErrMsg();
    const auto printed = sheets();
    ASSERT_EQ(printed.size(), 1u);
    // The tiling is still in place after the print, so the test reads the real tile height from it
    // and does not have to assume the size of the text block.
    const PrintTiling& t = print_tiling();
    EXPECT_EQ(t.format, -4);
    ASSERT_GT(t.tile_height, 0);
    ASSERT_LT(t.tile_height, 6300) << "room is kept for the identification block";
    // The page is fitted to whichever side is tighter. Full width gives 4800 / 850, about 5.65,
    // and the height takes over once the tile is lower than about 6212 pixels.
    const double scale = std::min(4800.0 / page_width, static_cast<double>(t.tile_height) / page_length);
    EXPECT_TRUE(holds_mark(printed[0], 0, 0, scale, 5));
    // The grey line and text lines below the page.
    EXPECT_GT(sheet_ink(printed[0], 0, t.tile_height, 4800, 6300), 0.0);
    // The strip between the end of the page and the text must be white; 5 pixels are left out at
    // either end for rounding.
    EXPECT_EQ(sheet_ink(printed[0], 0, static_cast<int>(page_length * scale) + 5, 4800, t.tile_height - 5), 0.0);

    // The copy carries the document's key, and the read fetches the record as stored, so the
    // expected date is the server's own.
    doc_t read = only;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecRead, {10037, &read, WireSlot()}), 0u);
    const auto lines = page_ident_lines(stored[0]);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "DocID: " + stored[0].image_docid.str() + " Page: 1  Date: " + KelDateToStr(read.doc_date)
            + " FolderID: ");
    EXPECT_EQ(lines[1], "Description: ");
}

// Each side of the paper is a sheet file of its own, odd ones being fronts. The pair takes sides 1
// and 2. The lone back page may not land on side 3, so that stays blank and the page goes to side
// 4.
TEST_F(WinPrintTiling, TwoSidedBlankSidesAndNotesAfterTheBackPage)
{
    printer(false, "duplex=yes\nsides=long\n");
    serve("Two-sided Forms=Both and retain binding\n");
    // A front and its back; then a back page alone, which meets a front side.
    const doc_t pair = document({{0, 0x10}, {1, 0x20}});
    const doc_t back_only = document({{2, 0x20}});
    page_list({pair, back_only});

    EXPECT_EQ(TasWinPrintList(nullptr, list, 1, 0, 0), 0u) << KelErrMsg();
    auto printed = sheets();
    ASSERT_EQ(printed.size(), 4u);
    EXPECT_TRUE(holds_mark(printed[0], -150, -150, 6, 0));
    EXPECT_TRUE(holds_mark(printed[1], -150, -150, 6, 1));
    EXPECT_TRUE(blank(printed[2])) << "a blank front before a back page";
    EXPECT_TRUE(holds_mark(printed[3], -150, -150, 6, 2));
}

// The reverse case: after a lone front on side 1 the next page is a front again, so side 2 stays
// blank and the pair takes sides 3 and 4.
TEST_F(WinPrintTiling, FrontPageOnABackSideGetsABlankSheetFirst)
{
    printer(false, "duplex=yes\nsides=long\n");
    serve("Two-sided Forms=Both and retain binding\n");
    const doc_t front_only = document({{0, 0x10}});
    const doc_t pair = document({{1, 0x10}, {2, 0x20}});
    page_list({front_only, pair});

    EXPECT_EQ(TasWinPrintList(nullptr, list, 1, 0, 0), 0u) << KelErrMsg();
    auto printed = sheets();
    ASSERT_EQ(printed.size(), 4u);
    EXPECT_TRUE(holds_mark(printed[0], -150, -150, 6, 0));
    EXPECT_TRUE(blank(printed[1])) << "a blank back before the next front page";
    EXPECT_TRUE(holds_mark(printed[2], -150, -150, 6, 1));
    EXPECT_TRUE(holds_mark(printed[3], -150, -150, 6, 2));
}

// The fourth argument of the print call turns on the notes. The front page's note has to wait
// until the back page is printed, or it would take the back of the front's own paper.
TEST_F(WinPrintTiling, FrontNotesFollowItsBackPageBeforeTheBackNotes)
{
    printer(false, "duplex=yes\nsides=long\n");
    serve("Two-sided Forms=Both but ignore binding\n");
    const doc_t pair = document({{0, 0x10}, {1, 0x20}});
    annotate(stored[0], "front");
    std::string many;
    // Forty lines against a single word make the two notes easy to tell apart by the amount of
    // ink, without reading any text.
    for (int i = 0; i < 40; ++i)
        many += "back note line " + std::to_string(i) + "\n";
    annotate(stored[1], many);
    page_list({pair});

    EXPECT_EQ(TasWinPrintList(nullptr, list, 1, 1, 0), 0u) << KelErrMsg();
    const auto printed = sheets();
    // A lower bound only, since the long note may run on to further sheets.
    ASSERT_GE(printed.size(), 4u);
    EXPECT_TRUE(holds_mark(printed[0], -150, -150, 6, 0));
    EXPECT_TRUE(holds_mark(printed[1], -150, -150, 6, 1)) << "the back page follows its front at once";
    // The short front note comes first, then the long back note.
    const double front_notes = sheet_ink(printed[2], 0, 0, 4800, 6300);
    const double back_notes = sheet_ink(printed[3], 0, 0, 4800, 6300);
    EXPECT_GT(front_notes, 0.0);
    EXPECT_GT(back_notes, front_notes * 3);
}

// Two pages leave the first sheet half full. The statement closes that sheet and takes the second
// alone, and the document after it starts the third sheet in the first cell, not in a cell left
// over from before.
TEST_F(WinPrintTiling, StatementPageEndsTheSheetAndPrintsAloneAtActualSize)
{
    printer();
    serve("Page Format=Resize to Fit Tile\nTiled Rows=2\nTiled Columns=2\nStatement Print=*\n");
    const doc_t before = document({{0}, {1}});
    const doc_t statement = document({PageSpec(2)}, 4); // a statement: flag bit 4 of its document
    const doc_t after = document({{3}});
    page_list({before, statement, after});

    EXPECT_EQ(TasWinPrintList(nullptr, list, 1, 0, 0), 0u) << KelErrMsg();
    const auto printed = sheets();
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_TRUE(holds_mark(printed[0], 0, 0, tile_scale, 0));
    EXPECT_TRUE(holds_mark(printed[0], 2400, 0, tile_scale, 1));
    // The third cell is where the statement page would land if it were tiled like the others.
    EXPECT_FALSE(holds_mark(printed[0], 0, 3150, tile_scale, 2));
    EXPECT_TRUE(holds_mark(printed[1], -150, -150, 6, 2)) << "the statement page alone at actual size";
    EXPECT_TRUE(holds_mark(printed[2], 0, 0, tile_scale, 3)) << "tiling resumes";
}

TEST_F(WinPrintTiling, CancelInThePrintingBoxAbortsTheJob)
{
    printer();
    serve("");
    const doc_t only = document({{0}, {1}});
    page_list({only});
    const win::HWND owner = win::CreateWindowEx(0, "Static", "owner", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 0,
        0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    // The box is up with Cancel pressed when the first sheet ends.
    ASSERT_EQ(TasWait(owner, nullptr, "%s", "Printing..."), 1);
    // The click is given to the driver before the print starts, because the print call does not
    // return until the job is over.
    ui.click(ui.dialog("DIALOG_WAIT"), win::IDCANCEL);

    const ErrorWord word = TasWinPrintList(owner, list, 1, 0, 0);
    EXPECT_EQ(KelErrNo(word), 252);
    // Even the sheet that was being printed when Cancel took effect must leave no file behind.
    EXPECT_TRUE(sheets().empty());
    EXPECT_THAT(read_file(folder + "/jobs.log"), testing::HasSubstr("aborted"));
    EXPECT_EQ(TasIsWait(), 0);
    win::DestroyWindow(owner);
}

// ---- COLD pages and the printer settings they ask for ----

TEST_F(WinPrintTiling, ColdPageOfAFileListTakesOneSheetAndLeavesTheSettingsAsTheyWere)
{
    printer();
    const std::string forms = world.dir().str("forms");
    fs::create_directories(forms);
    // A report form: the data lines are of its data type, so the form's page is drawn for them.
    write_file(forms + "/boxes.frm",
        "formtype(\"Report\")\ndatatype(\"A\", 0, 10, 6, 0, 0, \"\", , )\nply(\"Report#1\", , 1, 8, 0, \"\", \"\")\n"
        "orientation(\"landscape\")\nbox(1, 2, 1, 3, \"s100\")\n");
    const std::string data = world.dir().str("report.dat");
    write_file(data, "line one\n");
    serve("");
    // The list is made up of files on this machine, so local lists are switched on before it is
    // opened.
    SpiSetLocalList(1);
    ASSERT_EQ(SpiListOpen(LIST_FILES, list, 0, -1, 0), 0u);
    IFile element;
    element.page_type = 'C';
    element.path = data;
    element.form_group = forms;
    element.form_name = "boxes.frm";
    ASSERT_EQ(SpiListAdd(list, std::as_bytes(std::span(&element, 1))), 0u);
    // The element was added at index 0, and its file is set for that same index.
    ASSERT_EQ(SpiListSetFile(list, 0, data), 0u);
    ASSERT_EQ(SpiListSelectAll(list), 0u);

    EXPECT_EQ(TasWinPrintList(nullptr, list, 1, 0, 0), 0u) << KelErrMsg();
    const auto printed = sheets();
    ASSERT_EQ(printed.size(), 1u);
    // The form's orientation reached the sheet: its printable area of 10.5 x 8 inches at
    // 600 dpi lies across.
    EXPECT_EQ(printed[0].width(), 6300);
    EXPECT_EQ(printed[0].height(), 4800);
    // The box of 3 x 1 inches at 2 inches across and 1 down, at actual size from the paper's
    // corner (the printable area starts a quarter inch in): its dots and nothing else.
    const QImage grey = printed[0].convertToFormat(QImage::Format_Grayscale8);
    // The bounds start inside out, so the first dark pixel sets all four. If the sheet had no ink
    // they would stay that way and the comparison below would fail.
    int left = grey.width(), top = grey.height(), right = -1, bottom = -1;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        // Scans every pixel, unlike sheet_ink, because the edges of the box are compared exactly.
        for (int x = 0; x < grey.width(); ++x)
            if (row[x] < 128) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    }
    // A rectangle made from two corner points includes both of them. The expected one starts at
    // 1050, 450 and is 1800 x 600, so its right edge is 2849 and its bottom edge 1049.
    const QRect ink(QPoint(left, top), QPoint(right, bottom));
    EXPECT_EQ(ink, QRect(2 * 600 - 150, 1 * 600 - 150, 3 * 600, 1 * 600));
    // One is added because sheet_ink takes exclusive edges. A share of 1.0 means the box is solid.
    EXPECT_EQ(sheet_ink(printed[0], ink.left(), ink.top(), ink.right() + 1, ink.bottom() + 1), 1.0);
    EXPECT_EQ(kept_printer_settings()->dmOrientation, win::DMORIENT_PORTRAIT) << "the settings come back";
}

// ---- Text files ----

TEST_F(WinPrintTiling, TextFilePrintsHeadingsTabsAndFormFeeds)
{
    printer();
    const std::string path = world.dir().str("report.txt");
    // The form feed before "Second page" is what makes the second sheet. A hex escape takes in all
    // hex digits that follow it, so the text right after \x01 or \x0c must not begin with a digit
    // or a letter from a to f.
    write_file(path, "Title\n\x01Heading\n\tTabbed\n\x0cSecond page\nno final line feed");
    EXPECT_EQ(TasWinPrintTextFile(nullptr, path, 1), 0u) << KelErrMsg();
    const auto printed = sheets();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_GT(sheet_ink(printed[0], 0, 0, 4800, 6300), 0.0);
    EXPECT_GT(sheet_ink(printed[1], 0, 0, 4800, 6300), 0.0);

    TextLine heading = shape_text_line("\x01Heading\r\n");
    EXPECT_TRUE(heading.heading);
    EXPECT_EQ(heading.text, "Heading");
    // Tab stops are 8 columns apart: "a" is padded with 7 spaces to column 8, and "bc" ends at
    // column 10 and gets 6 to reach 16.
    EXPECT_EQ(shape_text_line("a\tbc\td").text, "a       bc      d");
    const TextLine feed = shape_text_line("\x0cNext");
    EXPECT_TRUE(feed.form_feed);
    EXPECT_EQ(feed.text, "Next");
    // The length is passed because a plain literal would already end at the zero byte. The shaped
    // line must stop there by itself.
    EXPECT_EQ(shape_text_line(std::string("ab\0cd", 5)).text, "ab");
}

TEST_F(WinPrintTiling, TextFileMeasureCapsItsFirstPageAt104Lines)
{
    printer();
    const std::string path = world.dir().str("long.txt");
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "line " + std::to_string(i) + "\n";
    // This long line is the 201st, far behind the 104 that are counted, so a longest line of 300
    // shows that the measure reads on after the line count has reached its cap.
    text += std::string(300, 'x') + "\n";
    write_file(path, text);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const TextMeasure measure = measure_text(file);
    EXPECT_EQ(measure.lines, 104);
    EXPECT_EQ(measure.longest, 300);
    // The measure has read through the file, so it has to be rewound before the lines are read
    // again.
    std::rewind(file);
    std::string raw;
    std::size_t longest = 0;
    while (read_print_line(file, raw))
        longest = std::max(longest, raw.size());
    EXPECT_EQ(longest, 255u) << "lines are cut at 255 characters";
    std::fclose(file);

    win::HDC dc = create_printer_dc();
    ASSERT_NE(dc, nullptr);
    // No print has run here to set the tiling up, so the test fills in one tile that covers the
    // whole printable area.
    PrintTiling& t = print_tiling();
    t.format = -4;
    t.rows = t.columns = 1;
    t.tile_width = 4800;
    t.tile_height = 6300;
    // 300 characters over 8 inches: 37.5 cpi, a pitch height of 600 x 3.2 / 72 = 26 pixels;
    // 104 such lines fit 6300 pixels, so the pitch holds.
    EXPECT_EQ(text_line_height(dc, path), 26);
    // On a short tile 104 lines share its height.
    t.tile_height = 1040;
    EXPECT_EQ(text_line_height(dc, path), 10);
    EXPECT_EQ(text_line_height(dc, world.dir().str("missing.txt")), 0);
    win::DeleteDC(dc);
}

// The file is missing, so the call must fail with no sheet written. The reported location is
// pinned along with the error number, and a change to either fails the test.
TEST_F(WinPrintTiling, UnreadableTextFileIsErrorThree)
{
    printer();
    const ErrorWord word = TasWinPrintTextFile(nullptr, world.dir().str("missing.txt"), 1);
    EXPECT_EQ(KelErrNo(word), 3);
    EXPECT_EQ(KelErrLoc().line, 1189);
    EXPECT_TRUE(sheets().empty());
}

// Calls print_error directly, so it needs no printer or server and stands outside the fixture with
// a driver of its own.
TEST(WinPrintErrors, SpoolerCodesBecomeErrorWords)
{
    win::TestDriver driver;
    struct Case {
        int code;
        int number;
        int detail;
        const char* box; // null: none
    };
    // The codes fall into three groups: 252 with a message box, 252 without one, and 236 with the
    // code in the low 16 bits of the error word. There -2 becomes 0xFFFE, while 1801 stays as it
    // is.
    const Case cases[] = {
        {-5, 252, 0, "Out of memory!"},
        {-4, 252, 0, "Not enough disk space!"},
        {-1, 252, 0, "Printer error!"},
        {-3, 252, 0, nullptr},
        {-2, 236, 0xFFFE, nullptr},
        {1801, 236, 1801, nullptr},
    };
    for (const Case& c : cases) {
        // The answer has to be lined up before the call, which shows the box and waits for it.
        if (c.box)
            driver.answer_message_box(win::IDOK);
        // One driver serves all cases and keeps its boxes, so each case compares with the count
        // just before its own call.
        const std::size_t boxes = driver.message_boxes().size();
        const ErrorWord word = print_error(c.code);
        EXPECT_EQ(KelErrNo(word), c.number) << c.code;
        EXPECT_EQ(static_cast<int>(word & 0xFFFF), c.detail) << c.code;
        EXPECT_EQ(KelErrLoc().file, "print");
        if (c.box) {
            // ASSERT, because the lines below read the last box and must not do so when none was
            // shown.
            ASSERT_EQ(driver.message_boxes().size(), boxes + 1) << c.code;
            EXPECT_EQ(driver.message_boxes().back().request.text, c.box);
            EXPECT_EQ(driver.message_boxes().back().request.type, win::MB_OK | win::MB_ICONEXCLAMATION);
        } else {
            EXPECT_EQ(driver.message_boxes().size(), boxes) << c.code;
        }
    }
}

} // namespace
