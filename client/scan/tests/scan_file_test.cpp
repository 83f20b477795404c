// Scanning a page into a file through the real drivers: the TWAIN driver over a scripted
// source (exact pages), the virtual scanner over a folder, and the server's scanner on
// SANE's test device; templates stored on the stand-in server, pages read back with libtiff.
#include "scan_fixture.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "base/env_overlay.h"
#include "outside/kelsvr/server/server.h"
#include "client/lib/taswcf/registries.h"
#include "client/scan/taswscan/scan_file.h"
#include "client/scan/taswsel/local_scanner.h"
#include "client/viewer/bound/late_bound.h"
#include "client/viewer/drivers/twain_scanner.h"
#include "client/viewer/template/display_template.h"
#include "client/viewer/template/template_ids.h"
#include "testing/tiff_fixtures.h"
#include "platform/win/window.h"
// After the server headers: the frame brings in the imaging kit's Qt types.
#include "client/viewer/display/page_state.h"
#include "client/viewer/frame/display_frame.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// The outcome of one scan call: the error number, the file name as the call left it, and that
// file's size.
struct Scanned {
    int number = -1;
    std::string file;
    PageSize size;
};

// The file goes in as the name of the previous page and comes back as the name of the new one. It
// is taken by value, so the caller's own string stays as it was and both names can be compared
// afterwards.
Scanned scan(int mode, const std::string& template_name = {}, std::string file = {})
{
    Scanned page;
    page.number = KelErrNo(TasScanFile(nullptr, file, mode, template_name, 1));
    page.file = file;
    page.size = page_size(file);
    return page;
}

class ScanFile : public ScanTest { };

TEST_F(ScanFile, AFeederRunTakesTheTemplatesAreasInTurn)
{
    script("feeder 5 1 850 1100 100 stripes\n");
    // Three template pages but two rules: page 1 is turned by 90 degrees, page 2 is cut to 2 by 3
    // inches, and page 3 has no rule.
    put_template("AREAS", 3, "AREAS:SA:0:0:0:0:90:1\nAREAS:SA:1:1:2:3:0:2\n");
    std::vector<PageSize> sizes;
    Scanned page = scan(scan_first_feeder_page, "AREAS");
    while (page.number == 0) {
        sizes.push_back(page.size);
        // Later calls give no template name; the areas fetched by the first call stay in effect
        // for the run.
        page = scan(scan_next_feeder_page, {}, page.file);
    }
    EXPECT_EQ(page.number, 67);
    // At 100 dpi, 850x1100 turned is 1100x850, and 2 by 3 inches are 200x300. The third page is
    // whole, and the fourth and fifth start over with areas 1 and 2.
    EXPECT_EQ(sizes, (std::vector<PageSize> {{1100, 850}, {200, 300}, {850, 1100}, {1100, 850}, {200, 300}}));
    EXPECT_EQ(scan(scan_end_of_run).number, 0);
}

const std::string one_page = "feeder 1 1 850 1100 100 stripes\n";
const PageSize whole {850, 1100};

