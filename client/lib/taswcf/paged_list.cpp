// Paged lists over the list library's lists.
#include "client/lib/taswcf/paged_list.h"

#include "api/core/wire/list_objects.h"
#include "base/env_overlay.h"
#include "client/lib/taswcf/list_box_errors.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/trap.h"
#include "outside/kellist/kellist.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/gdi/objects.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <memory>

using namespace win;

namespace {

// The record sizes callers size their buffers by; each must be the list object's own.
constexpr std::array<std::size_t, list_type_count> record_sizes
    = {222, 222, 40, 148, 176, 88, 160, 60, 44, 65, 41, 880, 64, 380, 148, 512, 46, 102, 86, 48,
        86, 1038, 69, 552};
// The table is tied to the wire records at compile time, so a record that grows or shrinks stops
// the build until its number here follows. LIST_SETUP and LIST_SETUP_VALUES are both checked
// against ISetup and so must hold the same size.
static_assert(record_sizes[LIST_SETUP] == WireRecord<ISetup>::size);
static_assert(record_sizes[LIST_SETUP_VALUES] == WireRecord<ISetup>::size);
static_assert(record_sizes[LIST_ANNOTATIONS] == WireRecord<IAnnotation>::size);
static_assert(record_sizes[LIST_CABINETS] == WireRecord<ICabinet>::size);
static_assert(record_sizes[LIST_DOCUMENTS] == WireRecord<IDocument>::size);
static_assert(record_sizes[LIST_FOLDERS] == WireRecord<IFolder>::size);
static_assert(record_sizes[LIST_PAGES] == WireRecord<IPage>::size);
static_assert(record_sizes[LIST_GROUPS] == WireRecord<IGroup>::size);
static_assert(record_sizes[LIST_PERMISSIONS] == WireRecord<IPermission>::size);
static_assert(record_sizes[LIST_SECURITY_CODES] == WireRecord<ISscode>::size);
static_assert(record_sizes[LIST_USERS] == WireRecord<IUser>::size);
static_assert(record_sizes[LIST_FILES] == WireRecord<IFile>::size);
static_assert(record_sizes[LIST_OCR] == WireRecord<IOcr>::size);
static_assert(record_sizes[LIST_PHONE_BOOK] == WireRecord<IPhoneBook>::size);
static_assert(record_sizes[LIST_FAX_STATUS] == WireRecord<IFaxStatus>::size);
static_assert(record_sizes[LIST_RESOURCES] == WireRecord<IResource>::size);
static_assert(record_sizes[LIST_TABLES] == WireRecord<ITable>::size);
static_assert(record_sizes[LIST_TEMPLATES] == WireRecord<ITemplate>::size);
static_assert(record_sizes[LIST_TRAINING] == WireRecord<ITraining>::size);
static_assert(record_sizes[LIST_MATCHES] == WireRecord<IMatch>::size);
static_assert(record_sizes[LIST_LEXICONS] == WireRecord<ILexicon>::size);
static_assert(record_sizes[LIST_ELEMENTS] == WireRecord<IElement>::size);
static_assert(record_sizes[LIST_MODEM_STATUS] == WireRecord<IModemStatus>::size);
static_assert(record_sizes[LIST_SIGNATURES] == WireRecord<ISignature>::size);

constexpr const char* source_file = "slist";
// A copy the user cancelled is no failure.
constexpr int copy_cancelled = 252;
constexpr int list_out_of_memory = 236;

// The starting point for a Shift range: the absolute record position of the last plain toggle and
// the state it left there. An absolute position, unlike a row number, stays right when the page
// moves.
struct Anchor {
    std::int32_t position = 0;
    bool selected = false;
};

// State shared by all paged lists. The table owns the PagedList objects, and callers hold plain
// pointers into it. Growing the vector moves only the unique_ptrs, so those pointers stay valid
// until the list's slot is reset.
struct PagedListsState {
    std::vector<std::unique_ptr<PagedList>> table; // a closed list leaves an empty slot
    // Counts the lists between TasOpenList and TasCloseList; when it falls back to 0 the shared
    // font is deleted. TasCloseAllLists leaves it alone because its lists stay in the table.
    int open = 0;
    // One anchor serves all lists; TasOpenList resets it to position 0, not selected.
    Anchor anchor;
    HFONT font = nullptr;
};

PagedListsState& state()
{
    static PagedListsState s;
    return s;
}

void report(const PagedList& list, int line, ErrorWord error)
{
    TasErr(list.owner, source_file, line, nullptr, error);
}

LRESULT send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    return SendMessage(window, message, wParam, lParam);
}

