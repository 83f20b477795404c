// Resizable dialogs: anchors of each kind followed when the user drags the sizing border, the
// opening size as the smallest, the frame and the size grip.
#include "platform/win/driver/test_driver.h"

#include <gtest/gtest.h>

namespace {

using namespace win;

// Gives the plain dialog procedure access to the running fixture's layout. It is null outside a
// test.
win::ResizableLayout* layout = nullptr;

INT_PTR LayoutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // The controls exist by the time of WM_INITDIALOG, so they can be anchored here. The
        // layout is attached to the dialog first, then started, then given its anchors.
        layout->create(dialog);
        layout->start();
        // The first anchor guides the control's top left corner and the second its bottom right,
        // so two different anchors stretch the control.
        layout->anchor(10, ANCHOR_TOP_LEFT, ANCHOR_BOTTOM_RIGHT);
        // A single anchor moves both corners alike, so the button keeps its size.
        layout->anchor(11, ANCHOR_BOTTOM_RIGHT);
        layout->anchor(12, ANCHOR_TOP_LEFT, ANCHOR_TOP_RIGHT);
        layout->anchor(13, ANCHOR_BOTTOM_LEFT, ANCHOR_BOTTOM_RIGHT);
        layout->anchor(14, ANCHOR_NONE);
        return TRUE;
    }
    LRESULT answer = 0;
    if (layout && layout->handle(message, wParam, lParam, answer)) {
        // A dialog procedure returns only whether it handled the message; the real result has to
        // be left in DWLP_MSGRESULT.
        SetWindowLongPtr(dialog, DWLP_MSGRESULT, answer);
        return TRUE;
    }
    return FALSE;
}

// Gives a control's place in the dialog's client coordinates, so that it can be compared before
// and after a resize wherever the dialog stands on the screen. Only the corner is converted; width
// and height are the same in both systems.
RECT place_of(HWND dialog, int id)
{
    RECT rect;
    GetWindowRect(GetDlgItem(dialog, id), &rect);
    POINT corner {rect.left, rect.top};
    ScreenToClient(dialog, &corner);
    return {corner.x, corner.y, corner.x + rect.width(), corner.y + rect.height()};
}

SIZE window_size(HWND window)
{
    RECT rect;
    GetWindowRect(window, &rect);
    return {rect.width(), rect.height()};
}

class ResizableLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the dialog is created, because WM_INITDIALOG runs inside that call and
        // uses the pointer at once.
        layout = &resizable;
        // The template asks for a fixed modal frame and no sizing border. The test expects the
        // layout to exchange the one for the other.
        form.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        form.ex_style = WS_EX_APPWINDOW;
        form.cx = 200;
        form.cy = 100;
        form.caption = "Sizes";
        form.items = items;
        dialog = CreateDialogIndirectParam(nullptr, form, nullptr, LayoutProc);
    }
    void TearDown() override
    {
        // The dialog goes first, so that messages sent while it is destroyed still find the
        // layout.
        DestroyWindow(dialog);
        layout = nullptr;
    }

    // The ids run from 10 to 14 without a gap, since the test finds a control's earlier place at
    // index id - 10.
    static constexpr DialogItemTemplate items[] = {
        {"ListBox", "", 10, WS_VISIBLE, 0, 10, 10, 100, 50, 0},
        {"Button", "OK", 11, WS_VISIBLE, 0, 150, 80, 40, 12, 0},
        {"Static", "", 12, WS_VISIBLE, 0, 10, 2, 180, 6, 0},
        {"Edit", "", 13, WS_VISIBLE, 0, 10, 80, 100, 12, 0},
        {"Static", "left alone", 14, WS_VISIBLE, 0, 120, 10, 40, 8, 0},
    };
    TestDriver ui;
    // Qualified because the fixture bears the same name as the type it tests.
    win::ResizableLayout resizable;
    DialogTemplate form;
    HWND dialog = nullptr;
};

