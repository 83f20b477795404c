// The display commands end to end: the display frame over the main-server stand-in on
// loopback, commands given through the menus, the toolbars and the graphics view as the
// user gives them, pages saved back and printed on a file printer.
#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/errors.h"
#include "api/core/services/host_address.h"
#include "api/core/services/temp_name.h"
#include "api/core/services/tiff_operations.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/profile_folders.h"
#include "client/lib/tasutil/cancel.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/tasutil/temp_names.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/taswcf/trap.h"
#include "client/viewer/raster/device_resolution.h"
#include "client/viewer/tests/show_client_reset.h"
#include "testing/tiff_fixtures.h"
#include "outside/kellist/kellist.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/print/file_printer.h"
#include "platform/print/tests/print_fixture.h"
#include "outside/taswprt/taswprt.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/surface_test_driver.h"
#include "platform/win/gdi/surfaces.h"
#include "platform/win/mdi.h"
#include "platform/win/menu.h"
#include "platform/win/message.h"
#include "platform/win/window.h"
// After the server headers: the page state brings in the imaging kit's Qt types.
#include "client/viewer/annotation/annotation_toolbar.h"
#include "client/viewer/annotation/annotation_units.h"
#include "client/viewer/commands/display_commands.h"
#include "client/viewer/print/print_state.h"
#include "client/viewer/print/printer_settings.h"
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/frame/frame_ids.h"
#include "client/viewer/show/show.h"
#include "client/viewer/template/display_template.h"
#include "client/viewer/views/page_views.h"
#include "testing/temp_dir.h"

#include <QImage>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Clears the module-wide state the client keeps between calls. The fixture runs it both before and
// after a test, so neither an earlier test in the same process nor this one leaves names, printer
// settings, tiling or preferences to the next.
void reset_commands_client()
{
    reset_show_client_modules();
    temp_names_reset();
    temp_name_reset();
    taswprt_reset();
    printer_settings_reset();
    print_tiling_reset();
    template_window_reset();
    set_display_prefs(0);
}

// What reached the print library's calls, which go on to the viewer's printing.
struct PrintedCalls {
    std::vector<std::string> texts; // the contents of each printed text file
    std::vector<IFile> elements; // the first element of each printed list
};
// The print callbacks capture nothing, so they reach the running test's record through this
// pointer. SetUp points it at the fixture's member and TearDown clears it again; a print call
// outside that span would dereference null.
PrintedCalls* printed_calls = nullptr;

// Builds callbacks that note what they were given and then pass the same arguments on, so a test
// can check both the request and the sheets that come out of it.
TaswprtPrinterCalls forwarding_print_calls()
{
    TaswprtPrinterCalls calls;
    calls.get_printer_name = [](std::string& out) { return IwinprtGetPrinterName(out); };
    calls.print_text_file = [](win::HWND owner, const char* path, int copies) -> ErrorWord {
        // The contents are kept, not the path, and are read before the call goes on, so the record
        // does not depend on the file still being there once printing is over.
        printed_calls->texts.push_back(read_file(path));
        return IwinprtPrintTextFile(owner, path, copies);
    };
    calls.print_list = [](win::HWND owner, int list, int copies, int annotations, int identification) -> ErrorWord {
        IFile element;
        // Copies the element at position 0 into the local as raw bytes. The later elements of a
        // longer list are not recorded.
        SpiListGetPos(static_cast<std::int16_t>(list), 0, std::as_writable_bytes(std::span(&element, 1)));
        printed_calls->elements.push_back(element);
        return IwinprtPrintList(owner, static_cast<std::int16_t>(list), copies, annotations, identification);
    };
    calls.message_text = [](const char*) { return std::string(); };
    return calls;
}

// At the 200 dots per inch given to the file in SetUp, 1700 by 2200 pixels is 8.5 by 11 inches,
// the size of the test printer's paper. The sheet counts and the clipboard sizes in the tests rest
// on this.
constexpr int page_pixels_wide = 1700;
constexpr int page_pixels_long = 2200;