// Formats whatever record was last read into the list's buffer, so read_record must have succeeded
// just before. A list without a formatter gets empty rows, and longer text is cut to
// list_row_limit.
std::string row_text(const PagedList& list)
{
    std::string text = list.formatter ? list.formatter(list.record) : std::string();
    if (text.size() > list_row_limit)
        text.resize(list_row_limit);
    return text;
}

// Tests the first byte of the buffered record, which holds the selection mark. Like row_text it
// speaks of the last record read, so its answer must be taken before the next read overwrites the
// buffer.
bool marked(const PagedList& list)
{
    return !list.record.empty() && list.record[0] != std::byte {0};
}

// The highest top that still fills the page, and also the upper end of the scroll range. With 25
// records and 10 rows it is 15, showing records 15 to 24; with 4 records it is 0.
std::int32_t last_top(const PagedList& list)
{
    return std::max(0, list.count - list.rows);
}

// Reads the record at the position into the list's buffer; a failure is reported.
bool read_record(PagedList& list, std::int32_t position)
{
    if (ErrorWord error = SpiListGetPos(list.handle, position, list.record)) {
        report(list, __LINE__, error);
        return false;
    }
    return true;
}

bool set_row_selection(const PagedList& list, bool selected, int row)
{
    return list_box_checked(list.owner, send(list.list_box, LB_SETSEL, selected ? TRUE : FALSE,
                                            static_cast<LPARAM>(row)),
        "LB_SETSEL");
}

// Callers may pass a top outside the list, since it is clamped here: with 25 records and 10 rows,
// a wanted top of 20 becomes 15 and -3 becomes 0. The page is read completely before the list box
// is emptied. If a read fails, the rows read so far are still shown.
void fill_page(PagedList& list, std::int32_t top)
{
    list.top = std::clamp(top, 0, last_top(list));
    // For an empty list this is -1, so the loop reads nothing and the list box is just cleared.
    const std::int32_t last = std::min(list.top + list.rows - 1, list.count - 1);
    std::vector<std::string> rows;
    std::vector<bool> marks;
    for (std::int32_t position = list.top; position <= last; ++position) {
        if (!read_record(list, position))
            break;
        rows.push_back(row_text(list));
        // The mark is kept beside the text because all reads share one record buffer; by the time
        // the rows are added it holds only the last record.
        marks.push_back(marked(list));
    }
    send(list.list_box, LB_RESETCONTENT);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (!list_box_added(list.owner, ListBox_AddString(list.list_box, rows[row]), "LB_ADDSTRING"))
            break;
        if (list.mode == 1 && marks[row])
            set_row_selection(list, true, static_cast<int>(row));
    }
    SetScrollPos(list.scroll_bar, SB_CTL, list.top, TRUE);
    // The list box must not scroll by itself: row n has to stand for record top + n, which the
    // selection and position code relies on.
    send(list.list_box, LB_SETTOPINDEX, 0);
}

// Re-reads the counts, sets the scroll range and shows the page at the wanted top.
void recount(PagedList& list, std::int32_t wanted_top)
{
    std::int32_t count = 0, selected = 0;
    if (ErrorWord error = SpiListCount(list.handle, count)) {
        report(list, __LINE__, error);
        return;
    }
    if (ErrorWord error = SpiListSelected(list.handle, selected)) {
        report(list, __LINE__, error);
        return;
    }
    // Both counts are stored only after both calls succeeded, so a failure leaves the old counts
    // and the old page together.
    list.count = count;
    list.selected = selected;
    // The range ends at last_top rather than at the last record, so the thumb position is the
    // value of top itself.
    SetScrollRange(list.scroll_bar, SB_CTL, 0, last_top(list), FALSE);
    fill_page(list, wanted_top);
}

