// Paged table lists over the server's record walks.
#include "client/lib/taswcf/table_list.h"

#include "api/core/requests/api_send.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "client/lib/taswcf/list_box_errors.h"
#include "client/lib/taswcf/paged_list.h"
#include "client/lib/taswcf/prompts.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/gdi/objects.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

using namespace win;

namespace {

constexpr const char* source_file = "table";
constexpr int list_out_of_memory = 236;
// Jump positions past either end of the key range.
constexpr double jump_start = -1;
constexpr double jump_end = 101;
// The tables whose rows give their record from the row cache.
constexpr std::array<int, 6> cached_tables = {10000, 10002, 10034, 10036, 10046, 10051};

// Owns the open lists. Callers hold plain pointers into it, good until TasCloseTableList or
// table_lists_reset; the font is shared by the list boxes and lives as long as a list is open.
struct TableListsState {
    std::vector<std::unique_ptr<PagedTableList>> lists;
    HFONT font = nullptr;
};

TableListsState& state()
{
    static TableListsState s;
    return s;
}

LRESULT send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    return SendMessage(window, message, wParam, lParam);
}

// ------------------------------------------------------------------- record requests

// One record of the file's type in the storage api_send needs, loaded from and stored back
// to the list's bytes.
class RecordSlot {
public:
    RecordSlot(int file, std::span<std::byte> bytes)
        : bytes_(bytes)
    {
        // A file for which get_table_type answers below 0 is passed as the caller's bytes: record_
        // stays null, so store has nothing to copy back.
        const int code = get_table_type(file);
        if (code < 0) {
            slot_ = bytes;
            return;
        }
        slot_ = get_empty_type(code, storage_);
        std::visit(
            [&](auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (wire_detail::index_in<T, WireRecordTypes>() >= 0) {
                    // The shorter of the two sizes is copied, so a record and a type of different
                    // length never run past each other.
                    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(value)));
                    record_ = &value;
                    size_ = sizeof(value);
                }
            },
            storage_);
    }

    WireSlot slot() const { return slot_; }

    void store() const
    {
        if (record_)
            std::memcpy(bytes_.data(), record_, std::min(bytes_.size(), size_));
    }

private:
    std::span<std::byte> bytes_;
    // record_ points into this storage, so a RecordSlot must stay where it was built and must
    // outlive the request that uses it.
    WireValue storage_;
    WireSlot slot_;
    void* record_ = nullptr;
    std::size_t size_ = 0;
};

// A walk request (173 to 177, 174 with its percentage) on the list's key file: the record
// in and out; 0 or the error.
ErrorWord walk(const PagedTableList& list, int request, std::vector<std::byte>& record,
    int percent = 0)
{
    RecordSlot slot(list.key_file, record);
    ErrorWord error = 0;
    if (request == SvrRecAtPercent)
        error = api_send(KelGetServerKel(), request,
            {static_cast<std::int32_t>(list.key_file), slot.slot(), list.walk_value, percent});
    else
        error = api_send(KelGetServerKel(), request,
            {static_cast<std::int32_t>(list.key_file), slot.slot(), list.walk_value, WireSlot()});
    // store runs only after success, so a failed walk of a typed record leaves the caller's bytes
    // as they were.
    if (error == 0)
        slot.store();
    return error;
}

// Places the server's walk on the record by its key (its stored form comes back).
ErrorWord reread(const PagedTableList& list, std::vector<std::byte>& record)
{
    RecordSlot slot(list.key_file, record);
    const ErrorWord error = api_send(KelGetServerKel(), SvrRecRead,
        {static_cast<std::int32_t>(list.key_file), slot.slot(), WireSlot()});
    if (error == 0)
        slot.store();
    return error;
}

ErrorWord count_records(const PagedTableList& list, std::int32_t& count)
{
    std::vector<std::byte> key = list.start_key;
    RecordSlot slot(list.key_file, key);
    return api_send(KelGetServerKel(), SvrRecCount,
        {static_cast<std::int32_t>(list.key_file), slot.slot(), list.walk_value, &count});
}

ErrorWord update(const PagedTableList& list, std::vector<std::byte>& record,
    std::vector<std::byte>* before)
{
    // Updates go to the table itself, not to the key file the walks use.
    RecordSlot slot(list.table, record);
    std::optional<RecordSlot> previous;
    if (before)
        previous.emplace(list.table, *before);
    return api_send(KelGetServerKel(), SvrRecUpdate,
        {static_cast<std::int32_t>(list.table), slot.slot(),
            previous ? previous->slot() : WireSlot(), WireSlot()});
}

