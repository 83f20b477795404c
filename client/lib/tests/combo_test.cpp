/*
 * Checks the helpers that fill and size combo boxes and those that decide whether a cabinet list
 * is shown. ComboBoxes builds a small dialog with a combo box and a list box for them to work on;
 * a test that needs server rows starts the server and logs in itself. CabinetList does both in its
 * SetUp and also counts the cabinets, so that its tests can place the allowed maximum exactly at
 * or just below that count.
 */
#include "client_fixture.h"

#include "api/core/wire/list_objects.h"
#include "client/lib/taswcf/combo.h"
#include "client/lib/taswcf/paged_list.h"
#include "outside/kellist/kellist.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/gdi/drawing.h"
#include "platform/win/gdi/device_context.h"
#include "platform/win/gdi/objects.h"
#include "platform/win/qt/qt_view.h"

#include <gmock/gmock.h>
#include <cstring>

using namespace win;

namespace {

constexpr int IDC_COMBO = 10;
constexpr int IDC_CABS = 11;

// Returning 1 for the first message lets the dialog set the focus itself; 0 leaves the other
// messages to the default handling.
INT_PTR CALLBACK_plain(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG ? 1 : 0;
}

class ComboBoxes : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        kellist_reset();
        const DialogItemTemplate items[] = {
            {"ComboBox", "", IDC_COMBO, WS_VISIBLE | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 4, 4, 60, 80, 0},
            {"ListBox", "", IDC_CABS, WS_VISIBLE | WS_BORDER, 0, 70, 4, 60, 80, 0},
        };
        DialogTemplate form;
        form.style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_SETFONT;
        form.cx = 140;
        form.cy = 100;
        form.caption = "Combo";
        form.font_face = "MS Sans Serif";
        form.font_points = 8;
        form.items = items;
        dialog = CreateDialogIndirectParam(nullptr, form, owner, CALLBACK_plain, 0);
        ASSERT_NE(dialog, nullptr);
    }
    void TearDown() override
    {
        // The dialog goes first, while the modules behind it are still as the test left them; the
        // base TearDown then resets the rest.
        DestroyWindow(dialog);
        kellist_reset();
        paged_lists_reset();
        ClientLibTest::TearDown();
    }
    HWND combo() const { return GetDlgItem(dialog, IDC_COMBO); }

    // A server list of the printer resources of north.
    std::int16_t printer_list()
    {
        std::int16_t list = -1;
        // The request writes the list's number through the pointer. EXPECT is used because ASSERT
        // cannot stand in a function that returns a value; after a failed open the -1 would be
        // passed on.
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListOpen, {int(LIST_RESOURCES), &list, 0, -1, 0}), 0u);
        EXPECT_EQ(api_send(KelGetServerKel(), 64, {'P', list}), 0u);
        return list;
    }

    HWND dialog = nullptr;
};

std::string resource_row(std::span<const std::byte> record)
{
    IResource resource;
    // The record is a run of plain bytes, so it is copied into a real structure instead of being
    // cast. The smaller of the two sizes keeps the copy inside both.
    std::memcpy(&resource, record.data(), std::min(record.size(), sizeof resource));
    return std::string(resource.text1.view()) + " " + std::string(resource.text3.view());
}

TEST_F(ComboBoxes, FillTakesFilteredRowsAndEndsEmptyWhenAReadFails)
{
    start_server();
    kelsvr::testing::seed_standard(*test_server);
    // The second printer gives the filter something to tell apart: without it, one row would be
    // left whether or not the filter worked.
    test_server->add_setup_row("north", "RESOURCE_P", "north!wide", "Wide");
    ASSERT_EQ(login(), 0u);
    const std::int16_t list = printer_list();

    TasFillComboBox(dialog, IDC_COMBO, list, LIST_RESOURCES, resource_row, nullptr);
    EXPECT_EQ(ui.items(dialog, IDC_COMBO), (std::vector<std::string> {"north!laser Laser", "north!wide Wide"}));

    SendMessage(combo(), CB_RESETCONTENT);
    // The filter is handed the raw record, not the finished row, so it builds the text itself
    // before searching it.
    TasFillComboBox(dialog, IDC_COMBO, list, LIST_RESOURCES, resource_row,
        [](std::span<const std::byte> record) { return resource_row(record).find("wide") != std::string::npos; });
    EXPECT_EQ(ui.items(dialog, IDC_COMBO), (std::vector<std::string> {"north!wide Wide"}));

    // A read that fails is reported and takes back what was added.
    server->script(SvrListGetPos, kelsvr::RequestScript {{}, kelsvr::error_word(105), {}});
    // Queued beforehand, because the error box comes up inside the fill and has to be answered
    // there.
    ui.answer_message_box(IDOK);
    TasFillComboBox(dialog, IDC_COMBO, list, LIST_RESOURCES, resource_row, nullptr);
    // The box still held the wide row of the fill before, so a failed read must leave it wholly
    // empty, not just without its own rows.
    EXPECT_TRUE(ui.items(dialog, IDC_COMBO).empty());
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "Error");
}

