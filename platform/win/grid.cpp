// Grid controls: cells with texts, data and formats, fixed header rows and columns, a focus
// cell that clicks and arrow keys move, and sizing to contents.
#include "platform/win/grid.h"

#include "platform/win/message.h"
#include "platform/win/state.h"

#include <algorithm>

namespace win::detail {

namespace {

// Room around a cell's text, in pixels, on each side.
constexpr int text_margin_x = 4;
constexpr int text_margin_y = 2;
// A new column is as wide as this many "x" characters in the control's font, plus the margins.
constexpr int default_column_chars = 8;

struct GridCellData {
    std::string text;
    std::string data;
    UINT format = DT_LEFT;
};

// The state of one grid. The vectors follow the counts: cells holds rows entries of columns cells
// each, widths has one entry per column and heights one per row, so only resize may change rows or
// columns. The focus pair is either -1, -1 or a cell that is not fixed, and first_column is never
// below fixed_columns. Most helpers index without a check and rely on this.
struct GridData : ControlData {
    int rows = 0;
    int columns = 0;
    int fixed_rows = 0;
    int fixed_columns = 0;
    std::vector<std::vector<GridCellData>> cells;
    std::vector<int> widths;
    std::vector<int> heights;
    int focus_row = -1;
    int focus_column = -1;
    // Rows have no counterpart: they are laid out from row 0, so the grid scrolls sideways only.
    int first_column = 0; // the first column shown after the fixed ones
};

// Asks the control for its font on each call. The widths and heights worked out from the result
// are stored, so they keep their values until something measures again.
SIZE text_size(HWND grid, std::string_view text)
{
    const auto font = handle_from<HFONT>(static_cast<std::uintptr_t>(SendMessage(grid, WM_GETFONT, 0, 0)));
    return host().text_extent(font, text);
}

// With an "x" 6 pixels wide this gives 8 * 6 + 2 * 4 = 56.
int default_width(HWND grid)
{
    return text_size(grid, std::string(default_column_chars, 'x')).cx + 2 * text_margin_x;
}

int default_height(HWND grid)
{
    return text_size(grid, "X").cy + 2 * text_margin_y;
}

// Changes the counts and brings everything that depends on them back into range. Cells, widths and
// heights that exist both before and after keep their values; only added columns and rows get the
// default sizes. Negative counts become 0.
void resize(GridData& data, HWND grid, int rows, int columns)
{
    data.rows = std::max(0, rows);
    data.columns = std::max(0, columns);
    data.cells.resize(static_cast<std::size_t>(data.rows));
    for (auto& row : data.cells)
        row.resize(static_cast<std::size_t>(data.columns));
    data.widths.resize(static_cast<std::size_t>(data.columns), default_width(grid));
    data.heights.resize(static_cast<std::size_t>(data.rows), default_height(grid));
    // The fixed counts shrink with the grid but do not grow back when it is enlarged later.
    data.fixed_rows = std::min(data.fixed_rows, data.rows);
    data.fixed_columns = std::min(data.fixed_columns, data.columns);
    // Losing either coordinate clears both, so the focus is never half set.
    if (data.focus_row >= data.rows || data.focus_column >= data.columns)
        data.focus_row = data.focus_column = -1;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. With 1 fixed column and 5 columns, a first_column of 10 becomes 4; with no columns
    // at all it becomes 0.
    data.first_column = std::clamp(data.first_column, data.fixed_columns, std::max(data.fixed_columns, data.columns - 1));
}

// Tells only whether sideways scrolling hides the column. A column past the right edge of the
// client area still counts as shown.
bool shown(const GridData& data, int column)
{
    return column < data.fixed_columns || column >= data.first_column;
}

// The left edge of a shown column in the client area.
int column_left(const GridData& data, int column)
{
    // Hidden columns take no room. With widths 50, 40, 40, 40, one fixed column and first_column
    // 2, column 3 starts at 50 + 40 = 90.
    int x = 0;
    for (int c = 0; c < column; ++c)
        if (shown(data, c))
            x += data.widths[static_cast<std::size_t>(c)];
    return x;
}

// Moves the first column shown so that the column is in view (as far as it fits at all).
void show_column(GridData& data, HWND grid, int column)
{
    // Fixed columns are always laid out, so there is nothing to scroll for them.
    if (column < data.fixed_columns)
        return;
    RECT client;
    GetClientRect(grid, &client);
    // A column hidden on the left becomes the first one shown, and the loop below then has nothing
    // to do.
    if (column < data.first_column)
        data.first_column = column;
    // Each step hides one more column on the left until the right edge fits. With widths 50, 40,
    // 40, 40, 40, one fixed column and a client width of 150, showing column 4 from first_column 1
    // gives right edges 210, 170 and 130, so it stops at 3. A column too wide to fit ends the loop
    // as the first one shown.
    while (data.first_column < column
        && column_left(data, column) + data.widths[static_cast<std::size_t>(column)] > client.right)
        ++data.first_column;
}

bool exists(const GridData& data, int row, int column)
{
    return row >= 0 && row < data.rows && column >= 0 && column < data.columns;
}

// The rule for every cell that may take the focus, whether by click, arrow key or message. The
// position -1, -1 fails it, so it also tells whether there is a focus at all.
bool selectable(const GridData& data, int row, int column)
{
    return exists(data, row, column) && row >= data.fixed_rows && column >= data.fixed_columns;
}

// The pointer leads into data.cells and holds only until the next resize.
GridCellData* cell_of(GridData& data, int row, int column)
{
    if (!exists(data, row, column))
        return nullptr;
    return &data.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

// The column must exist. The result replaces the old width even if it is smaller; with no rows to
// measure, just the margins remain, 8 pixels.
void size_column(GridData& data, HWND grid, int column)
{
    int width = 0;
    for (int row = 0; row < data.rows; ++row)
        width = std::max(width,
            static_cast<int>(text_size(grid, data.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)].text).cx));
    data.widths[static_cast<std::size_t>(column)] = width + 2 * text_margin_x;
}

void size_row(GridData& data, HWND grid, int row)
{
    // Starting from the height of one line keeps a row of empty cells from collapsing to its
    // margins.
    int height = text_size(grid, "X").cy;
    for (const GridCellData& cell : data.cells[static_cast<std::size_t>(row)])
        if (!cell.text.empty())
            height = std::max(height, static_cast<int>(text_size(grid, cell.text).cy));
    data.heights[static_cast<std::size_t>(row)] = height + 2 * text_margin_y;
}

// The cell under a point of the client area, or false.
bool hit(const GridData& data, POINT at, int& row, int& column)
{
    // Both stay -1 unless a column and a row contain the point, so a point beyond the last column
    // or row is no hit.
    row = column = -1;
    for (int x = 0, c = 0; c < data.columns; ++c) {
        // Skips the same columns as column_left, so clicks agree with the rectangles that
        // GRID_GETCELLRECT reports.
        if (!shown(data, c))
            continue;
        // The right edge belongs to the next column, so a point on a border matches one column
        // only.
        if (at.x >= x && at.x < x + data.widths[static_cast<std::size_t>(c)])
            column = c;
        x += data.widths[static_cast<std::size_t>(c)];
    }
    // The step adds the height of row r before r moves on; the other order would add the next
    // row's height and read past the end after the last row.
    for (int y = 0, r = 0; r < data.rows; y += data.heights[static_cast<std::size_t>(r)], ++r)
        if (at.y >= y && at.y < y + data.heights[static_cast<std::size_t>(r)])
            row = r;
    return row >= 0 && column >= 0;
}

// The path for moves made by the user; the caller passes a selectable cell. GRID_SETFOCUSCELL sets
// the fields itself and so sends no WM_NOTIFY. The new focus is stored before the parent hears of
// it, so a handler that asks the grid for its focus gets the new cell.
void move_focus(GridData& data, HWND grid, int row, int column)
{
    data.focus_row = row;
    data.focus_column = column;
    show_column(data, grid, column);
    notify(grid, WindowChange::contents);
    const Window* window = get(grid);
    if (!window || !window->parent)
        return;
    NMGRIDCELL notice;
    notice.hdr.hwndFrom = grid;
    notice.hdr.idFrom = static_cast<UINT_PTR>(window->id);
    notice.hdr.code = GRIDN_SELCHANGED;
    notice.iRow = row;
    notice.iColumn = column;
    SendMessage(window->parent, WM_NOTIFY, static_cast<WPARAM>(window->id), to_lparam(&notice));
}

// Moves one cell in the key's direction and stops at the edges. At an edge the cell stays the same
// but still goes through move_focus, so the parent is notified then too.
void arrow(GridData& data, HWND grid, WPARAM key)
{
    // With every row or column fixed no cell can take the focus, and the limits used below would
    // name a cell that is fixed or does not exist.
    if (data.rows <= data.fixed_rows || data.columns <= data.fixed_columns)
        return;
    int row = data.focus_row;
    int column = data.focus_column;
    // Without a focus, any arrow key goes to the first cell that is not fixed instead of moving.
    if (!selectable(data, row, column)) {
        row = data.fixed_rows;
        column = data.fixed_columns;
    } else if (key == VK_LEFT) {
        column = std::max(data.fixed_columns, column - 1);
    } else if (key == VK_RIGHT) {
        column = std::min(data.columns - 1, column + 1);
    } else if (key == VK_UP) {
        // The last branch below stands for VK_DOWN, as the caller passes only the four arrow keys.
        row = std::max(data.fixed_rows, row - 1);
    } else {
        row = std::min(data.rows - 1, row + 1);
    }
    move_focus(data, grid, row, column);
}

} // namespace

