/*
 * Drives the document display's frame window through its calls and window messages, and checks
 * what it shows and stores. The frame and the client libraries keep process-wide state, so a
 * fixture resets it around each test and supplies a profile folder, a test server and a logged-in
 * user. A test typically writes settings, calls TasCreateDisplay, adds page windows, sends
 * messages, then reads back windows, settings or server records. Settings must be in place before
 * the frame is created, because it reads them then, and one frame must be destroyed before the
 * next is made. The font setting tests work on strings alone.
 */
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
#include "base/profile.h"
#include "base/profile_folders.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/trap.h"
#include "client/viewer/annotation/annotation_toolbar.h"
#include "client/viewer/raster/device_resolution.h"
#include "testing/tiff_fixtures.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/win/constants.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/mdi.h"
#include "platform/win/menu.h"
#include "platform/win/message.h"
#include "platform/win/window.h"
#include "testing/temp_dir.h"
// After the server headers: the page state brings in the imaging kit's Qt types.
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/frame/display_preferences.h"
#include "client/viewer/frame/font_setting.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The state cleared here is process-wide and would carry over from one test to the next. SetUp
// calls this before it sets the environment and starts the server, and TearDown calls it again
// once the frame is destroyed and the server stopped. If these tests come to touch another module
// with global state, its reset belongs here.
void reset_client()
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
    set_display_prefs(0);
}

// Commands that reached page windows, through a procedure put in front of theirs.
std::vector<int>* page_commands = nullptr;
// One saved procedure serves every recorded page. That works because make_page reads it from a
// window just created, before RecordingPageProc is put in front. Reading it from a page already
// hooked would make RecordingPageProc call itself without end.
win::WNDPROC page_procedure = nullptr;

// Notes the command and then passes the message on, so the page still acts on it. The low word of
// a WM_COMMAND wParam is the command id; the high word holds the notification code and is dropped.
// While page_commands is null nothing is noted, but messages still go through.
win::LRESULT RecordingPageProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    if (message == win::WM_COMMAND && page_commands)
        page_commands->push_back(win::LOWORD(wParam));
    return win::CallWindowProc(page_procedure, window, message, wParam, lParam);
}

// The stand-in server with the standard seed, "admin" logged in, and the settings files in
// a profile folder of the test's own.
class DisplayFrame : public ::testing::Test {
protected:
    // The steps depend on one another: the port can be asked only once the server has started, and
    // the login comes after KELSVR_PORT is set and the server seeded. A failed ASSERT ends SetUp
    // and skips the test body, but TearDown still runs, so TearDown has to cope with a frame that
    // was never made.
    void SetUp() override
    {
        reset_client();
        std::filesystem::create_directories(dir.path() / "tmp");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
        profile_folders_reset();
        test_server = std::make_unique<kelsvr::testing::TestServer>(dir.str("root"), "");
        ASSERT_EQ(test_server->start(), "");
        zun_putenv("KELSVR_PORT=" + std::to_string(test_server->port()));
        kelsvr::testing::seed_standard(*test_server);
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        IloginSetUserPassword("admin", "sesame");
        owner = win::CreateWindowEx(0, "Static", "Trelm", win::WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
            nullptr, nullptr, nullptr, nullptr);
        page_commands = &commands;
    }
    // Recording stops first, so commands sent while the pages are torn down are not noted and the
    // global pointer does not outlast the member it points to. The frame goes while the server is
    // still running, and the reset follows once both are finished. A test that has destroyed its
    // own frame reaches TasDestroyDisplay a second time here.
    void TearDown() override
    {
        page_commands = nullptr;
        TasDestroyDisplay();
        test_server->stop();
        reset_client();
        log_reset();
    }

    // In the Windows profile API a write with null section, key and value flushes the cached file,
    // and the call is made in that form before the read. The "(none)" default lets a test tell a
    // key that was never written from one that was.
    static std::string setting(const char* key)
    {
        std::string value;
        KelWritePrivateProfileString(nullptr, nullptr, nullptr, "TRELM.INI", 5);
        KelGetPrivateProfileString("DocDisplay", key, "(none)", value, 256, "TRELM.INI", 5);
        return value;
    }
    // The placement test passes a null value for a setting that should be absent. In the Windows
    // profile API a null value removes the key.
    static void set_setting(const char* key, const char* value)
    {
        KelWritePrivateProfileString("DocDisplay", key, value, "TRELM.INI", 5);
    }