// ------------------------------------------------------------------------ the page

bool has_marks(const PagedTableList& list)
{
    // An offset of 0 means a list without marks, and one at or past the record's end counts the
    // same, so is_marked never reads outside a full record.
    return list.mark_offset > 0 && list.mark_offset < list.record_size;
}

bool is_marked(const PagedTableList& list, std::span<const std::byte> record)
{
    return has_marks(list)
        && static_cast<char>(record[static_cast<std::size_t>(list.mark_offset)]) == table_mark;
}

std::string row_text(const PagedTableList& list, std::span<const std::byte> record)
{
    std::string text = list.formatter ? list.formatter(record) : std::string();
    if (text.size() > table_row_limit)
        text.resize(table_row_limit);
    return text;
}

std::span<std::byte> cache_slot(PagedTableList& list, int row)
{
    // The row is not checked here and must lie between 0 and rows - 1; with slots of 600 bytes row
    // 2 covers bytes 1200 to 1799.
    return std::span(list.cache).subspan(static_cast<std::size_t>(row) * list.slot_size, list.slot_size);
}

void store_in_cache(PagedTableList& list, int row, const std::vector<std::byte>& record)
{
    std::span<std::byte> slot = cache_slot(list, row);
    // Clears the part of the slot beyond the record; the record itself must not be longer than the
    // slot, which TasOpenTableListEx ensures by its slot size.
    std::fill(slot.begin(), slot.end(), std::byte {0});
    std::copy(record.begin(), record.end(), slot.begin());
}

// The cache moved by one slot: down (row 0 made free) or up (the last row made free).
void shift_cache(PagedTableList& list, bool down)
{
    const std::size_t n = list.slot_size;
    // The ranges overlap, so moving down copies from the back; copying from the front would
    // overwrite slots not yet moved. The freed slot keeps its old bytes until store_in_cache fills
    // it.
    if (down)
        std::copy_backward(list.cache.begin(), list.cache.end() - static_cast<std::ptrdiff_t>(n),
            list.cache.end());
    else
        std::copy(list.cache.begin() + static_cast<std::ptrdiff_t>(n), list.cache.end(),
            list.cache.begin());
}

void set_thumb(PagedTableList& list)
{
    // The position keeps its fraction so that single steps add up; only the bar gets the whole
    // number.
    list.position = std::clamp(list.position, 0.0, list.maximum);
    SetScrollPos(list.scroll_bar, SB_CTL, static_cast<int>(list.position), TRUE);
}

void select_row(const PagedTableList& list, int row)
{
    list_box_checked(list.owner, send(list.list_box, LB_SETSEL, TRUE, static_cast<LPARAM>(row)),
        "LB_SETSEL");
}

// Replaces the list box contents by the records read, in key order.
void show_rows(PagedTableList& list, const std::vector<std::vector<std::byte>>& records)
{
    send(list.list_box, LB_RESETCONTENT);
    list.shown = 0;
    for (const std::vector<std::byte>& record : records) {
        // The slot is filled before the row is added, and shown grows only after it, so a list box
        // that refuses a row leaves shown at the rows really present. At most list.rows records
        // may come in, since the cache has no more slots.
        store_in_cache(list, list.shown, record);
        if (!list_box_added(list.owner, ListBox_AddString(list.list_box, row_text(list, record)),
                "LB_ADDSTRING"))
            break;
        if (is_marked(list, record))
            select_row(list, list.shown);
        ++list.shown;
    }
}

// Reads a page forwards from a first record found by the request (First, AtPercent, or a
// record already read); the first and last records follow what was read.
std::vector<std::vector<std::byte>> read_forwards(
    PagedTableList& list, std::vector<std::byte> first)
{
    std::vector<std::vector<std::byte>> records {first};
    std::vector<std::byte> next = first;
    // The walk must stand on the first record when this starts. It ends at a full page or at the
    // first failing step: with 10 rows and 4 records left, 4 come back and list.last is the
    // fourth.
    while (static_cast<std::int32_t>(records.size()) < list.rows && walk(list, SvrRecNext, next) == 0)
        records.push_back(next);
    list.first = records.front();
    list.last = records.back();
    return records;
}

