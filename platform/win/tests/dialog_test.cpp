/*
 * Plays a user against dialogs built from resource templates and templates made in code, and
 * checks what the dialog procedures, the controls and the dialog manager did. DialogBoxParam does
 * not return until EndDialog is called, so a test queues its steps with then() first, and the
 * steps run while the modal dialog is open. run_login passes a Login through the creation
 * parameter, LoginProc keeps its address in DWLP_USER and fills it as commands arrive, and the
 * test reads it once the dialog has closed. A step that needs the effect of earlier keys or clicks
 * is queued separately, so that the input is handled in between.
 */
#include "platform/win/driver/test_driver.h"
#include "sample.rc.h"
#include "sample_ids.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace win;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::Pair;

// The address of the sample's resources serves as the module handle under which DialogBoxParam
// looks up the templates by name.
HINSTANCE sample()
{
    return &sample_resources;
}

// What the log-in dialog saw and took.
struct Login {
    std::vector<std::pair<int, int>> commands; // (control or command, notification)
    std::string user;
    std::string password;
    // Stays -1 when the dialog is cancelled. It is also -1 after OK with no server selected,
    // because LB_GETCURSEL then returns LB_ERR, which is -1.
    int server = -1;
    int cabinet = -1;
    bool remember = false;
    // The result of the options dialog. It stays 0 until that dialog has ended, and neither IDOK
    // nor IDCANCEL is 0.
    INT_PTR options = 0;
    int fast_checked = -1;
};

// Usable once WM_INITDIALOG has stored the pointer, as nothing here checks it for null. The Login
// belongs to the test and has to outlive the dialog, which holds because run_login blocks until
// the dialog ends.
Login& login_of(HWND dialog)
{
    return *reinterpret_cast<Login*>(GetWindowLongPtr(dialog, DWLP_USER));
}

INT_PTR OptionsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        // Checks IDC_FAST and clears the other buttons whose ids lie between IDC_FAST and
        // IDC_SAFE.
        CheckRadioButton(dialog, IDC_FAST, IDC_SAFE, IDC_FAST);
        // A trackbar's page is a fifth of its range unless it is set, so 0 to 60 gives a page step
        // of 12. The nested dialog test relies on that number.
        SendDlgItemMessage(dialog, IDC_TIMEOUT, TBM_SETRANGE, TRUE, MAKELPARAM(0, 60));
        return TRUE;
    }
    // The command id becomes the dialog's result, so the caller can tell OK from Cancel.
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

INT_PTR LoginProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        // Stored before the controls are touched, so that a WM_COMMAND caused by the set-up below
        // would already find its Login.
        SetWindowLongPtr(dialog, DWLP_USER, lParam);
        // The limit holds for typed text. SetDlgItemText can still put in more than 8 characters.
        SendDlgItemMessage(dialog, IDC_USER, EM_LIMITTEXT, 8, 0);
        SendDlgItemMessage(dialog, IDC_PASSWORD, EM_LIMITTEXT, 12, 0);
        for (const char* server : {"alpha", "beta", "gamma"})
            ListBox_AddString(GetDlgItem(dialog, IDC_SERVERS), server);
        for (const char* cabinet : {"Claims", "Invoices"})
            ComboBox_AddString(GetDlgItem(dialog, IDC_CABINET), cabinet);
        // Selects "Claims", so the cabinet is 0 unless the user picks another. CB_SETCURSEL sends
        // no CBN_SELCHANGE, so this leaves no entry in the commands.
        SendDlgItemMessage(dialog, IDC_CABINET, CB_SETCURSEL, 0, 0);
        // TRUE leaves the initial focus to the dialog manager, which gives it to the first tab
        // stop, the user field.
        return TRUE;
    }
    // The print item is brought up to date when a menu is about to open, not at each change of the
    // user field. With "anna" typed the length is 4 and the item is enabled; with an empty field
    // it is greyed.
    case WM_INITMENUPOPUP:
        EnableMenuItem(GetMenu(dialog), IDM_FILE_PRINT,
            MF_BYCOMMAND
                | (GetWindowTextLength(GetDlgItem(dialog, IDC_USER)) ? MF_ENABLED : MF_GRAYED));
        return TRUE;
    case WM_COMMAND: {
        Login& login = login_of(dialog);
        // Recorded before the switch, so that notifications no case handles, such as EN_CHANGE,
        // are kept too. A menu command has 0 in the high word, the same value as BN_CLICKED.
        login.commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
        switch (LOWORD(wParam)) {
        case IDOK:
            login.user = GetDlgItemText(dialog, IDC_USER);
            // An empty name returns without EndDialog: the dialog stays open, and the password,
            // server, cabinet and check box have not been read yet.
            if (login.user.empty()) {
                MessageBox(dialog, "Enter a user name.", "Log in", MB_OK | MB_ICONEXCLAMATION);
                SetFocus(GetDlgItem(dialog, IDC_USER));
                return TRUE;
            }
            login.password = GetDlgItemText(dialog, IDC_PASSWORD);
            login.server = static_cast<int>(SendDlgItemMessage(dialog, IDC_SERVERS, LB_GETCURSEL));
            login.cabinet = static_cast<int>(SendDlgItemMessage(dialog, IDC_CABINET, CB_GETCURSEL));
            login.remember = IsDlgButtonChecked(dialog, IDC_REMEMBER) == BST_CHECKED;
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case IDC_OPTIONS:
            // Opens a second modal dialog from inside this WM_COMMAND. The log-in dialog is its
            // owner and is disabled meanwhile, and the result is stored when the inner dialog
            // ends.
            login.options = DialogBoxParam(sample(), "DIALOG_OPTIONS", dialog, OptionsProc);
            return TRUE;
        default:
            return FALSE;
        }
    }
    default:
        return FALSE;
    }
}

