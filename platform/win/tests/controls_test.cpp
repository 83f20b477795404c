/*
 * Tests the built-in controls as a program meets them: a test makes controls in a parent window,
 * gives them messages or user input, and compares their state with what the parent was told. The
 * parent's window procedure writes notifications, scroll messages, offered keys and draw requests
 * into a record that it reaches through a global pointer. Input from the test driver is followed
 * by pump() before its results are read, while sent messages act at once. Two of the parent's
 * answers, to an offered key and to a request for an item's height, can be set by a test.
 */
#include "platform/win/driver/test_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace win;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A parent window that notes its controls' notifications and answers WM_VKEYTOITEM.
struct Parent {
    std::vector<std::pair<int, UINT>> notices; // (control, notification)
    std::vector<std::pair<UINT, WPARAM>> scrolls; // (message, wParam)
    std::vector<WPARAM> keys_offered;
    // -1 asks the list box to carry out the key's usual action; -2 says that the owner has done
    // all there is to do. Zero or more would name an item to act on.
    LRESULT key_answer = -1;
    UINT measured_height = 20;
    std::vector<DRAWITEMSTRUCT> drawn;
};

// A window procedure is a plain function and can't be given the fixture, so SetUp points this at
// the test's record and TearDown clears it.
Parent* parent = nullptr;

LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        // The low word is the control's id, the high word its notification code.
        parent->notices.emplace_back(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_VKEYTOITEM:
        parent->keys_offered.push_back(wParam);
        return parent->key_answer;
    case WM_MEASUREITEM:
        from_lparam<MEASUREITEMSTRUCT>(lParam)->itemHeight = parent->measured_height;
        return TRUE;
    case WM_DRAWITEM:
        // Copied, because the structure belongs to the sender and need not outlive the message.
        parent->drawn.push_back(*from_lparam<DRAWITEMSTRUCT>(lParam));
        return TRUE;
    case WM_HSCROLL:
    case WM_VSCROLL:
        parent->scrolls.emplace_back(message, wParam);
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

class Controls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before there is a window whose messages ParentProc could want to record.
        parent = &seen;
        WNDCLASS window_class;
        window_class.lpfnWndProc = ParentProc;
        window_class.lpszClassName = "Parent";
        RegisterClass(window_class);
        owner = CreateWindowEx(0, "Parent", "parent", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400,
            nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override { parent = nullptr; }

    HWND make(std::string_view class_name, DWORD style, int id, int height = 100,
        std::string_view text = {})
    {
        return CreateWindowEx(0, class_name, text, WS_CHILD | WS_VISIBLE | style, 10, 10, 150,
            height, owner, control_id(id), nullptr, nullptr);
    }

    // Keeps the order of arrival, so a test can compare the sequence and not only the set.
    std::vector<UINT> notices_of(int id) const
    {
        std::vector<UINT> codes;
        for (const auto& [control, code] : seen.notices)
            if (control == id)
                codes.push_back(code);
        return codes;
    }

    void fill(HWND list, int count)
    {
        for (int i = 0; i < count; ++i)
            ListBox_AddString(list, "item " + std::to_string(i));
    }

    TestDriver ui;
    Parent seen;
    HWND owner = nullptr;
};

TEST_F(Controls, ListBoxSelectionFollowsItsMode)
{
    struct Case {
        DWORD style;
        std::vector<std::pair<int, unsigned>> picks; // (item, keys held)
        std::vector<int> selected;
    };
    // In the first case each pick toggles its item, so picking 1 again leaves only 3. In the
    // third, Shift extends from 1 to 4 and Ctrl then takes out 2, leaving 1, 3 and 4. The last
    // shows that a plain pick replaces the selection.
    const Case cases[] = {
        {LBS_MULTIPLESEL, {{1, no_keys}, {3, no_keys}, {1, no_keys}}, {3}},
        {LBS_EXTENDEDSEL, {{1, no_keys}, {4, shift_key}}, {1, 2, 3, 4}},
        {LBS_EXTENDEDSEL, {{1, no_keys}, {4, shift_key}, {2, control_key}}, {1, 3, 4}},
        {LBS_EXTENDEDSEL, {{1, no_keys}, {3, no_keys}}, {3}},
    };
    int id = 100;
    for (const Case& test : cases) {
        const HWND list = make("listbox", LBS_NOTIFY | test.style, ++id);
        fill(list, 6);
        for (const auto& [index, keys] : test.picks)
            ui.pick(owner, id, index, keys);
        ui.pump();
        EXPECT_EQ(ui.selected(owner, id), test.selected) << "case " << id;
        // The caret follows the last pick even when that pick deselected the item, as in the first
        // case.
        EXPECT_EQ(SendMessage(list, LB_GETCARETINDEX), test.picks.back().first);
        // One LBN_SETFOCUS and a LBN_SELCHANGE for each pick: three picks give four notices.
        EXPECT_EQ(notices_of(id).size(), test.picks.size() + 1)
            << "selection changes and the focus";
    }
}

TEST_F(Controls, ListBoxOffersKeysToItsOwnerAndScrollsToTheCaret)
{
    // The height leaves room for five rows, so with ten items the top index can't go beyond 10 - 5
    // = 5.
    const HWND list = make("listbox", LBS_NOTIFY | LBS_WANTKEYBOARDINPUT, 7, 5 * 13);
    fill(list, 10);
    EXPECT_EQ(SendMessage(list, LB_SETCURSEL, 0), 0);
    EXPECT_TRUE(notices_of(7).empty()) << "no notice of a selection the program makes";
    SetFocus(list);
    ui.key(VK_DOWN);
    ui.key(VK_END);
    ui.pump();
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL), 9);
    EXPECT_EQ(SendMessage(list, LB_GETTOPINDEX), 5);
    // The high word is the caret before the key acts: 0 for Down, and 1 for End because Down had
    // moved it.
    EXPECT_THAT(seen.keys_offered, ElementsAre(MAKEWPARAM(VK_DOWN, 0), MAKEWPARAM(VK_END, 1)));

    seen.key_answer = -2;
    ui.key(VK_HOME);
    ui.pump();
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL), 9) << "-2: the owner handled the key";
    // The call succeeds although 8 is more than the list can scroll to; the next line shows where
    // it stopped.
    EXPECT_EQ(SendMessage(list, LB_SETTOPINDEX, 8), 0);
    EXPECT_EQ(SendMessage(list, LB_GETTOPINDEX), 5) << "the last page stays full";
    // An index of -1 clears the selection, and LB_ERR is the regular answer to that, not a
    // failure.
    EXPECT_EQ(SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(-1)), LB_ERR);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL), LB_ERR);
    EXPECT_EQ(SendMessage(list, LB_SETSEL, TRUE, 2), LB_ERR) << "not a multiple-selection list";
}

TEST_F(Controls, ListBoxItemsAndSearches)
{
    const HWND list = make("listbox", LBS_SORT | LBS_NOTIFY, 8);
    for (const char* name : {"pear", "Apple", "banana", "apricot"})
        ListBox_AddString(list, name);
    // Sorting ignores case: Apple, apricot, banana, pear.
    EXPECT_EQ(ListBox_GetText(list, 0), "Apple");
    EXPECT_EQ(ListBox_GetText(list, 1), "apricot");
    // The search starts after the given index, so -1 begins with the first item and 0 skips Apple
    // to find apricot.
    EXPECT_EQ(ListBox_FindString(list, -1, "AP"), 0);
    EXPECT_EQ(ListBox_FindString(list, 0, "ap"), 1);
    EXPECT_EQ(ListBox_FindString(list, 1, "ap"), 0) << "the search wraps round";
    EXPECT_EQ(ListBox_FindString(list, -1, "cherry"), LB_ERR);
    // With four items, index 9 lies past the end, and nothing is inserted.
    EXPECT_EQ(ListBox_InsertString(list, 9, "x"), LB_ERR);
    EXPECT_EQ(SendMessage(list, LB_SETCURSEL, 2), 2);
    // The answer is the number of items left. Banana, selected at 2, moves up to 1.
    EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 0), 3);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL), 1) << "the selected item keeps its selection";
    ui.double_pick(owner, 8, 2);
    ui.pump();
    // Neither LB_SETCURSEL nor the deletion left a notice. The double pick sends LBN_SELCHANGE
    // twice before LBN_DBLCLK.
    EXPECT_THAT(notices_of(8), ElementsAre(LBN_SETFOCUS, LBN_SELCHANGE, LBN_SELCHANGE, LBN_DBLCLK));
}

