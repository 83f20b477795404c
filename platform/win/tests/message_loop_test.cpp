/*
 * Exercises the message loop under a driver whose clock and input are scripted. The fixture
 * creates a main window whose procedure notes timer ticks, paints, two user messages and the shift
 * state in a shared record, and run() plays the part of a program's loop. Steps queued with then()
 * act while that loop waits, so they have to be queued before it starts. The tests then compare
 * the record, the loop's exit code and the state of the windows.
 */
#include "platform/win/driver/test_driver.h"
#include "sample.rc.h"
#include "sample_ids.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace win;
using ::testing::ElementsAre;

// A main window that notes what reaches it.
struct Seen {
    std::vector<UINT> messages;
    std::vector<DWORD> timer_ticks;
    // Stays 0 until a space arrives, then 1 if shift was down and 2 if it was up, so a key that
    // never came is not mistaken for an unshifted one.
    int shift_state_at_space = 0;
};

// Lets the plain window procedure reach the fixture's record. It has to be set before the main
// window is created.
Seen* seen = nullptr;

LRESULT MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        // The message's own time is noted, so the ticks can be compared with the driven clock.
        seen->timer_ticks.push_back(GetMessageTime());
        // The second tick ends the loop with code 5, which the timer test expects from run().
        if (seen->timer_ticks.size() == 2)
            PostQuitMessage(5);
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE)
            seen->shift_state_at_space = GetKeyState(VK_SHIFT) < 0 ? 1 : 2;
        return 0;
    case WM_USER + 100:
    case WM_USER + 101:
    case WM_PAINT:
        seen->messages.push_back(message);
        // The default handling of WM_PAINT validates the window. Without it the update region
        // would remain and paint messages would keep coming.
        return DefWindowProc(window, message, wParam, lParam);
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

class MessageLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen = &record;
        WNDCLASS main_class;
        main_class.lpfnWndProc = MainProc;
        main_class.lpszClassName = "SampleMain";
        ASSERT_TRUE(RegisterClass(main_class));
        // A class name can be registered only once, so the same class is refused the second time.
        EXPECT_FALSE(RegisterClass(main_class));
        main = CreateWindowEx(0, "SampleMain", "Sample", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
            CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(main);
    }
    void TearDown() override { seen = nullptr; }

    // The program's loop: each message offered to the modeless dialog first.
    static int run(HWND modeless)
    {
        MSG msg;
        BOOL got;
        // GetMessage gives 0 for quit and -1 for failure, so the test must be "> 0"; a plain truth
        // test would loop on -1.
        while ((got = GetMessage(&msg, nullptr, 0, 0)) > 0) {
            // A message the dialog has consumed must not be dispatched again. With a null dialog
            // everything goes straight to the windows.
            if (!modeless || !IsDialogMessage(modeless, &msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
        }
        // On quit the exit code travels in wParam; a failed wait becomes -1.
        return got == 0 ? static_cast<int>(msg.wParam) : -1;
    }

    TestDriver ui;
    Seen record;
    HWND main = nullptr;
};

struct Wait {
    bool cancelled = false;
    std::vector<UINT> commands;
};

INT_PTR WaitProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // The creation parameter arrives only with WM_INITDIALOG, so the pointer is stored in the
        // dialog for later messages.
        SetWindowLongPtr(dialog, DWLP_USER, lParam);
        EnableMenuItem(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
        SendDlgItemMessage(dialog, IDC_WAIT_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 10));
        return TRUE;
    }
    if (message == WM_COMMAND) {
        auto* wait = reinterpret_cast<Wait*>(GetWindowLongPtr(dialog, DWLP_USER));
        wait->commands.push_back(LOWORD(wParam));
        // The caller's Wait outlives the dialog, so its fields can still be read after the window
        // is destroyed. The quit code 3 then ends the loop that serves this modeless dialog.
        wait->cancelled = true;
        DestroyWindow(dialog);
        PostQuitMessage(3);
        return TRUE;
    }
    return FALSE;
}

TEST_F(MessageLoop, ModelessDialogGetsItsKeysThroughIsDialogMessage)
{
    Wait wait;
    const HWND box
        = CreateDialogParam(&sample_resources, "DIALOG_WAIT", main, WaitProc, to_lparam(&wait));
    ASSERT_TRUE(box);
    EXPECT_TRUE(IsWindowVisible(box));
    EXPECT_EQ(GetParent(box), main);
    EXPECT_EQ(GetFocus(), GetDlgItem(box, IDCANCEL));
    SetDlgItemText(box, IDC_WAIT_LINE, "Page 3 of 10");
    SendDlgItemMessage(box, IDC_WAIT_BAR, PBM_SETPOS, 3, 0);

    ui.then([&] {
        EXPECT_EQ(ui.text(box, IDC_WAIT_LINE), "Page 3 of 10");
        EXPECT_EQ(SendDlgItemMessage(box, IDC_WAIT_BAR, PBM_GETPOS), 3);
        // WM_INITDIALOG greyed SC_CLOSE, so closing by the system menu is refused and Escape is
        // left as the way out.
        EXPECT_FALSE(ui.close(box));
        ui.key(VK_ESCAPE);
    });
    EXPECT_EQ(run(box), 3);
    EXPECT_TRUE(wait.cancelled);
    EXPECT_THAT(wait.commands, ElementsAre(IDCANCEL));
    EXPECT_FALSE(IsWindow(box));
}

