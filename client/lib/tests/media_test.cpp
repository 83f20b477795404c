/*
 * Drives the dialogs for a missing volume, a missing CD and the user login, and the reading of the
 * text that names a volume. A dialog call returns only after its dialog closes, so the actions on
 * it are queued with ui.then beforehand and run while it is open. The volume list is filled from
 * the server's setup rows, which therefore must exist before the question is asked. The error trap
 * reaches the same dialogs and passes the answer back through its text argument.
 */
#include "client_fixture.h"

#include "client/lib/tasutil/message_texts.h"
#include "client/lib/taswcf/media.h"
#include "client/lib/taswcf/paged_list.h"
#include "client/lib/taswcf/taswcf_ids.h"
#include "platform/win/qt/qt_view.h"
#include "platform/win/shell.h"

#include <fstream>

using namespace win;

namespace {

TEST(VolumeQuestion, PartsAreCutMissingOrZero)
{
    struct Case {
        const char* text;
        std::string volume;
        ErrorWord error;
        std::string host;
    };
    const std::string long_host(80, 'h');
    // Must outlive the table, which holds only a pointer into it.
    const std::string question = "VOLUMENAMETOOLONG:77:" + long_host;
    // Volume and host are cut to 14 and 69 characters. A middle part that is no number reads as 0
    // without losing the host behind it, and the host ends at its first blank.
    const Case cases[] = {
        {"VOL7:62:north", "VOL7", 62, "north"},
        {question.c_str(), "VOLUMENAMETOOL", 77, std::string(69, 'h')},
        {"VOL7", "VOL7", 0, ""},
        {"VOL7:12", "VOL7", 12, ""},
        {"VOL7:word:south", "VOL7", 0, "south"},
        {"::", "", 0, ""},
        {"VOL7:1:two words", "VOL7", 1, "two"},
        {nullptr, "", 0, ""},
    };
    for (const Case& c : cases) {
        const VolumeQuestion parsed = parse_volume_question(c.text);
        EXPECT_EQ(parsed.volume, c.volume) << (c.text ? c.text : "null");
        EXPECT_EQ(parsed.error, c.error) << (c.text ? c.text : "null");
        EXPECT_EQ(parsed.host, c.host) << (c.text ? c.text : "null");
    }
}

class MediaDialogs : public ClientLibTest {
protected:
    void TearDown() override
    {
        paged_lists_reset(); // the volume list's shared font
        ClientLibTest::TearDown();
    }
    // Gives the server one jukebox on each of two hosts; their order here is the order of the rows
    // in the list.
    void start_with_jukeboxes()
    {
        start_server();
        test_server->add_setup_row("north", "RESOURCE_O", "north", "Jukebox one");
        test_server->add_setup_row("north", "RESOURCE_O", "south", "Jukebox two");
        ASSERT_EQ(login(), 0u);
    }
    // Looked up anew at each use, because the window exists only while its dialog is open.
    HWND insert() const { return ui.dialog("DIALOG_INSERT"); }
    HWND insert_cd() const { return ui.dialog("DIALOG_INSERTCD"); }
};

TEST_F(MediaDialogs, VolumeQuestionListsTheOpticalHosts)
{
    start_with_jukeboxes();
    // Without a host nothing is selected and Retry gives an empty host.
    ui.then([&] {
        EXPECT_EQ(GetWindowText(insert()), "Can't find volume");
        EXPECT_EQ(ui.text(insert(), IDC_INSERT_HEADER), "Host                Description");
        EXPECT_EQ(ui.items(insert(), IDC_INSERT_HOSTS),
            (std::vector<std::string> {"north    Jukebox one", "south    Jukebox two"}));
        EXPECT_EQ(ui.selection(insert(), IDC_INSERT_HOSTS), -1);
        EXPECT_EQ(ui.text(insert(), IDC_INSERT_ERROR), IuTrapErrStr(0));
        ui.click(insert(), IDOK);
    });
    const char* chosen = TasInsertMedia(owner, "");
    ASSERT_NE(chosen, nullptr);
    // Retry without a selection returns an empty text, which a caller must keep apart from the
    // null that Cancel returns.
    EXPECT_STREQ(chosen, "");

    // The given host is selected, the volume named in the caption; a double click chooses.
    ui.then([&] {
        EXPECT_EQ(GetWindowText(insert()), "Can't find volume VOL7");
        EXPECT_EQ(ui.selection(insert(), IDC_INSERT_HOSTS), 1);
        // Row 0 is north, while the question preselected south in row 1, so the result shows that
        // the double click decides.
        ui.double_pick(insert(), IDC_INSERT_HOSTS, 0);
    });
    chosen = TasInsertMedia(owner, "VOL7:0:south");
    ASSERT_NE(chosen, nullptr);
    EXPECT_STREQ(chosen, "north");

    ui.then([&] { ui.click(insert(), IDCANCEL); });
    EXPECT_EQ(TasInsertMedia(owner, "VOL7:0:south"), nullptr);
}

TEST_F(MediaDialogs, TrapRowsShowTheVolumeAndCDDialogs)
{
    start_with_jukeboxes();
    TasInitTrap(owner, TasHandleError);
    media_install();
    // The text works both ways: it brings the question in and holds the chosen host afterwards.
    std::string text = "VOL7:0:north";
    ui.then([&] { ui.click(insert(), IDOK); });
    EXPECT_EQ(KelErrNo(TasHandleError(word(62), text)), 251);
    EXPECT_EQ(text, "north");

    // Path, cabinet id and cabinet name are separated by bars and fill the three fields of the CD
    // dialog. Only the path, as edited, comes back.
    text = "/mnt/cd|CAB1|Payroll";
    ui.then([&] {
        EXPECT_EQ(ui.text(insert_cd(), IDC_INSERTCD_PATH), "/mnt/cd");
        EXPECT_EQ(ui.text(insert_cd(), IDC_INSERTCD_ID), "CAB1");
        EXPECT_EQ(ui.text(insert_cd(), IDC_INSERTCD_NAME), "Payroll");
        ui.type(insert_cd(), IDC_INSERTCD_PATH, "/media/disc");
        ui.click(insert_cd(), IDOK);
    });
    EXPECT_EQ(KelErrNo(TasHandleError(word(259), text)), 251);
    EXPECT_EQ(text, "/media/disc");
    // Confirms that both dialogs really opened; a step that never ran would leave its expectations
    // unchecked.
    EXPECT_EQ(ui.steps_left(), 0u);
}

TEST_F(MediaDialogs, CDDialogRefusesAnEmptyPathUntilCancel)
{
    ui.then([&] {
        SetDlgItemText(insert_cd(), IDC_INSERTCD_PATH, "");
        // The answer to the message box is queued before the click that brings the box up.
        ui.answer_message_box(IDOK);
        ui.click(insert_cd(), IDOK);
    });
    // This step can run only because the refused OK left the dialog open.
    ui.then([&] {
        ASSERT_EQ(ui.message_boxes().size(), 1u);
        EXPECT_EQ(ui.message_boxes()[0].request.text, "Please enter a path.");
        EXPECT_EQ(ui.message_boxes()[0].request.type, 0u);
        ui.click(insert_cd(), IDCANCEL);
    });
    EXPECT_EQ(TasInsertCDMedia(owner, "/old", "CAB1", "Payroll"), nullptr);
    EXPECT_EQ(ui.steps_left(), 0u);
}

TEST_F(MediaDialogs, LoginNeedsTheBaseHostAndMovesOnFromTheLoginField)
{
    ui.answer_message_box(IDOK);
    // With no base host set, the login gives up with 2 before any dialog, and its message box has
    // no owner window.
    EXPECT_EQ(TasUserLogin(owner), 2);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "Bad or missing .INI file");
    EXPECT_EQ(ui.message_boxes()[0].request.owner, nullptr);

