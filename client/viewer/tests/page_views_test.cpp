// The graphics and text views of the page windows, driven as a user would inside the
// display frame, with the frame started against the main server stand-in.
#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/errors.h"
#include "api/core/services/host_address.h"
#include "api/core/services/tiff_operations.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/profile_folders.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/prompts.h"
#include "client/viewer/raster/device_resolution.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/win/clipboard.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/gdi/surface_test_driver.h"
#include "platform/win/message.h"
#include "platform/win/window.h"
#include "testing/temp_dir.h"
// After the server headers: the page state brings in the imaging kit's Qt types.
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/frame/display_frame.h"
#include "testing/tiff_fixtures.h"
#include "client/viewer/views/page_views.h"
#include "platform/imaging/tests/kit_pages.h"

#include <QImage>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

namespace {

// Puts back the client's process-wide state, from server handles and environment overlay to
// display preferences. SetUp and TearDown both call it, so a test neither depends on what ran
// before nor hands its own settings on.
void page_views_reset_client()
{
    server_handles_reset();
    api_send_reset();
    trap_slot_reset();
    wire_types_reset();
    table_registry_reset();
    host_address_reset();
    env_overlay_reset();
    errors_reset();
    KelDebugLevelSet(0);
    prompts_reset();
    login_state_reset();
    device_resolution_reset();
    tiff_operations_reset();
    display_frame_reset();
    page_views_reset();
    cold_draw_reset_all();
    set_display_prefs(0);
}

// 960 pixels over 254 mm, ten inches, are 96 dots per inch on both axes. The page sizes expected
// below follow from it: 1000 pixels at 100 dpi are 10 inches and so 960 pixels on the screen.
ScreenExtent page_views_screen_of_96(ScreenAxis)
{
    return {960, 254};
}

void write_file(const std::string& path, const std::string& text)
{
    // Binary mode keeps line feeds and escape bytes as given, which the exact text comparisons of
    // the text view rely on.
    std::ofstream(path, std::ios::binary) << text;
}

// The display frame on a 96 dpi screen, against the stand-in server, with one page window
// whose graphics view has a client area of 800 x 600.
class PageViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_views_reset_client();
        // Comes after the reset, which covers the device resolution too, and before a page is
        // shown whose size would depend on it.
        set_screen_measure(page_views_screen_of_96);
        std::filesystem::create_directories(dir.path() / "tmp");
        // Temporary files, log and profile all go into the test's own folder; the window creation
        // test reads the log back from there.
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
        // Follows the change of XDG_CONFIG_HOME, so that folders worked out earlier from another
        // value are not kept.
        profile_folders_reset();
        test_server = std::make_unique<kelsvr::testing::TestServer>(dir.str("root"), "");
        ASSERT_EQ(test_server->start(), "");
        // The port is asked for once the server has started, and it must be in the environment
        // before the login request goes out.
        zun_putenv("KELSVR_PORT=" + std::to_string(test_server->port()));
        kelsvr::testing::seed_standard(*test_server);
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        // The request takes its strings by address, hence the named variables; the login has to
        // succeed before the frame is created.
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        IloginSetUserPassword("admin", "sesame");
        ui.set_screen_size({1600, 1200});
        ASSERT_NE(TasCreateDisplay(nullptr, nullptr, "TRELM.INI", nullptr, 1), nullptr);
        // Each step needs the one before: the frame supplies the MDI client, that is the parent of
        // the page window, and the page's state holds the graphics view.
        page = TasCreateMDIChild(display_mdi_client(), 0);
        ASSERT_NE(page, nullptr);
        state = page_state_of(page);
        ASSERT_NE(state, nullptr);
        view = state->graphics_view;
        ASSERT_NE(view, nullptr);
        size_view(800, 600);
        // As showing a page on the graphics view does.
        win::ShowWindow(view, win::SW_SHOW);
        // Display calls such as TasDisplayTIFF take no window, so the active page state decides
        // which page they act on.
        set_active_page_state(state);
    }
    void TearDown() override
    {
        // The frame goes while the server still runs, then the server stops, and the client state
        // is reset after both.
        TasDestroyDisplay();
        test_server->stop();
        page_views_reset_client();
        log_reset();
    }

    // Gives the graphics view a client area of that size.
    void size_view(int width, int height)
    {
        // MoveWindow sets the outer size, so whatever lies between outer and client size is added
        // to the wanted one. With 820 outside and 800 inside, a wish for 900 would ask for 920.
        // The client area is then read again to confirm the result.
        win::RECT outer;
        win::RECT inner;
        win::GetWindowRect(view, &outer);
        win::GetClientRect(view, &inner);
        win::MoveWindow(view, 0, 0, width + outer.width() - inner.right, height + outer.height() - inner.bottom, win::TRUE);
        win::GetClientRect(view, &inner);
        ASSERT_EQ(inner.right, width);
        ASSERT_EQ(inner.bottom, height);
    }

    // A bilevel page of width x length pixels at the resolution, white with a black block.
    std::string tiff_page(const std::string& name, int width, int length, float resolution = 100)
    {
        // The block runs from a quarter to half of each side: on a page of 1000 x 800 it covers x
        // 250 to 499 and y 200 to 399.
        Bitmap bitmap(width, length);
        for (int y = length / 4; y < length / 2; ++y)
            for (int x = width / 4; x < width / 2; ++x)
                bitmap.set(x, y);
        BilevelVariant variant;
        variant.resolution = resolution;
        const std::string path = dir.str(name);
        write_bilevel_page(path, bitmap, variant);
        return path;
    }

    // The result can be empty, so a test asserts it before it reads the first pixel.
    std::optional<QImage> picture() const { return ui.surfaces.picture(view); }

    // Declared first and therefore destroyed last: the folder with the server's root and the log
    // outlives the members below that may still use it.
    TempDir dir;
    win::SurfaceTestDriver ui;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    win::HWND page = nullptr;
    PageState* state = nullptr;
    win::HWND view = nullptr;
};

// Both suites use the fixture unchanged; the two names only group the tests by view.
class GraphicsView : public PageViews { };
class TextView : public PageViews { };

