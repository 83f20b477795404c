/*
 * Tests the zone-type list functions on a dialog's list box and a test server that holds two
 * lexicons. The fixture resets the client's shared state, points it at a temporary directory,
 * starts the server, logs in, builds the dialog and starts Taswocr, in that order. The tests then
 * fill the box with IocrInitZoneType and inspect it through the test driver. The last test checks
 * that the display-template window gets the same kind of list.
 */
#include "client/messaging/ocr/taswocr_start.h"
#include "client/messaging/ocr/zone_type_lists.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/errors.h"
#include "api/core/services/host_address.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/profile_folders.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/viewer/bound/late_bound.h"
#include "client/viewer/template/display_template.h"
#include "client/viewer/template/template_ids.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/win/constants.h"
#include "platform/win/dialog.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/message.h"
#include "platform/win/window.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace win;

namespace {

constexpr int IDC_ZONE_TYPES = 20;

const std::vector<std::string> zone_labels = {"Dictionary", "Numeric", "Roman Numeral", "Date", "Time",
    "Currency", "SSN", "Phone", "Terminal Dot", "Digital", "Any", "Raw", "Bar Code", "Text (No OCR)"};

// Returning 1 for WM_INITDIALOG leaves the initial focus to the dialog manager; 0 marks other
// messages as not handled.
INT_PTR CALLBACK_zone_types(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG ? 1 : 0;
}

// Runs both before and after a test, since this state is shared by the whole process and handles
// or registrations left by one test would reach the next.
void reset_ocr_client()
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
    registries_reset();
    template_window_reset();
    TasRegisterLateBound(LateBoundCalls {});
    taswocr_reset();
}

// The stand-in server with the lexicons ALPHA and BETA and an OCR device whose image types
// the display-template window lists; "admin" logged in, Taswocr started, and a dialog with a
// zone-type list box.
class ZoneTypes : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_ocr_client();
        std::filesystem::create_directories(dir.path() / "tmp");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
        profile_folders_reset();
        test_server = std::make_unique<kelsvr::testing::TestServer>(
            dir.str("root"), "[Options R]\nImage Type=Laser\n[Choices R]\nImage Type=Laser|Dot Matrix\n");
        ASSERT_EQ(test_server->start(), "");
        // The port is known only once the server has started, so it is passed on here, ahead of
        // the login.
        zun_putenv("KELSVR_PORT=" + std::to_string(test_server->port()));
        // BETA goes in before ALPHA, so the expected order can't come from insertion, and the
        // LEXICONS row checks that the fill leaves out a class that merely starts with LEXICON.
        test_server->add_setup_row("north", "LEXICON", "BETA", "Second words");
        test_server->add_setup_row("north", "LEXICON", "ALPHA", "First words");
        test_server->add_setup_row("north", "LEXICONS", "NOT_ONE", "");
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        IloginSetUserPassword("admin", "sesame");
        owner = CreateWindowEx(0, "Static", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
            nullptr, nullptr);
        // Without LBS_SORT the box keeps the order in which entries are added, which the list test
        // compares.
        const DialogItemTemplate items[] = {
            {"ListBox", "", IDC_ZONE_TYPES, WS_VISIBLE | WS_BORDER | LBS_NOTIFY, 0, 4, 4, 80, 80, 0},
        };
        DialogTemplate form;
        form.style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_SETFONT;
        form.cx = 100;
        form.cy = 100;
        form.caption = "Zone types";
        form.font_face = "MS Sans Serif";
        form.font_points = 8;
        form.items = items;
        dialog = CreateDialogIndirectParam(nullptr, form, owner, CALLBACK_zone_types, 0);
        ASSERT_NE(dialog, nullptr);
        taswocr_start();
    }
    void TearDown() override
    {
        // The windows are closed while the server still runs, and the client state is reset only
        // after both are gone.
        template_window_reset();
        DestroyWindow(dialog);
        DestroyWindow(owner);
        test_server->stop();
        reset_ocr_client();
        log_reset();
    }

    std::string selected() const
    {
        const int at = ui.selection(dialog, IDC_ZONE_TYPES);
        return at < 0 ? std::string("(none)") : ui.items(dialog, IDC_ZONE_TYPES).at(static_cast<std::size_t>(at));
    }

    TempDir dir;
    TestDriver ui;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    HWND owner = nullptr;
    HWND dialog = nullptr;
};