TEST_F(Controls, OwnerDrawnColourListKeepsItsColoursAsItemData)
{
    seen.measured_height = 20;
    // Without CBS_HASSTRINGS an owner-drawn combo box takes the lParam of CB_ADDSTRING as the
    // item's data, not as a pointer to text. That is why the colours can be passed directly, and
    // why CB_FINDSTRING below compares values.
    const HWND colours = make("combobox", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED, 89, 200);
    // The height is the parent's answer to WM_MEASUREITEM.
    EXPECT_EQ(SendMessage(colours, CB_GETITEMHEIGHT, 0), 20);
    for (COLORREF colour : {RGB(255, 0, 0), RGB(0, 128, 0), RGB(0, 0, 255)})
        SendMessage(colours, CB_ADDSTRING, 0, static_cast<LPARAM>(colour));
    EXPECT_EQ(SendMessage(colours, CB_GETITEMDATA, 1), static_cast<LRESULT>(RGB(0, 128, 0)));
    EXPECT_EQ(SendMessage(colours, CB_FINDSTRING, static_cast<WPARAM>(-1),
                  static_cast<LPARAM>(RGB(0, 0, 255))),
        2);
    EXPECT_EQ(SendMessage(colours, CB_SETCURSEL, 1), 1);
    EXPECT_THAT(notices_of(89), IsEmpty());
    ui.pick(owner, 89, 2);
    ui.pump();
    EXPECT_EQ(SendMessage(colours, CB_GETCURSEL), 2);
    // The list closes before the new selection is reported. The earlier CB_SETCURSEL adds nothing,
    // since the program made that change itself.
    EXPECT_THAT(notices_of(89),
        ElementsAre(CBN_SETFOCUS, CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE));
}

