/*
 * Tests the services a program asks of its surroundings: common dialogs, clipboard, shell and help
 * requests, cursor and mouse capture. For the dialogs a test queues answers on the driver first,
 * and each call then takes the next one; a call with none left throws. Shell and help requests are
 * only recorded by the driver, so the tests inspect its lists afterwards. The pointer tests send
 * mouse input to small windows whose procedure logs what it receives through a shared pointer.
 */
#include "platform/win/driver/test_driver.h"
#include "sample.rc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace win;

struct Pointer {
    std::vector<std::pair<UINT, POINT>> mouse;
    std::vector<int> help_ids;
    std::vector<DWORD_PTR> help_contexts;
};

// Points at a local of the running test, so each pointer test sets it before input arrives and
// clears it at the end.
Pointer* pointer = nullptr;

LRESULT ViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_LBUTTONDOWN:
        // Taking the capture on the press keeps the drag with this window even when the pointer
        // leaves it. The press is then logged like the other messages.
        SetCapture(window);
        [[fallthrough]];
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        // The macros keep the sign of the coordinates, which a captured drag needs once the
        // pointer is left of or above the window.
        pointer->mouse.emplace_back(message, POINT {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        if (message == WM_LBUTTONUP)
            ReleaseCapture();
        return 0;
    case WM_HELP:
        pointer->help_ids.push_back(from_lparam<HELPINFO>(lParam)->iCtrlId);
        pointer->help_contexts.push_back(from_lparam<HELPINFO>(lParam)->dwContextId);
        return TRUE;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

TEST(CommonDialogs, FileDialogAnswerFillsTheRequestWithinItsBuffer)
{
    TestDriver ui;
    // Four answers for the four dialogs below: a file, a cancel, a name too long for the request,
    // and a multiple selection.
    ui.answer_file_dialog("/data/scans/page.tif");
    ui.answer_file_dialog(std::nullopt);
    ui.answer_file_dialog(std::string(300, 'x'));
    // The length is given because the text holds nulls: 5 for the folder, 5 for each name and 2
    // separators make 17.
    ui.answer_file_dialog(std::string("/data\0a.tif\0b.tif", 17));

    OPENFILENAME request;
    request.lpstrTitle = "Import Images";
    // Again an explicit length, 12 + 1 + 5 + 1 = 19, so that the null after the pattern is kept.
    request.lpstrFilter = std::string("TIFF (*.tif)\0*.tif\0", 19);
    ASSERT_TRUE(GetOpenFileName(&request));
    EXPECT_EQ(request.lpstrFile, "/data/scans/page.tif");
    // Offsets count from 0: "/data/scans/" has 12 characters, so the name starts at 12, and
    // "page." puts the extension at 17.
    EXPECT_EQ(request.nFileOffset, 12);
    EXPECT_EQ(request.nFileExtension, 17);
    EXPECT_EQ(request.lpstrFileTitle, "page.tif");

    EXPECT_FALSE(GetSaveFileName(&request));
    // Cancelling and failing both return false; only the extended error, 0 or a code, tells them
    // apart.
    EXPECT_EQ(CommDlgExtendedError(), 0u) << "cancelled";
    EXPECT_FALSE(GetOpenFileName(&request));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    EXPECT_EQ(request.lpstrFile, "/data/scans/page.tif") << "a failed dialog leaves the request";

    request.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER;
    ASSERT_TRUE(GetOpenFileName(&request));
    // In a multiple selection the names follow the folder and its null, so the first one starts at
    // 5 + 1 = 6.
    EXPECT_EQ(request.nFileOffset, 6);
    // The cancelled and the failed dialog were recorded too, not just the two that succeeded.
    ASSERT_EQ(ui.file_dialogs().size(), 4u);
    EXPECT_EQ(ui.file_dialogs().front().lpstrTitle, "Import Images");
    EXPECT_THROW(GetOpenFileName(&request), DriverError);
}

TEST(CommonDialogs, FolderPrintAndFontDialogsTakeScriptedAnswers)
{
    TestDriver ui;
    ui.answer_folder("/srv/export/");
    ui.answer_folder(std::nullopt);
    BROWSEINFO browse;
    browse.lpszTitle = "Select Folder";
    EXPECT_EQ(SHBrowseForFolder(&browse), "/srv/export/");
    // The display name is the last part of the path, found in spite of the trailing slash.
    EXPECT_EQ(browse.pszDisplayName, "export");
    EXPECT_EQ(SHBrowseForFolder(&browse), std::nullopt);

    // The answer is a function that may change the request; what it returns becomes the result of
    // PrintDlg. Here it accepts only if the setup flag was passed through.
    ui.answer_print_dialog([](PRINTDLG& request) {
        request.device = "Laser";
        return (request.Flags & PD_PRINTSETUP) != 0;
    });
    PRINTDLG print;
    print.Flags = PD_PRINTSETUP;
    EXPECT_TRUE(PrintDlg(&print));
    EXPECT_EQ(print.device, "Laser");

    LOGFONT chosen;
    chosen.lfFaceName = "Courier New";
    chosen.lfWeight = FW_BOLD;
    ui.answer_font(chosen, 120, BOLD_FONTTYPE);
    CHOOSEFONT font;
    ASSERT_TRUE(ChooseFont(&font));
    EXPECT_EQ(font.lf.lfFaceName, "Courier New");
    // The size is in tenths of a point, so 120 means 12 points.
    EXPECT_EQ(font.iPointSize, 120);
    EXPECT_EQ(font.nFontType, BOLD_FONTTYPE);
}

TEST(Clipboard, TextAndHandlesNeedTheClipboardOpen)
{
    TestDriver ui;
    EXPECT_FALSE(SetClipboardText("closed"));
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The clipboard is already open, so a second opening is refused until it is closed.
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_TRUE(SetClipboardText("zone text"));
    const HANDLE bitmap = handle_from<HANDLE>(0x5151);
    EXPECT_EQ(SetClipboardData(CF_BITMAP, bitmap), bitmap);
    EXPECT_EQ(GetClipboardData(CF_BITMAP), bitmap);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    // The text can still be read after closing, whereas the bitmap handle is given out only while
    // the clipboard is open.
    EXPECT_EQ(GetClipboardText(), "zone text");
    EXPECT_EQ(GetClipboardData(CF_BITMAP), nullptr) << "closed";
}

TEST(Shell, OpenRequestsAndHelpAreHandedToTheHost)
{
    TestDriver ui;
    // ShellExecute reports success by a value above 32; lower ones are error codes.
    EXPECT_GT(ShellExecute(nullptr, "open", "/tmp/cover.cov", "", "/tmp", SW_SHOWNORMAL), 32);
    ASSERT_EQ(ui.shell_requests().size(), 1u);
    EXPECT_EQ(ui.shell_requests()[0].file, "/tmp/cover.cov");
    EXPECT_EQ(ui.shell_requests()[0].verb, "open");

    EXPECT_TRUE(WinHelp(nullptr, "/help/trelm.hlp", HELP_PARTIALKEY, ""));
    EXPECT_TRUE(WinHelp(nullptr, "/help/trelm.hlp", HELP_CONTEXT, 120));
    HH_POPUP popup;
    popup.pszText = "No cabinet help available.";
    popup.clrBackground = 0xE0FFFF;
    EXPECT_TRUE(HtmlHelp(nullptr, "", HH_DISPLAY_TEXT_POPUP, 0, &popup));
    const auto& help = ui.help_requests();
    ASSERT_EQ(help.size(), 3u);
    EXPECT_EQ(help[0].command, HELP_PARTIALKEY);
    EXPECT_EQ(help[1].data, 120u);
    EXPECT_TRUE(help[2].html);
    EXPECT_EQ(help[2].popup->pszText, "No cabinet help available.");

    SetHost(nullptr);
    // With no host to take the request, the call fails with an error code. The driver is set again
    // because it is still alive.
    EXPECT_EQ(ShellExecute(nullptr, "open", "x", "", "", SW_SHOW), SE_ERR_NOASSOC);
    SetHost(&ui);
}

TEST(Pointer, CaptureKeepsTheDragAndTheCursorStaysConfined)
{
    TestDriver ui;
    Pointer seen;
    pointer = &seen;
    WNDCLASS view_class;
    view_class.lpfnWndProc = ViewProc;
    view_class.lpszClassName = "View";
    RegisterClass(view_class);
    // The two views lie side by side in the frame, each 200 wide, so a point in the right one is
    // 200 further along in the left one's coordinates.
    const HWND frame = CreateWindowEx(0, "Static", "", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300,
        nullptr, nullptr, nullptr, nullptr);
    const HWND left = CreateWindowEx(0, "View", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 300, frame,
        control_id(1), nullptr, nullptr);
    const HWND right = CreateWindowEx(0, "View", "", WS_CHILD | WS_VISIBLE, 200, 0, 200, 300, frame,
        control_id(2), nullptr, nullptr);

    ui.mouse(left, WM_LBUTTONDOWN, {10, 10});
    // Aimed at the right view, but the left one holds the capture and gets it as (5 + 200, 5). The
    // same happens to the button release, after which the last move goes to the right view.
    ui.mouse(right, WM_MOUSEMOVE, {5, 5});
    ui.mouse(right, WM_LBUTTONUP, {6, 6});
    ui.mouse(right, WM_MOUSEMOVE, {7, 7});
    ui.pump();
    ASSERT_EQ(seen.mouse.size(), 4u);
    EXPECT_EQ(seen.mouse[1].second, (POINT {205, 5})) << "the capture's own coordinates";
    EXPECT_EQ(seen.mouse[2].second, (POINT {206, 6}));
    EXPECT_EQ(seen.mouse[3].second, (POINT {7, 7})) << "after release the window under the pointer";

    const RECT clip {150, 150, 200, 200};
    ClipCursor(&clip);
    SetCursorPos(10, 500);
    POINT at;
    GetCursorPos(&at);
    // The right and bottom edges of the clip are outside it: x 10 is raised to 150, and y 500 is
    // lowered to 199.
    EXPECT_EQ(at, (POINT {150, 199}));
    ClipCursor(nullptr);

    const HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);
    // Loading a stock cursor again gives the same handle, so handles can be compared.
    EXPECT_EQ(LoadCursor(nullptr, IDC_WAIT), wait);
    const HCURSOR hand = LoadCursor(&sample_resources, "CURSOR_HAND");
    // SetCursor returns the cursor it replaces, and none was set before the first call.
    EXPECT_EQ(SetCursor(wait), nullptr);
    EXPECT_EQ(SetCursor(hand), wait);
    EXPECT_EQ(DescribeCursor(GetCursor()).name, "CURSOR_HAND");
    // A module's cursors and icons are its resources; a name it lacks loads nothing.
    const NamedPointer* picture = FindCursorResource(&sample_resources, "cursor_hand");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, 32);
    EXPECT_EQ(picture->hot_x, 12);
    EXPECT_EQ(LoadCursor(&sample_resources, "CURSOR_NONE"), nullptr);
    EXPECT_EQ(LoadIcon(&sample_resources, 100), nullptr);
    EXPECT_NE(LoadIcon(nullptr, IDI_APPLICATION), nullptr);

    SetFocus(right);
    ui.key(VK_F1);
    ui.pump();
    // F1 becomes a help request for the focused window, carrying its control number 2.
    EXPECT_EQ(seen.help_ids, std::vector<int> {2});
    pointer = nullptr;
}