// Finishes a one-row scroll. In single selection a keyboard move reports a selection change to the
// owner, while a scroll-bar move clears the selection, as the selected row no longer stands for
// the same record.
void after_line_move(PagedList& list, bool from_keyboard)
{
    SetScrollPos(list.scroll_bar, SB_CTL, list.top, TRUE);
    if (list.mode == 0) {
        if (from_keyboard)
            PostMessage(list.owner, WM_COMMAND,
                MAKEWPARAM(static_cast<unsigned>(list.list_box_id), LBN_SELCHANGE),
                to_lparam(list.list_box));
        else
            send(list.list_box, LB_SETCURSEL, static_cast<WPARAM>(-1));
    }
    send(list.list_box, LB_SETTOPINDEX, 0);
}

// Scrolls by one record without re-reading the page: the record above the top goes in as row 0 and
// the row pushed past the page is removed. With top 5 and 10 rows, record 4 is inserted and the
// old last row, now at index 10, is deleted.
void line_up(PagedList& list, bool from_keyboard)
{
    // The record is read before top changes, so at the start of the list or after a failed read
    // the page and top still agree.
    if (list.top <= 0)
        return;
    if (!read_record(list, list.top - 1))
        return;
    --list.top;
    if (!list_box_added(list.owner, ListBox_InsertString(list.list_box, 0, row_text(list)),
            "LB_INSERTSTRING"))
        return;
    if (send(list.list_box, LB_GETCOUNT) > list.rows)
        list_box_checked(list.owner, send(list.list_box, LB_DELETESTRING,
                                         static_cast<WPARAM>(list.rows)),
            "LB_DELETESTRING");
    if (list.mode == 1 && marked(list))
        set_row_selection(list, true, 0);
    after_line_move(list, from_keyboard);
}

// The mirror of line_up. With top 14, 10 rows and 25 records, record 24 is appended, row 0 is
// deleted and top becomes 15; the next call stops because 16 is greater than 25 - 10.
void line_down(PagedList& list, bool from_keyboard)
{
    if (list.top + 1 > list.count - list.rows)
        return;
    if (!read_record(list, list.top + list.rows))
        return;
    ++list.top;
    const LRESULT row = ListBox_AddString(list.list_box, row_text(list));
    if (!list_box_added(list.owner, row, "LB_ADDSTRING"))
        return;
    // The mark is set while the new row still has the index LB_ADDSTRING returned; deleting row 0
    // below shifts it up by one.
    if (list.mode == 1 && marked(list))
        set_row_selection(list, true, static_cast<int>(row));
    list_box_checked(list.owner, send(list.list_box, LB_DELETESTRING, 0), "LB_DELETESTRING");
    after_line_move(list, from_keyboard);
}

// Asks the library for the number instead of adjusting it by hand, since a Shift range may cover
// records that already had the wanted state.
void reread_selected(PagedList& list)
{
    std::int32_t selected = 0;
    if (ErrorWord error = SpiListSelected(list.handle, selected)) {
        report(list, __LINE__, error);
        return;
    }
    list.selected = selected;
}

// Carries the list box's selection of the caret row into the record's mark; with Shift held
// every record between the anchor and the caret row takes the anchor's state.
void toggle_selection(PagedList& list)
{
    send(list.list_box, LB_SETTOPINDEX, 0);
    const LRESULT caret = send(list.list_box, LB_GETCARETINDEX);
    if (caret < 0)
        return;
    const LRESULT shown = send(list.list_box, LB_GETSEL, static_cast<WPARAM>(caret));
    if (!list_box_checked(list.owner, shown, "LB_GETSEL"))
        return;
    const std::int32_t position = list.top + static_cast<std::int32_t>(caret);
    Anchor& anchor = state().anchor;
    // GetKeyState is negative while the key is down, so this branch is the toggle without Shift.
    // The list box already shows the new state; only the record has to follow, and this position
    // becomes the anchor.
    if (GetKeyState(VK_SHIFT) >= 0) {
        const ErrorWord error = shown > 0 ? SpiListSelectOne(list.handle, position)
                                          : SpiListDeselectOne(list.handle, position);
        if (error) {
            report(list, __LINE__, error);
            return;
        }
        anchor = {position, shown > 0};
        reread_selected(list);
        return;
    }
    // The range works in either direction and includes both ends. After a plain toggle selected
    // record 3, a Shift toggle at record 7 selects 3 to 7. The anchor itself stays, so a later
    // Shift toggle starts from record 3 again.
    const std::int32_t from = std::min(anchor.position, position);
    const std::int32_t to = std::max(anchor.position, position);
    for (std::int32_t at = from; at <= to; ++at) {
        const ErrorWord error = anchor.selected ? SpiListSelectOne(list.handle, at)
                                                : SpiListDeselectOne(list.handle, at);
        if (error) {
            report(list, __LINE__, error);
            break;
        }
    }
    reread_selected(list);
    // The range may reach rows whose list box state was not touched, so the page is rebuilt from
    // the marks. This also shows how far the range got when a call failed midway.
    fill_page(list, list.top);
}