// Blocks until LoginProc calls EndDialog and returns the value given there. The steps that close
// the dialog have to be queued before this call.
INT_PTR run_login(Login& login, HWND owner = nullptr)
{
    return DialogBoxParam(sample(), "DIALOG_LOGIN", owner, LoginProc, to_lparam(&login));
}

// Counts exact pairs of id and notification code, for the tests where the number of notifications
// matters and not just their presence.
int count_of(const Login& login, int id, int code)
{
    return static_cast<int>(
        std::count(login.commands.begin(), login.commands.end(), std::pair {id, code}));
}

TEST(Dialog, LoginRunsModallyOverItsDisabledOwnerAndEnterPressesTheDefaultButton)
{
    TestDriver ui;
    const HWND owner = CreateWindowEx(0, "Static", "main", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400,
        300, nullptr, nullptr, nullptr, nullptr);
    Login login;
    // Queued now and run after run_login has opened the dialog, so the locals captured by
    // reference are still alive.
    ui.then([&] {
        const HWND dialog = ui.dialog("DIALOG_LOGIN");
        EXPECT_FALSE(IsWindowEnabled(owner));
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDC_USER));
        ui.type(dialog, IDC_USER, "anna");
        ui.type(dialog, IDC_PASSWORD, "s3cret");
        ui.pick(dialog, IDC_SERVERS, 1);
        ui.pick(dialog, IDC_CABINET, "Invoices");
        ui.click(dialog, IDC_REMEMBER);
        // Clicking the check box took the focus away. With the focus in an edit field, Enter
        // presses the dialog's default button, which arrives as IDOK with BN_CLICKED.
        ui.focus(dialog, IDC_USER);
        ui.key(VK_RETURN);
    });
    EXPECT_EQ(run_login(login, owner), IDOK);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // The owner has to be enabled again before the dialog goes away, since a disabled window
    // cannot take the activation back.
    EXPECT_EQ(GetActiveWindow(), owner);
    EXPECT_EQ(login.user, "anna");
    EXPECT_EQ(login.password, "s3cret");
    EXPECT_EQ(login.server, 1);
    EXPECT_EQ(login.cabinet, 1);
    EXPECT_TRUE(login.remember);
    EXPECT_THAT(login.commands, Contains(Pair(IDC_SERVERS, LBN_SELCHANGE)));
    EXPECT_THAT(login.commands, Contains(Pair(IDC_CABINET, CBN_SELCHANGE)));
    EXPECT_THAT(login.commands, Contains(Pair(IDC_REMEMBER, BN_CLICKED)));
    EXPECT_THAT(login.commands, Contains(Pair(IDOK, BN_CLICKED)));
    // One EN_CHANGE for each of the four letters of "anna".
    EXPECT_EQ(count_of(login, IDC_USER, EN_CHANGE), 4);
    // The field loses the focus once when the script goes on to the password, and once more when
    // the dialog closes after focus() had brought it back.
    EXPECT_EQ(count_of(login, IDC_USER, EN_KILLFOCUS), 2);
}