    // A page window made through the MDI client, with the given view kind, whose commands
    // are recorded.
    win::HWND make_page(int view_kind = view_nothing)
    {
        win::MDICREATESTRUCT request;
        request.szClass = "KelDisplay";
        request.szTitle = "Page";
        request.x = 0;
        request.y = 0;
        request.cx = 300;
        request.cy = 300;
        // The frame must already exist, because the page is created by its MDI client.
        // WM_MDICREATE answers with the new child's handle as an integer, zero on failure, hence
        // the conversion and the null return.
        const auto page = win::handle_from<win::HWND>(static_cast<std::uintptr_t>(
            win::SendMessage(display_mdi_client(), win::WM_MDICREATE, 0, win::to_lparam(&request))));
        if (!page)
            return nullptr;
        page_state_of(page)->view_kind = view_kind;
        set_display_menu(view_kind); // as showing a page does
        // The hook goes in before the activation below, so a command sent to the page while it
        // becomes active is noted too. The view kind is set earlier still, so that activation
        // finds it in place.
        page_procedure = reinterpret_cast<win::WNDPROC>(win::GetWindowLongPtr(page, win::GWLP_WNDPROC));
        win::SetWindowLongPtr(page, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(&RecordingPageProc));
        win::SendMessage(display_mdi_client(), win::WM_MDIACTIVATE, win::handle_value(page));
        return page;
    }

    // The driver's records add up over the whole test and are not cleared between steps. A later
    // check therefore sees earlier boxes as well, in the order they were shown.
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> out;
        for (const auto& box : ui.message_boxes())
            out.push_back(box.request.text);
        return out;
    }

    // Declared first so that it is destroyed last: the server's root, the log and the settings
    // files all lie inside this folder.
    TempDir dir;
    win::TestDriver ui;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    win::HWND owner = nullptr;
    std::vector<int> commands;
};

// Compared with 1 and not merely tested for non-zero, so an answer other than 0 or 1 does not pass
// for enabled.
bool button_enabled(int id)
{
    return is_toolbar_button_enabled(display_main_toolbar(), id) == 1;
}

// IsWindowVisible also requires the parent windows to be visible, so this answers true only while
// the frame itself is shown.
bool button_visible(int id)
{
    return win::IsWindowVisible(get_toolbar_button(display_main_toolbar(), id, nullptr));
}