// The caret row for row -1 (none: -1).
int caret_row(const PagedList& list)
{
    const LRESULT caret = send(list.list_box, LB_GETCARETINDEX);
    return caret < 0 ? -1 : static_cast<int>(caret);
}

// Destroys the list by emptying its slot, after checking that the slot really holds this pointer.
// The slot itself stays, so the numbers of the other lists do not shift.
void forget(PagedList* list)
{
    PagedListsState& s = state();
    if (list->slot >= 0 && static_cast<std::size_t>(list->slot) < s.table.size()
        && s.table[static_cast<std::size_t>(list->slot)].get() == list)
        s.table[static_cast<std::size_t>(list->slot)].reset();
}

} // namespace

std::size_t TasListRecordSize(int list_type)
{
    if (list_type < 0 || list_type >= list_type_count)
        return 0;
    return record_sizes[static_cast<std::size_t>(list_type)];
}

// LISTFONTSIZE overrides the height chosen from the dialog base units. Text that does not start
// with a number becomes 0, which leaves the height to CreateFont's default. The caller owns the
// returned font.
HFONT make_list_font()
{
    int height = HIWORD(static_cast<std::uintptr_t>(GetDialogBaseUnits())) < 20 ? 14 : 17;
    if (const auto size = zun_getenv("LISTFONTSIZE"); size && !size->empty())
        height = std::atoi(size->c_str());
    return CreateFont(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, PROOF_QUALITY,
        FIXED_PITCH, "Courier New");
}

HFONT list_font()
{
    return state().font;
}

void TasListSetFont(HWND window, int id)
{
    PagedListsState& s = state();
    // A null window means release: the font is deleted and the pointer cleared, so the next call
    // with a window creates a new one.
    if (!window) {
        if (s.font)
            DeleteObject(s.font);
        s.font = nullptr;
        return;
    }
    if (!s.font)
        s.font = make_list_font();
    const HWND target = id ? GetDlgItem(window, id) : window;
    if (target)
        send(target, WM_SETFONT, reinterpret_cast<WPARAM>(s.font), TRUE);
}

// Opens the library list first, so a failure leaves nothing in the table. On success the list is
// registered but still empty on screen, with count 0; TasRefreshList has to follow to read the
// counts and show a page.
PagedList* TasOpenList(int list_type, std::int32_t argument1, std::int32_t argument2,
    std::int32_t argument3, ListRowFormatter formatter, HWND owner, int list_box_id,
    int scroll_bar_id, std::int32_t rows, int mode)
{
    auto list = std::make_unique<PagedList>();
    list->owner = owner;
    if (ErrorWord error = SpiListOpen(list_type, list->handle, argument1, argument2, argument3)) {
        report(*list, __LINE__, error);
        return nullptr;
    }
    list->list_type = list_type;
    list->argument1 = argument1;
    list->argument2 = argument2;
    list->argument3 = argument3;
    list->list_box_id = list_box_id;
    list->list_box = GetDlgItem(owner, list_box_id);
    list->scroll_bar_id = scroll_bar_id;
    list->scroll_bar = GetDlgItem(owner, scroll_bar_id);
    list->record.assign(TasListRecordSize(list_type), std::byte {0});
    // At least one row is kept, so the paging arithmetic has a real page size even when a caller
    // passes 0 or less.
    list->rows = std::max(rows, 1);
    list->mode = mode;
    list->formatter = std::move(formatter);
    state().anchor = {};
    TasListSetFont(owner, list_box_id);
    SetScrollRange(list->scroll_bar, SB_CTL, 0, 0, FALSE);
    SetScrollPos(list->scroll_bar, SB_CTL, 0, TRUE);

    PagedListsState& s = state();
    // A slot left empty by a closed list is used again before the table grows. The slot number is
    // stored before the move below, which leaves the local pointer null.
    auto free_slot = std::find(s.table.begin(), s.table.end(), nullptr);
    if (free_slot == s.table.end())
        free_slot = s.table.insert(s.table.end(), nullptr);
    list->slot = static_cast<std::int32_t>(free_slot - s.table.begin());
    *free_slot = std::move(list);
    ++s.open;
    return free_slot->get();
}