TEST(Dialog, TypingStopsAtTheLimitAndReportsIt)
{
    TestDriver ui;
    Login login;
    ui.then([&] {
        const HWND dialog = ui.dialog("DIALOG_LOGIN");
        ui.type(dialog, IDC_USER, "abcdefghijk");
        // Queued from within a step, so it runs after the typed characters have reached the edit
        // control.
        ui.then([&ui, dialog] {
            EXPECT_EQ(ui.text(dialog, IDC_USER), "abcdefgh");
            // Text set by the program is not held to the limit of 8 and arrives whole.
            SetDlgItemText(dialog, IDC_USER, "a name longer than the limit");
            EXPECT_EQ(ui.text(dialog, IDC_USER), "a name longer than the limit");
            ui.key(VK_ESCAPE);
        });
    });
    EXPECT_EQ(run_login(login), IDCANCEL);
    // Eight accepted characters and the one SetDlgItemText make nine changes.
    EXPECT_EQ(count_of(login, IDC_USER, EN_CHANGE), 9);
    // Of the eleven letters typed, the last three, "ijk", are refused, and each refusal sends its
    // own EN_MAXTEXT.
    EXPECT_EQ(count_of(login, IDC_USER, EN_MAXTEXT), 3);
}

TEST(Dialog, EscapeTheCancelButtonAndTheCloseBoxAllCancel)
{
    // Three ways to cancel that have to look the same to the dialog procedure: one WM_COMMAND with
    // IDCANCEL and code 0.
    const std::vector<std::function<void(TestDriver&, HWND)>> ways = {
        [](TestDriver& ui, HWND) { ui.key(VK_ESCAPE); },
        [](TestDriver& ui, HWND dialog) { ui.click(dialog, IDCANCEL); },
        [](TestDriver& ui, HWND dialog) { EXPECT_TRUE(ui.close(dialog)); },
    };
    for (const auto& way : ways) {
        // A new driver and a new Login for each way, so that the count of one below is not a sum
        // over the rounds.
        TestDriver ui;
        Login login;
        ui.then([&] { way(ui, ui.dialog("DIALOG_LOGIN")); });
        EXPECT_EQ(run_login(login), IDCANCEL);
        EXPECT_EQ(count_of(login, IDCANCEL, BN_CLICKED), 1);
        EXPECT_THAT(login.commands, Not(Contains(Pair(IDOK, BN_CLICKED))));
    }
}

TEST(Dialog, NestedModalDialogRunsItsOwnLoopOverTheFirst)
{
    TestDriver ui;
    Login login;
    // This click does not finish until the options dialog has closed, because LoginProc opens it
    // while handling the command. The next two steps therefore run in the inner dialog's loop.
    ui.then([&] { ui.click(ui.dialog("DIALOG_LOGIN"), IDC_OPTIONS); });
    ui.then([&] {
        const HWND options = ui.dialog("DIALOG_OPTIONS");
        EXPECT_FALSE(IsWindowEnabled(ui.dialog("DIALOG_LOGIN")));
        EXPECT_TRUE(ui.checked(options, IDC_FAST));
        ui.click(options, IDC_SAFE);
        ui.scroll(GetDlgItem(options, IDC_TIMEOUT), TB_PAGEDOWN);
    });
    // A separate step, so that the click and the scroll above have been handled before their
    // effect is read.
    ui.then([&] {
        const HWND options = ui.dialog("DIALOG_OPTIONS");
        EXPECT_FALSE(ui.checked(options, IDC_FAST));
        EXPECT_TRUE(ui.checked(options, IDC_SAFE));
        // One page down from 0 in a range of 0 to 60 moves by a fifth, to 12.
        EXPECT_EQ(SendDlgItemMessage(options, IDC_TIMEOUT, TBM_GETPOS), 12);
        ui.key(VK_RETURN);
    });
    ui.then([&] {
        // The options dialog is gone by now. Its result has been stored and the log-in dialog is
        // enabled again.
        EXPECT_THROW(ui.dialog("DIALOG_OPTIONS"), DriverError);
        const HWND dialog = ui.dialog("DIALOG_LOGIN");
        EXPECT_TRUE(IsWindowEnabled(dialog));
        EXPECT_EQ(login.options, IDOK);
        ui.key(VK_ESCAPE);
    });
    EXPECT_EQ(run_login(login), IDCANCEL);
    // Shows that the script ran to its end: a step left over would mean that its checks were
    // skipped.
    EXPECT_EQ(ui.steps_left(), 0u);
}