TEST_F(ScanFile, AreaRulesShapeThePages)
{
    // One template and one feeder run per row; the pages of the run at the positions checked.
    struct AreaCase {
        const char* name;
        int pages; // of the template
        std::string rules;
        std::string feeder;
        // Positions count from 1 and must rise, because the last one also sets how many pages the
        // row scans.
        std::vector<std::pair<std::size_t, PageSize>> sizes;
        int clip = 0; // the first page's clip flag
    };
    // In the last row, page 1 is turned to 100x200 and page 100 is cut to 1 by 0.5 inch, which is
    // 100x50. Pages 101 and 102 have no area and stay 200x100, and page 103 starts over with area
    // 1. In the row with no template pages, area 1 serves both scanned pages.
    const AreaCase cases[] = {
        // The kit clips only an area of at least 0.1 inch both ways: the clip flag hands the
        // page to the clip, which leaves it whole.
        {"a narrow area clips", 1, "A:SA:0:0:0.05:0.2:0:1\n", one_page, {{1, whole}}, 1},
        {"a tiny area leaves the page alone", 1, "B:SA:0:0:0.05:0.05:0:1\n", one_page, {{1, whole}}},
        {"pages 0 and 101 are no pages", 1, "C:SA:1:1:2:3:90:0\nC:SA:1:1:2:3:90:101\n", one_page, {{1, whole}}},
        {"values that are no numbers read as 0", 1, "D:SA:top:1x:wide::ninety:1\n", one_page, {{1, whole}}},
        {"a template without pages has one", 0, "E:SA:0:0:0:0:90:1\n", "feeder 2 1 850 1100 100 stripes\n",
            {{1, {1100, 850}}, {2, {1100, 850}}}},
        {"pages past the table are whole", 102, "F:SA:0:0:0:0:90:1\nF:SA:0:0:1:0.5:0:100\n",
            "feeder 103 1 200 100 100 stripes\n",
            {{1, {100, 200}}, {2, {200, 100}}, {100, {100, 50}}, {101, {200, 100}}, {102, {200, 100}},
                {103, {100, 200}}}},
    };
    // The letter counts up with the rows and must match the name that starts each row's rules, so
    // a row put in between shifts the letters of those after it.
    char name = 'A';
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string template_name(1, name++);
        // Clears the driver's state from the row before, so that this row starts with its own
        // feeder.
        twain_scanner_reset();
        script(c.feeder);
        put_template(template_name, c.pages, c.rules);
        std::vector<Scanned> run {scan(scan_first_feeder_page, template_name)};
        // Stops at the first page that fails, so a feeder that runs out early shows up as a short
        // run below and not as an endless loop.
        while (run.back().number == 0 && run.size() < c.sizes.back().first)
            run.push_back(scan(scan_next_feeder_page, {}, run.back().file));
        ASSERT_EQ(run.size(), c.sizes.back().first);
        for (const auto& [at, size] : c.sizes) {
            SCOPED_TRACE(at);
            EXPECT_EQ(run[at - 1].number, 0);
            EXPECT_EQ(run[at - 1].size, size);
        }
        // Read while the run is still open, for the areas belong to the run in progress.
        EXPECT_EQ(scan_areas_in_effect().items[0].clip, c.clip);
        // Names the last page, so ending the run removes its file as well.
        scan(scan_end_of_run, {}, run.back().file);
    }
}

TEST_F(ScanFile, AnUnknownTemplateIsReportedByTheServerAndTheScanGoesOn)
{
    script(one_page);
    clear_trace();
    EXPECT_EQ(scan(scan_first_feeder_page, "NOSUCH").number, 0);
    // One fetch with error 105 while the scan itself gave 0: a missing template does not stop the
    // page.
    const auto fetched = traced(SvrGetTemplate);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].error, 105);
}

TEST_F(ScanFile, ATurnTheTiffOperationCannotMakeKeepsThePageAndIsLogged)
{
    script(one_page);
    // A turn by 45 degrees reaches the TIFF operation, which refuses it. The scan still succeeds
    // with the page at its full size, and the refusal can be seen in the log alone.
    put_template("ODD", 1, "ODD:SA:0:0:0:0:45:1\n");
    const Scanned page = scan(scan_first_feeder_page, "ODD");
    EXPECT_EQ(page.number, 0);
    EXPECT_EQ(page.size, whole);
    EXPECT_THAT(log_text(), HasSubstr("cannot be turned by 45 degrees"));
}

TEST_F(ScanFile, ThePreviousPageGoesOnceTheNextExistsAndARewindStartsAtAreaOne)
{
    script("feeder 4 1 850 1100 100 stripes\n");
    // The template has two pages and a rule for the first, so pages come out turned and whole by
    // turns. The second page is whole; without the rewind the third would be turned too, as area 1
    // follows area 2.
    put_template("TWO", 2, "TWO:SA:0:0:0:0:90:1\n");
    const Scanned first = scan(scan_first_feeder_page, "TWO");
    ASSERT_EQ(first.number, 0);
    const Scanned second = scan(scan_next_feeder_page, {}, first.file);
    ASSERT_EQ(second.number, 0);
    EXPECT_FALSE(fs::exists(first.file));
    EXPECT_EQ(second.size, whole);
    // The second page's name is passed in, which on a next-page call would have its file deleted.
    EXPECT_EQ(scan(scan_rewind, {}, second.file).number, 0);
    EXPECT_TRUE(fs::exists(second.file)) << "a rewind scans nothing and deletes nothing";
    const Scanned third = scan(scan_next_feeder_page);
    ASSERT_EQ(third.number, 0);
    EXPECT_TRUE(fs::exists(second.file)) << "an empty buffer names no previous page";
    EXPECT_EQ(third.size, (PageSize {1100, 850})) << "area 1 again";
    EXPECT_EQ(scan(scan_end_of_run, {}, third.file).number, 0);
    EXPECT_FALSE(fs::exists(third.file)) << "the end of the run takes the last page's file too";
    EXPECT_EQ(scan(scan_rewind).number, 0);
    EXPECT_EQ(scan(scan_end_of_run).number, 0) << "a rewound position names no area";
}