TEST_F(GraphicsView, PageWindowsMakeTheirViewsThroughTheCreationFunctions)
{
    EXPECT_EQ(win::GetClassName(view), "KelGraphDisplay");
    // The control number is 600 plus the window number, and 700 plus it for the text view, so the
    // views of several page windows keep distinct numbers.
    EXPECT_EQ(win::GetDlgCtrlID(view), 600 + state->window_number);
    EXPECT_TRUE(win::GetWindowLong(view, win::GWL_STYLE) & win::WS_HSCROLL);
    EXPECT_TRUE(win::GetWindowLong(view, win::GWL_STYLE) & win::WS_VSCROLL);
    ASSERT_NE(state->text_view, nullptr);
    EXPECT_EQ(win::GetClassName(state->text_view), "RICHEDIT");
    EXPECT_EQ(win::GetDlgCtrlID(state->text_view), 700 + state->window_number);
    EXPECT_FALSE(win::IsWindowVisible(state->text_view));
    EXPECT_TRUE(win::GetWindowLong(state->text_view, win::GWL_STYLE) & win::ES_MULTILINE);
    EXPECT_EQ(win::GetWindowText(page), "");
    EXPECT_EQ(TasGetGraphicsMouseAction(), mouse_pan); // set by the frame

    // While a link's pages are opened, the page window takes the right half of the MDI client.
    win::RECT client;
    win::GetClientRect(display_mdi_client(), &client);
    // The flag is raised around this one creation only, so that it cannot affect the placing of
    // windows made later.
    set_following_link(true);
    const win::HWND linked = TasCreateMDIChild(display_mdi_client(), 0);
    set_following_link(false);
    ASSERT_NE(linked, nullptr);
    win::RECT place;
    win::GetWindowRect(linked, &place);
    EXPECT_EQ(place.width(), client.right / 2);
    EXPECT_EQ(place.height(), client.bottom);

    // A graphics view is made visible, and the class is registered once.
    const win::HWND second = TasCreateGraphWnd(page, 5, 6, 70, 80, 650);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(win::IsWindowVisible(second));
    EXPECT_EQ(win::GetDlgCtrlID(second), 650);

    // A class that cannot be registered or a parent that is no window are logged failures.
    EXPECT_EQ(TasCreateGraphWnd(win::handle_from<win::HWND>(0xdead), 0, 0, 10, 10, 601), nullptr);
    EXPECT_EQ(TasCreateTextWnd(win::handle_from<win::HWND>(0xdead), 0, 0, 10, 10, 701), nullptr);
    EXPECT_EQ(TasCreateMDIChild(nullptr, 0), nullptr);
    // The creation calls answer a failure with null and no reason, so the reason is looked up in
    // the log file that SetUp named.
    std::ifstream log(dir.str("log.txt"));
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("Error creating graphics window"), std::string::npos);
    EXPECT_NE(logged.find("Error creating text window"), std::string::npos);
    EXPECT_NE(logged.find("Error creating MDI child window"), std::string::npos);
}

TEST_F(GraphicsView, TiffPageIsScaledForTheViewAndPainted)
{
    const std::string path = tiff_page("page.tif", 1000, 800);
    ASSERT_EQ(TasDisplayTIFF(path, 100, 0), 1);
    EXPECT_NE(state->kit.page, nullptr);
    // The page is 10 x 8 inches, so 960 x 768 pixels at 96 dpi, and the scroll limits are what
    // exceeds the 800 x 600 client: 160 and 168.
    EXPECT_EQ(state->image_width, 960);
    EXPECT_EQ(state->image_height, 768);
    EXPECT_EQ(state->max_scroll_x, 160);
    EXPECT_EQ(state->max_scroll_y, 168);
    int low = -1, high = -1;
    win::GetScrollRange(view, win::SB_HORZ, &low, &high);
    EXPECT_EQ(high, 160);
    win::GetScrollRange(view, win::SB_VERT, &low, &high);
    EXPECT_EQ(high, 168);
    ui.pump();
    const auto shown = picture();
    ASSERT_TRUE(shown);
    // The block covers displayed pixels 240..479 across and 192..383 down.
    EXPECT_EQ(shown->pixel(300, 250) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(shown->pixel(100, 100) & 0xFFFFFF, 0xFFFFFFu);

    // Clearing frees the page and shows the workspace colour.
    ASSERT_EQ(TasClearGraphicsDisplay(1), 1);
    EXPECT_EQ(state->kit.page, nullptr);
    EXPECT_EQ(state->image_width, 0);
    win::GetScrollRange(view, win::SB_HORZ, &low, &high);
    EXPECT_EQ(high, 0);
    // Read without a pump in between, so the clear itself must have painted the view before it
    // returned.
    const auto cleared = picture();
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->pixel(300, 250) & 0xFFFFFF, win::GetSysColor(win::COLOR_APPWORKSPACE) & 0xFFFFFF);

    // A view without width loads no TIFF page yet succeeds; a missing file fails.
    size_view(0, 600);
    EXPECT_EQ(TasDisplayTIFF(path, 100, 0), 1);
    EXPECT_EQ(state->kit.page, nullptr);
    size_view(800, 600);
    ui.answer_message_box(win::IDOK); // the kit's own box
    EXPECT_EQ(TasDisplayTIFF(dir.str("missing.tif"), 100, 0), 0);
    EXPECT_EQ(TasClearGraphicsDisplay(0), 1);
    // With no active page there is nothing to clear, and the call still reports success.
    set_active_page_state(nullptr);
    EXPECT_EQ(TasClearGraphicsDisplay(1), 1);
}