// The page count is asked before and after the frame is made because TasCreateDisplay registers
// the operations behind KelTiffPageCount. Until then the answer is 0 even for a file that has
// pages.
TEST_F(DisplayFrame, StartsWithNoPageAndRegistersTheTiffOperations)
{
    const std::string three_pages = dir.str("three.tif");
    write_bilevel(three_pages, {pattern_bitmap(40, 30, 1), pattern_bitmap(40, 30, 2), pattern_bitmap(40, 30, 3)});
    EXPECT_EQ(KelTiffPageCount(three_pages), 0); // nothing registered yet

    const win::HWND frame = TasCreateDisplay(nullptr, nullptr, "TRELM.INI", nullptr, 1);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(win::GetWindowText(frame), "Document Display");
    EXPECT_TRUE(win::IsWindowVisible(frame));
    const win::HMENU menu = win::GetMenu(frame);
    ASSERT_EQ(win::GetMenuItemCount(menu), 2);
    EXPECT_EQ(win::GetMenuString(menu, 0, win::MF_BYPOSITION), "&Options");
    EXPECT_EQ(win::GetMenuString(menu, 40000, win::MF_BYCOMMAND), "C&lose Display");
    EXPECT_EQ(display_menu_state(), 0);

    EXPECT_EQ(win::SendMessage(display_main_toolbar(), toolbar_get_state, 0, 1), button_down);
    for (int id : {2, 3, 4, 23, 24, 25})
        EXPECT_FALSE(button_enabled(id)) << id;
    for (int id = 5; id <= 18; ++id)
        EXPECT_FALSE(button_visible(id)) << id;
    EXPECT_TRUE(button_visible(2)); // a disabled look of its own
    EXPECT_FALSE(win::IsWindowVisible(display_search_toolbar()));
    for (int id : {89, 90, 91, 92})
        EXPECT_FALSE(win::IsWindowVisible(win::GetDlgItem(display_main_toolbar(), id))) << id;
    // The control is hidden at this point, but its text has already been filled in.
    EXPECT_EQ(win::GetWindowText(win::GetDlgItem(display_main_toolbar(), 91)), "14");
    EXPECT_EQ(annotation_toolbar(), display_main_toolbar());
    EXPECT_EQ(display_mode(), mode_hand);
    EXPECT_EQ(default_page_state().zoom, 100);
    EXPECT_EQ(default_page_state().flags, page_flag_vertical_emphasis | page_flag_horizontal_emphasis);

    EXPECT_EQ(KelTiffPageCount(three_pages), 2);

    // A second frame is refused while the classes exist; afterwards one can be made again.
    ui.answer_message_box(win::IDOK);
    // The box is modal, so its answer has to be queued before the call that raises it. The refusal
    // leaves the first frame as the current one. Since box records add up, the count of 1 at the
    // end of the test means that the last creation raised no box.
    EXPECT_EQ(TasCreateDisplay(nullptr, nullptr, "TRELM.INI", nullptr, 1), nullptr);
    EXPECT_EQ(boxes(), std::vector<std::string> {"Error registering DocDisplay class"});
    EXPECT_EQ(display_frame(), frame);
    TasDestroyDisplay();
    EXPECT_FALSE(win::IsWindow(frame));
    EXPECT_EQ(display_frame(), nullptr);
    EXPECT_NE(TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 0), nullptr);
    EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(DisplayFrame, PlacementIsReadAndKeptOnTheScreen)
{
    // A full-screen client area of 1024 x 768.
    const int caption = 768 - win::GetSystemMetrics(win::SM_CYFULLSCREEN);
    // SM_CYFULLSCREEN is the screen height less the caption, so on the driver's starting screen,
    // taken to be 768 high, the difference is the caption. If the metric were 749, caption would
    // be 19 and the new screen 787 high, leaving 768 for the client area. The limits in the cases
    // below rest on that exact height.
    ui.set_screen_size({1024, 768 + caption});
    struct Case {
        const char* x;
        const char* y;
        const char* width;
        const char* height;
        // These are edges, left, top, right and bottom, while the four settings give a position
        // and a size. Settings of 100, 50, 300 and 200 therefore expect 100, 50, 400 and 250.
        win::RECT expected;
    };
    // A position is kept while at least one pixel stays on the screen. With a width of 300, X at
    // -299 leaves one column showing and is kept, while -300 leaves none and becomes 0. X at 1024
    // and Y at 768 are the first values past the far edges and become 0, whereas Y at 767 is kept.
    // The two are corrected separately: the case with X at -300 keeps its Y of -10.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, {0, 0, 422, 514}},
        {"100", "50", "300", "200", {100, 50, 400, 250}},
        {"1024", "0", "300", "200", {0, 0, 300, 200}},
        {"-300", "-10", "300", "200", {0, -10, 300, 190}},
        {"-299", "767", "300", "200", {-299, 767, 1, 967}},
        {"0", "768", "300", "200", {0, 0, 300, 200}},
        {"0", "0", "0", "200", {0, 0, 512, 200}},
        {"0", "0", "2000", "200", {0, 0, 512, 200}},
        {"0", "0", "300", "0", {0, 0, 300, 767}},
        {"0", "0", "300", "900", {0, 0, 300, 767}},
        {"abc", "12px", "wide", "", {0, 0, 422, 514}},
        {" 40 ", "+5", "300", "200", {40, 5, 340, 205}},
    };
    // Sizes follow other rules than positions. A width of 0 or 2000 becomes 512, half the screen,
    // and a height of 0 or 900 becomes 767, one less than the client height. A size that is
    // missing or not a number gives 422 or 514 instead. The whole text must be a number: "12px"
    // gives 0 and not 12, while the spaces in " 40 " and the plus sign in "+5" are accepted.
    for (const Case& c : cases) {
        set_setting("X", c.x);
        set_setting("Y", c.y);
        set_setting("Width", c.width);
        set_setting("Height", c.height);
        const win::HWND frame = TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1);
        ASSERT_NE(frame, nullptr);
        win::RECT place;
        win::GetWindowRect(frame, &place);
        EXPECT_EQ(place, c.expected) << (c.x ? c.x : "-") << " " << (c.width ? c.width : "-");
        // Needed on each pass, because TasCreateDisplay refuses a second frame while the window
        // classes of the first exist.
        TasDestroyDisplay();
    }
}

