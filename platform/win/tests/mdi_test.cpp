/*
 * Checks a multiple document frame: which child is active, how the window menu lists the children,
 * the MDI keys, and how children are arranged and closed. The fixture builds a frame with a menu,
 * an MDI client inside it and two pages, in that order, since each needs the one before. FrameProc
 * and PageProc are plain functions, so they reach the client and the list of activations through
 * two globals that SetUp fills and TearDown clears. Tests drive the client with WM_MDI messages or
 * keys and read the result back through active(), listed() and place().
 */
#include "platform/win/driver/test_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace win;
using ::testing::ElementsAre;

// The id of the first child; later children count up from it. It lies above the menu's own command
// 40002, so that a child's id is not mistaken for a command.
constexpr UINT first_child = 40043;
HWND client = nullptr;
std::vector<std::pair<HWND, HWND>>* activations = nullptr; // (deactivated, activated)

// DefFrameProc needs the client for each message. The global is still null while the frame itself
// is being created, because the client is made afterwards as its child.
LRESULT FrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefFrameProc(frame, client, message, wParam, lParam);
}

LRESULT PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Both the child that loses the activation and the one that gains it get this message, with
    // the gaining one in lParam. Recording just in the latter gives one entry per change.
    if (message == WM_MDIACTIVATE && handle_from<HWND>(static_cast<std::uintptr_t>(lParam)) == page)
        activations->emplace_back(handle_from<HWND>(wParam), page);
    return DefMDIChildProc(page, message, wParam, lParam);
}

class Mdi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the pages are created, as creating them already activates them and
        // PageProc writes through this pointer.
        activations = &seen;
        WNDCLASS frame_class;
        frame_class.lpfnWndProc = FrameProc;
        frame_class.lpszClassName = "DocDisplay";
        RegisterClass(frame_class);
        WNDCLASS page_class;
        page_class.lpfnWndProc = PageProc;
        page_class.lpszClassName = "KelDisplay";
        RegisterClass(page_class);

        bar = CreateMenu();
        window_menu = CreatePopupMenu();
        AppendMenu(window_menu, MF_STRING, 40002, "&Cascade");
        AppendMenu(bar, MF_POPUP, handle_value(window_menu), "&Window");
        frame = CreateWindowEx(0, "DocDisplay", "Document Display",
            WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr, bar, nullptr, nullptr);
        // Tells the client which menu gets the list of children and where their ids begin.
        CLIENTCREATESTRUCT settings {window_menu, first_child};
        RECT area;
        GetClientRect(frame, &area);
        client = CreateWindowEx(0, MDICLIENT_CLASS, "", WS_CHILD | WS_VISIBLE, 0, 0, area.right,
            area.bottom, frame, control_id(599), nullptr, &settings);
        // The order matters to the tests: the second page is created last and so starts out
        // active.
        first = page("Page 1");
        second = page("Page 2");
    }
    void TearDown() override
    {
        activations = nullptr;
        client = nullptr;
    }

    // The client creates the child itself and returns its handle as the result of WM_MDICREATE.
    // The default position and size are left to the client.
    HWND page(std::string_view title)
    {
        MDICREATESTRUCT request;
        request.szClass = "KelDisplay";
        request.szTitle = title;
        request.x = request.cx = CW_USEDEFAULT;
        return handle_from<HWND>(
            static_cast<std::uintptr_t>(SendMessage(client, WM_MDICREATE, 0, to_lparam(&request))));
    }

    HWND active() const
    {
        return handle_from<HWND>(static_cast<std::uintptr_t>(SendMessage(client, WM_MDIGETACTIVE)));
    }

    // The window menu's items in order, with " *" after a checked one, which marks the active
    // child. A separator appears as an empty text.
    std::vector<std::string> listed() const
    {
        std::vector<std::string> items;
        for (int i = 0; i < GetMenuItemCount(window_menu); ++i) {
            std::string text = GetMenuString(window_menu, static_cast<UINT>(i), MF_BYPOSITION);
            if (GetMenuState(window_menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_CHECKED)
                text += " *";
            items.push_back(text);
        }
        return items;
    }

    // The window's rectangle in the client's coordinates. Only the corner is converted, and the
    // width and height are added to it again.
    static RECT place(HWND window)
    {
        RECT rect;
        GetWindowRect(window, &rect);
        POINT corner {rect.left, rect.top};
        ScreenToClient(client, &corner);
        return {corner.x, corner.y, corner.x + rect.width(), corner.y + rect.height()};
    }

    TestDriver ui;
    std::vector<std::pair<HWND, HWND>> seen;
    HMENU bar = nullptr;
    HMENU window_menu = nullptr;
    HWND frame = nullptr;
    HWND first = nullptr;
    HWND second = nullptr;
};

