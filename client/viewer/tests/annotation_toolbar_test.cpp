/*
 * Checks the annotation toolbar from three sides: reading and writing its controls, painting its
 * list items, and splitting a stamp's attribute text. The fixture builds a popup with two combo
 * boxes and an edit field, fills the lists and hands the popup over through
 * set_annotation_toolbar; after that the TasAnn calls find the controls without being given a
 * handle. The painter test creates no window: it fills in a DRAWITEMSTRUCT by hand and reads
 * pixels back from a memory bitmap.
 */
#include "client/viewer/annotation/annotation_dialogs.h"
#include "client/viewer/annotation/annotation_toolbar.h"

#include "client/viewer/annotation/annotation_units.h"
#include "platform/win/constants.h"
#include "platform/win/dialog.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <gtest/gtest.h>

namespace {

// Zero counts as no number and gives the default 14, not the lower limit 4, while 2 and -7 are
// real numbers and are raised to 4. Reading stops at the first character that is not a digit, so
// 12pt is 12.
TEST(AnnotationToolbar, TextSizesAreHeldBetweenFourAnd144)
{
    const std::pair<const char*, int> cases[] = {
        {"0", 14}, {"abc", 14}, {"", 14}, {"2", 4}, {"-7", 4}, {"500", 144}, {"24", 24},
        {"12pt", 12}, {"99999999999999999999", 144},
    };
    for (const auto& [text, size] : cases)
        EXPECT_EQ(TasAnnValidTextSize(text), size) << text;
}

class AnnotationToolbarWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        toolbar = win::CreateWindowEx(0, "STATIC", "toolbar", win::WS_POPUP, 0, 0, 400, 40, nullptr,
            nullptr, nullptr, nullptr);
        const win::DWORD owner_drawn
            = win::WS_CHILD | win::CBS_DROPDOWNLIST | win::CBS_OWNERDRAWFIXED | win::WS_VSCROLL;
        colours = win::CreateWindowEx(0, "COMBOBOX", "", owner_drawn, 0, 0, 60, 200, toolbar,
            win::control_id(toolbar_colour_list), nullptr, nullptr);
        marks = win::CreateWindowEx(0, "COMBOBOX", "", owner_drawn, 70, 0, 40, 200, toolbar,
            win::control_id(toolbar_checkmark_list), nullptr, nullptr);
        size = win::CreateWindowEx(0, "EDIT", "14", win::WS_CHILD, 120, 0, 30, 20, toolbar,
            win::control_id(toolbar_text_size), nullptr, nullptr);
        fill_colour_list(colours);
        fill_checkmark_list(marks);
        set_annotation_toolbar(toolbar);
    }
    // Detaches before destroying, so that no TasAnn call is left with the handle of a dead window.
    // Destroying the popup also destroys its child controls.
    void TearDown() override
    {
        set_annotation_toolbar(nullptr);
        win::DestroyWindow(toolbar);
    }

    win::TestDriver ui;
    win::HWND toolbar = nullptr;
    win::HWND colours = nullptr;
    win::HWND marks = nullptr;
    win::HWND size = nullptr;
};

TEST_F(AnnotationToolbarWindow, ReadersWorkOnTheHandedOverControls)
{
    EXPECT_EQ(win::SendMessage(colours, win::CB_GETCOUNT), 8);
    EXPECT_EQ(win::SendMessage(marks, win::CB_GETCOUNT), 9);
    // The item data in the colour list is the colour itself, whereas TasAnnSetColor and
    // TasAnnGetColor deal in the zero-based list position.
    EXPECT_EQ(static_cast<win::COLORREF>(win::SendMessage(colours, win::CB_GETITEMDATA, 4)), ann_idx2rgb(4));
    TasAnnSetColor(4);
    EXPECT_EQ(TasAnnGetColor(), 4);
    win::SendMessage(marks, win::CB_SETCURSEL, 2);
    EXPECT_EQ(TasAnnGetCheckmark(), 2);

    // The field is read to three characters and the normalised number written back.
    const std::pair<const char*, std::pair<int, const char*>> fields[] = {
        {"500", {144, "144"}}, {"abc", {14, "14"}}, {"2", {4, "4"}}, {"24", {24, "24"}},
        {"0024", {4, "4"}},
    };
    // The cut to three characters comes before the limits: 0024 is read as 002, which is 2 and is
    // raised to 4, so the field then shows 4 and not 24.
    for (const auto& [text, expected] : fields) {
        win::SetWindowText(size, text);
        EXPECT_EQ(TasAnnGetTextSize(), expected.first) << text;
        EXPECT_EQ(win::GetWindowText(size), expected.second) << text;
    }
    EXPECT_EQ(TasAnnSetTextSize("36"), 36);
    EXPECT_EQ(win::GetWindowText(size), "36");

    // With no toolbar handed over, the colour reads as -1 and the size falls back to its default.
    set_annotation_toolbar(nullptr);
    EXPECT_EQ(TasAnnGetColor(), -1);
    EXPECT_EQ(TasAnnGetTextSize(), 14);
}