TEST_F(GraphicsView, JpegAndColdPagesShowAndFreeTheirResources)
{
    const std::string jpeg = dir.str("page.jpg");
    write_jpeg_page(jpeg, 400, 300, true, 1, 100, 100);
    ASSERT_EQ(TasDisplayJPEG(jpeg, 100, 0), 1);
    // 400 x 300 pixels at 100 dpi are 4 x 3 inches, which makes 384 x 288 pixels on the screen.
    EXPECT_EQ(state->image_width, 384);
    EXPECT_EQ(state->image_height, 288);

    // A COLD page without a form: the data's lines, drawn once into a memory bitmap.
    std::string lines;
    for (int i = 0; i < 20; ++i)
        lines += "WWWWWWWWWWWWWWWWWWWW\n";
    write_file(dir.str("report.txt"), lines);
    // With SHOWLINK the page's link queue is made anew for the drawing to fill.
    set_display_prefs(SHOWLINK);
    // A link is put in beforehand, so an empty queue after the call shows that the old one was
    // replaced and not just kept.
    state->anchor_links.emplace();
    state->anchor_links->push_back(AnchorLink {});
    ASSERT_EQ(TasDisplayCOLD(dir.str(), "", dir.str("report.txt"), 100, {}, 'C', 0, 0), 1);
    ASSERT_TRUE(state->anchor_links);
    EXPECT_TRUE(state->anchor_links->empty());
    set_display_prefs(0);
    EXPECT_EQ(state->kit.page, nullptr); // the kit page went
    ASSERT_NE(state->memory_dc, nullptr);
    ASSERT_NE(state->bitmap, nullptr);
    EXPECT_EQ(state->image_width, TasColdGetWidth());
    EXPECT_EQ(state->image_height, TasColdGetHeight());
    ui.pump();
    const auto shown = picture();
    ASSERT_TRUE(shown);
    // The exact place of the text is left open: one black pixel in the top-left 400 x 400 is
    // enough to show that the lines were drawn.
    bool ink = false;
    for (int y = 0; y < 400 && !ink; ++y)
        for (int x = 0; x < 400 && !ink; ++x)
            ink = (shown->pixel(x, y) & 0xFFFFFF) == 0;
    EXPECT_TRUE(ink);

    // Part of the page goes to the clipboard as a bitmap of screen pixels.
    ASSERT_EQ(TasGraphicsCopy(page, 0.5, 0.25, 1.0, 0.5), 1);
    ASSERT_TRUE(win::OpenClipboard(nullptr));
    // The image is taken while the clipboard is open, because the handle belongs to the clipboard
    // and must not be used once it is closed.
    const auto copied = win::image_of_bitmap(
        win::handle_from<win::HBITMAP>(win::handle_value(win::GetClipboardData(win::CF_BITMAP))));
    win::CloseClipboard();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->width(), 96);
    EXPECT_EQ(copied->height(), 48);
    EXPECT_EQ(TasGraphicsCopy(page, 0, 0, 0, 1), 0); // nothing to copy

    // A form that cannot be opened: the back end's error box, and no page.
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(TasDisplayCOLD(dir.str(), "missing.frm", dir.str("report.txt"), 100, {}, 'F', 0, 0), 0);
    // The failed call has also dropped the report shown before it, whose bitmap was still there
    // for the copy above.
    EXPECT_EQ(state->bitmap, nullptr);

    TasFreeGraphicsDisplay();
    EXPECT_EQ(state->memory_dc, nullptr);
    EXPECT_EQ(state->bitmap, nullptr);
    EXPECT_EQ(TasGraphicsCopy(page, 0, 0, 1, 1), 0); // no COLD page
}

TEST_F(GraphicsView, PrintRunHandsEveryMessageToDefaultProcessing)
{
    ASSERT_EQ(TasDisplayTIFF(tiff_page("page.tif", 1000, 800), 100, 0), 1);
    set_graphics_print_run(true);
    EXPECT_TRUE(graphics_print_run());
    // The same message goes out twice. During the print run the view does not scroll; afterwards
    // it moves by one line step, 800 / 8 = 100, which shows that the message itself was a valid
    // one.
    win::SendMessage(view, win::WM_HSCROLL, win::SB_LINEDOWN, 0);
    EXPECT_EQ(state->scroll_x, 0);
    set_graphics_print_run(false);
    win::SendMessage(view, win::WM_HSCROLL, win::SB_LINEDOWN, 0);
    EXPECT_EQ(state->scroll_x, 100);
}