TEST_F(Controls, OwnerDrawnComboBoxesHaveTheirOwnerDrawTheirItems)
{
    seen.measured_height = 20;
    const HWND colours = make("combobox", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED, 89, 200);
    for (COLORREF colour : {RGB(255, 0, 0), RGB(0, 0, 255)})
        SendMessage(colours, CB_ADDSTRING, 0, static_cast<LPARAM>(colour));
    SendMessage(colours, CB_SETCURSEL, 1);
    ui.pump();
    // Forgets what was drawn so far, so that the single painting below can be counted.
    seen.drawn.clear();

    // Painting the combo box: its owner draws the chosen item into the selection field.
    InvalidateRect(colours, nullptr, TRUE);
    // Paints at once, without waiting for the message queue.
    UpdateWindow(colours);
    ASSERT_EQ(seen.drawn.size(), 1u);
    const DRAWITEMSTRUCT field = seen.drawn[0];
    EXPECT_EQ(field.CtlType, ODT_COMBOBOX);
    EXPECT_EQ(field.CtlID, 89u);
    EXPECT_EQ(field.itemID, 1u);
    EXPECT_EQ(field.itemAction, ODA_DRAWENTIRE);
    // Masked, because other state bits may be set beside the one that marks the selection field.
    EXPECT_EQ(field.itemState & ODS_COMBOBOXEDIT, ODS_COMBOBOXEDIT);
    EXPECT_EQ(field.hwndItem, colours);
    EXPECT_EQ(field.itemData, static_cast<ULONG_PTR>(RGB(0, 0, 255)));
    RECT client {};
    GetClientRect(colours, &client);
    EXPECT_EQ(field.rcItem.left, 0);
    // The field ends where the drop-down button begins, which is as wide as a vertical scroll bar.
    EXPECT_EQ(field.rcItem.right, client.right - GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(field.rcItem.bottom, std::min<LONG>(client.bottom, 26));

    // Any item on a given context; none gives an empty field.
    const HDC given = reinterpret_cast<HDC>(std::uintptr_t {0x1234});
    // ParentProc only records the context and never draws on it, so a made-up handle will do.
    EXPECT_TRUE(ComboBox_DrawItem(colours, 0, given, RECT {0, 0, 40, 20}, ODS_SELECTED));
    EXPECT_TRUE(ComboBox_DrawItem(colours, 7, given, RECT {0, 0, 40, 20}, 0));
    ASSERT_EQ(seen.drawn.size(), 3u);
    EXPECT_EQ(seen.drawn[1].itemID, 0u);
    EXPECT_EQ(seen.drawn[1].hDC, given);
    EXPECT_EQ(seen.drawn[1].itemState, ODS_SELECTED);
    EXPECT_EQ(seen.drawn[1].itemData, static_cast<ULONG_PTR>(RGB(255, 0, 0)));
    // Index 7 is past the two items, so the owner is asked to draw item -1, seen here as unsigned,
    // with data 0.
    EXPECT_EQ(seen.drawn[2].itemID, 0xFFFFFFFFu);
    EXPECT_EQ(seen.drawn[2].itemData, 0u);

    // A combo box of texts draws its own items.
    const HWND names = make("combobox", CBS_DROPDOWNLIST, 90, 200);
    ComboBox_AddString(names, "alpha");
    EXPECT_FALSE(ComboBox_DrawItem(names, 0, given, RECT {0, 0, 40, 20}, 0));
    InvalidateRect(names, nullptr, TRUE);
    UpdateWindow(names);
    // Still three: neither the refused call nor the painting of the second combo box reached the
    // parent.
    EXPECT_EQ(seen.drawn.size(), 3u);
}

TEST_F(Controls, DropDownComboEditsWithinItsLimitAndDropDownListTypesToChoose)
{
    const HWND edit_combo = make("combobox", CBS_DROPDOWN | CBS_SORT, 20);
    for (const char* name : {"Invoices", "Claims", "Contracts"})
        ComboBox_AddString(edit_combo, name);
    SendMessage(edit_combo, CB_LIMITTEXT, 5);
    ui.type(owner, 20, "Claims2");
    ui.pump();
    // The limit of five cuts "Claims2" to "Claim", which matches no whole item, so nothing is
    // selected.
    EXPECT_EQ(GetWindowText(edit_combo), "Claim");
    EXPECT_EQ(SendMessage(edit_combo, CB_GETCURSEL), CB_ERR);
    // Sorted, the items are Claims, Contracts, Invoices; "co" finds the second by its beginning,
    // whatever the case.
    EXPECT_EQ(ComboBox_SelectString(edit_combo, -1, "co"), 1);
    // Nine characters despite the limit of five: the limit holds for typing, not for a text taken
    // from the list.
    EXPECT_EQ(GetWindowText(edit_combo), "Contracts");

    const HWND list_combo = make("combobox", CBS_DROPDOWNLIST, 21);
    for (const char* name : {"alpha", "beta", "bravo"})
        ComboBox_AddString(list_combo, name);
    SetFocus(list_combo);
    // Each letter is a search of its own: the first b chooses beta, the second goes on to bravo.
    ui.type("bb");
    ui.pump();
    EXPECT_EQ(GetWindowText(list_combo), "bravo");
    // Setting the text of a drop-down list chooses the item of that name, ignoring case, and fails
    // when there is none. The comparison with 0 counts a negative error code as failure too.
    EXPECT_FALSE(SetWindowText(list_combo, "gamma") > 0);
    EXPECT_TRUE(SetWindowText(list_combo, "ALPHA"));
    EXPECT_EQ(SendMessage(list_combo, CB_GETCURSEL), 0);
}

TEST_F(Controls, EditStylesFilterWhatIsTyped)
{
    struct Case {
        DWORD style;
        const char* typed;
        const char* shown;
    };
    // Typing replaces the first text "was", so only the read-only edit still shows it. With
    // ES_WANTRETURN a return becomes \r\n, and one backspace removes both characters, which turns
    // "a\r\bc" into "ac". The single-line edit drops the return, and its backspace then takes away
    // the b.
    const Case cases[] = {
        {ES_NUMBER, "a1b2", "12"},
        {ES_UPPERCASE, "Ab1", "AB1"},
        {ES_LOWERCASE, "Ab1", "ab1"},
        {ES_READONLY, "abc", "was"},
        {ES_MULTILINE | ES_WANTRETURN, "a\rb\bc", "a\r\nc"},
        {ES_MULTILINE | ES_WANTRETURN, "a\r\bc", "ac"},
        {0, "a\rb\bc", "ac"},
    };
    int id = 300;
    for (const Case& test : cases) {
        const HWND edit = make("edit", test.style, ++id, 20, "was");
        ui.type(owner, id, test.typed);
        ui.pump();
        EXPECT_EQ(GetWindowText(edit), test.shown) << "case " << id;
    }
}

TEST_F(Controls, EditLinesSelectionUndoAndClipboard)
{
    const HWND edit = make("edit", ES_MULTILINE, 40);
    SetWindowText(edit, "first\r\nsecond\r\nthird");
    EXPECT_EQ(SendMessage(edit, EM_GETLINECOUNT), 3);
    // The line ends count as two characters each: "first" takes 0 to 4 and its end 5 and 6,
    // "second" starts at 7 and "third" at 15.
    EXPECT_EQ(SendMessage(edit, EM_LINEINDEX, 2), 15);
    EXPECT_EQ(SendMessage(edit, EM_LINEFROMCHAR, 9), 1);
    // EM_LINELENGTH takes a character position, not a line number: 9 lies in "second", which has 6
    // characters.
    EXPECT_EQ(SendMessage(edit, EM_LINELENGTH, 9), 6);
    EXPECT_EQ(Edit_GetLine(edit, 1), "second");
    SendMessage(edit, EM_SETSEL, 7, 13);
    DWORD start = 0;
    DWORD end = 0;
    SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), to_lparam(&end));
    EXPECT_EQ(start, 7u);
    EXPECT_EQ(end, 13u);
    SendMessage(edit, WM_CUT);
    // The selection from 7 up to but not including 13 leaves the line ends in place, so an empty
    // line remains.
    EXPECT_EQ(GetWindowText(edit), "first\r\n\r\nthird");
    EXPECT_EQ(GetClipboardText(), "second");
    // 0 and -1 select the whole text, which the paste then replaces.
    SendMessage(edit, EM_SETSEL, 0, -1);
    SendMessage(edit, WM_PASTE);
    EXPECT_EQ(GetWindowText(edit), "second");
    EXPECT_TRUE(SendMessage(edit, EM_UNDO));
    // The undo takes back the paste alone; the cut before it stands.
    EXPECT_EQ(GetWindowText(edit), "first\r\n\r\nthird");
    EXPECT_TRUE(SendMessage(edit, EM_GETMODIFY));
}