TEST_F(ScanFile, TheSaneTestDeviceFeedsReadablePagesUntilItIsEmpty)
{
    list_sane_source();
    // Makes sure the local driver was found and is current before settings are loaded into it.
    ASSERT_EQ(IscanselIsLocalScanner(), 1);
    // Black and white pages at 100 dpi from the feeder.
    const std::string settings = dir.str("sane.ini");
    write_file(settings, "[Test_Scanner]\nScanType=1\nUSEOEM=0\n4376=7,100\n257=4,0\n");
    // A copy, because the call takes a pointer to a string it may change.
    std::string path = settings;
    ASSERT_EQ(IpcscanScannerOptions(nullptr, scanner_option_load_settings, &path), 0);
    int pages = 0;
    Scanned page = scan(scan_first_feeder_page);
    // The limit of 20 ends the test even if the device never reports an empty feeder.
    while (page.number == 0 && pages < 20) {
        ++pages;
        EXPECT_EQ(page.size, (PageSize {314, 393}));
        page = scan(scan_next_feeder_page, {}, page.file);
    }
    EXPECT_EQ(page.number, 67);
    EXPECT_EQ(pages, 10) << "the test device's feeder holds ten pages";
    EXPECT_EQ(scan(scan_end_of_run).number, 0);
}

TEST_F(ScanFile, TheVirtualScannerGivesItsFolderPageByPage)
{
    ASSERT_EQ(choose_scanner("north!ZUN Virtual Scanner"), 0u);
    use_virtual_folder();
    // The two pages differ in size, so the sizes below show that a.tif is given before b.tif.
    write_bilevel(virtual_folder() + "/a.tif", {pattern_bitmap(64, 48, 1)});
    write_bilevel(virtual_folder() + "/b.tif", {pattern_bitmap(32, 24, 2)});
    const Scanned first = scan(scan_first_feeder_page);
    EXPECT_EQ(first.number, 0);
    EXPECT_EQ(first.size, (PageSize {64, 48}));
    const Scanned second = scan(scan_next_feeder_page, {}, first.file);
    EXPECT_EQ(second.number, 0);
    EXPECT_EQ(second.size, (PageSize {32, 24}));
    EXPECT_FALSE(fs::exists(first.file)) << "the filed page leaves the folder";
    // Both pages are used up by now, and an empty folder answers 67 just as an empty feeder does.
    EXPECT_EQ(scan(scan_next_feeder_page, {}, second.file).number, 67);
    EXPECT_EQ(scan(scan_end_of_run).number, 0);
}

TEST_F(ScanFile, ABlankSinglePageIsShownAndAnUnshownOneIsNot)
{
    ASSERT_EQ(choose_scanner("north!ZUN Virtual Scanner"), 0u);
    // The blank limit is far above the size of a 64 by 64 page, whose bits take 512 bytes, so both
    // pages count as blank.
    use_virtual_folder(100000);
    write_bilevel(virtual_folder() + "/a.tif", {pattern_bitmap(64, 64, 1)});
    write_bilevel(virtual_folder() + "/b.tif", {pattern_bitmap(64, 64, 2)});
    const Scanned shown = scan(scan_single_page);
    EXPECT_EQ(shown.number, 28);
    // Blank is reported as 28, yet the page file is kept and the caller gets its name.
    EXPECT_TRUE(fs::exists(shown.file));
    ASSERT_EQ(page_window_count(), 1);
    const PageState* window = last_created_page_state();
    EXPECT_EQ(win::GetWindowText(window->page_window), "Scanned Image");
    EXPECT_EQ(window->local_file, shown.file);
    const Scanned unshown = scan(scan_single_page_unshown);
    EXPECT_EQ(unshown.number, 28);
    EXPECT_NE(unshown.file, shown.file);
    // Still one window, and it still shows the first page: the unshown mode neither opens a window
    // nor reuses the open one.
    EXPECT_EQ(page_window_count(), 1);
    EXPECT_EQ(window->local_file, shown.file);
}

TEST_F(ScanFile, APagePathTooLongForAFileRecordIsRefusedByName)
{
    fs::path deep = dir.path() / "tmp";
    // Each step adds 61 characters, the separator included, so the folder's path alone passes the
    // limit before a file name is added.
    while (deep.string().size() <= scan_page_path_limit)
        deep /= std::string(60, 'd');
    fs::create_directories(deep);
    ::chmod(deep.c_str(), 0700);
    // Replaces the temporary folder named in the set-up, so the next scanned page gets its path in
    // the deep one.
    zun_putenv("KELTMP=" + deep.string());
    script("flatbed 1 40 20 100 stripes\n");
    const Scanned page = scan(scan_single_page);
    EXPECT_EQ(page.number, 3);
    // The refused path is still in the caller's string, so it can be compared with the error
    // place, which holds at most 255 characters.
    EXPECT_EQ(KelErrLoc().text, page.file.substr(0, 255)) << "as much of the path as an error place holds";
    EXPECT_EQ(page_window_count(), 0);
}