TEST_F(TextView, FilesAreShownByTheirRules)
{
    // A folder cannot be read as text and must fail, unlike a name that does not exist, which
    // counts as empty text and succeeds.
    std::filesystem::create_directories(dir.path() / "folder");
    struct Case {
        const char* name;
        const char* contents; // null: no such file
        int result;
        const char* shown;
    };
    // A printer job header is dropped up to its first line feed, so nothing remains of a file
    // without one, while another escape sequence stays. The literals with the letter E are split
    // because E is a hexadecimal digit and would otherwise be read as part of the escape before
    // it.
    const Case cases[] = {
        // The rich-edit view hands its lines back ended by CR LF.
        {"plain.txt", "first\nsecond\n", 1, "first\r\nsecond\r\n"},
        {"header.txt", "\x1b%-12345X@PJL\nreport line\n", 1, "report line\r\n"},
        {"header_only.txt", "\x1b%-12345X@PJL", 1, ""},
        {"escape_other.txt", "\x1b" "E page\n", 1, "\x1b" "E page\r\n"},
        {"empty.txt", "", 1, ""},
        {"missing.txt", nullptr, 1, ""},
        {"folder", nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        if (c.contents)
            write_file(dir.str(c.name), c.contents);
        // The old text tells a view that was set to empty from one that the call never touched.
        win::SetWindowText(state->text_view, "old text");
        EXPECT_EQ(TasDisplayASCII(dir.str(c.name)), c.result) << c.name;
        EXPECT_EQ(win::GetWindowText(state->text_view), c.shown) << c.name;
    }
    win::SetWindowText(state->text_view, "old text");
    EXPECT_EQ(TasDisplayASCII(""), 1);
    EXPECT_EQ(win::GetWindowText(state->text_view), "");
    win::SetWindowText(state->text_view, "old text");
    EXPECT_EQ(TasClearTextDisplay(1), 1);
    EXPECT_EQ(win::GetWindowText(state->text_view), "");
}

// ---- Scrolling, mouse actions and the zone ----

// Drags with the left button as a user does, through the view's input.
void drag(win::SurfaceTestDriver& ui, win::HWND view, std::vector<win::POINT> points)
{
    // The list must not be empty. The first point gets the press, each later one a move, and the
    // last one the release as well. The queue is pumped only at the end, so painting that waits in
    // it comes after the whole drag.
    ui.mouse(view, win::WM_LBUTTONDOWN, points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        ui.mouse(view, win::WM_MOUSEMOVE, points[i]);
    ui.mouse(view, win::WM_LBUTTONUP, points.back());
    ui.pump();
}

bool is_red(const QImage& image, int x, int y)
{
    // The top byte of a QImage pixel is alpha; it is masked off so that only the colour is
    // compared.
    return (image.pixel(x, y) & 0xFFFFFF) == 0xFF0000u;
}

TEST_F(GraphicsView, ScrollStepsAreEighthsOfTheClientAndStayInRange)
{
    // 10 x 8 inches at 300 %: 2880 x 2304 pixels in an 800 x 600 client.
    ASSERT_EQ(TasDisplayTIFF(tiff_page("large.tif", 1000, 800), 300, 0), 1);
    ASSERT_EQ(state->max_scroll_x, 2080);
    ASSERT_EQ(state->max_scroll_y, 1704);
    struct Step {
        win::UINT message;
        win::UINT code;
        unsigned position;
        int expected;
    };
    // Each step starts where the one before ended. A line is an eighth of the client, 100 across
    // and 75 down, and a page is seven eighths, 700 and 525, so a line and a page lead to 800.
    // Positions stay between 0 and the limit: a thumb at 3000 stops at 2080.
    const Step steps[] = {
        {win::WM_HSCROLL, win::SB_LINEDOWN, 0, 100},
        {win::WM_HSCROLL, win::SB_PAGEDOWN, 0, 800},
        {win::WM_HSCROLL, win::SB_LINEUP, 0, 700},
        {win::WM_HSCROLL, win::SB_PAGEUP, 0, 0},
        {win::WM_HSCROLL, win::SB_PAGEUP, 0, 0},
        {win::WM_HSCROLL, win::SB_BOTTOM, 0, 2080},
        {win::WM_HSCROLL, win::SB_LINEDOWN, 0, 2080},
        {win::WM_HSCROLL, win::SB_THUMBTRACK, 500, 500},
        {win::WM_HSCROLL, win::SB_THUMBPOSITION, 3000, 2080},
        {win::WM_HSCROLL, win::SB_ENDSCROLL, 0, 2080},
        {win::WM_HSCROLL, win::SB_TOP, 0, 0},
        {win::WM_VSCROLL, win::SB_LINEDOWN, 0, 75},
        {win::WM_VSCROLL, win::SB_PAGEDOWN, 0, 600},
        {win::WM_VSCROLL, win::SB_LINEUP, 0, 525},
        {win::WM_VSCROLL, win::SB_PAGEUP, 0, 0},
        {win::WM_VSCROLL, win::SB_BOTTOM, 0, 1704},
    };
    for (const Step& step : steps) {
        // The scroll code travels in the low word and the thumb position in the high word, which
        // matters only for the two thumb codes.
        win::SendMessage(view, step.message, win::MAKEWPARAM(step.code, step.position), 0);
        const bool horizontal = step.message == win::WM_HSCROLL;
        EXPECT_EQ(horizontal ? state->scroll_x : state->scroll_y, step.expected) << step.code;
        EXPECT_EQ(win::GetScrollPos(view, horizontal ? win::SB_HORZ : win::SB_VERT), step.expected);
    }
    // The painted picture follows the scroll position.
    win::SendMessage(view, win::WM_HSCROLL, win::SB_TOP, 0);
    win::SendMessage(view, win::WM_VSCROLL, win::SB_TOP, 0);
    win::SendMessage(view, win::WM_HSCROLL, win::MAKEWPARAM(win::SB_THUMBTRACK, 600), 0);
    win::SendMessage(view, win::WM_VSCROLL, win::MAKEWPARAM(win::SB_THUMBTRACK, 500), 0);
    ui.pump();
    // With the scroll at (600, 500), view pixel (130, 80) shows page pixel (730, 580), just inside
    // the block, and (110, 80) shows (710, 580), just left of it.
    const auto shown = picture();
    ASSERT_TRUE(shown);
    // The block covers displayed pixels 720..1439 across and 576..1151 down.
    EXPECT_EQ(shown->pixel(130, 80) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(shown->pixel(110, 80) & 0xFFFFFF, 0xFFFFFFu);

    // A page smaller than the view never moves.
    ASSERT_EQ(TasDisplayTIFF(tiff_page("small.tif", 1000, 800), 10, 0), 1);
    EXPECT_EQ(state->max_scroll_x, 0);
    EXPECT_EQ(state->max_scroll_y, 0);
    // A newly loaded page starts at its origin; the offset of 600 from the large page is not
    // carried over.
    EXPECT_EQ(state->scroll_x, 0);
    for (win::UINT code : {win::SB_LINEDOWN, win::SB_PAGEDOWN, win::SB_BOTTOM, win::SB_THUMBTRACK}) {
        win::SendMessage(view, win::WM_HSCROLL, win::MAKEWPARAM(code, 50), 0);
        win::SendMessage(view, win::WM_VSCROLL, win::MAKEWPARAM(code, 50), 0);
        EXPECT_EQ(state->scroll_x, 0);
        EXPECT_EQ(state->scroll_y, 0);
    }
}

TEST_F(GraphicsView, ResizingTheViewRefitsTheScrollRangesAtTheNextPaint)
{
    ASSERT_EQ(TasDisplayTIFF(tiff_page("page.tif", 1000, 800), 100, 0), 1);
    win::SendMessage(view, win::WM_HSCROLL, win::SB_BOTTOM, 0);
    ASSERT_EQ(state->scroll_x, 160);
    // A width of 900 leaves 960 - 900 = 60 to scroll, so the old offset of 160 is out of range.
    // The client width is taken over at once, while limit, offset and scroll bar are checked after
    // the pump has let the view paint.
    size_view(900, 600);
    EXPECT_EQ(state->client_width, 900);
    ui.pump();
    EXPECT_EQ(state->max_scroll_x, 60);
    EXPECT_EQ(state->scroll_x, 60);
    EXPECT_EQ(win::GetScrollPos(view, win::SB_HORZ), 60);
}

TEST_F(GraphicsView, ZoneIsReadAndSetInInchesWithItsRounding)
{
    // 10 x 8 inches at 100 % on a 96 dpi screen: scale 1.
    ASSERT_EQ(TasDisplayTIFF(tiff_page("page.tif", 1000, 800), 100, 0), 1);
    ui.pump();
    ASSERT_EQ(TasSetGraphicsMouseAction(mouse_zone), 1);
    drag(ui, view, {{96, 192}, {150, 250}, {192, 288}});
    const PageZone dragged = page_zone();
    EXPECT_EQ(dragged.left, 96);
    EXPECT_EQ(dragged.top, 192);
    EXPECT_EQ(dragged.right, 192);
    EXPECT_EQ(dragged.bottom, 288);
    // The sevens match none of the expected answers, so an output that was never written would
    // show.
    double top = 7, left = 7, width = 7, height = 7;
    EXPECT_EQ(TasDisplayGetZone(&top, &left, &width, &height), 1);
    // Pixels become thousandths of an inch with 0.5 added and nothing cut off, so 96 pixels give
    // (96 * 1000 / 96 + 0.5) / 1000 = 1.0005.
    EXPECT_NEAR(left, 1.0005, 1e-12);
    EXPECT_NEAR(top, 2.0005, 1e-12);
    EXPECT_NEAR(width, 1.0005, 1e-12);
    EXPECT_NEAR(height, 1.0005, 1e-12);
    auto shown = picture();
    ASSERT_TRUE(shown);
    // Not-xor shows the pen's own colour on white, and drawing the same line a second time brings
    // back what was there before. The point at x 96 lies on the left side of the zone, outside the
    // black block.
    EXPECT_TRUE(is_red(*shown, 96, 250)); // the red outline, not-xor on the white page
    EXPECT_FALSE(is_red(*shown, 150, 250));

    // A side under 0.11 inch: -1 with the values filled in.
    drag(ui, view, {{96, 192}, {100, 200}});
    EXPECT_EQ(TasDisplayGetZone(&top, &left, &width, &height), -1);
    EXPECT_NEAR(left, 1.0005, 1e-12);
    EXPECT_NEAR(width, (4 * 1000.0 / 96 + 0.5) / 1000, 1e-12);
    EXPECT_NEAR(height, (8 * 1000.0 / 96 + 0.5) / 1000, 1e-12);
    shown = picture();
    EXPECT_FALSE(is_red(*shown, 96, 250)); // the old outline was drawn away

    // Set in inches: the old outline goes, the new one is drawn.
    EXPECT_EQ(TasDisplaySetZone(2.0, 1.0, 1.0, 1.0), 1);
    EXPECT_EQ(page_zone().left, 96);
    EXPECT_EQ(page_zone().top, 192);
    EXPECT_EQ(page_zone().right, 192);
    EXPECT_EQ(page_zone().bottom, 288);
    EXPECT_TRUE(is_red(*picture(), 96, 250));
    EXPECT_EQ(TasDisplaySetZone(1.0, 1.0, 0.5, 0.05), -1); // refused: nothing changes
    EXPECT_EQ(page_zone().bottom, 288);
    // A width of zero is let through even though the height of 0.05 was refused just before. The
    // bottom is 1.05 inches * 96 = 100.8, rounded to 101.
    EXPECT_EQ(TasDisplaySetZone(1.0, 1.0, 0.0, 0.05), 1); // no width: stored as given
    EXPECT_EQ(page_zone().left, 96);
    EXPECT_EQ(page_zone().top, 96);
    EXPECT_EQ(page_zone().right, 96);
    EXPECT_EQ(page_zone().bottom, 101);
    EXPECT_FALSE(is_red(*picture(), 96, 250));

    // Changing the action always clears the zone; outside zone mode there is none.
    ASSERT_EQ(TasSetGraphicsMouseAction(mouse_zone), 1);
    EXPECT_EQ(page_zone().right, 0);
    EXPECT_EQ(page_zone().bottom, 0);
    ASSERT_EQ(TasSetGraphicsMouseAction(mouse_pan), 1);
    // Set to 7 again, so the sum of zero below proves that the outputs are overwritten even when
    // there is no zone.
    top = left = width = height = 7;
    EXPECT_EQ(TasDisplayGetZone(&top, &left, &width, &height), 0);
    EXPECT_EQ(top + left + width + height, 0.0);
    EXPECT_EQ(TasDisplaySetZone(1.0, 1.0, 1.0, 1.0), 0);
    // The mouse action can be set without an active page, but the zone calls need one and answer
    // 0.
    set_active_page_state(nullptr);
    ASSERT_EQ(TasSetGraphicsMouseAction(mouse_zone), 1);
    EXPECT_EQ(TasDisplayGetZone(&top, &left, &width, &height), 0);
    EXPECT_EQ(TasDisplaySetZone(1.0, 1.0, 1.0, 1.0), 0);
}

TEST_F(GraphicsView, ButtonDownBeyondThePageStartsNoCapture)
{
    // 10 x 8 inches at 10 %: about 96 x 77 pixels.
    ASSERT_EQ(TasDisplayTIFF(tiff_page("small.tif", 1000, 800), 10, 0), 1);
    ASSERT_EQ(TasSetGraphicsMouseAction(mouse_zone), 1);
    // A zone is set first, so that a press off the page can be seen to leave it alone.
    ASSERT_EQ(TasDisplaySetZone(0.2, 0.2, 0.5, 0.5), 1);
    const PageZone before = page_zone();
    const int width = state->image_width;
    // The points lie right of the page, below it and just past its right edge.
    for (win::POINT point : {win::POINT {500, 50}, win::POINT {50, 300}, win::POINT {width + 1, 10}}) {
        ui.mouse(view, win::WM_LBUTTONDOWN, point);
        ui.pump();
        EXPECT_EQ(win::GetCapture(), nullptr) << point.x << "," << point.y;
        EXPECT_EQ(page_zone().left, before.left);
        EXPECT_EQ(page_zone().right, before.right);
    }
    // Inside the page the button takes the capture and confines the pointer to the page.
    ui.mouse(view, win::WM_LBUTTONDOWN, {50, 40});
    ui.pump();
    EXPECT_EQ(win::GetCapture(), view);
    win::RECT confinement;
    ASSERT_TRUE(win::GetClipCursor(&confinement));
    EXPECT_EQ(confinement.width(), state->image_width);
    EXPECT_EQ(confinement.height(), state->image_height);
    // The target lies far off the page, but the confined pointer stops on the last row and column,
    // so the zone ends at width - 1 and height - 1 rather than at 300.
    ui.mouse(view, win::WM_MOUSEMOVE, {300, 300});
    ui.mouse(view, win::WM_LBUTTONUP, {300, 300});
    ui.pump();
    EXPECT_EQ(win::GetCapture(), nullptr);
    // The corner is kept on the page.
    EXPECT_EQ(page_zone().left, 50);
    EXPECT_EQ(page_zone().top, 40);
    // The pointer cannot leave the page while the button is held.
    EXPECT_EQ(page_zone().right, state->image_width - 1);
    EXPECT_EQ(page_zone().bottom, state->image_height - 1);
    EXPECT_EQ(last_capture_page_state(), state);
}

struct ClipRecord {
    int scroll_x = 0;
    int scroll_y = 0;
    PageZone zone;
};
// The clip callback has no argument for the test's own data, so it finds the vector through this
// pointer. The test sets it before it registers the callback and clears it at the end, because the
// vector is a local variable.
std::vector<ClipRecord>* clip_records = nullptr;

int record_clip(win::HWND, int scroll_x, int scroll_y, const PageZone& zone)
{
    clip_records->push_back({scroll_x, scroll_y, zone});
    return 1;
}

TEST_F(GraphicsView, ClipAndMagnifyBandsEndInTheClipCallbackOrdered)
{
    std::vector<ClipRecord> records;
    clip_records = &records;
    ASSERT_EQ(TasRegisterClip(record_clip), 1);
    ASSERT_EQ(TasDisplayTIFF(tiff_page("page.tif", 1000, 800), 100, 0), 1);
    win::SendMessage(view, win::WM_HSCROLL, win::SB_LINEDOWN, 0); // scroll x 100
    ui.pump();
    for (int action : {mouse_clip, mouse_magnify, mouse_zone}) {
        ASSERT_EQ(TasSetGraphicsMouseAction(action), 1);
        // Clearing the zone leaves its outline: a repaint takes it away.
        win::InvalidateRect(view, nullptr, win::FALSE);
        ui.pump();
        records.clear();
        // The drag goes up and to the left, from (300, 300) to (100, 150). With the scroll of 100
        // added to x, the ordered zone must run from 200 to 400 across and from 150 to 300 down.
        ui.mouse(view, win::WM_LBUTTONDOWN, {300, 300});
        ui.mouse(view, win::WM_MOUSEMOVE, {100, 150});
        ui.pump();
        if (action != mouse_zone) {
            // A dotted blue band, not-xor on the white page.
            const auto shown = picture();
            // The band's edge at y 150 is 200 pixels long and lies above the black block. A count
            // over 20 and under 200 therefore means a broken line, neither missing nor solid.
            int blue = 0;
            for (int x = 100; x < 300; ++x)
                blue += (shown->pixel(x, 150) & 0xFFFFFF) == 0x0000FFu;
            EXPECT_GT(blue, 20);
            EXPECT_LT(blue, 200);
        }
        ui.mouse(view, win::WM_LBUTTONUP, {100, 150});
        ui.pump();
        const PageZone zone = page_zone();
        EXPECT_EQ(zone.left, 200);
        EXPECT_EQ(zone.top, 150);
        EXPECT_EQ(zone.right, 400);
        EXPECT_EQ(zone.bottom, 300);
        // The zone action only stores the zone; its drag must not reach the callback, so there is
        // no record to compare.
        if (action == mouse_zone) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u) << action;
        EXPECT_EQ(records[0].scroll_x, 100);
        EXPECT_EQ(records[0].scroll_y, 0);
        EXPECT_EQ(records[0].zone.left, 200);
        EXPECT_EQ(records[0].zone.bottom, 300);
    }
    clip_records = nullptr;
}

TEST_F(GraphicsView, PanKeepsTheGrabbedPointUnderThePointer)
{
    ASSERT_EQ(TasDisplayTIFF(tiff_page("large.tif", 1000, 800), 300, 0), 1);
    ASSERT_EQ(TasSetGraphicsMouseAction(mouse_pan), 1);
    // The press grabs page point (400, 300), and each move sets the offset to that point less the
    // pointer: 400 - 300 = 100 and 300 - 250 = 50, then 400 - 350 = 50 and 300 - 280 = 20. The
    // reckoning starts from the grab, not from the previous move.
    ui.mouse(view, win::WM_LBUTTONDOWN, {400, 300});
    ui.mouse(view, win::WM_MOUSEMOVE, {300, 250});
    ui.pump();
    EXPECT_EQ(state->scroll_x, 100);
    EXPECT_EQ(state->scroll_y, 50);
    ui.mouse(view, win::WM_MOUSEMOVE, {350, 280});
    ui.pump();
    EXPECT_EQ(state->scroll_x, 50);
    EXPECT_EQ(state->scroll_y, 20);
    // 400 - 600 and 300 - 500 would both give -200, so the offset has to be held at 0.
    ui.mouse(view, win::WM_MOUSEMOVE, {600, 500});
    ui.pump();
    ui.mouse(view, win::WM_LBUTTONUP, {600, 500});
    ui.pump();
    // The repaints after each step keep the grab: the pan goes on from the same point.
    EXPECT_EQ(page_zone().left, 400);
    EXPECT_EQ(state->scroll_x, 0); // never before the page's edge
    EXPECT_EQ(state->scroll_y, 0);
    EXPECT_EQ(win::GetScrollPos(view, win::SB_HORZ), 0);
}

TEST_F(GraphicsView, CursorFollowsTheActionAndTheLinksUnderThePointer)
{
    ASSERT_EQ(TasDisplayTIFF(tiff_page("page.tif", 1000, 800), 100, 0), 1);
    struct Case {
        int action;
        int system_cursor; // -1: the library's cursor
        const char* resource;
    };
    const Case cases[] = {
        {mouse_nothing, win::IDC_ARROW, ""},
        {mouse_pan, -1, "CURSOR_HAND"},
        {mouse_zone, win::IDC_CROSS, ""},
        {mouse_annotate, win::IDC_ARROW, ""},
        {mouse_clip, win::IDC_CROSS, ""},
        {mouse_magnify, -1, "CURSOR_MAGUP"},
    };
    for (const Case& c : cases) {
        TasSetGraphicsMouseAction(c.action);
        // Cleared first, so the move itself must set the cursor and one left over from the
        // previous case cannot pass.
        win::SetCursor(nullptr);
        ui.mouse(view, win::WM_MOUSEMOVE, {20, 20});
        ui.pump();
        const win::CursorName cursor = win::DescribeCursor(win::GetCursor());
        EXPECT_EQ(cursor.number, c.system_cursor) << c.action;
        EXPECT_EQ(cursor.name, c.resource) << c.action;
    }

    // With SHOWLINK, the system hand over a link (bounds inclusive) in pan mode.
    set_display_prefs(SHOWLINK);
    state->anchor_links.emplace();
    AnchorLink link;
    link.left = 100;
    link.top = 50;
    link.right = 200;
    link.bottom = 60;
    state->anchor_links->push_back(std::move(link));
    win::SendMessage(view, win::WM_HSCROLL, win::SB_LINEDOWN, 0); // scroll x 100
    TasSetGraphicsMouseAction(mouse_pan);
    // With the scroll of 100 the link covers view x 0 to 100 and y 50 to 60. The first two points
    // are its top-left and bottom-right corners. The other two miss it by one pixel, to the right
    // and above, and must show the library's hand, numbered -1.
    for (auto [x, y, over] : {std::tuple {0, 50, true}, std::tuple {100, 60, true}, std::tuple {101, 60, false},
             std::tuple {50, 49, false}}) {
        ui.mouse(view, win::WM_MOUSEMOVE, {x, y});
        ui.pump();
        EXPECT_EQ(win::DescribeCursor(win::GetCursor()).number, over ? win::IDC_HAND : -1) << x << "," << y;
    }
}

// The follower has no argument for the test's vector and reaches it through this pointer, which is
// set before the follower is installed and cleared after it is taken out.
std::vector<win::POINT>* link_points = nullptr;

void record_link(win::HWND, int page_x, int page_y)
{
    link_points->push_back({page_x, page_y});
}

TEST_F(GraphicsView, ButtonDownInPanModeHandsLinksToTheLinkFollower)
{
    std::vector<win::POINT> points;
    link_points = &points;
    // The display frame installs the page-showing code's follower; the test's own replaces it.
    set_link_activation(record_link);
    ASSERT_EQ(TasDisplayTIFF(tiff_page("page.tif", 1000, 800), 100, 0), 1);
    win::SendMessage(view, win::WM_VSCROLL, win::SB_LINEDOWN, 0); // scroll y 75
    TasSetGraphicsMouseAction(mouse_pan);
    auto click = [&](win::POINT point) {
        ui.mouse(view, win::WM_LBUTTONDOWN, point);
        ui.mouse(view, win::WM_LBUTTONUP, point);
        ui.pump();
    };
    // Each of the first three clicks lacks one condition: the preference, a link in the queue, the
    // pan action. One check after them covers all three, and the fourth click, with all conditions
    // met, must be the only one recorded.
    click({10, 10}); // SHOWLINK off
    set_display_prefs(SHOWLINK);
    state->anchor_links.emplace();
    click({10, 10}); // no links
    state->anchor_links->push_back(AnchorLink {});
    TasSetGraphicsMouseAction(mouse_zone);
    click({10, 10}); // not pan mode
    EXPECT_TRUE(points.empty());
    TasSetGraphicsMouseAction(mouse_pan);
    click({10, 10});
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].x, 10);
    // The follower gets page coordinates: view y 10 plus the scroll of 600 / 8 = 75.
    EXPECT_EQ(points[0].y, 85);
    // Setting a follower returns the one before it, so this line takes the test's own out and also
    // proves that it was still installed.
    EXPECT_EQ(set_link_activation(nullptr), record_link);
    link_points = nullptr;
}