TEST_F(DisplayFrame, ClosingHidesAnOwnedFrameAndOtherwiseWritesItsSettings)
{
    const std::string long_title(45, 'T');
    // Both texts are longer than what the frame keeps. The title loses 5 of its 45 characters, and
    // the 15 characters of TRELM.INI.EXTRA are cut to 12, which gives TRELM.INI.EX.
    win::HWND frame = TasCreateDisplay(nullptr, owner, "TRELM.INI.EXTRA", long_title.c_str(), 1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(win::GetWindowText(frame), std::string(40, 'T'));
    EXPECT_EQ(display_settings_file(), "TRELM.INI.EX");
    TasDestroyDisplay();

    frame = TasCreateDisplay(nullptr, owner, "TRELM.INI", "Document Display", 1);
    // The wParam of WM_CLOSE decides what closing means. With 0 and an owner the frame is only
    // hidden: the window stays valid and no settings are written.
    win::SendMessage(frame, win::WM_CLOSE, 0);
    EXPECT_TRUE(win::IsWindow(frame));
    EXPECT_FALSE(win::IsWindowVisible(frame));
    EXPECT_FALSE(display_frame_shown());
    // Asking for SW_SHOWNA does not bring back a frame that was closed into hiding; only the
    // SW_SHOW below does.
    TasShowDisplay(win::SW_SHOWNA);
    EXPECT_FALSE(win::IsWindowVisible(frame));
    TasShowDisplay(win::SW_SHOW);
    EXPECT_TRUE(win::IsWindowVisible(frame));
    EXPECT_EQ(setting("X"), "(none)");

    // A maximised frame writes nothing.
    win::ShowWindow(frame, win::SW_MAXIMIZE);
    win::SendMessage(frame, win::WM_CLOSE, 1);
    EXPECT_FALSE(win::IsWindow(frame));
    EXPECT_EQ(setting("X"), "(none)");
    EXPECT_EQ(setting("Size"), "(none)");
    // The frame window is already gone after the close, but this call is still made before the
    // next TasCreateDisplay, which is refused while the old classes remain.
    TasDestroyDisplay();

    // The signature capture's frame without owner only hides too.
    frame = TasCreateDisplay(nullptr, nullptr, "TRELM.INI", "Capture Signature Display", 1);
    win::SendMessage(frame, win::WM_CLOSE, 0);
    EXPECT_TRUE(win::IsWindow(frame));
    EXPECT_FALSE(win::IsWindowVisible(frame));
    TasDestroyDisplay();

    // A non-zero parameter writes the placement, zoom and font, then destroys the frame.
    set_setting("X", "30");
    set_setting("Y", "40");
    set_setting("Size", "150");
    // X, Y and Size have to be stored before this call, which reads them. The move below then
    // replaces the position that was read, so the 12 and 34 found later come from the window and
    // not from the file. Size goes round unchanged, and Font, which was never set, is written as
    // 1.
    frame = TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1);
    win::MoveWindow(frame, 12, 34, 500, 400, win::TRUE);
    win::SendMessage(frame, win::WM_CLOSE, 1);
    EXPECT_FALSE(win::IsWindow(frame));
    EXPECT_EQ(display_frame(), nullptr);
    EXPECT_EQ(setting("X"), "12");
    EXPECT_EQ(setting("Y"), "34");
    EXPECT_EQ(setting("Width"), "500");
    EXPECT_EQ(setting("Height"), "400");
    EXPECT_EQ(setting("Size"), "150");
    EXPECT_EQ(setting("Font"), "1");
}

TEST_F(DisplayFrame, ResetClosesThePagesAndTurnsOffEveryBusyCursor)
{
    const win::HWND frame = TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1);
    make_page(view_graphics);
    make_page(view_text);
    ASSERT_EQ(page_window_count(), 2);
    for (int i = 0; i < 3; ++i)
        TasTimeoutCursor(frame, 1);
    // The cursor was turned on three times, so a reset that undid a single call would leave it on
    // and fail the check after it.
    ASSERT_TRUE(TasIsTimeoutCursorOn());
    EXPECT_EQ(TasResetDisplay(), 0);
    EXPECT_FALSE(TasIsTimeoutCursorOn());
    EXPECT_EQ(page_window_count(), 0);
    EXPECT_EQ(display_menu_state(), 0);
}

TEST(FontSetting, LinesAreReadBoundedAndWrittenBackInTheSameForm)
{
    // A line holding a lone number selects one of the ready-made choices and is written back as
    // that number. Choice 0 is what unreadable text gives, and it is also the value for a font
    // spelled out in full, as the next part shows.
    const SettingsFont choice = read_font_setting("2");
    EXPECT_EQ(choice.choice, 2);
    EXPECT_EQ(write_font_setting(choice), "2");
    EXPECT_EQ(read_font_setting("x").choice, 0);

    // The first 13 numbers fill the LOGFONT members in their declared order, from the height of
    // -13 to the pitch and family of 49. Two more follow, the second of which is the yHeight of
    // the character format, and the remainder of the line is the face name, spaces included.
    const std::string line = "-13 0 0 0 700 1 0 0 0 3 2 1 49 3 240 Courier New Bold";
    const SettingsFont full = read_font_setting(line);
    EXPECT_EQ(full.choice, 0);
    EXPECT_EQ(full.logfont.lfHeight, -13);
    EXPECT_EQ(full.logfont.lfWeight, 700);
    EXPECT_EQ(full.logfont.lfPitchAndFamily, 49);
    EXPECT_EQ(full.logfont.lfFaceName, "Courier New Bold");
    EXPECT_EQ(full.format.yHeight, 240);
    // The structure size is not in the line; reading fills it in. The face name and the 49 appear
    // once in the line but are copied into both structures.
    EXPECT_EQ(full.format.cbSize, 60u);
    EXPECT_EQ(full.format.szFaceName, "Courier New Bold");
    EXPECT_EQ(full.format.bPitchAndFamily, 49);
    EXPECT_EQ(write_font_setting(full), line);

    // A face longer than its field is cut; a line cut short keeps the defaults for the rest.
    const SettingsFont long_face = read_font_setting("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 " + std::string(80, 'F'));
    EXPECT_EQ(long_face.logfont.lfFaceName, std::string(font_face_limit, 'F'));
    // The fifth field is not a number, so reading stops there. The height already read is kept,
    // the weight stays at its default, and "bold" is not taken for a face name.
    const SettingsFont cut = read_font_setting("-20 0 0 0 bold");
    EXPECT_EQ(cut.logfont.lfHeight, -20);
    EXPECT_EQ(cut.logfont.lfWeight, 0);
    EXPECT_EQ(cut.logfont.lfFaceName, "");
    // Numbers outside the 32-bit range are held at its ends and do not wrap round to the other
    // sign.
    const SettingsFont huge = read_font_setting("99999999999999999999 -99999999999999999999");
    EXPECT_EQ(huge.logfont.lfHeight, 2147483647);
    EXPECT_EQ(huge.logfont.lfWidth, -2147483648LL);
}

