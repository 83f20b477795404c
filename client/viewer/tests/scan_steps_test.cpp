/*
 * Checks what happens to a page file between the scanner driver and the viewer: the blank test
 * against a limit set on the server, the clip or turn that may replace the file, and the display.
 * Most tests call serve() first, and those that clip or turn call start_kit() as well, before they
 * hand a file to scan_page_steps. The hooks write into the fixture, so counted and shown tell what
 * the steps did. The last two tests cover the opening of a page in a window of its own.
 */
#include "platform/imaging/tests/kit_pages.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/errors.h"
#include "api/core/services/temp_name.h"
#include "base/env_overlay.h"
#include "client/lib/tasutil/temp_names.h"
#include "client/viewer/drivers/scan_steps.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/kit/kit_tiff_operations.h"
#include "client/viewer/raster/device_resolution.h"
#include "testing/tiff_fixtures.h"
#include "platform/imaging/kit.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/win/driver/test_driver.h"
#include "testing/temp_dir.h"
// After the server headers: the frame brings in the imaging kit's Qt types.
#include "base/profile_folders.h"
#include "client/lib/taswcf/registries.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/show/show.h"
#include "platform/win/window.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

// The stand-in server with "admin" logged in (its scanner options as given), the imaging kit
// started, and a private temporary folder for the page files.
class ScanSteps : public ::testing::Test {
protected:
    // Module state is cleared before the folders are set, so each test makes its temporary names
    // under its own KELTMP and nothing is left from the test before.
    void SetUp() override
    {
        env_overlay_reset();
        errors_reset();
        temp_name_reset();
        temp_names_reset();
        std::filesystem::create_directories(dir.path() / "tmp");
        ::chmod(dir.str("tmp").c_str(), 0700);
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
        profile_folders_reset();
        imaging::kit_reset();
        kit_start_reset();
    }
    void TearDown() override
    {
        // Runs when start_kit got through both initialisations; the view part is freed before the
        // kit it was started after.
        if (kit_started) {
            TasPixmTiffClipRotate("", "", 0, 0, 0, 0, 0, 2);
            TasPixmViewFree();
            TasPixmFree();
        }
        TasDestroyDisplay();
        display_frame_reset();
        registries_reset();
        show_reset();
        imaging::kit_reset();
        device_resolution_reset();
        // Tests that never call serve, and those that drop the server themselves, have a null
        // pointer here.
        if (server)
            server->stop();
        server_handles_reset();
        api_send_reset();
        env_overlay_reset();
        profile_folders_reset();
        errors_reset();
        temp_names_reset();
        temp_name_reset();
    }

    // The imaging kit as the display frame starts it, for the clip and the turn.
    void start_kit()
    {
        // A failed ASSERT leaves just this helper, so kit_started stays false and TearDown skips
        // the frees.
        ASSERT_EQ(TasPixmInit(), 1);
        ASSERT_EQ(TasPixmViewInit(), 1);
        kit_started = true;
    }

    // Starts a server and logs in. Each call takes a new root folder (root-1, root-2 and so on),
    // so options from an earlier call cannot carry over. The port has to be published before the
    // login, which connects through it.
    void serve(const std::string& scanner_options)
    {
        server = std::make_unique<kelsvr::testing::TestServer>(
            dir.str("root-" + std::to_string(++servers)), "[Options S]\n" + scanner_options);
        ASSERT_EQ(server->start(), "");
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
    }

    // A page file as a driver makes it.
    std::string page_of_size(std::uintmax_t size)
    {
        // The name comes from the client's own temporary names and so lies in the KELTMP folder.
        // The content is plain filler, since the blank test goes by the size of the file.
        const std::string name = *IuMakeTempName("psf");
        write_file(name, std::string(size, 'p'));
        return name;
    }

    // The hooks capture the fixture and must not outlive it. source and blank_line come back as
    // the error location when a page is reported blank.
    ScanStepHooks hooks()
    {
        ScanStepHooks h;
        h.count_page = [this] { ++counted; };
        h.display = [this](const std::string& file, const ScanAreaItem&) { shown.push_back(file); };
        h.source = "twainscan";
        h.blank_line = 911;
        return h;
    }

    win::TestDriver ui;
    TempDir dir;
    std::unique_ptr<kelsvr::testing::TestServer> server;
    int servers = 0;
    bool kit_started = false;
    int counted = 0;
    std::vector<std::string> shown;
};