// The stand-in with a document of a large TIFF page (with an OCR text), a second TIFF page
// and a text page; "admin" logged in with the cabinet open, the display frame made and a
// file printer as the current printer.
class DisplayCommands : public ::testing::Test {
protected:
    // The order matters: the environment and the printer are set before the server starts, the
    // port is known once it runs, the login comes before the cabinet is opened, and the frame is
    // made last, when all it may ask for is in place.
    void SetUp() override
    {
        reset_commands_client();
        printed_calls = &printed;
        const TempDir& dir = world.dir();
        fs::create_directories(dir.path() / "tmp");
        fs::permissions(dir.path() / "tmp", fs::perms::owner_all);
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        printer_folder = world.folder("laser");
        // The printable area is centred on the paper: 0.25 + 8 + 0.25 inches makes 8.5 across and
        // 0.25 + 10.5 + 0.25 makes 11 down. The output goes to a folder of its own, where sheets()
        // counts it.
        world.system_catalogue("[windows]\ndevice=Laser,kelora,FILE:\n[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\n"
                               "kind=file\nfolder="
            + printer_folder + "\nresolution=300\npaper=8.5x11\nprintable=8x10.5\noffset=0.25,0.25\ncolor=no\n");
        const TaswprtPrinterCalls calls = forwarding_print_calls();
        TaswprtSetPrinterCalls(&calls);
        test_server = std::make_unique<kelsvr::testing::TestServer>(dir.str("root"),
            "[Options P]\nPage Format=\nTiled Rows=1\nTiled Columns=1\nPitch=10 cpi\n"
            "[Options R]\nImage Type=Bitonal\n[Choices R]\nImage Type=Grey|Bitonal\n");
        ASSERT_EQ(test_server->start(), "");
        // The port is read from the running server, so this cannot move above start().
        zun_putenv("KELSVR_PORT=" + std::to_string(test_server->port()));
        {
            auto cabinet = test_server->cabinet("CAB1");
            PageOptions options;
            // Sets the scale for every size check: 200 dots of the page are one inch, whatever the
            // resolution of the screen or the printer.
            options.x_resolution = 200;
            options.y_resolution = 200;
            write_bilevel(dir.str("big.tif"), {pattern_bitmap(page_pixels_wide, page_pixels_long, 7)}, options);
            document = cabinet->add_document("Invoice March");
            // The order of these three additions fixes the indexes that show() takes: 0 is the
            // page with OCR text, 1 the same picture without it, 2 the plain text page.
            pages.push_back(cabinet->add_page_file(
                document, 'T', read_file(dir.str("big.tif")), 1, 0, 0, "Total 12\n"));
            pages.push_back(cabinet->add_page_file(document, 'T', read_file(dir.str("big.tif")), 2));
            pages.push_back(cabinet->add_page_file(
                document, 'A', "Dear customer, thank you.\nthank you again for the order.\n", 3));
        }
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        IloginSetUserPassword("admin", "sesame");
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
        IuSetCurrentCab(&cabinet);
        owner = win::CreateWindowEx(0, "Static", "Trelm", win::WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
            nullptr, nullptr, nullptr);
        frame = TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1);
        ASSERT_NE(frame, nullptr);
        // Cleared a second time, so that a test starts from preferences of zero whatever making
        // the frame did to them.
        set_display_prefs(0);
        // Drops the login and the opening of the cabinet from the trace, so that count() starts
        // from zero.
        test_server->server().trace().clear();
    }
    // The frame goes while the server still runs, in case closing its windows sends requests; the
    // modules are reset after both are gone.
    void TearDown() override
    {
        TasDestroyDisplay();
        test_server->stop();
        reset_commands_client();
        printed_calls = nullptr;
        log_reset();
    }

    // Counts the requests of one kind since the trace was last cleared, which show() does too.
    // Several commands in one test therefore add up.
    int count(int request) const { return test_server->server().trace().count(request); }

    // Displays the page at this index of the pages vector and returns the state of the window that
    // became active. The trace is cleared afterwards, so fetching the page is not counted. The
    // reference is to the window's own state, so a test can both read it and set it up by hand; do
    // not use it once that window is closed.
    PageState& show(int index)
    {
        IFile file;
        file.docid = pages[static_cast<std::size_t>(index)].image_docid.view();
        file.docseq = pages[static_cast<std::size_t>(index)].image_docseq;
        file.page = pages[static_cast<std::size_t>(index)].image_page;
        EXPECT_EQ(TasDisplayFile(&file, nullptr), 1);
        PageState* state = page_state_of(active_page_window());
        EXPECT_NE(state, nullptr);
        test_server->server().trace().clear();
        return *state;
    }

    // Expects the item to be choosable, so a greyed item fails the test here. A test that wants a
    // refusal calls ui.choose_menu itself. Answers to boxes the command raises must be queued
    // before this call.
    void menu(int command)
    {
        EXPECT_TRUE(ui.choose_menu(frame, static_cast<win::UINT>(command)));
        ui.pump();
    }

    // Finds the button's window by its id and presses and releases inside it, then lets the
    // resulting messages run. A missing button ends this helper, not the calling test, which goes
    // on with its own checks.
    void click(win::HWND toolbar, int id)
    {
        const win::HWND button = get_toolbar_button(toolbar, id, nullptr);
        ASSERT_NE(button, nullptr) << id;
        ui.mouse(button, win::WM_LBUTTONDOWN, {5, 5});
        ui.mouse(button, win::WM_LBUTTONUP, {5, 5});
        ui.pump();
    }
    void click_main(int id) { click(display_main_toolbar(), id); }
    void click_search(int id) { click(display_search_toolbar(), id); }
    // Asks the toolbar itself for the button's state, to be compared with button_up and
    // button_down.
    int main_button(int id) const
    {
        return static_cast<int>(win::SendMessage(display_main_toolbar(), toolbar_get_state, 0, id));
    }

    // A rubber band on the graphics view from one client point to another.
    void drag(const PageState& state, win::POINT from, win::POINT to)
    {
        // No mouse move is sent in between, so the zone must follow from the two end points alone.
        // Both are client coordinates of the graphics view, not page pixels.
        ui.mouse(state.graphics_view, win::WM_LBUTTONDOWN, from);
        ui.mouse(state.graphics_view, win::WM_LBUTTONUP, to);
        ui.pump();
    }

    // Fetches the frame's menu anew on each call and looks the item up by its command, so the
    // answer does not depend on the item's place in the menu.
    bool checked(int item) const
    {
        return (win::GetMenuState(win::GetMenu(frame), static_cast<win::UINT>(item), win::MF_BYCOMMAND)
                   & win::MF_CHECKED)
            != 0;
    }

    // Gives the texts of the message boxes since the test began, in order. The list is not emptied
    // between commands, so later checks in a test name the earlier boxes again or look at the last
    // one.
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> out;
        for (const auto& box : ui.message_boxes())
            out.push_back(box.request.text);
        return out;
    }

    // Queues the click for when the print box is up, so it has to be called before the command
    // that opens the box. The message box that follows a print needs its own queued answer.
    void print_box_ok()
    {
        ui.then([&] { ui.click(ui.dialog("DIALOG_PRINT_BOX"), win::IDOK); });
    }

    std::vector<fs::path> sheets() const
    {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(printer_folder))
            if (entry.path().extension() == ".png")
                out.push_back(entry.path());
        // A directory is listed in no particular order; sorting makes the result the same from run
        // to run.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The page's file as the server now holds it (the fetched copy goes).
    Bitmap stored_page(const image_t& page)
    {
        // The request takes a pointer it may write through, so it gets a copy and the caller's
        // page stays as it was.
        image_t key = page;
        std::string file;
        char temporary = 0;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrGetPageFile, {&key, &file, &temporary}), 0u);
        Bitmap bitmap = read_bilevel(file);
        fs::remove(file);
        return bitmap;
    }

    // Declared first and so destroyed last: the folder that holds the server's files, the
    // temporary files and the printed sheets outlives the members below.
    PrintWorld world;
    PrintedCalls printed;
    win::SurfaceTestDriver ui;
    std::string printer_folder;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    doc_t document;
    // Filled in SetUp in page order; show() and stored_page() are given entries of it.
    std::vector<image_t> pages;
    win::HWND owner = nullptr;
    win::HWND frame = nullptr;
};