TEST(Pointer, DisablingTheWindowThatHasTheCaptureCancelsIt)
{
    TestDriver ui;
    Pointer seen;
    pointer = &seen;
    WNDCLASS view_class;
    view_class.lpfnWndProc = ViewProc;
    view_class.lpszClassName = "View";
    RegisterClass(view_class);
    const HWND view = CreateWindowEx(0, "View", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr,
        nullptr, nullptr, nullptr);
    const HWND other = CreateWindowEx(0, "View", "", WS_POPUP | WS_VISIBLE, 300, 0, 200, 100, nullptr,
        nullptr, nullptr, nullptr);
    ui.mouse(view, WM_LBUTTONDOWN, {10, 10});
    ui.pump();
    // The press has to be pumped first, since the view takes the capture only when it handles the
    // message.
    ASSERT_EQ(GetCapture(), view);
    // Disabling another window leaves the capture alone.
    EnableWindow(other, FALSE);
    EXPECT_EQ(GetCapture(), view);
    // The owner of a modal dialog is disabled: its drag ends and the dialog gets the mouse.
    EnableWindow(view, FALSE);
    EXPECT_EQ(GetCapture(), nullptr);
    EnableWindow(view, TRUE);
    EnableWindow(other, TRUE);
    // Both views are enabled again before the press, so the second one can take the capture the
    // first has lost.
    ui.mouse(other, WM_LBUTTONDOWN, {20, 20});
    ui.pump();
    EXPECT_EQ(GetCapture(), other);
    ReleaseCapture();
    DestroyWindow(other);
    DestroyWindow(view);
    // The class can be removed only after its last window is destroyed.
    UnregisterClass("View", nullptr);
    pointer = nullptr;
}

} // namespace