TEST_F(Controls, RichEditCountsEveryLineEndAsTwoPositions)
{
    const HWND text = make(RICHEDIT_CLASS, ES_MULTILINE, 50);
    SetWindowText(text, "ab\ncd\r\nEf\rg");
    // A lone \n becomes a full line end, while a lone \r is dropped and joins "Ef" and "g". The
    // lines now start at 0, 4 and 8.
    EXPECT_EQ(GetWindowText(text), "ab\r\ncd\r\nEfg");
    EXPECT_EQ(SendMessage(text, EM_LINEINDEX, 1), 4);
    EXPECT_EQ(SendMessage(text, EM_LINEINDEX, 2), 8);
    EXPECT_EQ(SendMessage(text, EM_EXLINEFROMCHAR, 0, 9), 2);

    FINDTEXTEX find;
    // An end of -1 stands for the end of the text.
    find.chrg = {0, -1};
    find.lpstrText = "ef";
    EXPECT_EQ(SendMessage(text, EM_FINDTEXTEX, FR_DOWN, to_lparam(&find)), 8);
    EXPECT_EQ(find.chrgText.cpMin, 8);
    EXPECT_EQ(find.chrgText.cpMax, 10);
    EXPECT_EQ(SendMessage(text, EM_FINDTEXTEX, FR_DOWN | FR_MATCHCASE, to_lparam(&find)), -1);
    // Without FR_DOWN the search runs from the first position back towards the second, here from
    // the end of the text to its start.
    find.chrg = {11, 0};
    find.lpstrText = "c";
    EXPECT_EQ(SendMessage(text, EM_FINDTEXTEX, 0, to_lparam(&find)), 4) << "searching backwards";

    CHARRANGE range {4, 6};
    SendMessage(text, EM_EXSETSEL, 0, to_lparam(&range));
    char selected[16] = {};
    EXPECT_EQ(SendMessage(text, EM_GETSELTEXT, 0, to_lparam(selected)), 2);
    EXPECT_STREQ(selected, "cd");
    char piece[16] = {};
    TEXTRANGE part;
    part.chrg = {1, 5};
    part.lpstrText = piece;
    EXPECT_EQ(SendMessage(text, EM_GETTEXTRANGE, 0, to_lparam(&part)), 4);
    // Positions 1 to 4: the b, both characters of the line end, and the c.
    EXPECT_STREQ(piece, "b\r\nc");

    EXPECT_THAT(notices_of(50), IsEmpty()) << "no change notices without the event mask";
    SendMessage(text, EM_SETEVENTMASK, 0, ENM_CHANGE);
    SendMessage(text, EM_REPLACESEL, TRUE, to_lparam("x\ny"));
    // "cd" is still selected, as reading a range doesn't move the selection. The \n in the new
    // text becomes a full line end too.
    EXPECT_EQ(GetWindowText(text), "ab\r\nx\r\ny\r\nEfg");
    EXPECT_THAT(notices_of(50), ElementsAre(EN_CHANGE));
}