// Filters on the control behind the message, so a dialog with several lists can offer the message
// to each in turn: a list whose controls did not send it answers 0 and changes nothing.
LRESULT TasHandleList(PagedList* list, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!list)
        return 0;
    switch (message) {
    case WM_VKEYTOITEM: {
        if (from_lparam<HWND__>(lParam) != list->list_box)
            return 0;
        const int caret = HIWORD(wParam);
        switch (LOWORD(wParam)) {
        case VK_SHIFT:
            return -2;
        case VK_SPACE:
            if (list->mode != 1)
                return 0;
            toggle_selection(*list);
            return -1;
        case VK_PRIOR:
            fill_page(*list, list->top - list->rows);
            return -1;
        case VK_NEXT:
            fill_page(*list, list->top + list->rows);
            return -1;
        case VK_END:
            fill_page(*list, last_top(*list));
            return -1;
        case VK_HOME:
            fill_page(*list, 0);
            return -1;
        case VK_UP:
            // Only at the edge of the page does the list have to scroll; elsewhere the list box
            // moves the caret itself. VK_DOWN does the same at the last row.
            if (caret == 0)
                line_up(*list, true);
            return -1;
        case VK_DOWN:
            if (caret == list->rows - 1)
                line_down(*list, true);
            return -1;
        default:
            return 0;
        }
    }
    case WM_COMMAND:
        if (LOWORD(wParam) != list->list_box_id || from_lparam<HWND__>(lParam) != list->list_box)
            return 0;
        if (HIWORD(wParam) == LBN_SELCHANGE && list->mode == 1) {
            toggle_selection(*list);
            return 1;
        }
        if (HIWORD(wParam) == LBN_ERRSPACE)
            TasSystemErr(list->owner, KelErr(source_file, __LINE__, {}, list_out_of_memory),
                "List out of memory!");
        return 0;
    case WM_VSCROLL: {
        if (from_lparam<HWND__>(lParam) != list->scroll_bar)
            return 0;
        // The high word carries a position only for the two thumb codes below; the other codes do
        // not use it.
        const std::int32_t position = static_cast<short>(HIWORD(wParam));
        switch (LOWORD(wParam)) {
        case SB_LINEUP:
            line_up(*list, false);
            break;
        case SB_LINEDOWN:
            line_down(*list, false);
            break;
        case SB_PAGEUP:
            fill_page(*list, list->top - list->rows);
            break;
        case SB_PAGEDOWN:
            fill_page(*list, list->top + list->rows);
            break;
        case SB_TOP:
            fill_page(*list, 0);
            break;
        case SB_BOTTOM:
            fill_page(*list, last_top(*list));
            break;
        case SB_THUMBPOSITION:
            // Tracking has usually brought the page here already, so the final message re-reads
            // only when the position differs.
            if (position != list->top)
                fill_page(*list, position);
            break;
        case SB_THUMBTRACK:
            // A drag of one step takes the cheap path of reading one record; a longer jump reads a
            // whole page. With top 5, position 6 calls line_down and position 9 calls fill_page.
            if (position == list->top - 1)
                line_up(*list, false);
            else if (position == list->top + 1)
                line_down(*list, false);
            else if (position != list->top)
                fill_page(*list, position);
            break;
        default:
            return 0;
        }
        // Focus goes back to the list box so that the keys keep working after the scroll bar was
        // used.
        SetFocus(list->list_box);
        return 1;
    }
    default:
        return 0;
    }
}

void TasRefreshList(PagedList* list, int how)
{
    if (!list)
        return;
    switch (how) {
    case 0:
        recount(*list, 0);
        return;
    case 1:
        // The largest number stands for the end: fill_page clamps it to last_top, using the count
        // just read.
        recount(*list, std::numeric_limits<std::int32_t>::max());
        return;
    case 2:
        // The old top is kept as far as the new count allows. With 10 rows and top 15, a list that
        // shrank from 25 to 18 records shows from 8.
        recount(*list, list->top);
        return;
    default:
        return;
    }
}

