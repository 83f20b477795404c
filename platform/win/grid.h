// Grid controls: a table of cells in rows and columns whose first rows and columns are fixed
// (headers, drawn grey). Each cell has a text, a text datum of the program's own and a
// format (DT_LEFT, DT_CENTER or DT_RIGHT, with DT_VCENTER and DT_SINGLELINE). The user cannot
// edit cells, select ranges or resize rows and columns: one cell that is not fixed has the
// focus. A click on such a cell (or an arrow key) moves the focus there and tells the parent
// with WM_NOTIFY: an NMGRIDCELL with the code GRIDN_SELCHANGED, its row and column. Clicks
// on fixed cells select nothing. Cells are laid out from the top left corner of the client
// area with the columns' widths and the rows' heights: the fixed columns, then the other
// columns from the first one shown, which moves so that the focus cell is in view. Sizing to
// contents measures the texts in the control's font as the view draws them.
//
//   HWND grid = win::GetDlgItem(dialog, 1003);        // a CONTROL of class "MFCGridCtrl"
//   win::Grid_SetSize(grid, 3, 27);
//   win::Grid_SetFixed(grid, 1, 1);
//   win::Grid_SetText(grid, 0, 1, "A");
//   win::Grid_AutoSize(grid);
#pragma once

#include "platform/win/constants.h"
#include "platform/win/types.h"

#include <string>
#include <string_view>

namespace win {

inline constexpr std::string_view GRID_CLASS = "MFCGridCtrl";

// The notification of a moved focus cell (the platform's first list-view code minus one).
inline constexpr UINT GRIDN_SELCHANGED = static_cast<UINT>(-101);

struct NMGRIDCELL {
    NMHDR hdr;
    int iRow = -1;
    int iColumn = -1;
};

// A cell's contents for GRID_SETCELL and GRID_GETCELL (lParam); mask says which parts.
inline constexpr UINT GRIDCELL_TEXT = 0x1;
inline constexpr UINT GRIDCELL_DATA = 0x2;
inline constexpr UINT GRIDCELL_FORMAT = 0x4;
struct GRIDCELL {
    UINT mask = 0;
    int row = 0;
    int column = 0;
    std::string text;
    std::string data;
    UINT format = DT_LEFT;
};

// The control's messages. Counts travel in wParam (rows) and lParam (columns); a cell's
// place in wParam (row) and lParam (column) unless a record carries it. Answers: TRUE or
// FALSE, or the number asked for (-1 for a cell or column that does not exist).
inline constexpr UINT GRID_SETSIZE = WM_USER + 0x300; // rows, columns
inline constexpr UINT GRID_GETROWCOUNT = GRID_SETSIZE + 1;
inline constexpr UINT GRID_GETCOLUMNCOUNT = GRID_SETSIZE + 2;
inline constexpr UINT GRID_SETFIXED = GRID_SETSIZE + 3; // fixed rows, fixed columns
inline constexpr UINT GRID_GETFIXEDROWS = GRID_SETSIZE + 4;
inline constexpr UINT GRID_GETFIXEDCOLUMNS = GRID_SETSIZE + 5;
inline constexpr UINT GRID_SETCELL = GRID_SETSIZE + 6; // lParam: const GRIDCELL*
inline constexpr UINT GRID_GETCELL = GRID_SETSIZE + 7; // lParam: GRIDCELL*
inline constexpr UINT GRID_SETFOCUSCELL = GRID_SETSIZE + 8; // row, column (-1, -1: none)
inline constexpr UINT GRID_GETFOCUSROW = GRID_SETSIZE + 9;
inline constexpr UINT GRID_GETFOCUSCOLUMN = GRID_SETSIZE + 10;
inline constexpr UINT GRID_AUTOSIZECOLUMN = GRID_SETSIZE + 11; // wParam: column
inline constexpr UINT GRID_AUTOSIZE = GRID_SETSIZE + 12;
inline constexpr UINT GRID_GETCOLUMNWIDTH = GRID_SETSIZE + 13; // wParam: column
inline constexpr UINT GRID_GETROWHEIGHT = GRID_SETSIZE + 14; // wParam: row
inline constexpr UINT GRID_GETCELLRECT = GRID_SETSIZE + 15; // row, lParam: RECT* (in: left = column)
inline constexpr UINT GRID_GETFIRSTCOLUMN = GRID_SETSIZE + 16; // the first column shown after the fixed ones

// Typed forms of the messages.
BOOL Grid_SetSize(HWND grid, int rows, int columns); // new cells are empty
int Grid_GetRowCount(HWND grid);
int Grid_GetColumnCount(HWND grid);
BOOL Grid_SetFixed(HWND grid, int rows, int columns);
int Grid_GetFixedRows(HWND grid);
int Grid_GetFixedColumns(HWND grid);
BOOL Grid_SetText(HWND grid, int row, int column, std::string_view text);
std::string Grid_GetText(HWND grid, int row, int column);
BOOL Grid_SetData(HWND grid, int row, int column, std::string_view data);
std::string Grid_GetData(HWND grid, int row, int column);
BOOL Grid_SetFormat(HWND grid, int row, int column, UINT format);
UINT Grid_GetFormat(HWND grid, int row, int column);
BOOL Grid_SetFocusCell(HWND grid, int row, int column); // no notification
int Grid_GetFocusRow(HWND grid); // -1: none
int Grid_GetFocusColumn(HWND grid);
BOOL Grid_AutoSizeColumn(HWND grid, int column); // the widest text of the column
BOOL Grid_AutoSize(HWND grid); // every column and row
int Grid_GetColumnWidth(HWND grid, int column);
int Grid_GetRowHeight(HWND grid, int row);
// Where the cell lies in the grid's client area; empty for a cell that does not exist or is
// scrolled out of view.
RECT Grid_GetCellRect(HWND grid, int row, int column);
int Grid_GetFirstColumn(HWND grid);

} // namespace win