// One record serves all six hooks. The slot tells them apart, numbered 0 to 5 in the order of the
// table below. A paint keeps its first and last item in x and y, and extra holds the read-only
// flag of a double click or the key code.
struct HookCall {
    int slot = 0;
    bool with_dc = false;
    int scroll_x = 0;
    int x = 0;
    int y = 0;
    int extra = 0;
};
std::vector<HookCall>* hook_calls = nullptr;

// The table is registered by address, so it is a static that outlives the test. Its lambdas
// capture nothing and write through hook_calls, which must point to a vector whenever they can be
// called.
const AnnotationHooks& recording_hooks()
{
    static const AnnotationHooks hooks = [] {
        AnnotationHooks h;
        h.button_down = [](win::HWND, win::HDC dc, int sx, int, int x, int y) {
            hook_calls->push_back({0, dc != nullptr, sx, x, y, 0});
            return 1;
        };
        h.mouse_move = [](win::HWND, win::HDC dc, int sx, int, int x, int y) {
            hook_calls->push_back({1, dc != nullptr, sx, x, y, 0});
            return 1;
        };
        h.button_up = [](win::HWND, win::HDC dc, int sx, int, int x, int y) {
            hook_calls->push_back({2, dc != nullptr, sx, x, y, 0});
            return 1;
        };
        h.double_click = [](win::HWND, int sx, int, int x, int y, int read_only) {
            hook_calls->push_back({3, false, sx, x, y, read_only});
            return 1;
        };
        h.key_down = [](win::HWND, int key, int sx, int) {
            hook_calls->push_back({4, false, sx, 0, 0, key});
            return key == win::VK_DELETE ? 1 : 0;
        };
        h.paint = [](win::HWND, win::HDC dc, int sx, int, const win::RECT&, int first, int last, int) {
            hook_calls->push_back({5, dc != nullptr, sx, first, last, 0});
            return 1;
        };
        return h;
    }();
    return hooks;
}