// Brings the visible rows in line with the marks in the records without rebuilding their text.
// Rows are both selected and deselected, so marks that were removed disappear too.
void TasListReshowSelected(PagedList* list)
{
    if (!list || list->mode != 1)
        return;
    reread_selected(*list);
    const std::int32_t last = std::min(list->top + list->rows - 1, list->count - 1);
    for (std::int32_t position = list->top; position <= last; ++position) {
        if (!read_record(*list, position))
            return;
        set_row_selection(*list, marked(*list), static_cast<int>(position - list->top));
    }
}

namespace {

// Marks all records through the library in one call, then sets the visible rows to match without
// reading them again. Rows outside the page need nothing, as they take their mark from the record
// when they are shown. An empty list skips the library call and still returns 1.
int mark_all(PagedList* list, bool select)
{
    if (!list || list->mode != 1)
        return 0;
    TasTimeoutCursor(list->owner, 1);
    if (list->count > 0) {
        const ErrorWord error
            = select ? SpiListSelectAll(list->handle) : SpiListDeselectAll(list->handle);
        if (error) {
            report(*list, __LINE__, error);
            TasTimeoutCursor(list->owner, 0);
            return 0;
        }
    }
    list->selected = select ? list->count : 0;
    const LRESULT shown = send(list->list_box, LB_GETCOUNT);
    for (int row = 0; row < shown; ++row)
        if (!set_row_selection(*list, select, row))
            break;
    TasTimeoutCursor(list->owner, 0);
    return 1;
}

} // namespace

int TasListSelectAllItems(PagedList* list)
{
    return mark_all(list, true);
}

int TasListDeselectAllItems(PagedList* list)
{
    return mark_all(list, false);
}

int TasListDeleteSelectedItems(PagedList* list)
{
    if (!list)
        return 0;
    TasTimeoutCursor(list->owner, 1);
    // Relies on the selected count from the last recount or toggle; at 0 nothing is sent and the
    // call still succeeds.
    if (list->selected > 0) {
        std::int32_t position = list->top;
        if (ErrorWord error = SpiListClear(list->handle, position)) {
            report(*list, __LINE__, error);
            TasTimeoutCursor(list->owner, 0);
            return 0;
        }
        recount(*list, position);
    }
    TasTimeoutCursor(list->owner, 0);
    return 1;
}

int TasListDeleteAllItems(PagedList* list)
{
    if (!list)
        return 0;
    if (list->count > 0) {
        if (ErrorWord error = SpiListClearAll(list->handle)) {
            report(*list, __LINE__, error);
            return 0;
        }
    }
    TasRefreshList(list, 0);
    return 1;
}

int TasListAppendItem(PagedList* list, std::span<const std::byte> record)
{
    if (!list)
        return 0;
    if (ErrorWord error = SpiListAdd(list->handle, record)) {
        report(*list, __LINE__, error);
        return 0;
    }
    recount(*list, std::numeric_limits<std::int32_t>::max());
    return 1;
}

int TasListReplaceItem(PagedList* list, int row, std::span<const std::byte> record)
{
    // Row -1 passes this check on purpose and is then replaced by the caret row; without a caret
    // it stays negative and is refused below.
    if (!list || row >= list->rows)
        return 0;
    if (row == -1)
        row = caret_row(*list);
    if (row < 0)
        return 0;
    if (list->count > 0) {
        if (ErrorWord error = SpiListSetPos(list->handle, list->top + row, record)) {
            report(*list, __LINE__, error);
            return 0;
        }
    }
    TasRefreshList(list, 2);
    return 1;
}

namespace {

// After a copy into the target: an appending target shows its last page, any other its
// first record.
int finish_copy(PagedList* from, PagedList* to, ErrorWord error)
{
    // A cancelled copy goes on like a successful one, so the target is recounted and shows
    // whatever records it now has. A real failure leaves the target's page alone; both ways out
    // restore the cursor and enable the owner again.
    if (error && KelErrNo(error) != copy_cancelled) {
        report(*from, __LINE__, error);
        TasTimeoutCursor(from->owner, 0);
        EnableWindow(from->owner, TRUE);
        return 0;
    }
    std::int32_t mode = 0;
    if (ErrorWord failed = SpiListGetMode(to->handle, mode))
        report(*to, __LINE__, failed);
    recount(*to, mode ? std::numeric_limits<std::int32_t>::max() : 0);
    TasTimeoutCursor(from->owner, 0);
    EnableWindow(from->owner, TRUE);
    return 1;
}

} // namespace