TEST_F(Mdi, NewestChildIsActiveAndListedInTheWindowMenu)
{
    ASSERT_TRUE(first && second);
    EXPECT_EQ(active(), second);
    EXPECT_EQ(GetFocus(), second);
    // The first page had no predecessor, so its entry has a null handle. Creating the second page
    // took the activation from the first.
    EXPECT_THAT(seen, ElementsAre(std::pair {HWND {}, first}, std::pair {first, second}));
    EXPECT_EQ(GetDlgCtrlID(first), static_cast<int>(first_child));
    EXPECT_THAT(listed(), ElementsAre("&Cascade", "", "&1 Page 1", "&2 Page 2 *"));

    // Choosing a child in the window menu reaches the frame as a command with the child's id, and
    // DefFrameProc activates that child.
    SendMessage(frame, WM_COMMAND, MAKEWPARAM(first_child, 0), 0);
    EXPECT_EQ(active(), first);
    SetWindowText(second, "Renamed");
    EXPECT_THAT(listed(), ElementsAre("&Cascade", "", "&1 Page 1 *", "&2 Renamed"));
}

TEST_F(Mdi, NextPreviousAndTheControlKeys)
{
    SendMessage(client, WM_MDINEXT, 0, 0);
    EXPECT_EQ(active(), first);
    // A nonzero lParam asks for the previous child instead of the next. With two pages either
    // direction reaches the other one.
    SendMessage(client, WM_MDINEXT, 0, 1);
    EXPECT_EQ(active(), second);

    MSG key;
    key.message = WM_KEYDOWN;
    key.wParam = VK_TAB;
    EXPECT_FALSE(TranslateMDISysAccel(client, &key)) << "Tab alone is no MDI key";
    ui.key(VK_TAB, control_key);
    MSG msg;
    int translated = 0;
    // Each message is offered to the MDI keys first and dispatched if they do not take it, as a
    // frame's message loop does. Of what Ctrl+Tab puts in the queue, one message counts as
    // translated.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        if (TranslateMDISysAccel(client, &msg))
            ++translated;
        else
            DispatchMessage(&msg);
    EXPECT_EQ(translated, 1);
    EXPECT_EQ(active(), first);

    // Ctrl+F4 closes the active child, which is the first page at this point.
    ui.key(VK_F4, control_key);
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        if (!TranslateMDISysAccel(client, &msg))
            DispatchMessage(&msg);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(active(), second);
    // The numbers in the menu follow the remaining children, so "Page 2" moves up to 1.
    EXPECT_THAT(listed(), ElementsAre("&Cascade", "", "&1 Page 2 *"));
}

TEST_F(Mdi, CascadeAndTileShareTheClientArea)
{
    RECT area;
    GetClientRect(client, &area);
    // The offset between cascaded windows, across and down: the height of a caption plus that of a
    // sizing frame.
    const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
    SendMessage(client, WM_MDICASCADE);
    // Two windows make one step, so each is smaller than the area by one step. The first starts in
    // the corner, and the second is shifted and ends at the far edge.
    EXPECT_EQ(place(first), (RECT {0, 0, area.right - step, area.bottom - step}));
    EXPECT_EQ(place(second), (RECT {step, step, area.right, area.bottom}));

    SendMessage(client, WM_MDITILE, MDITILE_HORIZONTAL);
    // Tiling starts with the active child, so the second page gets the upper half and the first
    // the lower.
    EXPECT_EQ(place(second), (RECT {0, 0, area.right, area.bottom / 2}));
    EXPECT_EQ(place(first), (RECT {0, area.bottom / 2, area.right, area.bottom}));

    SendMessage(client, WM_MDITILE, MDITILE_VERTICAL);
    EXPECT_EQ(place(second), (RECT {0, 0, area.right / 2, area.bottom}));

    SendMessage(client, WM_MDIMAXIMIZE, handle_value(first));
    BOOL maximized = FALSE;
    SendMessage(client, WM_MDIGETACTIVE, 0, to_lparam(&maximized));
    EXPECT_TRUE(IsZoomed(first));
    RECT inside;
    GetClientRect(first, &inside);
    // The frame and caption of a maximized child lie outside the visible area, so its inside is as
    // large as the whole MDI client.
    EXPECT_EQ(inside, area);
}

TEST_F(Mdi, ClosingEveryChildLeavesNoneActive)
{
    EnumChildWindows(
        client,
        [](HWND child, LPARAM) {
            // EnumChildWindows also visits windows nested deeper, so the parent is compared to
            // pick out the MDI children themselves.
            if (GetParent(child) == client)
                SendMessage(client, WM_MDIDESTROY, handle_value(child));
            return TRUE;
        },
        0);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(IsWindow(second));
    EXPECT_EQ(active(), nullptr);
    // With the last child gone, the separator leaves the menu as well.
    EXPECT_THAT(listed(), ElementsAre("&Cascade"));
    // An emptied client still takes a new page and activates it.
    const HWND again = page("Again");
    EXPECT_EQ(active(), again);
}

} // namespace