TEST_F(ComboBoxes, SmartSizeMeasuresInTheComboFont)
{
    // Measuring text needs the application object; the screenshots need it to be the widget one.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(ensure_widget_application());
    for (const char* text : {"ab", "a much longer item text", "mid item"})
        ComboBox_AddString(combo(), text);
    // The dialog's device context has no font of its own here: only the combo box's counts.
    const HFONT font = make_list_font();
    SendMessage(combo(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    const HDC dc = CreateCompatibleDC(nullptr);
    // The expected width is measured apart from the helper, in a device context of the test's own.
    // The former font is selected back before the context is deleted, so that the new one is no
    // longer in use there.
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(font));
    SIZE widest {};
    GetTextExtentPoint32(dc, "a much longer item text", &widest);
    SelectObject(dc, previous);
    DeleteDC(dc);
    // A width of 0 would let the comparisons below pass without anything having been measured.
    ASSERT_GT(widest.cx, 0);

    RECT before {};
    GetWindowRect(combo(), &before);
    // The 1 asks for the width and the 0 leaves the height alone. With -1 the list is exactly as
    // wide as the longest item; the 8 in the next call is added to that.
    TasSmartSizeComboBox(dialog, IDC_COMBO, 1, 0, -1);
    EXPECT_EQ(SendMessage(combo(), CB_GETDROPPEDWIDTH), widest.cx);
    TasSmartSizeComboBox(dialog, IDC_COMBO, 1, 0, 8);
    EXPECT_EQ(SendMessage(combo(), CB_GETDROPPEDWIDTH), widest.cx + 8);

    // Fitting the height keeps the place and width: three items plus 24 pixels.
    const int item = static_cast<int>(SendMessage(combo(), CB_GETITEMHEIGHT, 0));
    TasSmartSizeComboBox(dialog, IDC_COMBO, 0, 1, -1);
    RECT after {};
    GetWindowRect(combo(), &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    // With items 16 pixels high, for example, this would be 3 * 16 + 24 = 72. The -1 passed above
    // takes nothing off.
    EXPECT_EQ(after.bottom - after.top, 3 * item + 24);
    // The combo box lets go of the font before it is deleted; otherwise it would keep a handle to
    // an object that is gone.
    SendMessage(combo(), WM_SETFONT, 0, FALSE);
    DeleteObject(font);
}

TEST_F(ComboBoxes, SecurityCodesOfClassDFollowTheEmptyChoice)
{
    start_server();
    ASSERT_EQ(login(), 0u);
    // SECRET goes in before OPEN, and OTHER belongs to class X. The expected list thus proves the
    // order and the choice of class at once.
    for (const auto& [klass, code] : {std::pair {"D", "SECRET"}, {"D", "OPEN"}, {"X", "OTHER"}}) {
        sscode_t row {};
        row.sscode_code = klass;
        row.sscode_name = code;
        row.sscode_desc = "desc";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10009, &row, WireSlot()}), 0u) << code;
    }
    TasFillSecurityComboBox(dialog, IDC_COMBO);
    EXPECT_EQ(ui.items(dialog, IDC_COMBO), (std::vector<std::string> {"", "OPEN", "SECRET"}));
    // The empty entry is also the selected one, so no code counts as chosen until the user picks
    // one.
    EXPECT_EQ(ui.selection(dialog, IDC_COMBO), 0);
}

class CabinetList : public ComboBoxes {
protected:
    void SetUp() override
    {
        ComboBoxes::SetUp();
        start_server();
        kelsvr::testing::seed_standard(*test_server);
        ASSERT_EQ(login(), 0u);
        cab_t key {};
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecCount, {10003, &key, 0, &cabinets}), 0u);
        // With at least one cabinet, the count less one is still a usable maximum for the tests
        // below.
        ASSERT_GT(cabinets, 0);
    }
    std::string options_of(const std::string& user)
    {
        abva_t row {};
        row.abva_class = "USER_OPT";
        row.abva_key = user;
        // The marker keeps a row that cannot be read apart from one with empty values, which would
        // give "|".
        if (api_send(KelGetServerKel(), SvrRecRead, {10001, &row, WireSlot()}) != 0)
            return "(none)";
        return std::string(row.abva_value.view()) + "|" + std::string(row.abva_value2.view());
    }
    std::int32_t cabinets = 0;
};

