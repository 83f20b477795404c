// Paged table lists: the records of a server table shown in a dialog's list box one page at
// a time, walked in the order of one of its keys. Nothing is loaded into a client list: the
// page is the first and the last record it shows, and moving it walks from those records to
// their neighbours on the server. The scroll bar stands for the key range in percent; a thumb
// jump asks the server for the record at a percentage. A list may name a one-byte selection
// mark inside the record ('*' when selected), written back to the server record, so that
// everyone who looks at the table shares the selection.
//
//   PagedTableList* docs = TasOpenTableListEx(10036, 1, nullptr, 0, 0, format_document,
//       dialog, IDC_DOCS, IDC_DOCS_BAR, 8, offsetof(doc_t, doc_flag));
//   TasRefreshTableList(docs, 0);
#pragma once

#include "platform/win/types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Writes the text of one row for a record; rows keep at most 299 characters.
using TableRowFormatter = std::function<std::string(std::span<const std::byte> record)>;

inline constexpr std::size_t table_row_limit = 299;
// The row cache keeps each shown record in a slot of this size, or of the record size when
// the records are longer.
inline constexpr std::size_t table_cache_slot = 656;
inline constexpr char table_mark = '*';

struct PagedTableList {
    std::int16_t table = 0; // whose records are shown and updated
    std::int16_t key_file = 0; // table + key offset: every walk goes to it
    std::int32_t record_size = 0;
    std::vector<std::byte> start_key;
    std::int32_t walk_value = 0; // key bytes that bound the count and the walks; 0 all
    std::int32_t mark_offset = 0; // 0 or less: no selection of its own
    win::HWND owner = nullptr;
    int list_box_id = 0;
    win::HWND list_box = nullptr;
    int scroll_bar_id = 0;
    win::HWND scroll_bar = nullptr;
    std::vector<std::byte> first; // the first and last shown records
    std::vector<std::byte> last;
    std::int32_t count = 0;
    std::int32_t selected = 0;
    std::int32_t rows = 0;
    double position = 0; // in percent of the key range
    double maximum = 0;
    double step = 0; // per record
    TableRowFormatter formatter;
    std::size_t slot_size = table_cache_slot;
    std::vector<std::byte> cache; // rows x slot_size: the record of each shown row
    int shown = 0; // rows that show a record
};

// The new list (null after a reported failure). start_key null: zeros; record_size 0: the
// table's own.
PagedTableList* TasOpenTableListEx(int table, int key_offset,
    std::optional<std::span<const std::byte>> start_key, std::int32_t record_size,
    std::int32_t walk_value, TableRowFormatter formatter, win::HWND owner, int list_box_id,
    int scroll_bar_id, std::int32_t rows, std::int32_t mark_offset);
// -1 after a handled key, 1 after a handled scroll or selection notice, 0 otherwise.
win::LRESULT TasHandleTableList(
    PagedTableList* list, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
// how: 0 from the start, 1 the end, 2 keeping the shown records.
void TasRefreshTableList(PagedTableList* list, int how);
// Row -1: the list box's selected row. 1 with the record, 0 when there is none.
int TasTableListGetRec(PagedTableList* list, int row, std::span<std::byte> record);
void TasTableListSelectOne(PagedTableList* list, int row);
void TasTableListDeselectOne(PagedTableList* list, int row);
void TasTableListSelectAll(PagedTableList* list);
void TasTableListDeselectAll(PagedTableList* list);
int TasTableListGetFirstSelected(PagedTableList* list, std::span<std::byte> record);
int TasTableListGetLastSelected(PagedTableList* list, std::span<std::byte> record);
int TasTableListGetPrevSelected(PagedTableList* list, std::span<std::byte> record);
int TasTableListGetNextSelected(PagedTableList* list, std::span<std::byte> record);
int TasTableListChangeKey(PagedTableList* list, int key_offset,
    std::optional<std::span<const std::byte>> start_key, std::int32_t walk_value);
int TasCloseTableList(PagedTableList* list);

// The shared font of the table lists (null while none is open).
win::HFONT table_list_font();
// Forgets every table list and the font (for tests).
void table_lists_reset();
