/*
 * Drives a toolbar through window messages and simulated mouse input, then checks what it tells
 * its parent and how its buttons change. The fixture passes a table of button records to
 * create_toolbar. The toolbar works on that same table, so tests read a button's state and window
 * straight from it. ParentProc, the parent's window procedure, records command and scroll messages
 * in the fixture's list through a global pointer, which must be set before the toolbar sends
 * anything and cleared before the fixture goes away. The last test renders the buttons with Qt and
 * compares pixels instead of messages.
 */
#include "client/viewer/frame/toolbar.h"

#include "client/viewer/annotation/annotation_toolbar.h"
#include "platform/win/constants.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/message.h"
#include "platform/win/qt/qt_view.h"
#include "platform/win/window.h"


#include <QImage>
#include <QWidget>
#include <array>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {

struct Seen {
    win::UINT message = 0;
    win::WPARAM wParam = 0;
    win::LPARAM lParam = 0;
};
// A window procedure is a plain function with no access to the fixture, so the current test lends
// it its list here. While this is null, messages pass through unrecorded.
std::vector<Seen>* seen = nullptr;

win::LRESULT ParentProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    // Recording does not consume the message: it still goes on to DefWindowProc below, like those
    // that are not recorded.
    if (seen && (message == win::WM_COMMAND || message == win::WM_HSCROLL))
        seen->push_back({message, wParam, lParam});
    return win::DefWindowProc(window, message, wParam, lParam);
}

// Without a disabled bitmap the button has no disabled look, which decides whether disabling hides
// it or greys it. Bitmap slot 2 keeps its default; slots 0, 1 and 3 are named.
ToolbarButton make_button(int id, int x, int state, int cycle, const char* disabled = nullptr)
{
    ToolbarButton record;
    record.identifier = id;
    record.x = x;
    record.y = 4;
    record.width = 24;
    record.height = 24;
    record.state = state;
    record.cycle = cycle;
    record.disabled_bitmap = disabled;
    record.bitmaps[0] = "MAGUP";
    record.bitmaps[1] = "MAGUPD";
    record.bitmaps[3] = "MAGUPP";
    return record;
}

class Toolbar : public ::testing::Test {
protected:
    // The toolbar's global state is cleared first, so nothing carries over from the test before,
    // and the recorder is connected before the first window exists.
    void SetUp() override
    {
        toolbar_reset();
        seen = &commands;
        win::WNDCLASS parent_class;
        parent_class.lpfnWndProc = ParentProc;
        parent_class.lpszClassName = "ToolbarParent";
        win::RegisterClass(parent_class);
        parent = win::CreateWindowEx(0, "ToolbarParent", "parent", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE,
            0, 0, 640, 200, nullptr, nullptr, nullptr, nullptr);
        // The buttons sit edge to edge: x runs from 4 in steps of 24, the width of one. Between
        // them they cover the three cycles, both resting states, and disabled buttons with and
        // without a disabled look. The call below passes a bare pointer to the first record, and
        // the table closes with a blank one.
        buttons = {make_button(23, 4, button_up, 2), make_button(24, 28, button_down, 1),
            make_button(1, 52, button_down, 0), make_button(2, 76, button_up, 0),
            make_button(5, 100, button_disabled, 2), make_button(25, 124, button_up, 1, "FLIPX"),
            ToolbarButton {}};
        toolbar = create_toolbar(annotation_resources(), parent, 0, 0, 640, 32, 2, 51, buttons.data());
        ASSERT_NE(toolbar, nullptr);
    }
    // The list is a member of the fixture, so the global pointer would dangle once the test object
    // is destroyed.
    void TearDown() override { seen = nullptr; }

    // Returns the live record, not a copy, so a caller sees the state after the latest message. An
    // unknown id throws, which fails the test instead of reading a wrong button.
    ToolbarButton& record(int id)
    {
        for (ToolbarButton& button : buttons)
            if (button.identifier == id)
                return button;
        throw std::logic_error("no such button");
    }
    // Both points lie inside the 24 by 24 button, so this is a full click. The pump lets queued
    // messages arrive before the caller checks anything.
    void click(int id)
    {
        ui.mouse(record(id).window, win::WM_LBUTTONDOWN, {5, 5});
        ui.mouse(record(id).window, win::WM_LBUTTONUP, {5, 5});
        ui.pump();
    }
    std::vector<int> commands_sent() const
    {
        std::vector<int> out;
        for (const Seen& s : commands)
            if (s.message == win::WM_COMMAND)
                out.push_back(static_cast<int>(s.wParam));
        return out;
    }

    win::TestDriver ui;
    std::vector<Seen> commands;
    win::HWND parent = nullptr;
    win::HWND toolbar = nullptr;
    std::array<ToolbarButton, 7> buttons {};
};