TEST_F(Controls, ScrollBarReportsAndTheOwnerMovesIt)
{
    const HWND bar = make("scrollbar", SBS_VERT, 94, 100);
    SCROLLINFO info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = 99;
    info.nPage = 10;
    info.nPos = 95;
    // The last position is 99 - (10 - 1) = 90, so 95 is cut to that.
    EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &info, TRUE), 90)
        << "the position stops a page from the end";
    ui.scroll(bar, SB_THUMBTRACK, 40);
    ui.scroll(bar, SB_LINEDOWN);
    ui.pump();
    // The parent only records the scroll messages and sets no position, so the bar stays where it
    // was.
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 90);
    SCROLLINFO track;
    track.fMask = SIF_TRACKPOS;
    GetScrollInfo(bar, SB_CTL, &track);
    EXPECT_EQ(track.nTrackPos, 40);
    // The drag isn't followed by SB_ENDSCROLL, but the line step is.
    EXPECT_THAT(seen.scrolls,
        ElementsAre(std::pair {WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 40)},
            std::pair {WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0)},
            std::pair {WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0)}));
}

TEST_F(Controls, WindowScrollBarAppearsWithItsRangeAndNarrowsTheClientArea)
{
    const HWND view = make("static", 0, 60, 100);
    RECT before;
    GetClientRect(view, &before);
    // No page is set, so a range of 0 to 500 is enough to show the bar.
    SetScrollRange(view, SB_VERT, 0, 500, TRUE);
    RECT after;
    GetClientRect(view, &after);
    EXPECT_EQ(after.right, before.right - GetSystemMetrics(SM_CXVSCROLL));
    // The answer is the old position. With no page the new one may go up to max, so 700 becomes
    // 500.
    EXPECT_EQ(SetScrollPos(view, SB_VERT, 700, TRUE), 0);
    EXPECT_EQ(GetScrollPos(view, SB_VERT), 500);
    // A range of a single position hides the bar again, and the client area gets its width back.
    SetScrollRange(view, SB_VERT, 0, 0, TRUE);
    GetClientRect(view, &after);
    EXPECT_EQ(after, before);
}

