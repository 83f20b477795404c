// List boxes: single, multiple and extended selection, the caret (focus item), the anchor
// of Shift selections, the top index, keyboard input offered to the owner
// (WM_VKEYTOITEM) and the notifications of LBS_NOTIFY.
#include "platform/win/constants.h"
#include "platform/win/dialog.h"
#include "platform/win/input.h"
#include "platform/win/item_list.h"
#include "platform/win/message.h"
#include "platform/win/state.h"

#include <algorithm>

namespace win::detail {

namespace {

constexpr int default_item_height = 13;

// State of one list box. In a single-selection list current holds the selection and the items'
// selected flags stay unused; in the other modes the flags hold it and current does not count. The
// stored indices start from 0 and have to be shifted whenever an item comes or goes.
struct ListBoxData : ControlData {
    ItemList list;
    int current = -1; // the selected item of a single-selection list
    int caret = 0;
    // Fixed end of a Shift range; -1 until a click, key or message sets one, and again when its
    // item is removed.
    int anchor = -1;
    int top = 0;
    int item_height = default_item_height;
    int horizontal_extent = 0;
};

enum class Mode { single, multiple, extended };

DWORD style_of(HWND list)
{
    return static_cast<DWORD>(GetWindowLongPtr(list, GWL_STYLE));
}

// Read from the style on each call, so a changed style counts at once. LBS_EXTENDEDSEL wins when
// both bits are set.
Mode mode_of(HWND list)
{
    const DWORD style = style_of(list);
    if (style & LBS_EXTENDEDSEL)
        return Mode::extended;
    if (style & LBS_MULTIPLESEL)
        return Mode::multiple;
    return Mode::single;
}

void notify_selection(HWND list, UINT code)
{
    if (style_of(list) & LBS_NOTIFY)
        notify_parent(list, code);
}

// Counts whole rows only: 60 pixels at 13 a row give 4. At least 1 is returned, so paging and
// scrolling still move in a window lower than one row.
int visible_rows(const ListBoxData& data, HWND list)
{
    RECT client;
    GetClientRect(list, &client);
    return std::max(1, static_cast<int>(client.bottom) / std::max(1, data.item_height));
}

// With 10 items and 4 rows the bar gets max 9 and page 4, which by the platform's rule leaves 6 as
// its last position, the same limit set_top uses. The view is told even when the list has no
// vertical bar.
void update_scroll_bar(const ListBoxData& data, HWND list)
{
    if (ScrollBarState* bar = scroll_bar_of(list, SB_VERT)) {
        bar->min = 0;
        bar->max = std::max(0, data.list.count() - 1);
        bar->page = static_cast<UINT>(visible_rows(data, list));
        bar->pos = data.top;
    }
    notify(list, WindowChange::contents);
}

void set_top(ListBoxData& data, HWND list, int top)
{
    const int last_top = std::max(0, data.list.count() - visible_rows(data, list));
    data.top = std::clamp(top, 0, last_top);
    update_scroll_bar(data, list);
}

// Scrolls no further than needed: with 4 rows and top 0, item 7 moves the top to 4, so that it
// lands on the last row. An item already in view moves nothing.
void show_item(ListBoxData& data, HWND list, int index)
{
    if (!data.list.valid(index))
        return;
    const int rows = visible_rows(data, list);
    if (index < data.top)
        set_top(data, list, index);
    else if (index >= data.top + rows)
        set_top(data, list, index - rows + 1);
}

bool is_selected(const ListBoxData& data, HWND list, int index)
{
    if (mode_of(list) == Mode::single)
        return index == data.current;
    return data.list.valid(index) && data.list.at(index).selected;
}

// An index of -1 matches no item and so clears the whole selection.
void select_only(ListBoxData& data, int index)
{
    for (int i = 0; i < data.list.count(); ++i)
        data.list.at(i).selected = i == index;
}

// Takes the ends in either order and cuts them to the list, so a range of 2 to 65535 in a list of
// 10 marks items 2 to 9.
void select_range(ListBoxData& data, int first, int last, bool selected)
{
    if (first > last)
        std::swap(first, last);
    for (int i = std::max(0, first); i <= std::min(last, data.list.count() - 1); ++i)
        data.list.at(i).selected = selected;
}

// A click on an item (or the Space key on the caret), as the platform's list box answers it.
void click_item(ListBoxData& data, HWND list, int index, bool double_click)
{
    // The focus is taken before the index is checked, so a click on the empty area below the items
    // still focuses the list.
    if (GetFocus() != list)
        SetFocus(list);
    if (!data.list.valid(index))
        return;
    data.caret = index;
    if (!(style_of(list) & LBS_NOSEL)) {
        switch (mode_of(list)) {
        case Mode::single:
            data.current = index;
            break;
        case Mode::multiple:
            data.list.at(index).selected = !data.list.at(index).selected;
            data.anchor = index;
            break;
        case Mode::extended:
            // Shift extends from the anchor and leaves the anchor in place, so repeated clicks
            // pivot on it: anchor 2 and a click on 5 select 2 to 5, then a click on 1 selects 1 to
            // 2. Ctrl held as well keeps what was selected outside the range.
            if (GetKeyState(VK_SHIFT) < 0 && data.anchor >= 0) {
                if (GetKeyState(VK_CONTROL) >= 0)
                    select_only(data, -1);
                select_range(data, data.anchor, index, true);
            } else if (GetKeyState(VK_CONTROL) < 0) {
                data.list.at(index).selected = !data.list.at(index).selected;
                data.anchor = index;
            } else {
                select_only(data, index);
                data.anchor = index;
            }
            break;
        }
    }
    show_item(data, list, index);
    // The new state is complete before the parent hears of it, so its handler can query the
    // selection; a double click reports LBN_SELCHANGE first, then LBN_DBLCLK.
    notify_selection(list, LBN_SELCHANGE);
    if (double_click)
        notify_selection(list, LBN_DBLCLK);
}

void key_action(ListBoxData& data, HWND list, UINT key)
{
    const int count = data.list.count();
    if (count == 0)
        return;
    const int rows = visible_rows(data, list);
    int caret = std::clamp(data.caret, 0, count - 1);
    switch (key) {
    case VK_UP:
    case VK_LEFT:
        caret -= 1;
        break;
    case VK_DOWN:
    case VK_RIGHT:
        caret += 1;
        break;
    // A page is one row less than the window shows, so one row stays in view; with 4 rows the
    // caret moves by 3.
    case VK_PRIOR:
        caret -= std::max(1, rows - 1);
        break;
    case VK_NEXT:
        caret += std::max(1, rows - 1);
        break;
    case VK_HOME:
        caret = 0;
        break;
    case VK_END:
        caret = count - 1;
        break;
    case VK_SPACE:
        if (mode_of(list) != Mode::single)
            click_item(data, list, caret, false);
        return;
    default:
        return;
    }
    caret = std::clamp(caret, 0, count - 1);
    const int before = data.current;
    data.caret = caret;
    switch (mode_of(list)) {
    case Mode::single:
        data.current = caret;
        show_item(data, list, caret);
        if (before != caret)
            notify_selection(list, LBN_SELCHANGE);
        return;
    // Arrows move only the caret here; selecting is left to Space or a click.
    case Mode::multiple:
        show_item(data, list, caret);
        notify_selection(list, LBN_SELCHANGE);
        return;
    case Mode::extended:
        // The range is rebuilt from the anchor on each key, so moving back towards it shrinks the
        // selection.
        if (GetKeyState(VK_SHIFT) < 0 && data.anchor >= 0) {
            select_only(data, -1);
            select_range(data, data.anchor, caret, true);
        } else {
            select_only(data, caret);
            data.anchor = caret;
        }
        show_item(data, list, caret);
        notify_selection(list, LBN_SELCHANGE);
        return;
    }
}

void scroll(ListBoxData& data, HWND list, UINT code, int position)
{
    const int rows = visible_rows(data, list);
    switch (code) {
    case SB_LINEUP:
        set_top(data, list, data.top - 1);
        break;
    case SB_LINEDOWN:
        set_top(data, list, data.top + 1);
        break;
    case SB_PAGEUP:
        set_top(data, list, data.top - rows);
        break;
    case SB_PAGEDOWN:
        set_top(data, list, data.top + rows);
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        set_top(data, list, position);
        break;
    case SB_TOP:
        set_top(data, list, 0);
        break;
    case SB_BOTTOM:
        set_top(data, list, data.list.count());
        break;
    default:
        break;
    }
}

// Called after the insert, so the count includes the new item; with a count of 1 the list was
// empty and the caret stays at 0. An insert at 2 moves a caret at 2 to 3, keeping it on the same
// item.
void item_inserted(ListBoxData& data, int index)
{
    data.current = shift_after_insert(data.current, index);
    data.anchor = shift_after_insert(data.anchor, index);
    if (data.caret >= index && data.list.count() > 1)
        ++data.caret;
}

// Called after the removal, so the count is the new one. Removing item 4 of 0 to 4 leaves a caret
// at 4 past the end and moves it to 3; removing an earlier item keeps it on the same item. Current
// and anchor become -1 when their own item goes.
void item_erased(ListBoxData& data, int index)
{
    data.current = shift_after_erase(data.current, index);
    data.anchor = shift_after_erase(data.anchor, index);
    if (data.caret > index || data.caret >= data.list.count())
        data.caret = std::max(0, data.caret - 1);
}

} // namespace

LRESULT list_box_procedure(HWND list, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!get(list))
        return 0;
    ListBoxData& data = control_data<ListBoxData>(list);
    switch (message) {
    case WM_CREATE: {
        const DWORD style = style_of(list);
        const bool owner_drawn = (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
        // Only an owner-drawn list without LBS_HASSTRINGS keeps bare data instead of text.
        data.list.configure(!owner_drawn || (style & LBS_HASSTRINGS), (style & LBS_SORT) != 0);
        if (owner_drawn) {
            RECT client;
            GetClientRect(list, &client);
            MEASUREITEMSTRUCT measure;
            measure.CtlType = ODT_LISTBOX;
            measure.CtlID = static_cast<UINT>(GetDlgCtrlID(list));
            measure.itemWidth = static_cast<UINT>(client.right);
            measure.itemHeight = default_item_height;
            SendMessage(GetParent(list), WM_MEASUREITEM, measure.CtlID, to_lparam(&measure));
            control_data<ListBoxData>(list).item_height = static_cast<int>(measure.itemHeight);
        }
        return 0;
    }
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
        ListItem item = data.list.make(lParam);
        const int index = message == LB_ADDSTRING
            ? data.list.add(std::move(item))
            : data.list.insert(static_cast<int>(wParam), std::move(item));
        if (index < 0)
            return LB_ERR;
        item_inserted(data, index);
        update_scroll_bar(data, list);
        return index;
    }
    case LB_DELETESTRING: {
        const int index = static_cast<int>(wParam);
        if (!data.list.erase(index))
            return LB_ERR;
        item_erased(data, index);
        // The same top is set again because a shorter list may lower its limit; this also
        // refreshes the bar and the view.
        set_top(data, list, data.top);
        return data.list.count();
    }
    case LB_RESETCONTENT:
        data.list.clear();
        data.current = data.anchor = -1;
        data.caret = data.top = 0;
        update_scroll_bar(data, list);
        return 0;
    case LB_GETCOUNT:
        return data.list.count();
    case LB_GETTEXT:
        return data.list.copy_text(static_cast<int>(wParam), lParam);
    case LB_GETTEXTLEN:
        return data.list.text_length(static_cast<int>(wParam));
    case LB_GETITEMDATA:
        return data.list.valid(static_cast<int>(wParam))
            ? data.list.at(static_cast<int>(wParam)).data
            : LB_ERR;
    case LB_SETITEMDATA:
        if (!data.list.valid(static_cast<int>(wParam)))
            return LB_ERR;
        data.list.at(static_cast<int>(wParam)).data = lParam;
        return 0;
    case LB_SETCURSEL: {
        const int index = static_cast<int>(wParam);
        if (mode_of(list) != Mode::single)
            return LB_ERR;
        // An invalid index, -1 included, clears the selection and returns LB_ERR, while the caret
        // stays. The parent gets no LBN_SELCHANGE, as the change came from a message and not from
        // the user.
        data.current = data.list.valid(index) ? index : -1;
        if (data.current >= 0) {
            data.caret = index;
            show_item(data, list, index);
        }
        notify(list, WindowChange::contents);
        return data.current >= 0 ? index : LB_ERR;
    }
    case LB_GETCURSEL:
        // LB_ERR is -1, so an unset current is returned as it is. The other modes answer with the
        // caret, selected or not.
        return mode_of(list) == Mode::single ? data.current
                                             : (data.list.count() ? data.caret : LB_ERR);
    case LB_SETSEL: {
        const int index = static_cast<int>(lParam);
        if (mode_of(list) == Mode::single || (index != -1 && !data.list.valid(index)))
            return LB_ERR;
        if (index == -1)
            select_range(data, 0, data.list.count() - 1, wParam != 0);
        else
            data.list.at(index).selected = wParam != 0;
        notify(list, WindowChange::contents);
        return 0;
    }
    case LB_SELITEMRANGE:
    case LB_SELITEMRANGEEX: {
        if (mode_of(list) == Mode::single)
            return LB_ERR;
        // LB_SELITEMRANGE has the flag in wParam and both ends packed in lParam. The EX form has
        // no flag: the order of its ends decides, so 2 to 5 selects and 5 to 2 deselects the same
        // items.
        if (message == LB_SELITEMRANGE)
            select_range(data, LOWORD(lParam), HIWORD(lParam), wParam != 0);
        else if (static_cast<int>(wParam) <= static_cast<int>(lParam))
            select_range(data, static_cast<int>(wParam), static_cast<int>(lParam), true);
        else
            select_range(data, static_cast<int>(lParam), static_cast<int>(wParam), false);
        notify(list, WindowChange::contents);
        return 0;
    }
    case LB_GETSEL: {
        const int index = static_cast<int>(wParam);
        if (!data.list.valid(index))
            return LB_ERR;
        return is_selected(data, list, index) ? 1 : 0;
    }
    case LB_GETSELCOUNT:
        if (mode_of(list) == Mode::single)
            return LB_ERR;
        {
            int selected = 0;
            for (int i = 0; i < data.list.count(); ++i)
                selected += data.list.at(i).selected ? 1 : 0;
            return selected;
        }
    case LB_GETSELITEMS: {
        if (mode_of(list) == Mode::single)
            return LB_ERR;
        int* out = from_lparam<int>(lParam);
        int written = 0;
        // wParam is the room in the caller's array, counted in ints; the indices come out in
        // ascending order.
        for (int i = 0; i < data.list.count() && written < static_cast<int>(wParam); ++i)
            if (data.list.at(i).selected)
                out[written++] = i;
        return written;
    }
    case LB_GETCARETINDEX:
        return data.list.count() ? data.caret : LB_ERR;
    case LB_SETCARETINDEX:
        if (!data.list.valid(static_cast<int>(wParam)))
            return LB_ERR;
        data.caret = static_cast<int>(wParam);
        show_item(data, list, data.caret);
        return 0;
    case LB_GETANCHORINDEX:
        return data.anchor;
    case LB_SETANCHORINDEX:
        if (!data.list.valid(static_cast<int>(wParam)))
            return LB_ERR;
        data.anchor = static_cast<int>(wParam);
        return 0;
    case LB_GETTOPINDEX:
        return data.top;
    case LB_SETTOPINDEX:
        if (data.list.count() && !data.list.valid(static_cast<int>(wParam)))
            return LB_ERR;
        set_top(data, list, static_cast<int>(wParam));
        return 0;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT: {
        const int found
            = data.list.find(static_cast<int>(wParam), lParam, message == LB_FINDSTRINGEXACT);
        return found >= 0 ? found : LB_ERR;
    }
    case LB_SELECTSTRING: {
        const int found = data.list.find(static_cast<int>(wParam), lParam, false);
        if (found < 0)
            return LB_ERR;
        if (mode_of(list) == Mode::single)
            data.current = found;
        else
            data.list.at(found).selected = true;
        data.caret = found;
        show_item(data, list, found);
        return found;
    }
    case LB_GETITEMHEIGHT:
        return data.item_height;
    case LB_SETITEMHEIGHT:
        if (LOWORD(lParam) == 0)
            return LB_ERR;
        data.item_height = LOWORD(lParam);
        set_top(data, list, data.top);
        return 0;
    case LB_GETITEMRECT: {
        const int index = static_cast<int>(wParam);
        auto* rect = from_lparam<RECT>(lParam);
        if (!rect || (!data.list.valid(index) && index != 0))
            return LB_ERR;
        RECT client;
        GetClientRect(list, &client);
        // Item 4 with top 2 and 13-pixel rows spans 26 to 39; items above the top get negative
        // values.
        const int y = (index - data.top) * data.item_height;
        *rect = {0, y, client.right, y + data.item_height};
        return 0;
    }
    case LB_ITEMFROMPOINT: {
        // With top 3 and 13-pixel rows, y 30 falls on item 5. If the list ends at 4, the result
        // carries 4 in the low word and 1 in the high word to mark the point as outside.
        const int index = data.top + GET_Y_LPARAM(lParam) / std::max(1, data.item_height);
        const bool outside = !data.list.valid(index);
        return MAKELONG(
            static_cast<unsigned>(std::clamp(index, 0, std::max(0, data.list.count() - 1))),
            outside ? 1u : 0u);
    }
    case LB_GETHORIZONTALEXTENT:
        return data.horizontal_extent;
    case LB_SETHORIZONTALEXTENT:
        data.horizontal_extent = static_cast<int>(wParam);
        return 0;
    case LB_SETTABSTOPS:
        return TRUE;
    case LB_INITSTORAGE:
        return static_cast<LRESULT>(wParam);
    case WM_SETFONT:
        // Owner-drawn lists keep the height the parent measured, and an unknown font leaves the
        // height as it was.
        if (!(style_of(list) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)))
            if (const auto metrics = host().font_metrics_of(handle_from<HFONT>(wParam)))
                data.item_height = std::max(1, metrics->height);
        return DefWindowProc(list, message, wParam, lParam);
    case WM_SIZE:
        // A taller window lowers the last top: 10 items with top 6 in 4 rows move to top 4 when 6
        // rows fit.
        set_top(data, list, data.top);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
        notify_selection(list, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        notify_selection(list, LBN_KILLFOCUS);
        return 0;
    case WM_KEYDOWN: {
        if (style_of(list) & LBS_WANTKEYBOARDINPUT) {
            const LRESULT answer = SendMessage(GetParent(list), WM_VKEYTOITEM,
                MAKEWPARAM(static_cast<unsigned>(wParam), static_cast<unsigned>(data.caret)),
                to_lparam(list));
            // The parent's handler may destroy the list, so the window is looked up again and its
            // state fetched anew before use. An answer of -2 means the parent has dealt with the
            // key.
            if (!get(list) || answer == -2)
                return 0;
            ListBoxData& after = control_data<ListBoxData>(list);
            // An answer of 0 or more names the item the key starts from: 5 with Down ends at 6 if
            // there is such an item. An answer of -1 leaves the caret alone.
            if (answer >= 0 && after.list.valid(static_cast<int>(answer)))
                after.caret = static_cast<int>(answer);
            key_action(after, list, static_cast<UINT>(wParam));
            return 0;
        }
        key_action(data, list, static_cast<UINT>(wParam));
        if (wParam == VK_F1)
            DefWindowProc(list, message, wParam, lParam);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        click_item(data, list, data.top + GET_Y_LPARAM(lParam) / std::max(1, data.item_height),
            message == WM_LBUTTONDBLCLK);
        return 0;
    case GESTURE_PICK:
        click_item(data, list, static_cast<int>(wParam), lParam == GESTURE_DOUBLE);
        return 0;
    case WM_VSCROLL:
        scroll(data, list, LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
        return 0;
    default:
        return DefWindowProc(list, message, wParam, lParam);
    }
}

} // namespace win::detail