TEST_F(DisplayFrame, FontSettingReachesTextViewsAndIsWrittenBack)
{
    set_setting("Font", "2");
    win::HWND frame = TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1);
    const win::HWND page = make_page(view_text);
    // The pointer is good only while the page window exists. Its last use therefore comes before
    // the WM_CLOSE below, which destroys the frame and its pages.
    const PageState* state = page_state_of(page);
    ASSERT_NE(state->text_view, nullptr);
    // The control id is built from the page's number, so page 5 has text view 705. The header bar
    // is numbered in the same way from 800.
    EXPECT_EQ(win::GetDlgCtrlID(state->text_view), 700 + state->window_number);
    EXPECT_EQ(win::handle_value(reinterpret_cast<win::HFONT>(win::SendMessage(state->text_view, win::WM_GETFONT))),
        win::handle_value(win::GetStockObject(win::ANSI_FIXED_FONT)));
    win::SendMessage(frame, win::WM_CLOSE, 1);
    EXPECT_EQ(setting("Font"), "2");
    TasDestroyDisplay();

    const std::string line = "-16 0 0 0 400 0 0 0 0 3 2 1 49 0 200 Liberation Mono";
    set_setting("Font", line.c_str());
    frame = TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1);
    // A font given in full leaves the choice at 0, and the file must then get the same line back,
    // character for character.
    EXPECT_EQ(settings_font().choice, 0);
    win::SendMessage(frame, win::WM_CLOSE, 1);
    EXPECT_EQ(setting("Font"), line);
}

TEST_F(DisplayFrame, AcceleratorsFollowTheActivePagesKind)
{
    TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1);
    // Returns 1 when the display took the key and 0 when the caller should handle it. The message
    // is built by hand and carries no modifier state, so this helper suits plain keys and control
    // characters only.
    auto translate = [](win::UINT message, win::WPARAM key) {
        win::MSG msg;
        msg.message = message;
        msg.wParam = key;
        return TasTranslateDisplayAccel(&msg);
    };
    // No page window: page keys are not taken.
    EXPECT_EQ(translate(win::WM_CHAR, '['), 0);
    EXPECT_EQ(translate(win::WM_KEYDOWN, win::VK_HOME), 0);

    const win::HWND graphics = make_page(view_graphics);
    EXPECT_EQ(display_menu_state(), 1);
    EXPECT_EQ(translate(win::WM_CHAR, '['), 1);
    // Ctrl with a letter arrives as a WM_CHAR holding the letter's place in the alphabet, so 3 is
    // Ctrl+C and 22 is Ctrl+V. The same key gives command 40028 on a graphics page and 40037 on a
    // text page.
    EXPECT_EQ(translate(win::WM_CHAR, 3), 1);
    EXPECT_EQ(translate(win::WM_CHAR, 22), 0); // paste is a text page's key
    EXPECT_EQ(commands, (std::vector<int> {40022, 40028}));

    // Cleared before the page is made, so the comparison further down also requires that creating
    // and activating a page sends it no commands of its own.
    commands.clear();
    make_page(view_text);
    EXPECT_EQ(display_menu_state(), 2);
    EXPECT_EQ(translate(win::WM_CHAR, '['), 0);
    EXPECT_EQ(translate(win::WM_CHAR, 3), 1);
    EXPECT_EQ(translate(win::WM_CHAR, 22), 1);
    EXPECT_EQ(commands, (std::vector<int> {40037, 40039}));

    // The MDI keys: Ctrl+F6 goes to the next page window.
    ui.key(win::VK_F6, win::control_key);
    win::MSG msg;
    bool consumed = false;
    // Ctrl+F6 depends on Control being held, so it goes through the driver's input queue and not
    // through translate. Only the F6 press is offered to the display; the other messages are
    // dispatched as usual. If the press never arrives, consumed stays false and the test fails.
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        if (msg.message == win::WM_KEYDOWN && msg.wParam == win::VK_F6)
            consumed = TasTranslateDisplayAccel(&msg) == 1;
        else
            win::DispatchMessage(&msg);
    }
    EXPECT_TRUE(consumed);
    EXPECT_EQ(active_page_window(), graphics);
}