// Handles the messages behind the Grid_ functions as well as mouse and keyboard input. Messages
// that change what is drawn end with notify.
LRESULT grid_procedure(HWND grid, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!get(grid))
        return 0;
    GridData& data = control_data<GridData>(grid);
    // These are decoded for all messages but mean a position or counts only for some. Messages
    // about a single column carry it in wParam, so there the variable row holds a column.
    const int row = static_cast<int>(static_cast<INT_PTR>(wParam));
    const int column = static_cast<int>(lParam);
    switch (message) {
    case GRID_SETSIZE:
        resize(data, grid, row, column);
        notify(grid, WindowChange::contents);
        return TRUE;
    case GRID_GETROWCOUNT:
        return data.rows;
    case GRID_GETCOLUMNCOUNT:
        return data.columns;
    case GRID_SETFIXED:
        data.fixed_rows = std::clamp(row, 0, data.rows);
        data.fixed_columns = std::clamp(column, 0, data.columns);
        // Columns that have just become fixed must not also count as scrolled ones, so the first
        // scrolled column moves past them.
        data.first_column = std::max(data.first_column, data.fixed_columns);
        // A focus cell that is now inside the fixed area loses the focus.
        if (!selectable(data, data.focus_row, data.focus_column))
            data.focus_row = data.focus_column = -1;
        notify(grid, WindowChange::contents);
        return TRUE;
    case GRID_GETFIXEDROWS:
        return data.fixed_rows;
    case GRID_GETFIXEDCOLUMNS:
        return data.fixed_columns;
    case GRID_SETCELL: {
        const auto* in = from_lparam<const GRIDCELL>(lParam);
        GridCellData* cell = in ? cell_of(data, in->row, in->column) : nullptr;
        if (!cell)
            return FALSE;
        // Parts not named in the mask keep their stored values, which lets Grid_SetText,
        // Grid_SetData and Grid_SetFormat share this message.
        if (in->mask & GRIDCELL_TEXT)
            cell->text = in->text;
        if (in->mask & GRIDCELL_DATA)
            cell->data = in->data;
        if (in->mask & GRIDCELL_FORMAT)
            cell->format = in->format;
        notify(grid, WindowChange::contents);
        return TRUE;
    }
    case GRID_GETCELL: {
        auto* out = from_lparam<GRIDCELL>(lParam);
        const GridCellData* cell = out ? cell_of(data, out->row, out->column) : nullptr;
        if (!cell)
            return FALSE;
        if (out->mask & GRIDCELL_TEXT)
            out->text = cell->text;
        if (out->mask & GRIDCELL_DATA)
            out->data = cell->data;
        if (out->mask & GRIDCELL_FORMAT)
            out->format = cell->format;
        return TRUE;
    }
    case GRID_SETFOCUSCELL:
        // Only this exact pair clears the focus. Any other position that is not selectable answers
        // FALSE and leaves the focus as it was.
        if (row == -1 && column == -1) {
            data.focus_row = data.focus_column = -1;
        } else if (selectable(data, row, column)) {
            data.focus_row = row;
            data.focus_column = column;
            show_column(data, grid, column);
        } else {
            return FALSE;
        }
        notify(grid, WindowChange::contents);
        return TRUE;
    case GRID_GETFOCUSROW:
        return data.focus_row;
    case GRID_GETFOCUSCOLUMN:
        return data.focus_column;
    case GRID_AUTOSIZECOLUMN:
        if (row < 0 || row >= data.columns)
            return FALSE;
        size_column(data, grid, row);
        notify(grid, WindowChange::contents);
        return TRUE;
    case GRID_AUTOSIZE:
        for (int c = 0; c < data.columns; ++c)
            size_column(data, grid, c);
        for (int r = 0; r < data.rows; ++r)
            size_row(data, grid, r);
        notify(grid, WindowChange::contents);
        return TRUE;
    case GRID_GETCOLUMNWIDTH:
        return row >= 0 && row < data.columns ? data.widths[static_cast<std::size_t>(row)] : -1;
    case GRID_GETROWHEIGHT:
        return row >= 0 && row < data.rows ? data.heights[static_cast<std::size_t>(row)] : -1;
    case GRID_GETCELLRECT: {
        auto* rect = from_lparam<RECT>(lParam);
        if (!rect)
            return FALSE;
        // The column arrives in the field that will receive the result, so it is read before the
        // rectangle is cleared. Clearing gives failures an empty rectangle and lets top be summed
        // up from 0.
        const int wanted = rect->left;
        *rect = {};
        if (!exists(data, row, wanted) || !shown(data, wanted))
            return FALSE;
        rect->left = column_left(data, wanted);
        for (int r = 0; r < row; ++r)
            rect->top += data.heights[static_cast<std::size_t>(r)];
        rect->right = rect->left + data.widths[static_cast<std::size_t>(wanted)];
        rect->bottom = rect->top + data.heights[static_cast<std::size_t>(row)];
        return TRUE;
    }
    case GRID_GETFIRSTCOLUMN:
        return data.first_column;
    case WM_GETDLGCODE:
        // Without this answer a dialog would use the arrow keys to move between its controls, and
        // WM_KEYDOWN would not get them here.
        return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // A click takes the keyboard focus wherever it lands, even on a fixed cell or on empty
        // space; only the focus cell depends on the hit.
        SetFocus(grid);
        int r = -1;
        int c = -1;
        if (hit(data, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, r, c) && selectable(data, r, c))
            move_focus(data, grid, r, c);
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_LEFT || wParam == VK_RIGHT || wParam == VK_UP || wParam == VK_DOWN) {
            arrow(data, grid, wParam);
            return 0;
        }
        return DefWindowProc(grid, message, wParam, lParam);
    default:
        return DefWindowProc(grid, message, wParam, lParam);
    }
}

} // namespace win::detail