TEST_F(ResizableLayout, ControlsFollowTheirAnchorsAndTheWindowStaysAtLeastAsLargeAsItOpened)
{
    ASSERT_TRUE(dialog);
    const auto style = static_cast<DWORD>(GetWindowLongPtr(dialog, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtr(dialog, GWL_EXSTYLE));
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_FALSE(ex_style & (WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME));
    RECT client;
    GetClientRect(dialog, &client);
    // The template's 200 by 100 are dialog units and have to be turned into pixels before they can
    // match the client area.
    RECT expected_client {0, 0, 200, 100};
    MapDialogRect(dialog, &expected_client);
    EXPECT_EQ(client, expected_client) << "the sizing frame keeps the client area";

    const SIZE opened = window_size(dialog);
    std::vector<RECT> before;
    for (int id = 10; id <= 14; ++id)
        before.push_back(place_of(dialog, id));

    ui.resize(dialog, {opened.cx + 100, opened.cy + 60});
    ui.pump();
    EXPECT_EQ(window_size(dialog), (SIZE {opened.cx + 100, opened.cy + 60}));
    // The rectangle holds distances, not a place. With the dialog 100 wider and 60 higher, an edge
    // anchored to the right moves by 100 and one anchored to the bottom by 60.
    struct Case {
        int id;
        RECT moved; // by how much each edge moved
    };
    const Case cases[] = {
        {10, {0, 0, 100, 60}}, // grows with the dialog
        {11, {100, 60, 100, 60}}, // moves with the bottom right corner
        {12, {0, 0, 100, 0}}, // widens along the top
        {13, {0, 60, 100, 60}}, // widens along the bottom
        {14, {0, 0, 0, 0}}, // not anchored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const RECT was = before[static_cast<std::size_t>(c.id - 10)];
        EXPECT_EQ(place_of(dialog, c.id),
            (RECT {was.left + c.moved.left, was.top + c.moved.top, was.right + c.moved.right, was.bottom + c.moved.bottom}));
    }
    // Read again, since the client area has grown with the window and the grip is measured against
    // the new corner.
    GetClientRect(dialog, &client);
    const HWND grip = resizable.grip();
    ASSERT_TRUE(IsWindow(grip));
    EXPECT_EQ(GetClassName(grip), "ScrollBar");
    EXPECT_TRUE(GetWindowLongPtr(grip, GWL_STYLE) & SBS_SIZEGRIP);
    RECT grip_rect;
    GetWindowRect(grip, &grip_rect);
    POINT corner {grip_rect.right, grip_rect.bottom};
    ScreenToClient(dialog, &corner);
    EXPECT_EQ(corner, (POINT {client.right, client.bottom})) << "the grip sits in the corner";

    // Smaller than it opened: the smallest size; back to the opening size: the first places.
    ui.resize(dialog, {opened.cx - 50, opened.cy + 10});
    ui.pump();
    // Each direction is limited by itself: the width 50 below the opening size is raised back to
    // it, while the height 10 above is kept.
    EXPECT_EQ(window_size(dialog), (SIZE {opened.cx, opened.cy + 10}));
    ui.resize(dialog, {10, 10});
    ui.pump();
    EXPECT_EQ(window_size(dialog), opened);
    // Back at the opening size every control must be exactly where it began, so repeated resizing
    // may not add up rounding or drift.
    for (int id = 10; id <= 14; ++id)
        EXPECT_EQ(place_of(dialog, id), before[static_cast<std::size_t>(id - 10)]) << id;
}

TEST_F(ResizableLayout, WindowsWithoutASizingFrameKeepTheirSize)
{
    // The window has a caption but no WS_THICKFRAME, so there is no sizing border to drag and the
    // request changes nothing.
    const HWND fixed = CreateWindowEx(0, "Static", "fixed", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 200, 100,
        nullptr, nullptr, nullptr, nullptr);
    ui.resize(fixed, {400, 300});
    ui.pump();
    EXPECT_EQ(window_size(fixed), (SIZE {200, 100}));
    DestroyWindow(fixed);
}

} // namespace