TEST_F(GraphicsView, AnnotationHooksAreCalledForTheirMessages)
{
    std::vector<HookCall> calls;
    hook_calls = &calls;
    ASSERT_EQ(TasDisplayTIFF(tiff_page("page.tif", 1000, 800), 100, 0), 1);
    win::SendMessage(view, win::WM_HSCROLL, win::SB_LINEDOWN, 0); // scroll x 100
    ui.pump();
    TasRegisterAnnotation(&recording_hooks());

    TasSetGraphicsMouseAction(mouse_annotate);
    calls.clear();
    // Two points make one press, one move and one release, hence exactly three records with slots
    // 0, 1 and 2 in that order.
    drag(ui, view, {{10, 20}, {15, 25}});
    ASSERT_EQ(calls.size(), 3u);
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(calls[static_cast<std::size_t>(slot)].slot, slot);
        EXPECT_TRUE(calls[static_cast<std::size_t>(slot)].with_dc);
        EXPECT_EQ(calls[static_cast<std::size_t>(slot)].scroll_x, 100);
    }
    // The hook gets view coordinates, 15 and not 115; the scroll offset comes as an argument of
    // its own.
    EXPECT_EQ(calls[1].x, 15);
    EXPECT_EQ(calls[1].y, 25);

    // Double click and right button up: slot 3, read-only outside annotation mode.
    calls.clear();
    win::SendMessage(view, win::WM_LBUTTONDBLCLK, 0, win::MAKELPARAM(30, 40));
    TasSetGraphicsMouseAction(mouse_pan);
    win::SendMessage(view, win::WM_RBUTTONUP, 0, win::MAKELPARAM(31, 41));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, 3);
    EXPECT_EQ(calls[0].extra, 0);
    EXPECT_EQ(calls[1].slot, 3);
    EXPECT_EQ(calls[1].x, 31);
    EXPECT_EQ(calls[1].extra, 1);

    // Keys: handled when the hook answers non-zero.
    calls.clear();
    // The view is in pan mode by now, so keys reach the hook outside annotation mode too. A
    // handled WM_KEYDOWN is answered with 0, as Windows expects.
    EXPECT_EQ(win::SendMessage(view, win::WM_KEYDOWN, win::VK_DELETE, 0), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, 4);
    EXPECT_EQ(calls[0].extra, static_cast<int>(win::VK_DELETE));

    // Painting: slot 5 in annotation mode or with SHOWANN only.
    struct PaintCase {
        int action;
        std::uint32_t prefs;
        bool painted;
    };
    for (const PaintCase& c : {PaintCase {mouse_pan, 0, false}, PaintCase {mouse_annotate, 0, true},
             PaintCase {mouse_zone, SHOWANN, true}}) {
        TasSetGraphicsMouseAction(c.action);
        set_display_prefs(c.prefs);
        // Cleared after action and preferences are set and before the forced repaint, so that the
        // count covers this repaint alone.
        calls.clear();
        win::InvalidateRect(view, nullptr, win::FALSE);
        ui.pump();
        ASSERT_EQ(calls.size(), c.painted ? 1u : 0u) << c.action;
        if (c.painted) {
            EXPECT_EQ(calls[0].slot, 5);
            EXPECT_TRUE(calls[0].with_dc);
            EXPECT_EQ(calls[0].x, 0); // first item
            EXPECT_EQ(calls[0].y, -1); // to the end
        }
    }
    // The hooks are taken out before their vector goes out of scope, because the view lives on
    // until TearDown and could still call them.
    TasRegisterAnnotation(nullptr);
    hook_calls = nullptr;
}