// Zooming out multiplies the scale by 0.75. The button goes dead once the scale is at the low end,
// and the checked menu item follows the page's scale, not the last item chosen.
TEST_F(DisplayCommands, ZoomItemsAreCheckedAndZoomOutStopsAtItsFloor)
{
    PageState& state = show(0);
    menu(IDM_ZOOM_FIT);
    // Fit has no percentage of its own, so the value reported for the zoom is -1 in place of a
    // number such as 50.
    EXPECT_EQ(TasDisplayGetValue(3), -1);
    EXPECT_TRUE(checked(IDM_ZOOM_FIT));
    menu(IDM_ZOOM_50);
    EXPECT_TRUE(checked(IDM_ZOOM_50));
    EXPECT_FALSE(checked(IDM_ZOOM_FIT));
    EXPECT_EQ(TasDisplayGetValue(3), 50);
    EXPECT_DOUBLE_EQ(state.scale, 0.5);
    // The chosen zoom also goes into the default state, not just into the page on show.
    EXPECT_EQ(default_page_state().zoom, 50);
    EXPECT_EQ(state.scroll_x, 0);

    // Set by hand so that one step reaches the low end: 0.12 * 0.75 = 0.09, reported as 9 percent.
    state.scale = 0.12;
    click_main(24);
    EXPECT_DOUBLE_EQ(state.scale, 0.09);
    EXPECT_EQ(TasDisplayGetValue(3), 9);
    EXPECT_FALSE(is_toolbar_button_enabled(display_main_toolbar(), 24));
    EXPECT_TRUE(is_toolbar_button_enabled(display_main_toolbar(), 23));
    EXPECT_FALSE(checked(IDM_ZOOM_50));
    EXPECT_EQ(TasGetGraphicsMouseAction(), mouse_pan);
    // 0.75 of an ordinary scale.
    menu(IDM_ZOOM_100);
    click_main(24);
    EXPECT_DOUBLE_EQ(state.scale, 0.75);
    EXPECT_TRUE(is_toolbar_button_enabled(display_main_toolbar(), 24));
}

TEST_F(DisplayCommands, MagnifyingStopsAtTheCapAndAClickMagnifiesAQuarterOfTheClient)
{
    PageState& state = show(0);
    menu(IDM_ZOOM_100);
    // The page must be larger than the view both ways, or the bands below could reach past its
    // edge and give another scale.
    ASSERT_GT(state.image_width, state.client_width);
    ASSERT_GT(state.image_height, state.client_height);
    click_main(23);
    // The button by itself changes no scale; it arms the mouse, and the band drawn next does the
    // magnifying. Afterwards the mouse is back to panning.
    EXPECT_EQ(TasGetGraphicsMouseAction(), mouse_magnify);
    // A band a fifth of the client would need a scale of 5.
    const int w = state.client_width / 5;
    const int h = state.client_height / 5;
    drag(state, {40, 40}, {40 + w, 40 + h});
    // A band a fifth of the client asks for 1.0 * 5; the result is held at 3.01, reported as 301
    // percent, and the button for magnifying further goes dead.
    EXPECT_DOUBLE_EQ(state.scale, 3.01);
    EXPECT_EQ(TasDisplayGetValue(3), 301);
    EXPECT_FALSE(is_toolbar_button_enabled(display_main_toolbar(), 23));
    EXPECT_TRUE(is_toolbar_button_enabled(display_main_toolbar(), 24));
    EXPECT_FALSE(checked(IDM_ZOOM_100));
    EXPECT_EQ(TasGetGraphicsMouseAction(), mouse_pan);

    // A click: a rectangle half the client wide and high around it doubles the scale.
    menu(IDM_ZOOM_100);
    click_main(23);
    const win::POINT middle {state.client_width / 2, state.client_height / 2};
    ui.mouse(state.graphics_view, win::WM_LBUTTONDOWN, middle);
    ui.mouse(state.graphics_view, win::WM_LBUTTONUP, middle);
    ui.pump();
    // Half the client each way is a quarter of its area, and filling the client with it gives 1.0
    // * 2. The tolerance takes up the rounding to whole pixels.
    EXPECT_NEAR(state.scale, 2.0, 0.02);
    EXPECT_TRUE(is_toolbar_button_enabled(display_main_toolbar(), 23));
}