TEST_F(ZoneTypes, ListShowsEachLabelOnceThenTheLexicons)
{
    // The table's 17 rows share 14 labels, as A, AN and N repeat the label before them; the two
    // lexicons make 16.
    EXPECT_EQ(IocrInitZoneType(dialog, IDC_ZONE_TYPES), 16);
    std::vector<std::string> expected = zone_labels;
    expected.insert(expected.end(), {"ALPHA", "BETA"});
    EXPECT_EQ(ui.items(dialog, IDC_ZONE_TYPES), expected);
    EXPECT_EQ(ui.selection(dialog, IDC_ZONE_TYPES), 0);
    // A second fill starts from an empty box.
    EXPECT_EQ(IocrInitZoneType(dialog, IDC_ZONE_TYPES), 16);
}

TEST_F(ZoneTypes, ClassesShowTheirLabelAndReadBackAsTheLabelsFirstCode)
{
    IocrInitZoneType(dialog, IDC_ZONE_TYPES);
    struct Case {
        const char* stored;
        const char* shown;
        const char* read_back;
    };
    // The cases share one box and their order matters: GAMMA matches nothing, so the selection
    // left by BETA is what it shows. A and N read back as DIC and DIG because a label stands for
    // its first code, while a lexicon name reads back as itself.
    const Case cases[] = {
        {"A", "Dictionary", "DIC"},
        {"N", "Digital", "DIG"},
        {"NUM", "Numeric", "NUM"},
        {"B", "Bar Code", "B"},
        {"TXT", "Text (No OCR)", "TXT"},
        {"BETA", "BETA", "BETA"},
        // No longer in the box: the selection stays.
        {"GAMMA", "BETA", "BETA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        IocrSetZoneType(dialog, IDC_ZONE_TYPES, c.stored);
        EXPECT_EQ(selected(), c.shown);
        EXPECT_EQ(IocrGetZoneType(dialog, IDC_ZONE_TYPES), c.read_back);
    }
    EXPECT_EQ(IocrSetZoneType(dialog, IDC_ZONE_TYPES, "GAMMA"), -1);

    // Clearing the selection reaches the fallback, which gives DIC without looking at the box's
    // texts.
    SendDlgItemMessage(dialog, IDC_ZONE_TYPES, LB_SETCURSEL, static_cast<WPARAM>(-1));
    EXPECT_EQ(IocrGetZoneType(dialog, IDC_ZONE_TYPES), "DIC");
}

TEST_F(ZoneTypes, ZoneTypeTestComparesCodesAndLabelsExactly)
{
    // A lexicon name such as ALPHA is not a zone type although the box offers it, and case counts
    // for codes and labels alike.
    const std::pair<const char*, int> cases[] = {
        {"Bar Code", 1}, {"B", 1}, {"Any", 1}, {"AN", 1}, {"ALPHA", 0}, {"dic", 0}, {"bar code", 0}, {"", 0}};
    for (const auto& [text, answer] : cases)
        EXPECT_EQ(IocrIsZoneType(text), answer) << text;
}

TEST_F(ZoneTypes, DisplayTemplateWindowFillsItsZoneTypesFromTaswocr)
{
    const HWND window = show_template_window(owner, 1, "TRELM.INI");
    ui.pump();
    ASSERT_NE(window, nullptr);
    // The 16 entries are again 14 labels and two lexicons, so the window's list draws on both
    // sources.
    const std::vector<std::string> shown = ui.items(window, IDC_TMPL_ZONE_TYPES);
    ASSERT_EQ(shown.size(), 16u);
    EXPECT_EQ(shown.front(), "Dictionary");
    EXPECT_EQ(shown.back(), "BETA");
    EXPECT_EQ(IocrGetZoneType(window, IDC_TMPL_ZONE_TYPES), "DIC");
    show_template_window(owner, 0, "TRELM.INI");
    ui.pump();
}

} // namespace