TEST_F(AnnotationToolbarWindow, TheToolStartsAsTheHand)
{
    EXPECT_EQ(annotation_tool(), annotation_tool_hand);
    set_annotation_tool(annotation_tool_text);
    EXPECT_EQ(annotation_tool(), annotation_tool_text);
    // The tool is not held in the fixture, so the hand is put back for tests that run later in the
    // same process.
    set_annotation_tool(annotation_tool_hand);
}

TEST(AnnotationListPainters, ColourItemsAreFilledAndCheckmarksDrawnThenFramed)
{
    // A new memory DC holds a 1 by 1 bitmap, so a real one is selected in. It has 24 rows against
    // the item's 20, which leaves room to catch painting below the item.
    const win::HDC dc = win::CreateCompatibleDC(nullptr);
    const win::HBITMAP page = win::CreateBitmap(40, 24, 1, 32, nullptr);
    const win::HBITMAP old = win::SelectObject(dc, page);
    win::PatBlt(dc, 0, 0, 40, 24, win::BLACKNESS);

    win::DRAWITEMSTRUCT item;
    item.CtlID = 1109;
    item.hDC = dc;
    item.rcItem = {0, 0, 40, 20};
    item.itemData = ann_idx2rgb(2);
    item.itemState = 0;
    DrawEntireItem(item);
    EXPECT_EQ(win::GetPixel(dc, 20, 10), ann_idx2rgb(2));
    EXPECT_EQ(win::GetPixel(dc, 0, 0), win::RGB(255, 255, 255)); // frame in the window colour
    EXPECT_EQ(win::GetPixel(dc, 1, 1), win::RGB(0, 0, 0)); // the 2-pixel margin is left alone
    EXPECT_EQ(win::GetPixel(dc, 20, 21), win::RGB(0, 0, 0));

    // A change of state repaints the frame without a second DrawEntireItem: the corner goes from
    // white to black.
    item.itemState = win::ODS_SELECTED;
    HandleSelectionState(item);
    EXPECT_EQ(win::GetPixel(dc, 0, 0), win::RGB(0, 0, 0));

    // A checkmark item shows the CHECK<n>X picture at 2, 2.
    win::PatBlt(dc, 0, 0, 40, 24, win::BLACKNESS);
    // For this control the item data is the number in the picture's name, so 3 stands for CHECK3X.
    item.CtlID = 90;
    item.itemData = 3;
    item.itemState = 0;
    DrawEntireItem(item);
    const win::HDC picture_dc = win::CreateCompatibleDC(nullptr);
    const win::HBITMAP picture = win::LoadBitmap(annotation_resources(), "CHECK3X");
    ASSERT_NE(picture, nullptr);
    const win::HBITMAP picture_old = win::SelectObject(picture_dc, picture);
    // Matches are counted so that a failure gives one number and not up to 256 messages.
    int same = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            same += win::GetPixel(dc, x + 2, y + 2) == win::GetPixel(picture_dc, x, y) ? 1 : 0;
    EXPECT_EQ(same, 256);
    EXPECT_EQ(win::GetPixel(dc, 30, 10), win::RGB(0, 0, 0)); // nothing beyond the picture

    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    win::SelectObject(picture_dc, picture_old);
    win::DeleteObject(picture);
    win::DeleteDC(picture_dc);
    win::SelectObject(dc, old);
    win::DeleteObject(page);
    win::DeleteDC(dc);
}

TEST(AnnotationPictures, EveryPictureTheViewerDrawsIsInItsResources)
{
    for (const char* name : {"CHECK", "STRIKE", "SEETHRU", "TEXT", "UNDERLN", "CHECK1X", "CHECK9X"}) {
        const win::HBITMAP picture = win::LoadBitmap(annotation_resources(), name);
        EXPECT_NE(picture, nullptr) << name;
        win::DeleteObject(picture);
    }
    EXPECT_NE(win::FindDialogTemplate(annotation_resources(), "DIALOG_ANNSTAMP"), nullptr);
}

TEST(StampAttributes, ColourNumberAndABoundedSizeWordAsTheServerSendsThem)
{
    struct Case {
        const char* text;
        std::optional<int> colour;
        std::optional<std::string> size;
    };
    // The number needs no blank after it: 5x 30 gives colour 5 and the word x, and 30 is ignored.
    // Without a leading number, as in abc 24, the size stays empty too. The size is kept as text
    // with no check of its value, so x and -5 come through as they are.
    const Case cases[] = {
        {"4 24", 4, "24"},
        {"  2\t14 extra", 2, "14"},
        {"+7 x", 7, "x"},
        {"-1 -5", -1, "-5"},
        {"9", 9, std::nullopt},
        {"3  ", 3, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"abc 24", std::nullopt, std::nullopt},
        {"- 4", std::nullopt, std::nullopt},
        // Beyond an int: no colour the list knows; the size word is still read.
        {"99999999999999999999 14", -1, "14"},
        // The size word stops at 15 characters.
        {"1 12345678901234567890", 1, "123456789012345"},
        {"5x 30", 5, "x"},
    };
    for (const Case& c : cases) {
        const StampAttributes read = stamp_attributes_of(c.text);
        EXPECT_EQ(read.colour, c.colour) << c.text;
        EXPECT_EQ(read.size, c.size) << c.text;
    }
}

} // namespace