void jump(PagedTableList& list, double to)
{
    // The bar only knows whole numbers, so its last stop is the cut maximum. With 30 records and
    // 10 rows the maximum is 66.67 and the bar ends at 66, which must already mean the last page.
    // When all records fit, top is 0, and only a negative target such as jump_start reaches the
    // branch that reads the first record.
    const double top = static_cast<int>(list.maximum);
    std::vector<std::vector<std::byte>> records;
    if (to >= top) {
        to = list.maximum;
        std::vector<std::byte> record = list.last;
        if (walk(list, SvrRecLast, record) == 0) {
            records.push_back(record);
            // The last page is read backwards, and each record is put in front so that the page
            // ends up in key order.
            std::vector<std::byte> previous = record;
            while (static_cast<std::int32_t>(records.size()) < list.rows
                && walk(list, SvrRecPrev, previous) == 0)
                records.insert(records.begin(), previous);
            list.first = records.front();
            list.last = records.back();
        }
    } else {
        std::vector<std::byte> record = list.first;
        ErrorWord error = 0;
        if (to <= 0) {
            to = 0;
            error = walk(list, SvrRecFirst, record);
        } else {
            error = walk(list, SvrRecAtPercent, record, static_cast<int>(to));
        }
        if (error == 0)
            records = read_forwards(list, record);
    }
    show_rows(list, records);
    list.position = to;
    set_thumb(list);
}

// Shows the same records again from the first one, or from the next when it is gone.
void redraw(PagedTableList& list)
{
    std::vector<std::byte> record = list.first;
    // The first record may have been deleted meanwhile; the walk then goes on from its old key to
    // the next one.
    if (reread(list, record) != 0) {
        record = list.first;
        if (walk(list, SvrRecNext, record) != 0) {
            show_rows(list, {});
            return;
        }
    }
    std::vector<std::vector<std::byte>> records = read_forwards(list, record);
    // Too few records follow to fill the page, so the last page is shown instead. jump sets the
    // thumb itself.
    if (static_cast<std::int32_t>(records.size()) < list.rows) {
        jump(list, jump_end);
        return;
    }
    show_rows(list, records);
    set_thumb(list);
}

// One row moved: both held records stepped (each re-read first to place the walk), or
// neither; on a page that is not full only the first record steps back, so the page grows.
// The new edge record comes back in moved.
bool step_page(PagedTableList& list, bool forward, std::vector<std::byte>& moved)
{
    const int request = forward ? SvrRecNext : SvrRecPrev;
    const bool grow = !forward && list.shown < list.rows;
    // Works on copies, so that list.first and list.last change together or not at all. With
    // records 5 to 14 on a full page, a step forward takes last from 14 to 15 and first from 5 to
    // 6.
    std::vector<std::byte> first = list.first, last = list.last;
    std::vector<std::byte>& leading = forward ? last : first;
    std::vector<std::byte>& trailing = forward ? first : last;
    // The two edges can lie a page apart, and other requests may have moved the walk since, so it
    // is placed on each edge before stepping.
    reread(list, leading);
    if (walk(list, request, leading) != 0)
        return false;
    if (!grow) {
        reread(list, trailing);
        if (walk(list, request, trailing) != 0)
            return false;
    }
    list.first = first;
    list.last = last;
    moved = leading;
    return true;
}

void notify_owner(PagedTableList& list)
{
    PostMessage(list.owner, WM_COMMAND,
        MAKEWPARAM(static_cast<unsigned>(list.list_box_id), LBN_SELCHANGE),
        to_lparam(list.list_box));
}

void clear_selection(PagedTableList& list)
{
    // After scrolling, the selected row shows another record, so a selection without marks is
    // dropped. With marks the selection displays the marks and has to stay.
    if (!has_marks(list))
        send(list.list_box, LB_SETCURSEL, static_cast<WPARAM>(-1));
}

