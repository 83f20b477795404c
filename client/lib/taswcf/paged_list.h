// Paged lists: a list of the list library shown in a dialog's list box one page at a time,
// with a separate scroll-bar control standing for the whole list. Only the visible rows are
// read and formatted; keys, scrolling and the scroll bar re-read the page. In a multiple-
// selection list the selection lives in the records' first byte, so it survives paging.
// The owner dialog offers every message to TasHandleList for each of its lists and answers
// with the first non-zero answer. A table of every open list lets TasCloseAllLists and
// TasReopenAllLists close and reopen their handles around a move of the connection.
//
//   PagedList* pages = TasOpenList(LIST_PAGES, 0, 0, 0, format_page, dialog, IDC_PAGES,
//       IDC_PAGES_BAR, 10, 1);
//   TasRefreshList(pages, 0);
//   ... in the dialog procedure: if (LRESULT a = TasHandleList(pages, msg, wp, lp)) return a;
#pragma once

#include "api/core/wire/wire_types.h"
#include "platform/win/types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The record size of each ListType (0 outside 0..23).
std::size_t TasListRecordSize(int list_type);

// Writes the text of one row for a record; rows keep at most 127 characters.
using ListRowFormatter = std::function<std::string(std::span<const std::byte> record)>;

inline constexpr std::size_t list_row_limit = 127;

struct PagedList {
    std::int32_t list_type = 0;
    // Given to SpiListOpen after the type; callers may change them for the next reopen.
    std::int32_t argument1 = 0;
    std::int32_t argument2 = 0;
    std::int32_t argument3 = 0;
    std::int16_t handle = -1; // also the server list's id
    std::int32_t slot = -1;
    win::HWND owner = nullptr;
    int list_box_id = 0;
    win::HWND list_box = nullptr;
    int scroll_bar_id = 0;
    win::HWND scroll_bar = nullptr;
    std::vector<std::byte> record; // of the type's record size
    std::int32_t count = 0; // as of the last recount
    std::int32_t selected = 0;
    std::int32_t rows = 0; // visible rows: the page size
    int mode = 0; // 0 single, 1 multiple selection
    std::int32_t top = 0; // the record shown in row 0
    ListRowFormatter formatter;
};

// The new list, or null (a failure of the list library is reported).
PagedList* TasOpenList(int list_type, std::int32_t argument1, std::int32_t argument2,
    std::int32_t argument3, ListRowFormatter formatter, win::HWND owner, int list_box_id,
    int scroll_bar_id, std::int32_t rows, int mode);
// WM_VKEYTOITEM (-2 Shift, -1 a handled key, 0 others), WM_COMMAND from the list box and
// WM_VSCROLL from the scroll bar (1 when handled); 0 for a null list and anything else.
win::LRESULT TasHandleList(PagedList* list, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
// how: 0 from the first record, 1 the last page, 2 keeping the top.
void TasRefreshList(PagedList* list, int how);
void TasListReshowSelected(PagedList* list);
int TasListSelectAllItems(PagedList* list);
int TasListDeselectAllItems(PagedList* list);
int TasListDeleteSelectedItems(PagedList* list);
int TasListDeleteAllItems(PagedList* list);
int TasListAppendItem(PagedList* list, std::span<const std::byte> record);
// Row -1: the caret row.
int TasListReplaceItem(PagedList* list, int row, std::span<const std::byte> record);
int TasListCopySelectedItems(PagedList* from, PagedList* to);
int TasListCopyItem(PagedList* from, int row, PagedList* to);
// Row -1: the current row (single mode: the selected item; multiple: the caret). 1 with the
// absolute position, 0 (position -1) when the row shows no record.
int TasListGetPos(PagedList* list, int row, std::int32_t& position);
// 1 with the row's record, 0 with the record cleared to zeros.
int TasListGetItem(PagedList* list, int row, std::span<std::byte> record);
int TasCloseList(PagedList* list);
// The number of handles closed without error; the lists stay.
int TasCloseAllLists();
// The number of lists reopened (each shown from its first record).
int TasReopenAllLists();
// Gives the control (the window itself for id 0) the shared list font; window null deletes
// the font.
void TasListSetFont(win::HWND window, int id);

// The shared list font of the paged lists (null until first used).
win::HFONT list_font();
// A new list font: "Courier New", normal weight, fixed pitch, its height from LISTFONTSIZE,
// else 14 or 17 by the dialog base unit height. The table lists make theirs so too.
win::HFONT make_list_font();
// Closes and forgets every paged list and the font (for tests).
void paged_lists_reset();
