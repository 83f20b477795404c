// Combo boxes: simple, drop-down (an edit field over the list) and drop-down list (the
// selected item only), owner-drawn lists whose items are only data (colour lists), and the
// CBN_* notifications of the user's choices.
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/input.h"
#include "platform/win/item_list.h"
#include "platform/win/message.h"
#include "platform/win/state.h"
#include "platform/win/text.h"
#include "platform/win/text_buffer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace win::detail {

namespace {

constexpr int default_item_height = 13;

// The state of one combo box, fetched through control_data. Code that has sent a notification
// fetches it again, because the parent's handler may have destroyed the window.
struct ComboBoxData : ControlData {
    ItemList list;
    // Index into list, or -1 for no selection; insertions and deletions adjust it.
    int current = -1;
    TextBuffer edit;
    // Written by set_dropped alone, which leaves it as it is for CBS_SIMPLE, whose list has no
    // closed state.
    bool dropped = false;
    bool extended_ui = false;
    // Height of the selection field, kept apart from that of the list's rows; index -1 in
    // CB_SETITEMHEIGHT and CB_GETITEMHEIGHT addresses this one.
    int field_height = default_item_height;
    int item_height = default_item_height;
    int top = 0;
    int dropped_width = 0;
};

DWORD style_of(HWND combo)
{
    return static_cast<DWORD>(GetWindowLongPtr(combo, GWL_STYLE));
}

// The low two bits of the style hold the kind of combo box as a number, not as separate flags, so
// they are masked and compared whole.
bool has_edit(HWND combo)
{
    return (style_of(combo) & 3) != CBS_DROPDOWNLIST;
}

// The edit field's text may differ from the selected item, since typing does not touch current.
// Without an edit field the text is the selected item's, and it is empty when nothing is selected
// or the items are only data.
std::string shown_text(const ComboBoxData& data, HWND combo)
{
    if (has_edit(combo))
        return data.edit.text();
    if (data.list.valid(data.current) && data.list.strings())
        return data.list.at(data.current).text;
    return {};
}

// An index outside the list clears the selection, and the edit field with it. The parent is not
// told here: choose, key_choice and type_into_list send CBN_SELCHANGE themselves, so a selection
// made by message, such as CB_SETCURSEL, stays silent.
void select(ComboBoxData& data, HWND combo, int index)
{
    data.current = data.list.valid(index) ? index : -1;
    if (has_edit(combo))
        data.edit.assign(
            data.current >= 0 && data.list.strings() ? data.list.at(data.current).text : "");
    notify(combo, WindowChange::contents);
}

// Does nothing when the state is already right, so callers may ask for a close without checking
// and no stray CBN_CLOSEUP goes out.
void set_dropped(ComboBoxData& data, HWND combo, bool dropped)
{
    if (data.dropped == dropped || (style_of(combo) & 3) == CBS_SIMPLE)
        return;
    // Sent before the list opens, so the parent can still fill it in its handler.
    if (dropped)
        notify_parent(combo, CBN_DROPDOWN);
    // The handler may have destroyed the combo box, and data with it; from here on the record is
    // looked up afresh.
    if (!get(combo))
        return;
    control_data<ComboBoxData>(combo).dropped = dropped;
    notify(combo, WindowChange::contents);
    if (!dropped)
        notify_parent(combo, CBN_CLOSEUP);
}

// The user chooses an item from the list (the list opens first when it is closed).
void choose(HWND combo, int index, bool double_click)
{
    // Focus moves before the record is fetched, because the focus notifications run the parent's
    // code, which may change the list that index is checked against.
    if (GetFocus() != combo)
        SetFocus(combo);
    ComboBoxData* data = &control_data<ComboBoxData>(combo);
    if (!data->list.valid(index))
        return;
    set_dropped(*data, combo, true);
    if (!get(combo))
        return;
    data = &control_data<ComboBoxData>(combo);
    // Compared before select overwrites current. Picking the item already selected still refills
    // the edit field and sends CBN_SELENDOK, but no CBN_SELCHANGE.
    const bool changed = data->current != index;
    select(*data, combo, index);
    notify_parent(combo, CBN_SELENDOK);
    if (!get(combo))
        return;
    // The list closes between the two notifications, so for a drop-down the parent sees
    // CBN_SELENDOK, CBN_CLOSEUP, then CBN_SELCHANGE.
    set_dropped(control_data<ComboBoxData>(combo), combo, false);
    if (changed)
        notify_parent(combo, CBN_SELCHANGE);
    if (double_click && (style_of(combo) & 3) == CBS_SIMPLE)
        notify_parent(combo, CBN_DBLCLK);
}

// A key moves the selection (Up, Down, Home, End, Page keys) when the list is closed.
void key_choice(ComboBoxData& data, HWND combo, WPARAM key)
{
    const int count = data.list.count();
    if (count == 0)
        return;
    // With no selection this is -1: Down gives min(count - 1, 0) = 0 and Up gives max(0, -2) = 0,
    // so both start at the first item.
    int index = data.current;
    switch (key) {
    case VK_UP:
    case VK_LEFT:
        index = std::max(0, index - 1);
        break;
    case VK_DOWN:
    case VK_RIGHT:
        index = std::min(count - 1, index + 1);
        break;
    case VK_HOME:
    case VK_PRIOR:
        index = 0;
        break;
    case VK_END:
    case VK_NEXT:
        index = count - 1;
        break;
    default:
        return;
    }
    // At either end of the list the index stays put and the parent hears nothing.
    if (index == data.current)
        return;
    select(data, combo, index);
    notify_parent(combo, CBN_SELCHANGE);
}

// Handles one typed character: backspace erases, other control characters are ignored, and the
// rest replace the selection. The parent is notified only if the buffer reports a change.
void type_into_edit(ComboBoxData& data, HWND combo, char c)
{
    const DWORD style = style_of(combo);
    bool changed = false;
    if (c == '\b') {
        changed = data.edit.erase(true);
    } else if (static_cast<unsigned char>(c) >= 0x20) {
        // The cast to unsigned char matters: toupper is undefined for negative values, which a
        // char above 0x7F can have.
        if (style & CBS_UPPERCASE)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        else if (style & CBS_LOWERCASE)
            c = lower_ascii(c);
        changed = data.edit.replace_selection(std::string_view(&c, 1));
    }
    if (!changed)
        return;
    notify(combo, WindowChange::contents);
    notify_parent(combo, CBN_EDITUPDATE);
    notify_parent(combo, CBN_EDITCHANGE);
}

// In a drop-down list a typed character chooses the next item that begins with it.
void type_into_list(ComboBoxData& data, HWND combo, char c)
{
    // The search takes a null-terminated string, so the single character is given its own
    // terminator.
    const char text[2] = {c, '\0'};
    // Searching from the current item lets repeated presses of one letter step through the items
    // that begin with it.
    const int found = data.list.find(data.current, to_lparam(text), false);
    if (found < 0 || found == data.current)
        return;
    select(data, combo, found);
    notify_parent(combo, CBN_SELCHANGE);
}

bool owner_drawn(HWND combo)
{
    return (style_of(combo) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
}

// The selection field of an owner-drawn combo box: the client area left of the drop-down
// button, as high as the field's items.
RECT field_rect(const ComboBoxData& data, HWND combo)
{
    RECT client {};
    GetClientRect(combo, &client);
    const int button = GetSystemMetrics(SM_CXVSCROLL);
    return {client.left, client.top, std::max(client.left, client.right - button),
        std::min(client.bottom, client.top + data.field_height + 6)};
}

} // namespace

// Answers the messages of a combo box. Messages from the program change the record directly, while
// keys, clicks and GESTURE_PICK go through the helpers above, which also notify the parent.
LRESULT combo_box_procedure(HWND combo, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!get(combo))
        return 0;
    ComboBoxData& data = control_data<ComboBoxData>(combo);
    switch (message) {
    case WM_CREATE: {
        const DWORD style = style_of(combo);
        const bool owner_drawn = (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
        // Items have text unless the box is owner-drawn without CBS_HASSTRINGS; then lParam of
        // CB_ADDSTRING is only a value for the owner.
        data.list.configure(!owner_drawn || (style & CBS_HASSTRINGS), (style & CBS_SORT) != 0);
        if (owner_drawn) {
            // The parent is asked twice, first for the selection field (item -1), then for the
            // rows (item 0). One row height serves the whole list, even with
            // CBS_OWNERDRAWVARIABLE.
            for (UINT item : {0xFFFFFFFFu, 0u}) {
                MEASUREITEMSTRUCT measure;
                measure.CtlType = ODT_COMBOBOX;
                measure.CtlID = static_cast<UINT>(GetDlgCtrlID(combo));
                measure.itemID = item;
                // Preset so that a parent that ignores WM_MEASUREITEM leaves the default height in
                // force.
                measure.itemHeight = default_item_height;
                SendMessage(GetParent(combo), WM_MEASUREITEM, measure.CtlID, to_lparam(&measure));
                // The parent may destroy the box while measuring; -1 then reports that creation
                // failed.
                if (!get(combo))
                    return -1;
                ComboBoxData& now = control_data<ComboBoxData>(combo);
                (item == 0 ? now.item_height : now.field_height)
                    = static_cast<int>(measure.itemHeight);
            }
        }
        return 0;
    }
    case WM_SETTEXT: {
        const std::string_view text = lParam ? from_lparam<const char>(lParam) : "";
        // With an edit field the text is free and current keeps its value. Without one, the text
        // has to equal an existing item, which is then selected; otherwise the result is CB_ERR.
        if (has_edit(combo)) {
            data.edit.assign(text);
            notify(combo, WindowChange::text);
            return TRUE;
        }
        const std::string copy(text);
        const int found = data.list.find(-1, to_lparam(copy.c_str()), true);
        if (found < 0)
            return CB_ERR;
        select(data, combo, found);
        return TRUE;
    }
    case WM_GETTEXT: {
        // A size of zero must be caught here, since wParam - 1 would wrap round to a huge count.
        if (wParam == 0 || !lParam)
            return 0;
        const std::string text = shown_text(data, combo);
        // wParam counts the terminator: a buffer of 5 receives "Colo" of "Colour" plus the null,
        // and the result is 4.
        const std::size_t count = std::min<std::size_t>(text.size(), wParam - 1);
        std::memcpy(from_lparam<char>(lParam), text.data(), count);
        from_lparam<char>(lParam)[count] = '\0';
        return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(shown_text(data, combo).size());
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        ListItem item = data.list.make(lParam);
        // CB_ADDSTRING lets the list pick the place, CB_INSERTSTRING names it in wParam. The index
        // that comes back is where the item really went.
        const int index = message == CB_ADDSTRING
            ? data.list.add(std::move(item))
            : data.list.insert(static_cast<int>(wParam), std::move(item));
        if (index < 0)
            return CB_ERR;
        // Keeps the selection on the same item when the new one lands before it.
        data.current = shift_after_insert(data.current, index);
        notify(combo, WindowChange::contents);
        return index;
    }
    case CB_DELETESTRING: {
        const int index = static_cast<int>(wParam);
        if (!data.list.erase(index))
            return CB_ERR;
        // The edit field keeps its text even when the deleted item was the selected one.
        data.current = shift_after_erase(data.current, index);
        notify(combo, WindowChange::contents);
        return data.list.count();
    }
    case CB_RESETCONTENT:
        data.list.clear();
        data.current = -1;
        data.edit.assign("");
        notify(combo, WindowChange::contents);
        return CB_OKAY;
    case CB_GETCOUNT:
        return data.list.count();
    case CB_GETCURSEL:
        return data.current;
    case CB_SETCURSEL:
        select(data, combo, static_cast<int>(wParam));
        // Clearing the selection with -1 also returns CB_ERR, so that result does not by itself
        // mean failure.
        return data.current >= 0 ? data.current : CB_ERR;
    case CB_GETLBTEXT:
        return data.list.copy_text(static_cast<int>(wParam), lParam);
    case CB_GETLBTEXTLEN:
        return data.list.text_length(static_cast<int>(wParam));
    case CB_GETITEMDATA:
        // Item data equal to CB_ERR cannot be told from a bad index by the result alone.
        return data.list.valid(static_cast<int>(wParam))
            ? data.list.at(static_cast<int>(wParam)).data
            : CB_ERR;
    case CB_SETITEMDATA:
        if (!data.list.valid(static_cast<int>(wParam)))
            return CB_ERR;
        data.list.at(static_cast<int>(wParam)).data = lParam;
        return CB_OKAY;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT: {
        const int found
            = data.list.find(static_cast<int>(wParam), lParam, message == CB_FINDSTRINGEXACT);
        return found >= 0 ? found : CB_ERR;
    }
    case CB_SELECTSTRING: {
        const int found = data.list.find(static_cast<int>(wParam), lParam, false);
        if (found < 0)
            return CB_ERR;
        select(data, combo, found);
        return found;
    }
    case CB_LIMITTEXT:
        // Zero asks for the largest limit, not for an empty field.
        data.edit.set_limit(wParam ? wParam : 0x7FFFFFFEu);
        return TRUE;
    case CB_GETEDITSEL: {
        // The pointers receive full 32-bit positions; the packed result has room for only 16 bits
        // of each.
        const auto start = static_cast<DWORD>(data.edit.selection_start());
        const auto end = static_cast<DWORD>(data.edit.selection_end());
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = start;
        if (lParam)
            *from_lparam<DWORD>(lParam) = end;
        return MAKELONG(start, end);
    }
    case CB_SETEDITSEL:
        if (!has_edit(combo))
            return CB_ERR;
        // Each half is read as a signed 16-bit number, so 0xFFFF arrives as -1: lParam 0xFFFF0000
        // means start 0, end -1.
        data.edit.select(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        return TRUE;
    case EM_SETSEL:
        if (has_edit(combo))
            data.edit.select(
                static_cast<long>(static_cast<int>(wParam)), static_cast<long>(lParam));
        return 0;
    case CB_SHOWDROPDOWN:
        set_dropped(data, combo, wParam != 0);
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return data.dropped;
    case CB_SETITEMHEIGHT:
        (static_cast<int>(wParam) == -1 ? data.field_height : data.item_height)
            = static_cast<int>(lParam);
        return 0;
    case CB_GETITEMHEIGHT:
        return static_cast<int>(wParam) == -1 ? data.field_height : data.item_height;
    case CB_SETEXTENDEDUI:
        data.extended_ui = wParam != 0;
        return CB_OKAY;
    case CB_GETEXTENDEDUI:
        return data.extended_ui;
    case CB_GETTOPINDEX:
        return data.top;
    case CB_SETTOPINDEX:
        if (!data.list.valid(static_cast<int>(wParam)))
            return CB_ERR;
        data.top = static_cast<int>(wParam);
        return 0;
    case CB_SETDROPPEDWIDTH:
        data.dropped_width = static_cast<int>(wParam);
        return data.dropped_width;
    case CB_GETDROPPEDWIDTH:
        return data.dropped_width;
    case CB_INITSTORAGE:
        // Reserves nothing; the count asked for is simply confirmed.
        return static_cast<LRESULT>(wParam);
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_WANTARROWS;
        if (has_edit(combo))
            code |= DLGC_HASSETSEL;
        const MSG* msg = from_lparam<const MSG>(lParam);
        // While the list is down, Enter and Esc are claimed so that they close it instead of
        // reaching the dialog's default and Cancel buttons. msg is null when the dialog asks in
        // general and not about one key.
        if (data.dropped && msg && msg->message == WM_KEYDOWN
            && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
            code |= DLGC_WANTALLKEYS;
        return code;
    }
    case WM_SETFOCUS:
        notify_parent(combo, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        // Closing first makes CBN_CLOSEUP arrive before CBN_KILLFOCUS.
        set_dropped(data, combo, false);
        notify_parent(combo, CBN_KILLFOCUS);
        return 0;
    case WM_CHAR:
        if (has_edit(combo))
            type_into_edit(data, combo, static_cast<char>(wParam));
        else
            type_into_list(data, combo, static_cast<char>(wParam));
        return 0;
    case WM_KEYDOWN:
        // The order of the tests decides who gets a key: F4 and the closing keys come first, then
        // Delete, Left and Right go to the edit field if there is one, and what is left moves the
        // selection.
        if (wParam == VK_F4) {
            set_dropped(data, combo, !data.dropped);
        } else if (data.dropped && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
            set_dropped(data, combo, false);
        } else if (has_edit(combo)
            && (wParam == VK_DELETE || wParam == VK_LEFT || wParam == VK_RIGHT)) {
            if (wParam == VK_DELETE && data.edit.erase(false)) {
                notify_parent(combo, CBN_EDITUPDATE);
                notify_parent(combo, CBN_EDITCHANGE);
            } else if (wParam == VK_LEFT || wParam == VK_RIGHT) {
                const std::size_t caret = data.edit.caret();
                // The caret is unsigned, so Left at position 0 has to stay there instead of
                // wrapping. A negative GetKeyState means Shift is down, which extends the
                // selection.
                data.edit.move_caret(wParam == VK_LEFT ? (caret ? caret - 1 : 0) : caret + 1,
                    GetKeyState(VK_SHIFT) < 0);
            }
        } else {
            key_choice(data, combo, wParam);
            // key_choice ignores F1, which goes on to the default handling.
            if (wParam == VK_F1)
                DefWindowProc(combo, message, wParam, lParam);
        }
        return 0;
    case WM_LBUTTONDOWN:
        SetFocus(combo);
        set_dropped(
            control_data<ComboBoxData>(combo), combo, !control_data<ComboBoxData>(combo).dropped);
        return 0;
    case GESTURE_PICK:
        choose(combo, static_cast<int>(wParam), lParam == GESTURE_DOUBLE);
        return 0;
    case WM_PAINT: {
        if (!owner_drawn(combo))
            return DefWindowProc(combo, message, wParam, lParam);
        // The owner draws the chosen item into the selection field.
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(combo, &paint);
        // A field with the focus is drawn as selected too, as the owner takes its highlight from
        // these bits.
        const UINT state = ODS_COMBOBOXEDIT | (GetFocus() == combo ? ODS_SELECTED | ODS_FOCUS : 0)
            | (IsWindowEnabled(combo) ? 0 : ODS_DISABLED);
        ComboBox_DrawItem(combo, data.current, dc, field_rect(data, combo), state);
        // The owner's WM_DRAWITEM handler may have destroyed the window, and then there is no
        // paint to end.
        if (get(combo))
            EndPaint(combo, &paint);
        return 0;
    }
    default:
        return DefWindowProc(combo, message, wParam, lParam);
    }
}

} // namespace win::detail

namespace win {

// Has the parent draw one item into rect through WM_DRAWITEM. WM_PAINT uses it for the selection
// field; the index, rectangle and state are the caller's, so it serves rows as well. TRUE means
// that the request was sent, not that the parent drew anything.
BOOL ComboBox_DrawItem(HWND combo, int index, HDC dc, const RECT& rect, UINT state)
{
    if (!detail::get(combo) || !detail::owner_drawn(combo))
        return FALSE;
    const auto& data = detail::control_data<detail::ComboBoxData>(combo);
    DRAWITEMSTRUCT item;
    item.CtlType = ODT_COMBOBOX;
    item.CtlID = static_cast<UINT>(GetDlgCtrlID(combo));
    // An index outside the list, such as -1 for no selection, is sent as item -1 with zero data,
    // so the owner can draw an empty field.
    item.itemID = data.list.valid(index) ? static_cast<UINT>(index) : 0xFFFFFFFFu;
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = state;
    item.hwndItem = combo;
    item.hDC = dc;
    item.rcItem = rect;
    item.itemData = data.list.valid(index) ? static_cast<ULONG_PTR>(data.list.at(index).data) : 0;
    SendMessage(GetParent(combo), WM_DRAWITEM, item.CtlID, to_lparam(&item));
    return TRUE;
}

} // namespace win