TEST_F(DisplayCommands, BrightnessAndContrastStayWithinTheirRangeAndOnlyRepaint)
{
    PageState& state = show(0);
    // Brightness and contrast apply to grey scale.
    menu(IDM_GREY_SCALE);
    struct Case {
        int command;
        int before;
        int after;
        bool brightness;
    };
    // The ends of the range are 1 and 255. Brighter lowers the value: 128 becomes 118, while 5
    // would become -5 and is held at 1. Darker takes 250 to 260, held at 255. More contrast raises
    // its value and less lowers it, within the same ends.
    const Case cases[] = {
        {IDM_BRIGHTER, 5, 1, true},
        {IDM_DARKER, 250, 255, true},
        {IDM_BRIGHTER, 128, 118, true},
        {IDM_MORE_CONTRAST, 250, 255, false},
        {IDM_LESS_CONTRAST, 5, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        (c.brightness ? state.brightness : state.contrast) = c.before;
        // A page scaled again would get its displayed size back.
        state.image_width = 7;
        menu(c.command);
        EXPECT_EQ(c.brightness ? state.brightness : state.contrast, c.after);
        EXPECT_EQ(TasDisplayGetValue(c.brightness ? 8 : 9), c.after);
        // The marker width of 7 is still there, which shows that the command repainted the page
        // without working out its size again.
        EXPECT_EQ(state.image_width, 7);
    }
    // A toggle scales again, and the default state takes the page's bit.
    menu(IDM_INVERT);
    EXPECT_NE(state.image_width, 7);
    EXPECT_EQ(TasDisplayGetValue(13), 1);
    EXPECT_TRUE(default_page_state().flags & page_flag_inverted);
    EXPECT_TRUE(checked(IDM_INVERT));
    // Vertical emphasis is greyed while grey scale is on. Choosing grey scale again turns it off,
    // and the two swap: emphasis can be chosen and Brighter is refused.
    EXPECT_EQ(win::GetMenuState(win::GetMenu(frame), IDM_VERTICAL_EMPHASIS, win::MF_BYCOMMAND) & win::MF_GRAYED,
        win::MF_GRAYED);
    menu(IDM_GREY_SCALE);
    EXPECT_EQ(win::GetMenuState(win::GetMenu(frame), IDM_VERTICAL_EMPHASIS, win::MF_BYCOMMAND) & win::MF_GRAYED, 0u);
    EXPECT_FALSE(ui.choose_menu(frame, IDM_BRIGHTER));
}

TEST_F(DisplayCommands, ModesSwapTheButtonGroupsAndFillTheAnnotationListsOnce)
{
    PageState& state = show(0);
    const win::HWND bar = display_main_toolbar();
    click_main(3);
    EXPECT_EQ(display_mode(), mode_annotate);
    EXPECT_EQ(TasGetGraphicsMouseAction(), mouse_annotate);
    EXPECT_EQ(main_button(3), button_down);
    EXPECT_EQ(main_button(1), button_up);
    const win::HWND colours = win::GetDlgItem(bar, toolbar_colour_list);
    const win::HWND checkmarks = win::GetDlgItem(bar, toolbar_checkmark_list);
    EXPECT_TRUE(win::IsWindowVisible(colours));
    EXPECT_FALSE(win::IsWindowVisible(checkmarks));
    // Each entry carries its colour as item data, and the entry's position is the colour's index,
    // so the selection alone tells which colour to draw with.
    ASSERT_EQ(win::SendMessage(colours, win::CB_GETCOUNT), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(static_cast<win::COLORREF>(win::SendMessage(colours, win::CB_GETITEMDATA, i)), ann_idx2rgb(i));
    EXPECT_EQ(win::SendMessage(checkmarks, win::CB_GETCOUNT), 9);
    // These are the selections made when the lists are first filled. The test later picks colour 5
    // and expects to find it after leaving the mode and coming back; filling the lists again would
    // bring back 2.
    EXPECT_EQ(win::SendMessage(colours, win::CB_GETCURSEL), 2);
    EXPECT_EQ(win::SendMessage(checkmarks, win::CB_GETCURSEL), 1);
    EXPECT_TRUE(is_toolbar_button_enabled(bar, 6));
    EXPECT_FALSE(win::IsWindowVisible(get_toolbar_button(bar, 23, nullptr)));
    // The checkmark tool shows its list; a second entry keeps the user's choices.
    click_main(8);
    EXPECT_EQ(annotation_tool(), annotation_tool_checkmark);
    EXPECT_TRUE(win::IsWindowVisible(checkmarks));
    win::SendMessage(colours, win::CB_SETCURSEL, 5);
    click_main(4);
    EXPECT_EQ(display_mode(), mode_edit);
    EXPECT_FALSE(is_toolbar_button_enabled(bar, 6));
    EXPECT_TRUE(is_toolbar_button_enabled(bar, 14));
    EXPECT_FALSE(win::IsWindowVisible(colours));
    // A rotation is undone by a mode change.
    click_main(14);
    EXPECT_EQ(state.rotation, 90);
    EXPECT_EQ(TasDisplayGetValue(4), 90);
    click_main(3);
    // The turn was not saved, so leaving the edit mode drops it and the page is upright again.
    EXPECT_EQ(state.rotation, 0);
    EXPECT_EQ(win::SendMessage(colours, win::CB_GETCURSEL), 5);
    click_main(1);
    EXPECT_EQ(TasGetGraphicsMouseAction(), mouse_pan);
    EXPECT_TRUE(win::IsWindowVisible(get_toolbar_button(bar, 23, nullptr)));
}

TEST_F(DisplayCommands, AClipInEditModeWritesAnEditedCopyAndShowsIt)
{
    PageState& state = show(0);
    click_main(4);
    click_main(17);
    EXPECT_EQ(TasGetGraphicsMouseAction(), mouse_clip);
    drag(state, {10, 10}, {110, 60});
    // The name is made of the window's number and the number of the edit, two digits each: the
    // first edit in window 3 is edit0301.tmp. Windows therefore do not overwrite each other's
    // copies.
    const std::string copy = edited_copy_name(state.window_number, 1);
    EXPECT_EQ(fs::path(copy).parent_path(), fs::path(*KelTempFolder()));
    EXPECT_EQ(fs::path(copy).filename().string(), "edit" + std::string(state.window_number < 10 ? "0" : "")
            + std::to_string(state.window_number) + "01.tmp");
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(TasDisplayGetValue(5), 1);
    std::string shown;
    ASSERT_EQ(TasDisplayGetFileName(shown), 1);
    // The window now shows the copy itself, so a further edit starts from the clipped page.
    EXPECT_EQ(shown, copy);
    EXPECT_EQ(main_button(17), button_up);
    // The clip button works for one band: it comes up again and the mouse is left without an
    // action. That is why the test presses it anew before its next try.
    EXPECT_EQ(TasGetGraphicsMouseAction(), mouse_nothing);
    // The copy holds the band only.
    const Bitmap clipped = read_bilevel(copy);
    EXPECT_LT(clipped.width, page_pixels_wide / 2);
    EXPECT_LT(clipped.length, page_pixels_long / 2);
    // A click is no zone.
    click_main(17);
    ui.answer_message_box(win::IDOK);
    ui.mouse(state.graphics_view, win::WM_LBUTTONDOWN, {20, 20});
    ui.mouse(state.graphics_view, win::WM_LBUTTONUP, {20, 20});
    ui.pump();
    EXPECT_THAT(boxes(), testing::ElementsAre(testing::HasSubstr("TMPL_NOZONE")));
    // The refused zone leaves the earlier edit pending.
    EXPECT_EQ(TasDisplayGetValue(5), 1);
    // Closing the window drops the edits.
    ui.choose_menu(frame, IDM_CLOSE_ALL);
    ui.pump();
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(DisplayCommands, SavingTheEditedImageStoresItTurned)
{
    PageState& state = show(0);
    click_main(4);
    // Nothing pending: only the message.
    ui.answer_message_box(win::IDOK);
    click_main(18);
    EXPECT_THAT(boxes(), testing::ElementsAre(testing::HasSubstr("DISP_SAVED")));
    EXPECT_EQ(count(SvrPutPageFile), 0);

    click_main(14);
    ASSERT_EQ(state.rotation, 90);
    // The boxes come up inside the click, so both answers have to be waiting, in the order in
    // which the boxes appear.
    ui.answer_message_box(win::IDOK); // CONFIRM_SAVE_EDIT
    ui.answer_message_box(win::IDOK); // DISP_SAVED
    click_main(18);
    EXPECT_THAT(boxes(), testing::ElementsAre(testing::HasSubstr("DISP_SAVED"),
        testing::HasSubstr("CONFIRM_SAVE_EDIT"), testing::HasSubstr("DISP_SAVED")));
    // The counts run since show(), so they take in both presses of the save button, the one with
    // nothing pending as well.
    EXPECT_EQ(count(SvrCheckPerm), 2);
    EXPECT_EQ(count(SvrPutPageFile), 1);
    EXPECT_EQ(count(SvrAuditEntry), 2); // the edit, and the view of the page fetched again
    // The stored file is itself turned now. Keeping the 90 degrees would turn the page a second
    // time on display, so the rotation and its buttons go back to upright.
    EXPECT_EQ(state.rotation, 0);
    EXPECT_EQ(main_button(13), button_down);
    EXPECT_EQ(main_button(14), button_up);
    const Bitmap stored = stored_page(pages[0]);
    // Width and length have changed places: the 1700 by 2200 page is stored as 2200 by 1700.
    EXPECT_EQ(stored.width, page_pixels_long);
    EXPECT_EQ(stored.length, page_pixels_wide);
    // No file of the save is left behind in the temporary folder but the page shown.
    std::string shown;
    ASSERT_EQ(TasDisplayGetFileName(shown), 1);
    for (const auto& entry : fs::directory_iterator(*KelTempFolder()))
        if (entry.path().filename().string().rfind("~tm", 0) == 0) {
            EXPECT_EQ(entry.path().string(), shown);
        }
}

TEST_F(DisplayCommands, SavingIsRefusedForArchivedUnfiledAndAnnotatedPages)
{
    PageState& state = show(1);
    click_main(4);
    struct Case {
        const char* key;
        std::function<void()> prepare;
    };
    // The cases run on the same page, one after another, and each leaves its change behind. The
    // second puts the volume back, or the first refusal would come up again. In the third the
    // annotation is still there, so the check for an unfiled page has to come before the one for
    // annotations.
    const Case cases[] = {
        {"DISP_KELOPT", [&] { state.page_record.image_volume = "ABC"; }},
        {"EDIT_ANNERR",
            [&] {
                state.page_record.image_volume = "*ON";
                // The annotation is added at the server after the page was shown, so the save
                // cannot rely on what was known at display time.
                test_server->cabinet("CAB1")->annotate(pages[1]);
            }},
        {"DISP_NOSAVE", [&] { state.page_record.image_docid = ""; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        c.prepare();
        ui.answer_message_box(win::IDOK);
        click_main(18);
        ASSERT_FALSE(boxes().empty());
        EXPECT_THAT(boxes().back(), testing::HasSubstr(c.key));
    }
    EXPECT_EQ(count(SvrPutPageFile), 0);
    // The refusals come before the user's permission is asked for, so the server sees neither
    // request.
    EXPECT_EQ(count(SvrCheckPerm), 0);
}

TEST_F(DisplayCommands, PrintingEndsOnTheFilePrinter)
{
    PageState& state = show(0);
    // A whole page of a document goes by reference.
    print_box_ok();
    ui.answer_message_box(win::IDOK);
    menu(IDM_PRINT_GRAPHICS);
    ASSERT_EQ(printed.elements.size(), 1u);
    EXPECT_EQ(printed.elements[0].docid.view(), pages[0].image_docid.view());
    EXPECT_EQ(printed.elements[0].page, 1);
    // The element names the document and page and carries no path. The turned copy below is the
    // other way round: a path and no document.
    EXPECT_TRUE(printed.elements[0].path.empty());
    EXPECT_EQ(sheets().size(), 1u);
    EXPECT_THAT(boxes(), testing::ElementsAre(testing::HasSubstr("DONE_PRINT")));

    // A turned page prints its turned copy, which goes afterwards.
    click_main(4);
    click_main(14);
    print_box_ok();
    ui.answer_message_box(win::IDOK);
    menu(IDM_PRINT_GRAPHICS);
    ASSERT_EQ(printed.elements.size(), 2u);
    EXPECT_TRUE(printed.elements[1].docid.empty());
    EXPECT_EQ(printed.elements[1].page_type, 'T');
    ASSERT_FALSE(printed.elements[1].path.empty());
    // The copy is a temporary file that is gone when the command returns, so the path in the
    // record can be checked for having been set but no longer opened.
    EXPECT_FALSE(fs::exists(printed.elements[1].path.str()));
    // Turned to landscape, the page at its own size takes two sheets.
    const std::size_t printed_sheets = sheets().size();
    // One sheet from the first print and two from this one. Turned, the page is 2200 / 200 = 11
    // inches wide, more than the paper's 8.5, so it runs on to a second sheet.
    EXPECT_EQ(printed_sheets, 3u);
    // Cancelled in the box: nothing printed.
    ui.then([&] { ui.click(ui.dialog("DIALOG_PRINT_BOX"), win::IDCANCEL); });
    menu(IDM_PRINT_GRAPHICS);
    EXPECT_EQ(printed.elements.size(), 2u);
    EXPECT_EQ(sheets().size(), printed_sheets);
    EXPECT_EQ(state.rotation, 90);
}

TEST_F(DisplayCommands, PrintingASelectionIndentsItsFirstLineToItsColumn)
{
    PageState& state = show(2);
    ASSERT_EQ(state.view_kind, view_text);
    // "thank" of the second line to the end of "you" (a line end counts two positions).
    win::SendMessage(state.text_view, win::EM_SETSEL, 15, 36);
    print_box_ok();
    ui.answer_message_box(win::IDOK);
    menu(IDM_PRINT_TEXT);
    ASSERT_EQ(printed.texts.size(), 1u);
    // "Dear customer, " is 15 characters, so the selection starts in column 15 and gets 15 spaces
    // before it. The first line ends at 25, its line end takes two positions, the second line
    // starts at 27, and 36 lies just after its "you".
    EXPECT_EQ(printed.texts[0], std::string(15, ' ') + "thank you.\nthank you");
    EXPECT_EQ(sheets().size(), 1u);
    EXPECT_THAT(boxes(), testing::ElementsAre(testing::HasSubstr("DONE_PRINT")));
    // Without a selection the file itself.
    win::SendMessage(state.text_view, win::EM_SETSEL, 0, 0);
    print_box_ok();
    ui.answer_message_box(win::IDOK);
    menu(IDM_PRINT_TEXT);
    ASSERT_EQ(printed.texts.size(), 2u);
    EXPECT_EQ(printed.texts[1], "Dear customer, thank you.\nthank you again for the order.\n");
}

TEST(DisplayCommandsText, SelectionCopiesCountLineEndsAsTheTextViewDoes)
{
    struct Case {
        const char* text;
        long start;
        long end;
        const char* copy;
    };
    // In "ab\ncdef" the line end takes positions 2 and 3, so c is at 4 and 5 to 7 is "de", one
    // column in and so after one space. A line end of two characters gives the same count and is
    // copied as one. An end beyond the text stops at the text's end, and an empty selection still
    // gets its indent.
    const Case cases[] = {
        {"abcdef", 2, 4, "  cd"},
        {"ab\ncdef", 5, 7, " de"},
        {"ab\r\ncdef", 5, 7, " de"},
        {"ab\r\ncd\r\nef", 1, 9, " b\ncd\ne"},
        {"abc", 1, 99, " bc"},
        {"abc", 2, 2, "  "},
        {"", 0, 5, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_selection_copy(c.text, c.start, c.end), c.copy) << c.text;
}

TEST(DisplayCommandsText, HitsAreWalkedByDistanceUpToTheFirstWithoutEnd)
{
    // The hits are out of order on purpose: the results follow the third number, not the place in
    // the list. The entry with a second number of 0 ends the list, so the hit at 60 after it is
    // not reached.
    const std::vector<SearchHit> hits {{1, 6, 40, 45}, {1, 6, 10, 15}, {1, 6, 25, 30}, {0, 0, 50, 55}, {1, 6, 60, 65}};
    struct Case {
        long start;
        bool down;
        int hit;
    };
    // A hit at the start position itself does not count: from 10 downwards the next is 25, which
    // is index 2. From 40 downwards nothing is left, since the walk ends before 50 and 60, and the
    // result is -1. From 26 upwards the nearest is again 25.
    const Case cases[] = {{0, true, 1}, {10, true, 2}, {25, true, 0}, {40, true, -1}, {40, false, 2}, {10, false, -1},
        {26, false, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(nearest_match(hits, c.start, c.down), c.hit) << c.start << (c.down ? " down" : " up");
}

TEST_F(DisplayCommands, SearchFindsInTheFileOrWalksTheContentSearchHits)
{
    PageState& state = show(2);
    const win::HWND field = win::GetDlgItem(display_search_toolbar(), search_field_id);
    win::SetWindowText(field, "thank");
    click_search(20);
    win::CHARRANGE selection;
    win::SendMessage(state.text_view, win::EM_EXGETSEL, 0, win::to_lparam(&selection));
    // The word found becomes the selection, and the next search goes on from there in either
    // direction.
    EXPECT_EQ(selection.cpMin, 15);
    EXPECT_EQ(selection.cpMax, 20);
    // The command is sent straight to the frame, as an accelerator key would send it, and must
    // search for the field's text just as the toolbar button does.
    win::SendMessage(frame, win::WM_COMMAND, IDM_SEARCH_DOWN, 0); // F3
    win::SendMessage(state.text_view, win::EM_EXGETSEL, 0, win::to_lparam(&selection));
    EXPECT_EQ(selection.cpMin, 27); // after a line end of two positions
    click_search(19);
    win::SendMessage(state.text_view, win::EM_EXGETSEL, 0, win::to_lparam(&selection));
    EXPECT_EQ(selection.cpMin, 15);
    ui.answer_message_box(win::IDOK);
    win::SetWindowText(field, "invoice");
    click_search(20);
    EXPECT_THAT(boxes(), testing::ElementsAre(testing::HasSubstr("NO_MATCH")));

    // The hits of a content search are walked, not the file.
    state.matches = {{0, 4, 0, 4}, {15, 20, 15, 20}, {27, 32, 27, 32}};
    // This text in the field makes the search walk the hits. It does not occur in the page, so a
    // search of the file would end in the message instead.
    win::SetWindowText(field, "(Page Contents Result)");
    // Puts the selection on the first hit, so that the next one down is the hit at 15.
    win::SendMessage(state.text_view, win::EM_SETSEL, 0, 4);
    click_search(20);
    win::SendMessage(state.text_view, win::EM_EXGETSEL, 0, win::to_lparam(&selection));
    EXPECT_EQ(selection.cpMin, 15);
    click_search(20);
    win::SendMessage(state.text_view, win::EM_EXGETSEL, 0, win::to_lparam(&selection));
    EXPECT_EQ(selection.cpMin, 27);
    ui.answer_message_box(win::IDOK);
    // The selection is on the last hit. The walk does not start again from the top; it ends in a
    // message, the second box of this test.
    click_search(20);
    EXPECT_EQ(boxes().size(), 2u);
}

TEST_F(DisplayCommands, TheCorrectedOcrTextIsWhatTheServerGivesBack)
{
    PageState& state = show(0);
    menu(IDM_SHOW_OCR);
    ASSERT_EQ(state.view_kind, view_text);
    // The view shows the stored line end as two characters, while the text comes back from the
    // server further down with a single one.
    EXPECT_EQ(win::GetWindowText(state.text_view), "Total 12\r\n");
    win::SetWindowText(state.text_view, "Total 13\n");
    ui.answer_message_box(win::IDOK);
    click_search(18);
    EXPECT_THAT(boxes(), testing::ElementsAre(testing::HasSubstr("DISP_OCRSAVED")));
    EXPECT_EQ(count(SvrPutPageText), 1);
    image_t key = pages[0];
    std::string file;
    char temporary = 0;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrGetPageText, {&key, &file, &temporary}), 0u);
    EXPECT_EQ(read_file(file), "Total 13\n");
    fs::remove(file);
    // A text the server refuses is reported, not announced as saved.
    const std::int16_t page = state.page_record.image_page;
    // The document has no page 77, so the server turns the text down. The request does reach it,
    // which is why the count below is 2.
    state.page_record.image_page = 77;
    ui.answer_message_box(win::IDOK);
    click_search(18);
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_THAT(boxes()[1], testing::Not(testing::HasSubstr("DISP_OCRSAVED")));
    EXPECT_EQ(count(SvrPutPageText), 2);
    // Put back because showing the image again goes by this record.
    state.page_record.image_page = page;
    // Back to the image.
    menu(IDM_SHOW_IMAGE);
    EXPECT_EQ(state.view_kind, view_graphics);
    EXPECT_FALSE(state.flags & page_flag_show_ocr);
}

} // namespace


namespace {

TEST_F(DisplayCommands, TheTemplateButtonOpensAndClosesTheTemplateWindow)
{
    show(0);
    click_main(2);
    EXPECT_EQ(display_mode(), mode_zone);
    EXPECT_EQ(TasGetGraphicsMouseAction(), mouse_zone);
    EXPECT_TRUE(is_toolbar_button_enabled(display_main_toolbar(), 5));
    click_main(5);
    // The handle is kept so that the test can tell after the second click that the window itself
    // is destroyed, not merely forgotten by the display.
    const win::HWND window = TasGetDisplayTemplateWnd();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(win::IsWindow(window));
    EXPECT_EQ(main_button(5), button_down);
    click_main(5);
    EXPECT_EQ(TasGetDisplayTemplateWnd(), nullptr);
    EXPECT_FALSE(win::IsWindow(window));
}

} // namespace

namespace {

TEST_F(DisplayCommands, CopyPutsTheZoneOnTheClipboardAndRefusesASmallOne)
{
    PageState& state = show(0);
    menu(IDM_ZOOM_100);
    click_main(2);
    // A zone of about an inch by half an inch of the page at the screen's resolution.
    const int inch = static_cast<int>(device_xdpi());
    drag(state, {10, 10}, {10 + inch, 10 + inch / 2});
    menu(IDM_COPY_GRAPHICS);
    ASSERT_TRUE(win::OpenClipboard(nullptr));
    const auto image = win::image_of_bitmap(
        win::handle_from<win::HBITMAP>(win::handle_value(win::GetClipboardData(win::CF_BITMAP))));
    // The bitmap handle belongs to the clipboard, so the image is taken from it before closing.
    // The checks come after the close, so that a failing one does not leave the clipboard open.
    win::CloseClipboard();
    ASSERT_TRUE(image.has_value());
    // The copy has the page's dots, not the screen's: one inch is 200 of them and half an inch
    // 100, whatever the band measured in screen pixels.
    EXPECT_NEAR(image->width(), 200, 4); // the page's own 200 dots per inch
    EXPECT_NEAR(image->height(), 100, 4);

    ui.answer_message_box(win::IDOK);
    drag(state, {10, 10}, {12, 12});
    menu(IDM_COPY_GRAPHICS);
    EXPECT_THAT(boxes(), testing::ElementsAre(testing::HasSubstr("TMPL_SMALLZONE")));
}

TEST_F(DisplayCommands, WithAppendTheOcrTextOpensBelowThePage)
{
    PageState& state = show(0);
    set_display_prefs(APPEND);
    menu(IDM_SHOW_OCR);
    ASSERT_EQ(page_window_count(), 2);
    PageState* text = page_state_of(active_page_window());
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text, &state);
    EXPECT_EQ(text->view_kind, view_text);
    EXPECT_EQ(win::GetWindowText(text->text_view), "Total 12\r\n");
    EXPECT_EQ(state.view_kind, view_graphics);
    // Opening the second window must change neither the preference nor the default state, or the
    // next page shown would come up as text.
    EXPECT_EQ(display_prefs(), APPEND);
    EXPECT_FALSE(default_page_state().flags & page_flag_show_ocr);
    win::RECT upper, lower;
    win::GetWindowRect(state.page_window, &upper);
    win::GetWindowRect(text->page_window, &lower);
    EXPECT_LT(upper.top, lower.top);
}

} // namespace

namespace {

TEST_F(DisplayCommands, TheChosenFontBecomesTheSettingsFontOfTheTextView)
{
    PageState& state = show(2);
    win::LOGFONT chosen;
    chosen.lfFaceName = "Liberation Mono";
    chosen.lfCharSet = 0;
    chosen.lfPitchAndFamily = 49;
    // The size is given in tenths of a point, as the font dialog reports it: 120 is 12 points. The
    // text format counts twentieths of a point, hence the height of 240 below.
    ui.answer_font(chosen, 120, win::BOLD_FONTTYPE);
    menu(IDM_FONT);
    const SettingsFont& font = settings_font();
    EXPECT_EQ(font.choice, 0);
    EXPECT_EQ(state.font_choice, 0);
    EXPECT_EQ(font.format.cbSize, 60u);
    EXPECT_EQ(font.format.dwMask, 0xE8000003u);
    EXPECT_EQ(font.format.dwEffects, win::CFE_BOLD);
    EXPECT_EQ(font.format.yHeight, 240);
    EXPECT_EQ(font.format.bPitchAndFamily, 49);
    EXPECT_EQ(font.format.szFaceName, "Liberation Mono");
    EXPECT_EQ(font.logfont.lfFaceName, "Liberation Mono");
    // Cancelled: nothing changes.
    ui.answer_font(std::nullopt);
    menu(IDM_FONT);
    EXPECT_EQ(settings_font().format.yHeight, 240);
}

} // namespace