TEST_F(Toolbar, ClicksStepThroughTheButtonsCycle)
{
    // Cycle 2 toggles, cycle 1 always ends up, cycle 0 goes back to the state before.
    const struct {
        int id;
        // The state expected after each successive click, starting from the state given in SetUp:
        // button 23 starts up, so its first click leaves it down.
        std::vector<int> states;
    } cases[] = {
        {23, {button_down, button_up, button_down}},
        {24, {button_up, button_up}},
        {1, {button_down, button_down}},
        {2, {button_up}},
    };
    for (const auto& c : cases) {
        for (int expected : c.states) {
            // Cleared for each click, so the count of one below belongs to this click alone.
            commands.clear();
            click(c.id);
            EXPECT_EQ(record(c.id).state, expected) << c.id;
            // The state message carries the button's id in lParam and must agree with the record.
            EXPECT_EQ(win::SendMessage(toolbar, toolbar_get_state, 0, c.id), expected) << c.id;
            // Button n of toolbar 51 reaches the parent as ((n & 0xFF) << 8) | 51.
            ASSERT_EQ(commands.size(), 1u) << c.id;
            // For button 23 this is (23 << 8) | 51 = 0x1733, or 5939.
            EXPECT_EQ(commands[0].wParam, static_cast<win::WPARAM>((c.id << 8) | 51)) << c.id;
            EXPECT_EQ(commands[0].lParam, win::to_lparam(record(c.id).window));
        }
    }
}

TEST_F(Toolbar, TheTemplateButtonOfTheMainToolbarArrivesAs0x0533)
{
    // Button 5 is created disabled and would ignore the click. Enabled, it comes up, and its cycle
    // of 2 then takes it down.
    enable_toolbar_button(toolbar, 5, true);
    click(5);
    EXPECT_EQ(commands_sent(), std::vector<int> {0x0533});
    EXPECT_EQ(record(5).state, button_down);
}

TEST_F(Toolbar, PressingLooksPressedAndMovingOffBeforeReleaseSendsNothing)
{
    const win::HWND button = record(23).window;
    ui.mouse(button, win::WM_LBUTTONDOWN, {5, 5});
    ui.pump();
    EXPECT_EQ(record(23).state, button_pressed);
    // The capture keeps mouse messages coming to the button after the pointer leaves it; the move
    // to x = 30 below depends on that.
    EXPECT_EQ(win::GetCapture(), button);
    ui.mouse(button, win::WM_MOUSEMOVE, {30, 5});
    ui.pump();
    EXPECT_EQ(record(23).state, button_up);
    // The button is 24 pixels wide and high, so 23, 23 is its last inside pixel and counts as
    // being back on it.
    ui.mouse(button, win::WM_MOUSEMOVE, {23, 23});
    ui.pump();
    EXPECT_EQ(record(23).state, button_pressed);
    // Released below the button, at y = 40: the press is dropped, the state from before it returns
    // and the capture ends.
    ui.mouse(button, win::WM_LBUTTONUP, {5, 40});
    ui.pump();
    EXPECT_EQ(record(23).state, button_up);
    EXPECT_EQ(win::GetCapture(), nullptr);
    EXPECT_TRUE(commands_sent().empty());

    // A button disabled while held ends the press without a command.
    ui.mouse(button, win::WM_LBUTTONDOWN, {5, 5});
    ui.pump();
    enable_toolbar_button(toolbar, 23, false);
    ui.mouse(button, win::WM_LBUTTONUP, {5, 5});
    ui.pump();
    EXPECT_TRUE(commands_sent().empty());
    EXPECT_EQ(record(23).state, button_disabled);
    EXPECT_EQ(win::GetCapture(), nullptr);

    // A disabled button ignores the mouse.
    click(5);
    EXPECT_EQ(record(5).state, button_disabled);
    EXPECT_TRUE(commands_sent().empty());
}