TEST_F(ScanSteps, BlankLimitComesFromTheServerOr1500)
{
    struct Case {
        const char* options;
        int limit;
    };
    // Without a BlankLimit entry the limit is 1500. In "800 bytes" the leading number counts and
    // the rest is ignored.
    const Case cases[] = {
        {"DPI=300\n", 1500},
        {"BlankLimit=2400\n", 2400},
        {"BlankLimit=800 bytes\n", 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        serve(c.options);
        EXPECT_EQ(scan_blank_limit(), c.limit);
        // The handle and the sending state still belong to the stopped server, so both are cleared
        // before the next case logs in to a new one.
        server->stop();
        server_handles_reset();
        api_send_reset();
    }
    // The loop has already stopped this server; dropping it keeps TearDown from stopping it again.
    server.reset();
    EXPECT_EQ(scan_blank_limit(), 1500); // no server at all
}

TEST_F(ScanSteps, OnlyFeederPagesBelowTheLimitAreBlankAndTheyStayAndAreShown)
{
    serve("BlankLimit=2000\n");
    struct Case {
        std::uintmax_t size;
        int mode;
        int number;
    };
    // The limit itself is not blank: with 2000 set, 1999 bytes give error 28 and 2000 give 0. An
    // empty file is not taken for a blank page, while one byte is. A single page is not tested for
    // blankness at all.
    const Case cases[] = {
        {1999, scan_first_feeder_page, 28},
        {1999, scan_next_feeder_page, 28},
        {1999, scan_single_page, 0},
        {2000, scan_next_feeder_page, 0},
        {0, scan_first_feeder_page, 0},
        {1, scan_next_feeder_page, 28},
    };
    ScanAreaItem area;
    area.display = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, mode " << c.mode);
        std::string file = page_of_size(c.size);
        const std::string made = file;
        // shown is emptied for each case, while counted runs on to the total checked after the
        // loop.
        shown.clear();
        const ErrorWord result = scan_page_steps(file, c.mode, area, hooks());
        EXPECT_EQ(KelErrNo(result), c.number);
        if (c.number) {
            EXPECT_EQ(KelErrLoc().file, "twainscan");
            EXPECT_EQ(KelErrLoc().line, 911);
        }
        // file is passed by reference and may be replaced by the steps; with neither clip nor turn
        // it keeps its name.
        EXPECT_EQ(file, made);
        EXPECT_TRUE(std::filesystem::exists(made));
        EXPECT_EQ(shown, std::vector<std::string> {made});
    }
    // Six cases, six counts: blank pages are counted too.
    EXPECT_EQ(counted, 6);

    // Without the display flag nothing is shown.
    area.display = 0;
    shown.clear();
    std::string file = page_of_size(10);
    EXPECT_EQ(KelErrNo(scan_page_steps(file, scan_next_feeder_page, area, hooks())), 28);
    EXPECT_TRUE(shown.empty());
}

TEST_F(ScanSteps, ATurnWithoutClipMakesATurnedCopyAndDeletesTheScan)
{
    // With a limit of 1 no file that has content is below it, so the feeder pass is not reported
    // as blank.
    serve("BlankLimit=1\n");
    start_kit();
    const std::string scanned = *IuMakeTempName("psf");
    const Bitmap original = pattern_bitmap(48, 32, 7);
    write_bilevel(scanned, {original});
    ScanAreaItem area;
    area.rotation = 90;
    area.display = 1;
    for (int mode : {scan_single_page, scan_first_feeder_page}) {
        SCOPED_TRACE(mode);
        std::string file = scanned;
        // The first pass deleted the scan, so the second writes it again under the same name.
        if (mode != scan_single_page)
            write_bilevel(file, {original});
        shown.clear();
        EXPECT_EQ(scan_page_steps(file, mode, area, hooks()), 0u);
        EXPECT_NE(file, scanned);
        EXPECT_EQ(std::filesystem::path(file).parent_path(), dir.path() / "tmp");
        EXPECT_FALSE(std::filesystem::exists(scanned));
        const Bitmap turned = read_bilevel(file);
        // A quarter turn swaps the sides: 48 by 32 becomes 32 by 48.
        EXPECT_EQ(turned.width, original.length);
        EXPECT_EQ(turned.length, original.width);
        EXPECT_EQ(shown, std::vector<std::string> {file});
    }
}

TEST_F(ScanSteps, APageThatCannotBeClippedIsKeptAsScannedAndTheFailureLogged)
{
    serve("");
    start_kit();
    const std::string scanned = *IuMakeTempName("psf");
    PageOptions options;
    options.x_resolution = 30; // no usable resolution: the clip is refused
    options.y_resolution = 30;
    write_bilevel(scanned, {pattern_bitmap(48, 32, 7)}, options);
    ScanAreaItem area;
    area.clip = 1;
    area.width = 1;
    area.height = 1;
    std::string file = scanned;
    // The capture has to exist before the steps run, or the logged failure would be missed.
    const LogCapture log;
    EXPECT_EQ(scan_page_steps(file, scan_single_page, area, hooks()), 0u);
    EXPECT_EQ(file, scanned);
    EXPECT_TRUE(std::filesystem::exists(scanned));
    EXPECT_NE(log.text().find("could not be clipped or turned"), std::string::npos) << log.text();
    // The one entry in the folder is the scan itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "tmp"), {}), 1); // no copy left
}

TEST_F(ScanSteps, AScannedPageOpensInAPageWindowTitledScannedImage)
{
    serve("");
    ASSERT_NE(TasCreateDisplay(nullptr, nullptr, "TRELM.INI", nullptr, 1), nullptr);
    const std::string scanned = *IuMakeTempName("psf");
    write_bilevel(scanned, {pattern_bitmap(48, 32, 7)});
    EXPECT_EQ(show_scanned_page(scanned), 1);
    ASSERT_EQ(page_window_count(), 1);
    const PageState* shown_page = last_created_page_state();
    ASSERT_NE(shown_page, nullptr);
    EXPECT_EQ(win::GetWindowText(shown_page->page_window), "Scanned Image");
    EXPECT_TRUE(ui.message_boxes().empty());
}

// No server or frame is needed here, because the replacement opener takes the page in place of a
// window.
TEST_F(ScanSteps, TheOpenerOfScannedPagesCanBeReplaced)
{
    std::vector<std::pair<IFile, std::string>> opened;
    const ScannedPageOpener previous = set_scanned_page_opener([&](const IFile& page, const char* title) {
        opened.emplace_back(page, title);
        return 1;
    });
    EXPECT_EQ(show_scanned_page("/tmp/psf1.TMP"), 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first.page_type, 'T');
    EXPECT_EQ(opened[0].first.path.view(), "/tmp/psf1.TMP");
    EXPECT_EQ(opened[0].second, "Scanned Image");
    // The replacement refers to the local vector, so the previous opener must be back before the
    // test returns.
    set_scanned_page_opener(previous);
}

} // namespace