TEST_F(DisplayFrame, PageWindowsLayOutTheirSlidersAndNumberThemselves)
{
    TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1);
    const win::HWND page = make_page(view_graphics);
    PageState& state = *page_state_of(page);
    EXPECT_EQ(last_created_page_state(), &state);
    EXPECT_EQ(win::GetDlgCtrlID(state.header_bar), 800 + state.window_number);
    EXPECT_FALSE(win::IsWindowVisible(state.header_bar));
    // A client area 600 pixels wide.
    win::RECT outer, inner;
    win::GetWindowRect(page, &outer);
    win::GetClientRect(page, &inner);
    // MoveWindow takes the outer size, so the border width, outer less inner, is added to get
    // exactly 600 pixels inside. The expected places below are worked out from that 600.
    win::MoveWindow(page, 0, 0, 600 + outer.width() - inner.width(), 400, win::TRUE);

    // Places are relative to the header bar and not to the screen. The RECT returned holds x, y,
    // width and height in its four members, so its own width() and height() mean nothing here.
    auto place_of = [&](win::HWND control) {
        win::RECT r;
        win::GetWindowRect(control, &r);
        win::POINT corner {r.left, r.top};
        win::ScreenToClient(state.header_bar, &corner);
        return win::RECT {corner.x, corner.y, r.width(), r.height()}; // x, y, width, height
    };
    state.page_count = 3;
    state.document_count = 1;
    // Asks the page to lay itself out again after its counts were changed directly. The wParam of
    // -1 is not one of the Windows size codes, and the lParam of 0 is not the client size: the
    // expected layout still follows the real 600 pixels.
    win::SendMessage(page, win::WM_SIZE, static_cast<win::WPARAM>(-1), 0);
    EXPECT_TRUE(win::IsWindowVisible(state.header_bar));
    // With a single document the page slider takes the full width less 4 pixels on either side, so
    // 600 gives 592. The caption and the counter share the row below it, which starts at 4 + 12 =
    // 16.
    EXPECT_EQ(place_of(state.page_slider), (win::RECT {4, 4, 592, 12}));
    EXPECT_EQ(place_of(state.page_caption), (win::RECT {4, 16, 512, 14}));
    EXPECT_EQ(place_of(state.page_counter), (win::RECT {512, 16, 80, 14}));
    EXPECT_FALSE(win::IsWindowVisible(state.document_slider));

    state.document_count = 2;
    win::SendMessage(page, win::WM_SIZE, static_cast<win::WPARAM>(-1), 0);
    // With two documents the width is split: both sliders are 294 wide, half of 600 less 6. The
    // document slider runs from 4 to 298 and the page slider from 302 to 596, with 4 pixels
    // between them.
    EXPECT_EQ(place_of(state.document_slider), (win::RECT {4, 4, 294, 12}));
    EXPECT_EQ(place_of(state.document_counter), (win::RECT {214, 16, 80, 14}));
    EXPECT_EQ(place_of(state.page_slider), (win::RECT {302, 4, 294, 12}));
    EXPECT_EQ(place_of(state.page_counter), (win::RECT {516, 16, 80, 14}));
    EXPECT_EQ(state.document_count_laid_out, 2);

    state.document_count = 0;
    state.page_count = 1;
    win::SendMessage(page, win::WM_SIZE, static_cast<win::WPARAM>(-1), 0);
    EXPECT_FALSE(win::IsWindowVisible(state.header_bar));

    // Numbers wrap after 99: the 101st window is number 0 again.
    std::vector<int> numbers {state.window_number};
    // The first page stays open while the others are made and destroyed one at a time. Numbers
    // therefore keep rising and are not taken again when a window closes, and after the wrap a new
    // window can have the same number as one still open. The number must not be used as a unique
    // key for a page.
    for (int i = 1; i <= 100; ++i) {
        const win::HWND next = make_page();
        numbers.push_back(page_state_of(next)->window_number);
        win::SendMessage(display_mdi_client(), win::WM_MDIDESTROY, win::handle_value(next));
    }
    EXPECT_EQ(numbers[99], 99);
    EXPECT_EQ(numbers[100], 0);
    EXPECT_EQ(page_window_count(), 1);
}