TEST_F(Toolbar, DisablingHidesAButtonWithoutADisabledLookAndEnablingBringsItsStateBack)
{
    EXPECT_FALSE(win::IsWindowVisible(record(5).window)); // created disabled, no disabled look
    EXPECT_TRUE(win::IsWindowVisible(record(23).window));
    click(23);
    ASSERT_EQ(record(23).state, button_down);
    // Button 23 has no disabled bitmap, so it vanishes. It was down, and enabling it must bring
    // back down, not up.
    enable_toolbar_button(toolbar, 23, false);
    EXPECT_FALSE(win::IsWindowVisible(record(23).window));
    EXPECT_EQ(is_toolbar_button_enabled(toolbar, 23), 0);
    enable_toolbar_button(toolbar, 23, true);
    EXPECT_TRUE(win::IsWindowVisible(record(23).window));
    EXPECT_EQ(record(23).state, button_down);
    EXPECT_EQ(is_toolbar_button_enabled(toolbar, 23), 1);

    // A button with a disabled look stays in sight; a never-enabled one comes up.
    enable_toolbar_button(toolbar, 25, false);
    EXPECT_TRUE(win::IsWindowVisible(record(25).window));
    EXPECT_EQ(record(25).state, button_disabled);
    enable_toolbar_button(toolbar, 5, true);
    EXPECT_TRUE(win::IsWindowVisible(record(5).window));
    EXPECT_EQ(record(5).state, button_up);

    // Missing buttons: nothing happens, 0 answers, no window.
    enable_toolbar_button(toolbar, 77, true);
    EXPECT_EQ(is_toolbar_button_enabled(toolbar, 77), 0);
    EXPECT_EQ(win::SendMessage(toolbar, toolbar_get_state, 0, 77), 0);
    ToolbarButton copy;
    EXPECT_EQ(get_toolbar_button(toolbar, 77, &copy), nullptr);
    // For a button that exists the call returns its window and fills the copy with its record.
    EXPECT_EQ(get_toolbar_button(toolbar, 24, &copy), record(24).window);
    EXPECT_EQ(copy.cycle, 1);

    // Setting a state sets the saved state too, so the next cycle-0 click keeps it.
    win::SendMessage(toolbar, toolbar_set_state, button_up, 1);
    EXPECT_EQ(record(1).state, button_up);
    click(1);
    EXPECT_EQ(record(1).state, button_up);

    // The button had cycle 1, where a second click would leave it up. With cycle 2 the second
    // click takes it down, which shows that the new record is in use.
    ToolbarButton redefined = make_button(24, 28, button_down, 2);
    redefine_toolbar_button(record(24).window, redefined);
    click(24);
    EXPECT_EQ(record(24).state, button_up);
    click(24);
    EXPECT_EQ(record(24).state, button_down);
}

TEST_F(Toolbar, ChildNotificationsReachTheParentMarkedWithTheToolbar)
{
    const win::HWND stamps = win::CreateWindowEx(0, "COMBOBOX", "", win::WS_CHILD | win::WS_VISIBLE | win::CBS_DROPDOWNLIST,
        392, 4, 96, 200, toolbar, win::control_id(toolbar_stamp_list), nullptr, nullptr);
    win::ComboBox_AddString(stamps, "(None)");
    win::ComboBox_AddString(stamps, "PAID");
    commands.clear();
    ui.pick(toolbar, toolbar_stamp_list, 1);
    ui.pump();
    bool found = false;
    for (const Seen& s : commands)
        if (s.wParam == win::MAKEWPARAM(0x5C33, win::CBN_SELCHANGE)) {
            found = true;
            EXPECT_EQ(s.lParam, win::to_lparam(stamps));
        }
    EXPECT_TRUE(found);

    const win::HWND slider = win::CreateWindowEx(0, "SCROLLBAR", "", win::WS_CHILD | win::WS_VISIBLE, 0, 0, 100, 12,
        toolbar, win::control_id(94), nullptr, nullptr);
    commands.clear();
    // A scroll message is passed on with its wParam unchanged, without the toolbar's number packed
    // in.
    win::SendMessage(toolbar, win::WM_HSCROLL, win::SB_LINEDOWN, win::to_lparam(slider));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].message, win::WM_HSCROLL);
    EXPECT_EQ(commands[0].wParam, static_cast<win::WPARAM>(win::SB_LINEDOWN));
}

TEST_F(Toolbar, EachStateHasItsOwnLook)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(win::ensure_widget_application());
    win::QtView view(&ui);
    // Brings the Qt widgets in line with the window state and grabs the button. The common RGB32
    // format makes the raw bytes comparable. With no widget it returns an empty image, whose width
    // of 0 then fails the check below.
    auto look = [&] {
        view.sync();
        QWidget* shown = view.widget(record(23).window);
        EXPECT_NE(shown, nullptr);
        return shown ? shown->grab().toImage().convertToFormat(QImage::Format_RGB32) : QImage();
    };
    const QImage up = look();
    win::SendMessage(toolbar, toolbar_set_state, button_down, 23);
    const QImage down = look();
    win::SendMessage(toolbar, toolbar_set_state, button_pressed, 23);
    const QImage pressed = look();
    // The disabled look is taken from button 25, because button 23 has no disabled bitmap and
    // would be hidden.
    win::SendMessage(toolbar, toolbar_set_state, button_up, 25);
    enable_toolbar_button(toolbar, 25, false);
    view.sync();
    const QImage disabled = view.widget(record(25).window)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::set<QByteArray> distinct;
    for (const QImage* image : {&up, &down, &pressed, &disabled}) {
        ASSERT_EQ(image->width(), 24);
        // The set keeps one entry for each different content, so a size of 4 means that no two of
        // the looks are equal.
        distinct.insert(QByteArray(reinterpret_cast<const char*>(image->constBits()), image->sizeInBytes()));
    }
    EXPECT_EQ(distinct.size(), 4u);
    // Up is raised (a white top edge), pressed is sunk (a black one).
    EXPECT_EQ(up.pixel(5, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(pressed.pixel(5, 0) & 0xFFFFFF, 0u);
}

} // namespace