TEST_F(Controls, TrackBarMovesItselfAndProgressBarStaysInItsRange)
{
    const HWND slider = make(TRACKBAR_CLASS, TBS_HORZ, 70, 20);
    // The low word is the smallest position, the high word the largest: 10 to 60.
    SendMessage(slider, TBM_SETRANGE, TRUE, MAKELPARAM(10, 60));
    ui.scroll(slider, TB_PAGEDOWN);
    ui.scroll(slider, TB_THUMBPOSITION, 99);
    ui.pump();
    // Unlike a scroll bar, the slider has moved without help from its parent, and 99 was cut to
    // the end of its range.
    EXPECT_EQ(SendMessage(slider, TBM_GETPOS), 60);
    EXPECT_EQ(seen.scrolls.front(), (std::pair {WM_HSCROLL, MAKEWPARAM(TB_PAGEDOWN, 0)}));

    const HWND progress = make(PROGRESS_CLASS, 0, 71, 20);
    SendMessage(progress, PBM_SETRANGE, 0, MAKELPARAM(0, 5));
    // Answers the position before the change; the 9 itself is cut to 5.
    EXPECT_EQ(SendMessage(progress, PBM_SETPOS, 9), 0);
    EXPECT_EQ(SendMessage(progress, PBM_GETPOS), 5);
    SendMessage(progress, PBM_SETSTEP, 2);
    // 5 + 2 would pass the end of the range, so the bar goes back to 0.
    SendMessage(progress, PBM_STEPIT);
    EXPECT_EQ(SendMessage(progress, PBM_GETPOS), 0) << "a step past the end starts again";
}

TEST_F(Controls, ButtonsCheckThemselvesOnlyWhenAutomatic)
{
    const HWND plain = make("button", BS_CHECKBOX, 80, 20);
    const HWND automatic = make("button", BS_AUTOCHECKBOX, 81, 20);
    const HWND three = make("button", BS_AUTO3STATE, 82, 20);
    make("button", BS_AUTORADIOBUTTON | WS_GROUP, 83, 20);
    make("button", BS_AUTORADIOBUTTON, 84, 20);
    const HWND push = make("button", BS_PUSHBUTTON, 85, 20);
    // 82 is clicked twice, which takes it from unchecked through checked to indeterminate. 83 and
    // 84 share the group that WS_GROUP starts at 83, so checking 84 clears 83.
    for (int id : {80, 81, 82, 82, 83, 84})
        ui.click(owner, id);
    ui.pump();
    EXPECT_EQ(SendMessage(plain, BM_GETCHECK), BST_UNCHECKED);
    EXPECT_EQ(SendMessage(automatic, BM_GETCHECK), BST_CHECKED);
    EXPECT_EQ(SendMessage(three, BM_GETCHECK), BST_INDETERMINATE);
    EXPECT_FALSE(ui.checked(owner, 83));
    EXPECT_TRUE(ui.checked(owner, 84));
    // The plain check box reports its click but leaves its state to the parent.
    EXPECT_EQ(notices_of(80), std::vector<UINT> {BN_CLICKED});

    ui.mouse(push, WM_LBUTTONDOWN, {5, 5});
    // The button is 150 wide, so x = 500 lies outside it, and a release there doesn't count as a
    // click.
    ui.mouse(push, WM_MOUSEMOVE, {500, 5});
    ui.mouse(push, WM_LBUTTONUP, {500, 5});
    ui.pump();
    EXPECT_TRUE(notices_of(85).empty()) << "released off the button";
    EnableWindow(push, FALSE);
    // The driver refuses a click on a disabled control, so a test can't do what a user couldn't.
    EXPECT_THROW(ui.click(owner, 85), DriverError);
}

} // namespace