// Moves the page by up to n rows; the number moved. A page that is not full has reached
// the end of the key: it moves no further forwards, and backwards it grows to full first.
int move_rows(PagedTableList& list, bool forward, int n)
{
    if (list.shown == 0 || (forward && list.shown < list.rows))
        return 0;
    int moved = 0;
    std::vector<std::byte> record;
    for (; moved < n; ++moved) {
        const bool grow = !forward && list.shown < list.rows;
        if (!step_page(list, forward, record))
            break;
        shift_cache(list, !forward);
        const int row = forward ? list.rows - 1 : 0;
        store_in_cache(list, row, record);
        const std::string text = row_text(list, record);
        if (forward) {
            if (!list_box_added(list.owner, ListBox_AddString(list.list_box, text), "LB_ADDSTRING"))
                break;
            // The new row is selected while it is still the last one; deleting row 0 afterwards
            // moves it up with its selection.
            if (is_marked(list, record))
                select_row(list, static_cast<int>(send(list.list_box, LB_GETCOUNT)) - 1);
            list_box_checked(list.owner, send(list.list_box, LB_DELETESTRING, 0), "LB_DELETESTRING");
        } else {
            if (!list_box_added(list.owner, ListBox_InsertString(list.list_box, 0, text),
                    "LB_INSERTSTRING"))
                break;
            if (is_marked(list, record))
                select_row(list, 0);
            // A growing page gains a row and loses none. On a full page the row pushed to index
            // list.rows is removed.
            if (grow)
                ++list.shown;
            else if (send(list.list_box, LB_GETCOUNT) > list.rows)
                list_box_checked(list.owner,
                    send(list.list_box, LB_DELETESTRING, static_cast<WPARAM>(list.rows)),
                    "LB_DELETESTRING");
        }
    }
    // Each row is worth step percent: with 200 records the step is 0.5, and 10 rows move the
    // position by 5.
    list.position += (forward ? 1 : -1) * list.step * moved;
    return moved;
}

void page(PagedTableList& list, bool forward, bool from_keyboard, int caret)
{
    move_rows(list, forward, list.rows);
    set_thumb(list);
    send(list.list_box, LB_SETTOPINDEX, 0);
    const int edge = forward ? list.rows - 1 : 0;
    // With the caret already on the edge row the key cannot move it, yet the record under it has
    // changed, so the owner is told.
    if (from_keyboard && caret == edge)
        notify_owner(list);
    else
        clear_selection(list);
}

void line(PagedTableList& list, bool forward, bool from_keyboard)
{
    // Nothing moved means the end was met, so the thumb goes fully there whatever the summed steps
    // gave.
    if (move_rows(list, forward, 1) == 0)
        list.position = forward ? list.maximum : 0;
    set_thumb(list);
    send(list.list_box, LB_SETTOPINDEX, 0);
    if (from_keyboard)
        notify_owner(list);
    else
        clear_selection(list);
}

void toggle_selection(PagedTableList& list)
{
    const LRESULT caret = send(list.list_box, LB_GETCARETINDEX);
    if (!list_box_checked(list.owner, caret, "LB_GETCARETINDEX"))
        return;
    const LRESULT shown = send(list.list_box, LB_GETSEL, static_cast<WPARAM>(caret));
    if (!list_box_checked(list.owner, shown, "LB_GETSEL"))
        return;
    // The record follows the box: a row shown selected gets the mark, another loses it. set_mark
    // writes nothing when the mark is already so, which lets the same row come through twice.
    if (shown > 0)
        TasTableListSelectOne(&list, static_cast<int>(caret));
    else
        TasTableListDeselectOne(&list, static_cast<int>(caret));
}

std::vector<std::byte> key_or_zeros(
    const PagedTableList& list, std::optional<std::span<const std::byte>> start_key)
{
    // A short key is filled up with zeros and a long one cut, so that the walks start from a
    // record of full size; record_size must therefore be set before.
    std::vector<std::byte> key(static_cast<std::size_t>(list.record_size), std::byte {0});
    if (start_key)
        std::copy_n(start_key->begin(), std::min(start_key->size(), key.size()), key.begin());
    return key;
}

void copy_out(const std::vector<std::byte>& record, std::span<std::byte> out)
{
    std::fill(out.begin(), out.end(), std::byte {0});
    std::copy_n(record.begin(), std::min(record.size(), out.size()), out.begin());
}