int TasListCopySelectedItems(PagedList* from, PagedList* to)
{
    if (!from || !to)
        return 0;
    TasTimeoutCursor(from->owner, 1);
    ErrorWord error = 0;
    // With nothing selected no copy is made, but the target is still recounted and the result is
    // 1.
    if (from->selected > 0)
        error = SpiListCopy(from->handle, to->handle);
    return finish_copy(from, to, error);
}

int TasListCopyItem(PagedList* from, int row, PagedList* to)
{
    if (!from || !to || row >= from->rows)
        return 0;
    if (row == -1)
        row = caret_row(*from);
    if (row < 0)
        return 0;
    TasTimeoutCursor(from->owner, 1);
    const ErrorWord error = SpiListCopyOne(from->handle, from->top + row, to->handle);
    return finish_copy(from, to, error);
}

int TasListGetPos(PagedList* list, int row, std::int32_t& position)
{
    // Set before the checks, so a refused call leaves -1 instead of an old value.
    position = -1;
    if (!list || row >= list->rows || list->count <= 0)
        return 0;
    if (row == -1) {
        // The selected item is meaningful only in single selection; with multiple selection the
        // caret row is the current one. Either message answers with a negative value when there is
        // no such row.
        const LRESULT current = list->mode == 0 ? send(list->list_box, LB_GETCURSEL)
                                                : send(list->list_box, LB_GETCARETINDEX);
        if (current < 0)
            return 0;
        row = static_cast<int>(current);
    }
    // A row below the last shown record shows none.
    if (row < 0 || list->top + row >= list->count)
        return 0;
    position = list->top + row;
    return 1;
}

int TasListGetItem(PagedList* list, int row, std::span<std::byte> record)
{
    // Cleared first, so a caller that gets 0 because the row shows no record does not see data
    // from an earlier call. The record is read straight into the caller's buffer and the list's
    // own buffer stays as it was.
    std::fill(record.begin(), record.end(), std::byte {0});
    std::int32_t position = -1;
    if (!TasListGetPos(list, row, position))
        return 0;
    if (ErrorWord error = SpiListGetPos(list->handle, position, record)) {
        report(*list, __LINE__, error);
        return 0;
    }
    return 1;
}

// The handle is closed before forget destroys the object that holds it, so the pointer must not be
// used after this call. Closing the last open list also deletes the shared font. A null list
// counts as closed.
int TasCloseList(PagedList* list)
{
    if (!list)
        return 1;
    PagedListsState& s = state();
    if (s.open > 0) {
        SpiListClose(list->handle);
        forget(list);
        if (--s.open == 0)
            TasListSetFont(nullptr, 0);
    }
    return 1;
}

// Closes only the library handles. The objects keep their type, arguments and controls, which is
// what TasReopenAllLists needs to open them again, and the callers' pointers stay valid.
int TasCloseAllLists()
{
    int closed = 0;
    for (const std::unique_ptr<PagedList>& list : state().table)
        if (list && SpiListClose(list->handle) == 0)
            ++closed;
    return closed;
}

int TasReopenAllLists()
{
    int reopened = 0;
    for (const std::unique_ptr<PagedList>& list : state().table) {
        if (!list)
            continue;
        // Reopening fills in the handle of the same object, with the arguments as they are now. A
        // list that fails is reported and skipped, so it does not keep the others from being
        // reopened.
        if (ErrorWord error = SpiListOpen(
                list->list_type, list->handle, list->argument1, list->argument2, list->argument3)) {
            report(*list, __LINE__, error);
            continue;
        }
        recount(*list, 0);
        ++reopened;
    }
    return reopened;
}

// Clearing the table destroys the PagedList objects, so pointers returned by TasOpenList are
// invalid afterwards. The open count and the anchor return to their starting values and the font
// is released.
void paged_lists_reset()
{
    PagedListsState& s = state();
    s.table.clear();
    s.open = 0;
    s.anchor = {};
    TasListSetFont(nullptr, 0);
}
