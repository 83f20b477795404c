/*
 * Drives the menu and accelerator calls against a scripted test driver and checks the commands
 * that come out. The fixture opens a visible frame with a menu loaded from the sample resources,
 * and its window procedure appends the raw wParam of each WM_COMMAND to the fixture's list. A test
 * scripts a menu choice, a pop-up answer or key presses, lets the queue run, and then compares the
 * list. Nothing posted is in the list until the queue has been pumped or drained.
 */
#include "platform/win/driver/test_driver.h"
#include "sample.rc.h"
#include "sample_ids.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace win;
using ::testing::ElementsAre;

// A window procedure is a plain function with no fixture argument, so it reaches the running
// test's list through this pointer. It is null between tests.
std::vector<WPARAM>* commands = nullptr;

LRESULT MenuFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The whole wParam is kept because its high word tells the source apart: 0 for a menu pick, 1
    // for an accelerator.
    if (message == WM_COMMAND)
        commands->push_back(wParam);
    return DefWindowProc(window, message, wParam, lParam);
}

class Menus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the window exists, since the procedure dereferences it as soon as a command
        // arrives.
        commands = &seen;
        WNDCLASS frame_class;
        frame_class.lpfnWndProc = MenuFrameProc;
        frame_class.lpszClassName = "Frame";
        RegisterClass(frame_class);
        frame = CreateWindowEx(0, "Frame", "frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
            300, nullptr, LoadMenu(&sample_resources, "LOGINMENU"), nullptr, nullptr);
        SetFocus(frame);
    }
    void TearDown() override { commands = nullptr; }

    // Empties the queue without blocking. A message that the table turns into a command is not
    // dispatched as a key as well.
    void handle_with(HACCEL table)
    {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            if (!TranslateAccelerator(frame, table, &msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
    }

    TestDriver ui;
    std::vector<WPARAM> seen;
    HWND frame = nullptr;
};

TEST_F(Menus, PopupInsertedByPositionAndMenusSwitchedAtRunTime)
{
    const HMENU bar = GetMenu(frame);
    ASSERT_EQ(GetMenuItemCount(bar), 2);
    const HMENU tools = CreatePopupMenu();
    AppendMenu(tools, MF_STRING, 1001, "Custom &one");
    AppendMenu(tools, MF_STRING | MF_GRAYED, 1002, "Custom &two");
    ASSERT_TRUE(InsertMenu(bar, 1, MF_BYPOSITION | MF_POPUP, handle_value(tools), "&Tools"));
    EXPECT_EQ(GetSubMenu(bar, 1), tools);
    EXPECT_EQ(GetMenuString(bar, 1, MF_BYPOSITION), "&Tools");
    // For an item that opens a pop-up, the high byte holds the pop-up's item count: two items give
    // 0x200, combined with MF_POPUP.
    EXPECT_EQ(GetMenuState(bar, 1, MF_BYPOSITION), (2u << 8) | MF_POPUP);
    EXPECT_EQ(GetMenuItemID(bar, 1), 0xFFFFFFFFu);
    // Enabling and checking return the earlier state. The lookup by command starts at the bar and
    // still finds 1002 inside the pop-up.
    EXPECT_EQ(EnableMenuItem(bar, 1002, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(CheckMenuItem(bar, 1001, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(EnableMenuItem(bar, 4242, MF_BYCOMMAND | MF_GRAYED), 0xFFFFFFFFu);
    EXPECT_TRUE(ui.choose_menu(frame, 1002));
    ui.pump();
    EXPECT_THAT(seen, ElementsAre(MAKEWPARAM(1002, 0)));

    const HMENU other = CreateMenu();
    AppendMenu(other, MF_STRING, 7, "&Only");
    EXPECT_TRUE(SetMenu(frame, other));
    EXPECT_EQ(GetMenu(frame), other);
    // Command 1001 hangs under the old bar, which the frame no longer shows, so the driver cannot
    // choose it.
    EXPECT_THROW(ui.choose_menu(frame, 1001), DriverError);

    ASSERT_TRUE(RemoveMenu(bar, 1, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(tools)) << "removing keeps the pop-up";
    // The removal left positions 0 and 1, so the appended pop-up lands at 2, the position deleted
    // next.
    AppendMenu(bar, MF_POPUP, handle_value(tools), "&Tools");
    ASSERT_TRUE(DeleteMenu(bar, 2, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(tools)) << "deleting destroys it";
    // The frame now owns the other menu, so the detached bar has to be destroyed by hand.
    DestroyMenu(bar);
}

TEST_F(Menus, PopupMenuPickComesFromTheScript)
{
    const HMENU popup = GetSubMenu(LoadMenu(&sample_resources, "LOGINMENU"), 0);
    // Answers are used up in the order given, one for each TrackPopupMenu call below.
    ui.answer_popup_menu(IDM_FILE_EXIT);
    ui.answer_popup_menu(IDM_FILE_LOGIN);
    ui.answer_popup_menu(IDM_FILE_PRINT);
    EXPECT_TRUE(TrackPopupMenu(popup, TPM_RIGHTBUTTON, 10, 20, 0, frame));
    EXPECT_EQ(
        TrackPopupMenu(popup, TPM_RETURNCMD, 10, 20, 0, frame), static_cast<BOOL>(IDM_FILE_LOGIN));
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 10, 20, 0, frame), 0)
        << "a greyed item cannot be picked";
    // The three answers are spent, so a fourth pop-up is an error in the script.
    EXPECT_THROW(TrackPopupMenu(popup, 0, 0, 0, 0, frame), DriverError);
    ui.pump();
    EXPECT_THAT(seen, ElementsAre(MAKEWPARAM(IDM_FILE_EXIT, 0)));
    EXPECT_EQ(ui.popup_menus().front().at, (POINT {10, 20}));
}

TEST_F(Menus, AcceleratorsMatchKeysWithTheirModifiersAndCharacters)
{
    const HACCEL table = LoadAccelerators(&sample_resources, "MAINACCEL");
    ASSERT_TRUE(table);
    // Six inputs give four commands: Ctrl+F3 and the plain P match no entry, because modifiers
    // must agree exactly.
    ui.key(VK_F3);
    ui.key(VK_F3, shift_key);
    ui.key(VK_F3, control_key);
    ui.type("]");
    ui.key('P', control_key);
    ui.key('P');
    handle_with(table);
    EXPECT_THAT(seen,
        ElementsAre(MAKEWPARAM(IDM_FIND_NEXT, 1), MAKEWPARAM(IDM_FIND_PREVIOUS, 1),
            MAKEWPARAM(IDM_BRIGHTER, 1), MAKEWPARAM(IDM_FILE_PRINT, 1)));
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    EXPECT_EQ(LoadAccelerators(&sample_resources, "NOSUCH"), nullptr);
}

} // namespace