void set_mark(PagedTableList& list, int row, bool select)
{
    if (!has_marks(list))
        return;
    std::vector<std::byte> record(static_cast<std::size_t>(list.record_size));
    if (!TasTableListGetRec(&list, row, record))
        return;
    // Leaving early saves the request and keeps selected from counting one record twice.
    if (is_marked(list, record) == select)
        return;
    record[static_cast<std::size_t>(list.mark_offset)] = select ? std::byte {table_mark} : std::byte {0};
    if (ErrorWord error = update(list, record, nullptr)) {
        TasErr(list.owner, source_file, __LINE__, nullptr, error);
        return;
    }
    list.selected = std::max(0, list.selected + (select ? 1 : -1));
    if (row >= 0 && row < list.shown)
        store_in_cache(list, row, record);
    // TasTableListGetRec answers row 0 of an uncached table from list.first without asking the
    // server, so the held copy must carry the new mark.
    if (row == 0)
        list.first = record;
}

void mark_all(PagedTableList& list, bool select)
{
    if (!has_marks(list))
        return;
    std::int32_t walked = 0;
    std::vector<std::byte> record = list.start_key;
    // Goes beyond the page shown, from the first record until a step fails. Records already as
    // wanted are passed over without an update or a change of the selected count.
    for (ErrorWord rc = walk(list, SvrRecFirst, record); rc == 0; rc = walk(list, SvrRecNext, record)) {
        ++walked;
        if (is_marked(list, record) == select)
            continue;
        std::vector<std::byte> as_read = record;
        std::vector<std::byte> changed = record;
        changed[static_cast<std::size_t>(list.mark_offset)]
            = select ? std::byte {table_mark} : std::byte {0};
        const ErrorWord error = select ? update(list, changed, &as_read) : update(list, changed, nullptr);
        if (error) {
            TasErr(list.owner, source_file, __LINE__, nullptr, error);
            break;
        }
        list.selected = std::max(0, list.selected + (select ? 1 : -1));
        // The update placed nothing: the walk goes on from the record by its key.
        reread(list, record);
    }
    list.count = walked;
    redraw(list);
}

// Walks from the record (by the request, then by the step) to the first marked one.
int find_marked(PagedTableList& list, std::vector<std::byte> record, int first_request,
    int step_request, std::span<std::byte> out)
{
    if (!has_marks(list))
        return 0;
    for (ErrorWord rc = walk(list, first_request, record); rc == 0;
         rc = walk(list, step_request, record)) {
        if (is_marked(list, record)) {
            copy_out(record, out);
            return 1;
        }
    }
    return 0;
}

} // namespace

// Sets up a list that shows nothing yet: TasRefreshTableList has to count the records and read a
// page. The list stays owned by the shared state, and the caller ends it through
// TasCloseTableList. The key file is the table plus the offset, so table 10000 with key_offset 2
// walks 10002.
PagedTableList* TasOpenTableListEx(int table, int key_offset,
    std::optional<std::span<const std::byte>> start_key, std::int32_t record_size,
    std::int32_t walk_value, TableRowFormatter formatter, HWND owner, int list_box_id,
    int scroll_bar_id, std::int32_t rows, std::int32_t mark_offset)
{
    // A size of 0 or less asks for the table's own; if that is not positive either, the error is
    // shown and null comes back.
    if (record_size <= 0)
        record_size = KelTABLE_SIZE(table);
    if (record_size <= 0) {
        TasErr(owner, source_file, __LINE__, nullptr,
            KelErr(source_file, __LINE__, "no such table", ERR_MISSING_ARGUMENT));
        return nullptr;
    }
    auto list = std::make_unique<PagedTableList>();
    list->table = static_cast<std::int16_t>(table);
    list->key_file = static_cast<std::int16_t>(table + key_offset);
    list->record_size = record_size;
    list->start_key = key_or_zeros(*list, start_key);
    list->walk_value = walk_value;
    list->mark_offset = mark_offset;
    list->owner = owner;
    list->list_box_id = list_box_id;
    list->list_box = GetDlgItem(owner, list_box_id);
    list->scroll_bar_id = scroll_bar_id;
    list->scroll_bar = GetDlgItem(owner, scroll_bar_id);
    list->first = list->start_key;
    list->last = list->start_key;
    list->rows = std::max(rows, 1);
    list->formatter = std::move(formatter);
    // Whole records in every slot: a record longer than a slot widens the slots.
    list->slot_size = std::max(table_cache_slot, static_cast<std::size_t>(record_size));
    list->cache.assign(list->slot_size * static_cast<std::size_t>(list->rows), std::byte {0});
    TableListsState& s = state();
    if (!s.font)
        s.font = make_list_font();
    if (list->list_box)
        send(list->list_box, WM_SETFONT, reinterpret_cast<WPARAM>(s.font), TRUE);
    SetScrollRange(list->scroll_bar, SB_CTL, 0, 0, FALSE);
    SetScrollPos(list->scroll_bar, SB_CTL, 0, TRUE);
    // The vector may move its elements as it grows, but each list stays where it was allocated, so
    // the returned pointer remains good.
    s.lists.push_back(std::move(list));
    return s.lists.back().get();
}