TEST_F(MessageLoop, EscapeNotOfferedToTheDialogIsJustAKey)
{
    Wait wait;
    const HWND box
        = CreateDialogParam(&sample_resources, "DIALOG_WAIT", main, WaitProc, to_lparam(&wait));
    ui.key(VK_ESCAPE);
    ui.then([] { PostQuitMessage(0); });
    // With no dialog passed to the loop, nothing turns Escape into IDCANCEL, and only the scripted
    // quit ends the run.
    EXPECT_EQ(run(nullptr), 0);
    EXPECT_FALSE(wait.cancelled);

    ui.key(VK_ESCAPE);
    ui.pump(); // offers each message to its dialog, as the program's loop does
    EXPECT_TRUE(wait.cancelled);
    EXPECT_FALSE(IsWindow(box));
}

TEST_F(MessageLoop, TimerFiresOnceWhenTheDrivenClockPassesIt)
{
    const DWORD start = GetTickCount();
    EXPECT_EQ(SetTimer(main, 100, 60000), 100u);
    // The clock stops one millisecond short of the 60000 period, then the next step adds the
    // missing one.
    ui.then([&] { ui.advance(59999); });
    ui.then([&] {
        EXPECT_TRUE(record.timer_ticks.empty());
        ui.advance(1);
    });
    ui.then([&] {
        EXPECT_EQ(record.timer_ticks.size(), 1u);
        // Three whole periods pass in one jump, yet only one more tick arrives, at 60000 + 180000
        // = 240000 after the start.
        ui.advance(3 * 60000);
    });
    EXPECT_EQ(run(nullptr), 5);
    EXPECT_THAT(record.timer_ticks, ElementsAre(start + 60000, start + 240000));
    // Quitting the loop leaves the timer set, so the first kill succeeds and the second finds
    // nothing.
    EXPECT_TRUE(KillTimer(main, 100));
    EXPECT_FALSE(KillTimer(main, 100));
}

TEST_F(MessageLoop, PostedMessagesComeFirstThenPaintThenTimers)
{
    InvalidateRect(main, nullptr, TRUE);
    SetTimer(main, 1, 10);
    // The paint and the timer are both due before the two messages are posted, so the order found
    // below comes from priority and not from age.
    ui.advance(10);
    PostMessage(main, WM_USER + 100);
    PostMessage(main, WM_USER + 101);
    MSG msg;
    std::vector<UINT> order;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE) && order.size() < 4) {
        order.push_back(msg.message);
        // Dispatching the paint clears the update region, as checked below. The tick is only
        // noted, never delivered to the window.
        if (msg.message != WM_TIMER)
            DispatchMessage(&msg);
    }
    EXPECT_THAT(order, ElementsAre(WM_USER + 100, WM_USER + 101, WM_PAINT, WM_TIMER));
    RECT update;
    EXPECT_FALSE(GetUpdateRect(main, &update, FALSE));
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(MessageLoop, KeyStateIsThatOfTheMomentTheKeyWasPressed)
{
    SetFocus(main);
    ui.key(VK_SPACE, shift_key);
    // The asynchronous state is already that of the present, with shift up, while GetKeyState
    // follows the message being handled.
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
    ui.pump();
    EXPECT_EQ(record.shift_state_at_space, 1);
    ui.key(VK_SPACE);
    ui.pump();
    EXPECT_EQ(record.shift_state_at_space, 2);
}

TEST_F(MessageLoop, LoopThatWaitsWithNothingScriptedFailsLoudly)
{
    // Uses up whatever creating the window left in the queue, so that the next wait really has
    // nothing to return.
    ui.pump();
    MSG msg;
    EXPECT_THROW(GetMessage(&msg, nullptr, 0, 0), DriverError);
    // Without a host there is nobody to wait for, and GetMessage reports failure instead of
    // throwing. The driver is put back for the rest of the test.
    SetHost(nullptr);
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), -1);
    SetHost(&ui);
}

TEST_F(MessageLoop, QuitEndsANestedModalLoopAndReachesTheOuterOne)
{
    ui.then([] { PostQuitMessage(9); });
    // The dialog procedure handles nothing, so only the quit can end the modal loop. The result is
    // 0, the owner is enabled again, and the quit with its code 9 is still there for the outer
    // loop.
    const INT_PTR result = DialogBoxParam(&sample_resources, "DIALOG_OPTIONS", main,
        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(IsWindowEnabled(main));
    MSG msg;
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 9u);
}

} // namespace