TEST_F(DisplayFrame, ClosingTheLastPageWindowPutsBackTheNoPageState)
{
    const win::HWND frame = TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1);
    const win::HWND first = make_page(view_graphics);
    // A page of a document, so that activating it again keeps the annotate mode.
    page_state_of(first)->flags |= page_flag_graphic | page_flag_server_document;
    const win::HWND second = make_page(view_graphics);
    EXPECT_EQ(win::GetMenuItemCount(win::GetMenu(frame)), 4);
    // GetMenuState returns several flags together, so the check mark has to be masked out before
    // it is compared.
    EXPECT_EQ(win::GetMenuState(win::GetMenu(frame), 40025, win::MF_BYCOMMAND) & win::MF_CHECKED, win::MF_CHECKED);
    // As a page's mode would leave it.
    set_display_mode(mode_annotate);
    enable_toolbar_button(display_main_toolbar(), 2, true);
    win::ShowWindow(display_search_toolbar(), win::SW_SHOW);

    // The search toolbar, the mode and button 2 were changed by hand above to make a reset
    // visible. Closing one of two pages must not trigger it: the first page becomes active again
    // and the annotate mode stays.
    win::SendMessage(frame, win::WM_COMMAND, 40008); // close the active page window
    EXPECT_FALSE(win::IsWindow(second));
    EXPECT_EQ(page_window_count(), 1);
    EXPECT_EQ(display_mode(), mode_annotate);

    win::SendMessage(frame, win::WM_COMMAND, 40009); // close all
    EXPECT_EQ(page_window_count(), 0);
    EXPECT_EQ(last_created_page_state(), nullptr);
    EXPECT_EQ(win::GetMenuItemCount(win::GetMenu(frame)), 2);
    EXPECT_EQ(display_menu_state(), 0);
    EXPECT_EQ(display_mode(), mode_hand);
    EXPECT_FALSE(button_enabled(2));
    EXPECT_FALSE(win::IsWindowVisible(display_search_toolbar()));
}

// The preferences: records kept on the server, the dialog driven as the user drives it.
class DisplayPrefs : public DisplayFrame {
protected:
    // The base SetUp has to run first, because it clears the client's state and makes the folder
    // that the help files go into. The ofstream objects are temporaries, so each file is closed
    // and complete at the end of its statement.
    void SetUp() override
    {
        DisplayFrame::SetUp();
        // Help comes from a help file whose map names the dialog's topic.
        std::filesystem::create_directories(dir.path() / "help");
        std::ofstream(dir.str("help/kelora.ini"))
            << "[Help]\nExt=.hlp\nPath=" << dir.str("help") << "\nFile=kelora.hlp\n";
        std::ofstream(dir.str("help/kelora.hm")) << "#define DISPPREF 130\n";
        zun_putenv("INIFILE=" + dir.str("help/kelora.ini"));
    }
    // The function returns void because a fatal gtest assertion can be used only in a function
    // without a result. A failure in here does not stop the calling test by itself.
    void add_record(const std::string& key, const std::string& value)
    {
        abva_t record;
        record.abva_class = "DISPPREF";
        record.abva_key = key;
        record.abva_value = value;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10000, &record, WireSlot()}), 0u);
    }
    // A non-zero answer of whatever kind becomes nullopt, so a failed request looks the same as a
    // missing record.
    std::optional<std::string> stored(const std::string& key)
    {
        abva_t record;
        record.abva_class = "DISPPREF";
        record.abva_key = key;
        if (api_send(KelGetServerKel(), SvrRecRead, {10001, &record, WireSlot()}) != 0)
            return std::nullopt;
        return std::string(record.abva_value.view());
    }
};

TEST_F(DisplayPrefs, TextsOfTheBits)
{
    // The leading :: is needed because inside the fixture the plain name means the fixture class
    // and not the type of the bits. The text has five words in a fixed order with one space
    // between neighbours. A word that is off still leaves its space, except ahead of the first
    // word that is on. MULTIWIN alone is thus followed by four spaces, and APPEND with SHOWHASLINK
    // has three between them.
    const std::pair<::DisplayPrefs, const char*> cases[] = {
        {0, ""},
        {MULTIWIN, "MULTIWIN    "},
        {SHOWLINK, "SHOWLINK "},
        {MULTIWIN | APPEND | SHOWANN | SHOWLINK | SHOWHASLINK, "MULTIWIN APPEND SHOWANN SHOWLINK SHOWHASLINK"},
        {APPEND | SHOWHASLINK, "APPEND   SHOWHASLINK"},
        {SHOWANN, "SHOWANN  "},
    };
    for (const auto& [bits, text] : cases) {
        EXPECT_EQ(display_prefs_text(bits), text) << bits;
        EXPECT_EQ(display_prefs_from_text(text), bits) << text;
    }
    // Words are found anywhere in the text, whatever stands around them. This works because none
    // of the five is part of another: SHOWHASLINK does not contain SHOWLINK.
    EXPECT_EQ(display_prefs_from_text("xSHOWANNx,MULTIWIN"), MULTIWIN | SHOWANN);
}

TEST_F(DisplayPrefs, WithoutRecordsAllAreOffAndTheFirstSaveAddsTheUsersRecord)
{
    const win::HWND frame = TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1);
    EXPECT_EQ(display_prefs(), 0u);
    set_display_prefs(MULTIWIN);
    win::SendMessage(frame, win::WM_CLOSE, 1);
    EXPECT_EQ(stored("admin"), "MULTIWIN    ");
    EXPECT_EQ(stored(""), std::nullopt);
}