// Answers 0 for a message that belongs to another control, so an owner can offer each message to
// several lists in turn.
LRESULT TasHandleTableList(PagedTableList* list, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!list)
        return 0;
    switch (message) {
    case WM_VKEYTOITEM: {
        if (from_lparam<HWND__>(lParam) != list->list_box)
            return 0;
        const int caret = HIWORD(wParam);
        switch (LOWORD(wParam)) {
        case VK_SPACE:
            if (!has_marks(*list))
                return 0;
            toggle_selection(*list);
            return -1;
        case VK_PRIOR:
            page(*list, false, true, caret);
            return -1;
        case VK_NEXT:
            page(*list, true, true, caret);
            return -1;
        case VK_HOME:
            jump(*list, jump_start);
            return -1;
        case VK_END:
            jump(*list, jump_end);
            return -1;
        // Between the edges the list box moves the caret itself, as -1 leaves the key to its
        // default action; only on the edge row does the page scroll.
        case VK_UP:
            if (caret == 0)
                line(*list, false, true);
            return -1;
        case VK_DOWN:
            if (caret == list->rows - 1)
                line(*list, true, true);
            return -1;
        default:
            return 0;
        }
    }
    case WM_COMMAND:
        if (LOWORD(wParam) != list->list_box_id || from_lparam<HWND__>(lParam) != list->list_box)
            return 0;
        if (HIWORD(wParam) == LBN_SELCHANGE && has_marks(*list)) {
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
        const int position = static_cast<short>(HIWORD(wParam));
        switch (LOWORD(wParam)) {
        case SB_LINEUP:
            line(*list, false, false);
            break;
        case SB_LINEDOWN:
            line(*list, true, false);
            break;
        case SB_PAGEUP:
            page(*list, false, false, -1);
            break;
        case SB_PAGEDOWN:
            page(*list, true, false, -1);
            break;
        case SB_TOP:
            jump(*list, jump_start);
            break;
        case SB_BOTTOM:
            jump(*list, jump_end);
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            // Tracking sends many messages; one for the whole number already shown reads nothing.
            // At 66.67 a thumb at 66 counts as unmoved.
            if (position != static_cast<int>(list->position))
                jump(*list, position);
            break;
        default:
            return 0;
        }
        // Puts the keyboard back on the list box, so that the keys go on working after the bar was
        // used.
        SetFocus(list->list_box);
        return 1;
    }
    default:
        return 0;
    }
}

// The how argument chooses what is shown after the new count: 0 the first page, 1 the last, 2 the
// same place. Another value renews only the count and the bar's range.
void TasRefreshTableList(PagedTableList* list, int how)
{
    if (!list)
        return;
    std::int32_t count = 0;
    if (count_records(*list, count) != 0)
        count = 0;
    list->count = count;
    // The step is one record's share in percent, and the maximum is the position at which the last
    // page starts. 200 records with 10 rows give 0.5 and 95; 8 records give 100 and, held at 0, no
    // range to scroll.
    list->step = count > list->rows ? 100.0 / count : 100.0;
    list->maximum = std::max(0.0, 100.0 - list->rows * list->step);
    SetScrollRange(list->scroll_bar, SB_CTL, 0, static_cast<int>(list->maximum), FALSE);
    if (how == 2 && count > list->rows)
        redraw(*list);
    else if (how == 0 || how == 2)
        jump(*list, jump_start);
    else if (how == 1)
        jump(*list, jump_end);
}