TEST_F(ScanFile, TheDisplayTemplateWindowScansThroughTheLibrary)
{
    ASSERT_EQ(choose_scanner("north!ZUN Virtual Scanner"), 0u);
    use_virtual_folder();
    write_bilevel(virtual_folder() + "/a.tif", {pattern_bitmap(64, 64, 1)});
    const win::HWND window = show_template_window(display_frame(), 1, "TRELM.INI");
    ASSERT_NE(window, nullptr);
    // Lets the window handle its pending messages before the button is clicked; the second pump
    // does the same for the click.
    ui.pump();
    ui.click(window, IDC_TMPL_SCAN);
    ui.pump();
    EXPECT_TRUE(ui.message_boxes().empty()) << "no error box, 261 least of all";
    ASSERT_EQ(page_window_count(), 1);
    EXPECT_EQ(win::GetWindowText(last_created_page_state()->page_window), "Scanned Image");
    // Clears the template window here, since the fixture's own reset does not name it.
    template_window_reset();
}

TEST_F(ScanFile, OnTheServersScannerEachModeSendsItsFlagsOrNothing)
{
    use_server_scanner();
    clear_trace();
    std::string page;
    EXPECT_EQ(TasScanFile(nullptr, page, scan_first_feeder_page, "", 0), 0u);
    EXPECT_EQ(TasScanFile(nullptr, page, scan_next_feeder_page, "", 0), 0u);
    EXPECT_EQ(TasScanFile(nullptr, page, scan_end_of_run, "", 0), 0u);
    EXPECT_EQ(TasScanFile(nullptr, page, scan_cancel_run, "", 0), 0u);
    EXPECT_EQ(TasScanFile(nullptr, page, scan_rewind, "", 0), 0u);
    std::vector<std::string> flags;
    for (const auto& entry : traced(156))
        flags.push_back(entry.detail);
    // Five calls leave three requests of number 156, so two of the modes send none of them. The
    // first page sends "1,1" and the next page "1,0".
    EXPECT_EQ(flags, (std::vector<std::string> {"1,1", "1,0", "0,0"}));
}

TEST_F(ScanFile, OnTheServersScannerAnAreaTurnsThePageButNeverClipsIt)
{
    use_server_scanner();
    // The rule asks for both a cut to 2 by 3 inches and a turn by 90 degrees, so the size of the
    // result tells which of the two was done.
    put_template("TURN", 1, "TURN:SA:1:1:2:3:90:1\n");
    // A page without a template gives the device's own size, so the test need not know it.
    const Scanned plain = scan(scan_single_page_unshown);
    ASSERT_EQ(plain.number, 0);
    const Scanned turned = scan(scan_first_feeder_page, "TURN");
    ASSERT_EQ(turned.number, 0);
    // Width and length are swapped but otherwise unchanged: the page was turned whole.
    EXPECT_EQ(turned.size, (PageSize {plain.size.length, plain.size.width}));
    EXPECT_THAT(fs::path(turned.file).filename().string(), HasSubstr("~ro"));
}

TEST_F(ScanFile, OnTheServersScannerAPageIsShownWhenDisplayOnScanSaysSoOrCannotBeRead)
{
    use_server_scanner();
    std::string page;
    ASSERT_EQ(TasScanFile(nullptr, page, scan_first_feeder_page, "", 0), 0u);
    EXPECT_EQ(page_window_count(), 0) << "Display on Scan is off";
    kelsvr::RequestScript unreadable;
    // The number 79 stands in the upper 16 bits of the error word, with the lower ones left at 0.
    unreadable.error = std::uint32_t(79) << 16;
    server->server().script(SvrGetOption, unreadable);
    // The same call as before, with the option read now failing: the page must be shown rather
    // than dropped without a sign.
    ASSERT_EQ(TasScanFile(nullptr, page, scan_first_feeder_page, "", 0), 0u);
    ASSERT_EQ(page_window_count(), 1);
    EXPECT_EQ(win::GetWindowText(last_created_page_state()->page_window), "Scanned Image");
    EXPECT_EQ(last_created_page_state()->local_file, page);
}

} // namespace