TEST_F(CabinetList, TheMaximumAndTheUsersChoiceDecide)
{
    test_server->add_setup_row("north", "SYSTEM", "MAX_CAB_LIST", std::to_string(cabinets));
    test_server->add_setup_row("north", "USER_OPT", "both", "NOCABLIST SHOWCABLIST");
    test_server->add_setup_row("north", "USER_OPT", "carl", "OTHER SHOWCABLIST");
    IloginSetUserPassword("both", nullptr);
    // The options of this user include NOCABLIST and the list is shown all the same: they do not
    // matter until the count is above the maximum.
    EXPECT_EQ(TasOkToShowCabList(owner), 1); // equal to the maximum: no question

    // One below the count is the smallest excess, and from here on the user's options decide.
    test_server->add_setup_row("north", "SYSTEM", "MAX_CAB_LIST", std::to_string(cabinets - 1));
    EXPECT_EQ(TasOkToShowCabList(owner), 0); // NOCABLIST wins over SHOWCABLIST
    EXPECT_TRUE(ui.message_boxes().empty());

    struct Case {
        const char* user;
        int button;
        int shown;
        const char* stored;
    };
    // OK means going without the list and Cancel means showing it; either answer is stored under
    // the user's name, so that the question need not come again. The -1 marks a user for whom no
    // box may appear.
    const Case cases[] = {
        {"dora", IDOK, 0, "NOCABLIST|"},
        {"eve", IDCANCEL, 1, "SHOWCABLIST|"},
        {"carl", -1, 1, "OTHER SHOWCABLIST|"}, // decided before: no question
    };
    for (const Case& c : cases) {
        // This changes the name whose options are looked up; the server session remains the one
        // that SetUp opened.
        IloginSetUserPassword(c.user, nullptr);
        const std::size_t boxes = ui.message_boxes().size();
        if (c.button != -1)
            ui.answer_message_box(c.button);
        EXPECT_EQ(TasOkToShowCabList(owner), c.shown) << c.user;
        EXPECT_EQ(ui.message_boxes().size(), boxes + (c.button != -1 ? 1 : 0)) << c.user;
        EXPECT_EQ(options_of(c.user), c.stored) << c.user;
    }
    // The first box is the one for dora, since the checks before the loop brought up none.
    EXPECT_THAT(ui.message_boxes()[0].request.text, ::testing::HasSubstr(std::to_string(cabinets) + " cabinets"));
}

TEST_F(CabinetList, AFailingCountIsTakenAsAHundred)
{
    server->script(SvrRecCount, kelsvr::RequestScript {{}, kelsvr::error_word(105), {}});
    IloginSetUserPassword("ann", nullptr);
    ui.answer_message_box(IDOK);
    EXPECT_EQ(TasOkToShowCabList(owner), 1); // 100 is not above the default maximum
    // The one box is the error report: with 100 taken as the count, no question about the list
    // follows.
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "Error");

    // Now 100 is above 99, so the stored NOCABLIST decides and the result turns to 0. The answer
    // queued below is for the error box of the second failing count.
    test_server->add_setup_row("north", "SYSTEM", "MAX_CAB_LIST", "99");
    test_server->add_setup_row("north", "USER_OPT", "ann", "NOCABLIST");
    ui.answer_message_box(IDOK);
    EXPECT_EQ(TasOkToShowCabList(owner), 0);
}

TEST_F(ComboBoxes, DisabledCabinetListSaysSo)
{
    TasShowDisabledCabList(dialog, IDC_CABS);
    EXPECT_EQ(ui.items(dialog, IDC_CABS),
        (std::vector<std::string> {"Cabinet list disabled"}));
    EXPECT_FALSE(ui.enabled(dialog, IDC_CABS));
    // Emptied so that the rows read back next are those of the second helper alone, which spreads
    // its notice over four short rows.
    SendDlgItemMessage(dialog, IDC_CABS, LB_RESETCONTENT);
    TasCramDisabledCabList(dialog, IDC_CABS);
    EXPECT_EQ(ui.items(dialog, IDC_CABS),
        (std::vector<std::string> {"Cab list", "disabled.", "Enable in", "User setup."}));
}

} // namespace