TEST(Dialog, MenuCommandsArriveAndGreyedItemsSendNothing)
{
    TestDriver ui;
    Login login;
    ui.then([&] {
        const HWND dialog = ui.dialog("DIALOG_LOGIN");
        const HMENU menu = GetMenu(dialog);
        EXPECT_EQ(GetMenuState(menu, IDM_FILE_PRINT, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
        EXPECT_EQ(GetMenuState(menu, IDM_HELP_ABOUT, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
        // Read by position: the second item of the first popup. The text keeps its ampersand and
        // the shortcut after the tab.
        EXPECT_EQ(GetMenuString(GetSubMenu(menu, 0), 1, MF_BYPOSITION), "&Print\tCtrl+P");
        // A greyed item gives false and sends no command, while an id that is not in the menu
        // throws, as 12345 does below.
        EXPECT_FALSE(ui.choose_menu(dialog, IDM_FILE_PRINT));
        EXPECT_TRUE(ui.choose_menu(dialog, IDM_HELP_ABOUT));
        EXPECT_THROW(ui.choose_menu(dialog, 12345), DriverError);
        ui.type(dialog, IDC_USER, "anna");
    });
    ui.then([&] {
        const HWND dialog = ui.dialog("DIALOG_LOGIN");
        // The same item can be chosen now, because the user field holds "anna" and LoginProc
        // enables it when the menu is about to open.
        EXPECT_TRUE(ui.choose_menu(dialog, IDM_FILE_PRINT));
        ui.key(VK_ESCAPE);
    });
    run_login(login);
    EXPECT_THAT(login.commands, Contains(Pair(IDM_HELP_ABOUT, 0)));
    // Two attempts but one command: the first met the greyed item.
    EXPECT_EQ(count_of(login, IDM_FILE_PRINT, 0), 1);
}

TEST(Dialog, MessageBoxIsAnsweredByTheScriptAndAnUnexpectedOneFails)
{
    TestDriver ui;
    Login login;
    // The answer has to be queued before the box appears, since Enter on the empty user field
    // opens it inside the next step.
    ui.answer_message_box(IDOK);
    ui.then([&] { ui.key(VK_RETURN); });
    ui.then([&] {
        const HWND dialog = ui.dialog("DIALOG_LOGIN");
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDC_USER));
        // Typed without naming a control, so it goes to the focus, which LoginProc put back into
        // the user field after the box.
        ui.type("bob");
        ui.key(VK_RETURN);
    });
    EXPECT_EQ(run_login(login), IDOK);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    const MessageBoxRecord& box = ui.message_boxes()[0];
    EXPECT_EQ(box.request.text, "Enter a user name.");
    EXPECT_EQ(box.request.caption, "Log in");
    EXPECT_EQ(box.request.type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(login.user, "bob");

    // The one queued answer was used up by the log-in dialog, so this box finds none and throws.
    EXPECT_THROW(MessageBox(nullptr, "surprise", nullptr, MB_OK), DriverError);
    // Answers are used in the order queued. The first escape gives IDCANCEL for "Go on?". The
    // second meets a box with just Yes and No, which has no cancel button, and throws. The accept
    // then presses the default button of "Delete?", the second one, which is No.
    ui.escape_message_box();
    ui.escape_message_box();
    ui.accept_message_box();
    EXPECT_EQ(MessageBox(nullptr, "Go on?", "Confirmation", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    EXPECT_THROW(MessageBox(nullptr, "Yes or no?", nullptr, MB_YESNO), DriverError);
    EXPECT_EQ(MessageBox(nullptr, "Delete?", nullptr, MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
    // A null caption is recorded as "Error", the title Windows gives such a box.
    EXPECT_EQ(ui.message_boxes().back().request.caption, "Error");
}

TEST(Dialog, TabAndShiftTabFollowTheTabStopsInTemplateOrder)
{
    TestDriver ui;
    Login login;
    std::vector<int> focus;
    // Notes the control that has the focus before the step sends its key, so each entry shows the
    // effect of the key sent by the step before.
    auto note = [&] { focus.push_back(GetDlgCtrlID(GetFocus())); };
    ui.then([&] {
        note();
        ui.key(VK_TAB);
    });
    ui.then([&] {
        note();
        ui.key(VK_TAB);
    });
    ui.then([&] {
        note();
        ui.key(VK_TAB, shift_key);
    });
    ui.then([&] {
        note();
        ui.key(VK_ESCAPE);
    });
    run_login(login);
    // Two Tabs go forward from the user field to the list of servers, and Shift+Tab goes one back.
    EXPECT_THAT(focus, ElementsAre(IDC_USER, IDC_PASSWORD, IDC_SERVERS, IDC_PASSWORD));
}

TEST(Dialog, DialogUnitsBecomePixelsFromTheDialogFont)
{
    TestDriver ui;
    Login login;
    ui.then([&] {
        const HWND dialog = ui.dialog("DIALOG_LOGIN");
        RECT client;
        GetClientRect(dialog, &client);
        // Horizontal units are quarters of the font's average width and vertical ones eighths of
        // its height. With a font of 6 by 13 pixels, 200 units across make 200 * 6 / 4 = 300 and
        // 120 units down make 120 * 13 / 8 = 195.
        EXPECT_EQ(client, (RECT {0, 0, 300, 195}));
        RECT edit;
        GetWindowRect(GetDlgItem(dialog, IDC_USER), &edit);
        POINT corner {edit.left, edit.top};
        ScreenToClient(dialog, &corner);
        EXPECT_EQ(corner, (POINT {75, 11}));
        EXPECT_EQ(edit.width(), 120);
        EXPECT_EQ(edit.height(), 20);
        // Four by eight units are one average character, so mapping them gives the size of the
        // dialog font itself.
        RECT units {0, 0, 4, 8};
        MapDialogRect(dialog, &units);
        EXPECT_EQ(units, (RECT {0, 0, 6, 13}));
        ui.key(VK_ESCAPE);
    });
    run_login(login);
    // The base units describe the system font, 8 by 16 here, and not the font of the dialog. Using
    // them to place controls in this dialog would give wrong pixels.
    EXPECT_EQ(LOWORD(GetDialogBaseUnits()), 8);
    EXPECT_EQ(HIWORD(GetDialogBaseUnits()), 16);
}

// Ends the dialog with the number in control 10. Text that is no unsigned number gives -2, which
// stays apart from a valid 0 and from the -1 with which DialogBoxParam reports failure.
INT_PTR NumberProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        BOOL translated = FALSE;
        const UINT value = GetDlgItemInt(dialog, 10, &translated, FALSE);
        EndDialog(dialog, translated ? static_cast<INT_PTR>(value) : -2);
        return TRUE;
    }
    return FALSE;
}

TEST(Dialog, DialogBuiltAtRunTimeGetsControlsMadeInCodeInTabOrder)
{
    TestDriver ui;
    // The order of the items is the tab order. The label has no WS_TABSTOP and is passed over.
    const DialogItemTemplate items[] = {
        {"Static", "Count:", -1, WS_VISIBLE | SS_LEFT, 0, 4, 4, 30, 8, 0},
        {"Edit", "", 10, WS_VISIBLE | ES_NUMBER | WS_BORDER | WS_TABSTOP, 0, 40, 4, 40, 12, 0},
        {"Button", "OK", IDOK, WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 40, 40, 40, 14, 0},
    };
    DialogTemplate form;
    // DS_SETFONT makes the font face and size below count; they also decide how many pixels a
    // dialog unit is.
    form.style = WS_POPUP | WS_CAPTION | DS_SETFONT;
    form.cx = 120;
    form.cy = 60;
    form.caption = "Form";
    form.font_face = "MS Sans Serif";
    form.font_points = 8;
    form.items = items;

    const HWND modeless = CreateDialogIndirectParam(nullptr, form, nullptr, NumberProc);
    ASSERT_TRUE(modeless);
    EXPECT_EQ(GetWindowText(modeless), "Form");
    // The rectangle of the edit item in dialog units: 40 + 40 gives the right edge and 4 + 12 the
    // bottom. CreateWindowEx takes pixels, so it is mapped first.
    RECT place {40, 4, 80, 16};
    MapDialogRect(modeless, &place);
    // Created after the template's controls, so it comes last among the children, and the tab
    // order runs 10, OK, 11 and back to 10.
    const HWND extra = CreateWindowEx(WS_EX_CLIENTEDGE, "edit", "",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP, place.left, place.top + 30, place.width(),
        place.height(), modeless, control_id(11), nullptr, nullptr);
    ASSERT_TRUE(extra);
    EXPECT_EQ(
        GetNextDlgTabItem(modeless, GetDlgItem(modeless, 10), FALSE), GetDlgItem(modeless, IDOK));
    EXPECT_EQ(GetNextDlgTabItem(modeless, GetDlgItem(modeless, IDOK), FALSE), extra);
    EXPECT_EQ(GetNextDlgTabItem(modeless, extra, FALSE), GetDlgItem(modeless, 10));
    DestroyWindow(modeless);
    EXPECT_FALSE(IsWindow(extra));

    ui.then([&] {
        // This dialog has no template name to look up, so it is found by its window class and its
        // caption.
        const HWND dialog = ui.window(DIALOG_CLASS, "Form");
        // ES_NUMBER refuses the "x", so the field holds 42, which NumberProc returns as the
        // result.
        ui.type(dialog, 10, "4x2");
        ui.key(VK_RETURN);
    });
    EXPECT_EQ(DialogBoxIndirectParam(nullptr, form, nullptr, NumberProc), 42);
}

} // namespace