TEST_F(GraphicsView, PaletteMessagesRealiseTheKitPaletteOfColourPages)
{
    ASSERT_EQ(TasDisplayTIFF(tiff_page("page.tif", 1000, 800), 100, 0), 1);
    ui.pump();
    EXPECT_EQ(win::SendMessage(view, win::WM_QUERYNEWPALETTE, 0, 0), 0); // bilevel: no palette
    const std::string colour = dir.str("palette.tif");
    write_palette_page(colour, 200, 100);
    ASSERT_EQ(TasDisplayTIFF(colour, 100, 0), 1);
    ui.pump();
    ASSERT_EQ(state->kit.palette_present, 1);
    // An answer of 1 tells the system that the window realised a palette of its own.
    EXPECT_EQ(win::SendMessage(view, win::WM_QUERYNEWPALETTE, 0, 0), 1);
    EXPECT_EQ(state->kit.palette & 0x40u, 0u); // realised by the repaint
    // The first parameter names the window that changed the palette: here the page window, and in
    // the next line the view itself. Both must be answered with 0.
    EXPECT_EQ(win::SendMessage(view, win::WM_PALETTECHANGED, win::handle_value(page), 0), 0);
    EXPECT_EQ(win::SendMessage(view, win::WM_PALETTECHANGED, win::handle_value(view), 0), 0);
}

TEST(FileTypeLetters, TextAndScannedFilesTakeTheirViewsAndOthersNone)
{
    // O shares the view of A, and S that of T, while the six letters in the loop stand for
    // themselves. The lower-case a further down gives 0, so case matters.
    EXPECT_EQ(display_letter_of_file_type('O'), 'A');
    EXPECT_EQ(display_letter_of_file_type('S'), 'T');
    for (char letter : std::string("ACFJMT"))
        EXPECT_EQ(display_letter_of_file_type(letter), letter);
    // The length is given because the constructor would otherwise stop at the null character,
    // which is one of the letters tried; the cast to int lets a failure message show it as a
    // number.
    for (char letter : std::string("XBa \0", 5))
        EXPECT_EQ(display_letter_of_file_type(letter), 0) << int(letter);
}

} // namespace