int TasTableListGetRec(PagedTableList* list, int row, std::span<std::byte> record)
{
    if (!list || row >= list->rows)
        return 0;
    if (row == -1) {
        const LRESULT current = send(list->list_box, LB_GETCURSEL);
        if (current < 0)
            return 0;
        row = static_cast<int>(current);
    }
    // Only rows that show a record have one.
    if (row < 0 || row >= list->shown)
        return 0;
    // These tables answer from the cache without a request, as the row was last shown or marked.
    if (std::find(cached_tables.begin(), cached_tables.end(), list->table) != cached_tables.end()) {
        const std::span<std::byte> slot = cache_slot(*list, row);
        std::fill(record.begin(), record.end(), std::byte {0});
        std::copy_n(slot.begin(),
            std::min({record.size(), slot.size(), static_cast<std::size_t>(list->record_size)}),
            record.begin());
        return 1;
    }
    // Other tables are read again from the first row: row 7 takes one read and seven steps. This
    // moves the server's walk, which is one reason why step_page places it anew.
    std::vector<std::byte> found = list->first;
    if (row > 0) {
        if (reread(*list, found) != 0)
            return 0;
        for (int i = 0; i < row; ++i)
            if (walk(*list, SvrRecNext, found) != 0)
                return 0;
    }
    copy_out(found, record);
    return 1;
}

void TasTableListSelectOne(PagedTableList* list, int row)
{
    if (list)
        set_mark(*list, row, true);
}

void TasTableListDeselectOne(PagedTableList* list, int row)
{
    if (list)
        set_mark(*list, row, false);
}

void TasTableListSelectAll(PagedTableList* list)
{
    if (list)
        mark_all(*list, true);
}

void TasTableListDeselectAll(PagedTableList* list)
{
    if (list)
        mark_all(*list, false);
}

int TasTableListGetFirstSelected(PagedTableList* list, std::span<std::byte> record)
{
    return list ? find_marked(*list, list->start_key, SvrRecFirst, SvrRecNext, record) : 0;
}

int TasTableListGetLastSelected(PagedTableList* list, std::span<std::byte> record)
{
    // Runs backwards from the end, so the first marked record met is the last in key order.
    return list ? find_marked(*list, list->start_key, SvrRecLast, SvrRecPrev, record) : 0;
}

namespace {

// The caller's record is both the place to start and the result, so repeated calls go from mark to
// mark. The starting record itself is not tested, whether marked or not, and it stays unchanged
// when 0 comes back.
int neighbour_marked(PagedTableList* list, std::span<std::byte> record, bool forward)
{
    if (!list || !has_marks(*list))
        return 0;
    std::vector<std::byte> from(static_cast<std::size_t>(list->record_size), std::byte {0});
    std::copy_n(record.begin(), std::min(record.size(), from.size()), from.begin());
    if (reread(*list, from) != 0)
        return 0;
    const int request = forward ? SvrRecNext : SvrRecPrev;
    while (walk(*list, request, from) == 0) {
        if (is_marked(*list, from)) {
            copy_out(from, record);
            return 1;
        }
    }
    return 0;
}

} // namespace

int TasTableListGetPrevSelected(PagedTableList* list, std::span<std::byte> record)
{
    return neighbour_marked(list, record, false);
}

int TasTableListGetNextSelected(PagedTableList* list, std::span<std::byte> record)
{
    return neighbour_marked(list, record, true);
}

// Only the held keys change: the box, the count and the thumb show the old order until
// TasRefreshTableList is called. The offset counts from the table, not from the present key file,
// so 1 and then 2 on table 10000 gives 10002.
int TasTableListChangeKey(PagedTableList* list, int key_offset,
    std::optional<std::span<const std::byte>> start_key, std::int32_t walk_value)
{
    if (!list)
        return 0;
    list->key_file = static_cast<std::int16_t>(list->table + key_offset);
    list->start_key = key_or_zeros(*list, start_key);
    list->first = list->start_key;
    list->last = list->start_key;
    list->walk_value = walk_value;
    return 1;
}

int TasCloseTableList(PagedTableList* list)
{
    TableListsState& s = state();
    // Pointers are only compared, so a null or already closed list finds nothing and the answer is
    // still 1.
    auto found = std::find_if(s.lists.begin(), s.lists.end(),
        [&](const std::unique_ptr<PagedTableList>& each) { return each.get() == list; });
    if (found != s.lists.end())
        s.lists.erase(found);
    // The other list boxes draw with the same font, so it goes only with the last list.
    if (s.lists.empty() && s.font) {
        DeleteObject(s.font);
        s.font = nullptr;
    }
    return 1;
}

HFONT table_list_font()
{
    return state().font;
}

// Ends the open lists at once; pointers handed out earlier are no longer valid.
void table_lists_reset()
{
    TableListsState& s = state();
    s.lists.clear();
    if (s.font)
        DeleteObject(s.font);
    s.font = nullptr;
}