    zun_putenv("KELBASE_HOST=north");
    zun_putenv("USER=anna");
    const std::string settings = dir.str("help.ini");
    std::ofstream(settings) << "[Help]\nExt=.hlp\nPath=" << dir.str("") << "\nFile=login.hlp\n";
    zun_putenv("INIFILE=" + settings);
    // Declared outside the steps because the second one uses the window found by the first.
    HWND login = nullptr;
    ui.then([&] {
        login = ui.dialog("DIALOG_LOGIN");
        EXPECT_EQ(GetWindowText(login), "User Login");
        EXPECT_EQ(ui.text(login, IDC_LOGIN_HOST), "north");
        EXPECT_EQ(ui.text(login, IDC_LOGIN_USER), "anna");
        ui.click(login, IDC_LOGIN_HELP);
        ui.type(login, IDC_LOGIN_USER, "bertholdxyz");
        // Return in the user field only moves the focus to the password; the second Return,
        // pressed there, completes the login.
        ui.key(VK_RETURN);
    });
    ui.then([&] {
        EXPECT_EQ(GetFocus(), ui.item(login, IDC_LOGIN_PASSWORD));
        ui.type(login, IDC_LOGIN_PASSWORD, "secret");
        ui.key(VK_RETURN);
    });
    EXPECT_EQ(TasUserLogin(owner), 1);
    // The eleven letters typed are cut to eight.
    EXPECT_EQ(IloginGetUser(), "berthold");
    EXPECT_EQ(IloginGetPassword(), "secret");
    // Help asked for the login topic, and was closed with the dialog.
    ASSERT_EQ(ui.help_requests().size(), 2u);
    EXPECT_EQ(ui.help_requests()[0].command, HELP_CONTENTS); // no map file: the contents
    EXPECT_EQ(ui.help_requests()[1].command, HELP_QUIT);
}

TEST_F(MediaDialogs, ScreenshotOfTheVolumeQuestion)
{
    start_with_jukeboxes();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The widget application must exist before the view is made, and the platform variable has to
    // be set before that for it to run without a display.
    ASSERT_TRUE(ensure_widget_application());
    QtView view(&ui);
    const std::string path = std::string(KELORA_BINARY_DIR) + "/client/lib/dialog_insert.png";
    ui.then([&] {
        // Brings the view up to date with the dialog before the picture is taken.
        view.sync();
        ui.screenshot(insert(), path);
        ui.click(insert(), IDCANCEL);
    });
    EXPECT_EQ(TasInsertMedia(owner, "VOL7:0:south"), nullptr);
    // Only the presence of a picture is checked, not its content.
    EXPECT_GT(std::filesystem::file_size(path), 0u);
}

} // namespace