TEST_F(DisplayPrefs, TheDefaultRecordHoldsUntilTheUserSaves)
{
    add_record("", "SHOWLINK");
    const win::HWND frame = TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1);
    EXPECT_EQ(display_prefs(), SHOWLINK);
    // The preferences have not been changed, yet closing still gives the user a record of their
    // own, in the writer's spacing. The default record keeps its text as it was added.
    win::SendMessage(frame, win::WM_CLOSE, 1);
    EXPECT_EQ(stored("admin"), "SHOWLINK ");
    EXPECT_EQ(stored(""), "SHOWLINK");

    // Saving what is stored sends the read alone; a change replaces the record.
    test_server->server().trace().clear();
    save_display_prefs();
    // The trace adds up until it is cleared. The second list therefore holds the lone read of the
    // first save followed by the read and update of the second.
    EXPECT_EQ(test_server->server().trace().requests(), std::vector<int> {SvrRecRead});
    set_display_prefs(SHOWANN);
    save_display_prefs();
    EXPECT_EQ(test_server->server().trace().requests(), (std::vector<int> {SvrRecRead, SvrRecRead, SvrRecUpdate}));
    EXPECT_EQ(stored("admin"), "SHOWANN  ");
    load_display_prefs();
    EXPECT_EQ(display_prefs(), SHOWANN);
}

TEST_F(DisplayPrefs, TheDialogEditsTheBits)
{
    const win::HWND frame = TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1);
    const win::HWND page = make_page(view_graphics);
    set_display_prefs(SHOWLINK | SHOWHASLINK);

    // Cancel: 2, nothing changes.
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_DISPPREF");
        EXPECT_EQ(win::GetWindowText(dialog), "Display Preferences");
        EXPECT_TRUE(ui.checked(dialog, 1301));
        EXPECT_TRUE(ui.checked(dialog, 1306));
        EXPECT_TRUE(ui.enabled(dialog, 1307));
        EXPECT_TRUE(ui.checked(dialog, 1307));
        ui.click(dialog, 1302);
        ui.click(dialog, 1305);
        ui.click(dialog, win::IDCANCEL);
    });
    // The call returns only when the dialog closes, so the clicks have to be queued with ui.then
    // beforehand. The box at 1302 was ticked before Cancel, and the unchanged bits show that the
    // dialog does not write as it goes.
    EXPECT_EQ(show_display_prefs(frame), 2);
    EXPECT_EQ(display_prefs(), SHOWLINK | SHOWHASLINK);
    // Help showed the topic and was closed with the dialog.
    ASSERT_EQ(ui.help_requests().size(), 2u);
    EXPECT_EQ(ui.help_requests()[0].data, 130u);
    EXPECT_EQ(ui.help_requests()[1].command, static_cast<win::UINT>(win::HELP_QUIT));

    // Unchecking 1306 disables 1307 and OK keeps SHOWHASLINK; the pages are refreshed.
    page_state_of(page)->anchor_links.emplace();
    ui.then([&] { ui.click(ui.dialog("DIALOG_DISPPREF"), 1306); });
    ui.then([&] {
        // This is a step of its own, so the click on 1306 has been handled before the state of
        // 1307 is read.
        const win::HWND dialog = ui.dialog("DIALOG_DISPPREF");
        EXPECT_FALSE(ui.enabled(dialog, 1307));
        ui.click(dialog, 1302);
        ui.click(dialog, 1303);
        ui.click(dialog, win::IDOK);
    });
    EXPECT_EQ(show_display_prefs(frame), 1);
    EXPECT_EQ(display_prefs(), MULTIWIN | APPEND | SHOWHASLINK);
    // The anchor links were filled in by hand before the dialog ran. With SHOWLINK now off,
    // refreshing the page drops them; the run from the menu below turns SHOWLINK on again and the
    // page gets links once more.
    EXPECT_FALSE(page_state_of(page)->anchor_links.has_value());

    // The menu command runs the same dialog.
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_DISPPREF");
        EXPECT_TRUE(ui.checked(dialog, 1302));
        EXPECT_FALSE(ui.enabled(dialog, 1307));
        ui.click(dialog, 1306);
    });
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_DISPPREF");
        EXPECT_TRUE(ui.enabled(dialog, 1307));
        ui.click(dialog, win::IDOK);
    });
    win::SendMessage(frame, win::WM_COMMAND, 40001);
    // Once 1307 is enabled again, its bit is no longer carried over. SHOWHASLINK is gone after
    // this OK although no step touched 1307, whereas the earlier OK kept it while 1307 was
    // disabled.
    EXPECT_EQ(display_prefs(), MULTIWIN | APPEND | SHOWLINK);
    EXPECT_TRUE(page_state_of(page)->anchor_links.has_value());
}

} // namespace