namespace win {

namespace {

// Widens through the signed type so that -1 arrives as -1 when grid_procedure casts it back.
LRESULT send(HWND grid, UINT message, int a = 0, int b = 0)
{
    return SendMessage(grid, message, static_cast<WPARAM>(static_cast<INT_PTR>(a)), static_cast<LPARAM>(b));
}

// If the cell does not exist, the record comes back with its defaults: empty strings and DT_LEFT.
// The getters below ignore found, so their callers cannot tell a missing cell from an empty one.
GRIDCELL read(HWND grid, int row, int column, UINT mask, bool& found)
{
    GRIDCELL cell;
    cell.mask = mask;
    cell.row = row;
    cell.column = column;
    found = SendMessage(grid, GRID_GETCELL, 0, to_lparam(&cell)) != FALSE;
    return cell;
}

BOOL write(HWND grid, GRIDCELL& cell)
{
    return static_cast<BOOL>(SendMessage(grid, GRID_SETCELL, 0, to_lparam(&cell)));
}

} // namespace

BOOL Grid_SetSize(HWND grid, int rows, int columns)
{
    return static_cast<BOOL>(send(grid, GRID_SETSIZE, rows, columns));
}

int Grid_GetRowCount(HWND grid)
{
    return static_cast<int>(send(grid, GRID_GETROWCOUNT));
}

int Grid_GetColumnCount(HWND grid)
{
    return static_cast<int>(send(grid, GRID_GETCOLUMNCOUNT));
}

BOOL Grid_SetFixed(HWND grid, int rows, int columns)
{
    return static_cast<BOOL>(send(grid, GRID_SETFIXED, rows, columns));
}

int Grid_GetFixedRows(HWND grid)
{
    return static_cast<int>(send(grid, GRID_GETFIXEDROWS));
}

int Grid_GetFixedColumns(HWND grid)
{
    return static_cast<int>(send(grid, GRID_GETFIXEDCOLUMNS));
}

// The mask names the text alone, so the cell's data and format are left untouched.
BOOL Grid_SetText(HWND grid, int row, int column, std::string_view text)
{
    GRIDCELL cell;
    cell.mask = GRIDCELL_TEXT;
    cell.row = row;
    cell.column = column;
    cell.text = text;
    return write(grid, cell);
}

std::string Grid_GetText(HWND grid, int row, int column)
{
    bool found = false;
    return read(grid, row, column, GRIDCELL_TEXT, found).text;
}

BOOL Grid_SetData(HWND grid, int row, int column, std::string_view data)
{
    GRIDCELL cell;
    cell.mask = GRIDCELL_DATA;
    cell.row = row;
    cell.column = column;
    cell.data = data;
    return write(grid, cell);
}

std::string Grid_GetData(HWND grid, int row, int column)
{
    bool found = false;
    return read(grid, row, column, GRIDCELL_DATA, found).data;
}

BOOL Grid_SetFormat(HWND grid, int row, int column, UINT format)
{
    GRIDCELL cell;
    cell.mask = GRIDCELL_FORMAT;
    cell.row = row;
    cell.column = column;
    cell.format = format;
    return write(grid, cell);
}

UINT Grid_GetFormat(HWND grid, int row, int column)
{
    bool found = false;
    return read(grid, row, column, GRIDCELL_FORMAT, found).format;
}

BOOL Grid_SetFocusCell(HWND grid, int row, int column)
{
    return static_cast<BOOL>(send(grid, GRID_SETFOCUSCELL, row, column));
}

int Grid_GetFocusRow(HWND grid)
{
    return static_cast<int>(send(grid, GRID_GETFOCUSROW));
}

int Grid_GetFocusColumn(HWND grid)
{
    return static_cast<int>(send(grid, GRID_GETFOCUSCOLUMN));
}

BOOL Grid_AutoSizeColumn(HWND grid, int column)
{
    return static_cast<BOOL>(send(grid, GRID_AUTOSIZECOLUMN, column));
}

BOOL Grid_AutoSize(HWND grid)
{
    return static_cast<BOOL>(send(grid, GRID_AUTOSIZE));
}

int Grid_GetColumnWidth(HWND grid, int column)
{
    return static_cast<int>(send(grid, GRID_GETCOLUMNWIDTH, column));
}

int Grid_GetRowHeight(HWND grid, int row)
{
    return static_cast<int>(send(grid, GRID_GETROWHEIGHT, row));
}

RECT Grid_GetCellRect(HWND grid, int row, int column)
{
    RECT rect;
    // Carries the column in; the answer overwrites it with the left edge.
    rect.left = column;
    SendMessage(grid, GRID_GETCELLRECT, static_cast<WPARAM>(static_cast<INT_PTR>(row)), to_lparam(&rect));
    return rect;
}

int Grid_GetFirstColumn(HWND grid)
{
    return static_cast<int>(send(grid, GRID_GETFIRSTCOLUMN));
}

} // namespace win
