// Grid controls: cells, fixed headers, the focus cell that clicks and arrows move, the
// notification the parent gets, and sizing to contents.
#include "platform/win/driver/test_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace win;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One notification as the parent received it. Equality compares all four fields, so a test can
// compare whole sequences.
struct Notice {
    UINT_PTR id;
    UINT code;
    int row;
    int column;
    friend bool operator==(const Notice&, const Notice&) = default;
};

// Where GridParentProc writes. A window procedure has no access to the fixture, so SetUp points
// this at the fixture's list. It has to be set before a grid can notify, as the procedure does not
// check for null.
std::vector<Notice>* notices = nullptr;

LRESULT GridParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        const auto* cell = from_lparam<NMGRIDCELL>(lParam);
        // The sender's id arrives twice, in wParam and in the header, and the two have to agree.
        EXPECT_EQ(wParam, cell->hdr.idFrom);
        notices->push_back({cell->hdr.idFrom, cell->hdr.code, cell->iRow, cell->iColumn});
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

class GridControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        notices = &seen;
        WNDCLASS window_class;
        window_class.lpfnWndProc = GridParentProc;
        window_class.lpszClassName = "GridParent";
        RegisterClass(window_class);
        owner = CreateWindowEx(0, "GridParent", "parent", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400,
            nullptr, nullptr, nullptr, nullptr);
        grid = CreateWindowEx(0, GRID_CLASS, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 400, 300,
            owner, control_id(3), nullptr, nullptr);
        // Three rows and four columns, the first of each fixed: a header row and labels.
        Grid_SetSize(grid, 3, 4);
        Grid_SetFixed(grid, 1, 1);
        // Columns 1 to 3 get the headers A, B and C. The corner cell stays empty.
        for (int column = 1; column < 4; ++column) {
            Grid_SetText(grid, 0, column, std::string(1, static_cast<char>('A' + column - 1)));
            Grid_SetFormat(grid, 0, column, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
        Grid_SetText(grid, 1, 0, "First");
        Grid_SetText(grid, 2, 0, "Second row");
    }
    // The list is destroyed with the fixture, so the global pointer must not outlast it.
    void TearDown() override { notices = nullptr; }

    // The width the default host gives a text: 6 pixels a character, 4 on each side.
    static int width_of(std::string_view text) { return static_cast<int>(text.size()) * 6 + 8; }

    // Declared first, so it exists before SetUp creates windows and is destroyed after the other
    // members.
    TestDriver ui;
    std::vector<Notice> seen;
    HWND owner = nullptr;
    HWND grid = nullptr;
};

TEST_F(GridControl, CellsKeepTextsDataAndFormatsAndSizeToTheirContents)
{
    EXPECT_EQ(GetClassName(grid), "MFCGridCtrl");
    EXPECT_EQ(Grid_GetRowCount(grid), 3);
    EXPECT_EQ(Grid_GetColumnCount(grid), 4);
    EXPECT_EQ(Grid_GetFixedRows(grid), 1);
    EXPECT_EQ(Grid_GetFixedColumns(grid), 1);
    EXPECT_TRUE(Grid_SetText(grid, 1, 2, "Amount"));
    EXPECT_TRUE(Grid_SetData(grid, 1, 2, "Detail.Amount"));
    EXPECT_EQ(Grid_GetText(grid, 1, 2), "Amount");
    EXPECT_EQ(Grid_GetData(grid, 1, 2), "Detail.Amount");
    EXPECT_EQ(Grid_GetFormat(grid, 0, 1), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EXPECT_EQ(Grid_GetFormat(grid, 1, 2), DT_LEFT);
    // Indices start at 0, so with three rows and four columns the last cell is 2, 3. Writing
    // outside gives false, and reading outside gives an empty text.
    EXPECT_FALSE(Grid_SetText(grid, 3, 0, "x")) << "no such row";
    EXPECT_FALSE(Grid_SetData(grid, 0, 4, "x")) << "no such column";
    EXPECT_EQ(Grid_GetText(grid, 5, 5), "");

    // Sizing: one column to its widest text, or every column and row.
    const int unsized = Grid_GetColumnWidth(grid, 1);
    EXPECT_TRUE(Grid_AutoSizeColumn(grid, 2));
    // Six characters: 6 * 6 + 8 = 44 pixels.
    EXPECT_EQ(Grid_GetColumnWidth(grid, 2), width_of("Amount"));
    EXPECT_EQ(Grid_GetColumnWidth(grid, 1), unsized);
    EXPECT_TRUE(Grid_AutoSize(grid));
    // The longest text of the label column counts: 10 * 6 + 8 = 68, where "First" alone would need
    // 38.
    EXPECT_EQ(Grid_GetColumnWidth(grid, 0), width_of("Second row"));
    EXPECT_EQ(Grid_GetColumnWidth(grid, 1), width_of("A"));
    EXPECT_EQ(Grid_GetColumnWidth(grid, 2), width_of("Amount"));
    // The text height of 13 pixels plus 4. The rectangles below use the same 17 for each row.
    EXPECT_EQ(Grid_GetRowHeight(grid, 2), 13 + 4);
    EXPECT_EQ(Grid_GetColumnWidth(grid, 4), -1);
    // Columns 0 and 1 take 68 + 14 pixels, so the cell begins at 82 and ends at 82 + 44 = 126.
    // Down, it reaches from 34 to 51.
    EXPECT_EQ(Grid_GetCellRect(grid, 2, 2),
        (RECT {width_of("Second row") + width_of("A"), 2 * 17, width_of("Second row") + width_of("A") + width_of("Amount"), 3 * 17}));
    EXPECT_EQ(Grid_GetCellRect(grid, 3, 0), RECT {});

    // Growing keeps the cells; shrinking drops what lies outside.
    Grid_SetSize(grid, 4, 5);
    EXPECT_EQ(Grid_GetData(grid, 1, 2), "Detail.Amount");
    EXPECT_EQ(Grid_GetText(grid, 3, 4), "");
    // The cell 1, 2 with "Amount" now lies outside and is dropped, while 1, 0 is inside and keeps
    // its text.
    Grid_SetSize(grid, 2, 2);
    EXPECT_EQ(Grid_GetText(grid, 1, 0), "First");
    EXPECT_EQ(Grid_GetColumnCount(grid), 2);
    EXPECT_THAT(seen, IsEmpty()) << "the program's changes tell the parent nothing";
}

TEST_F(GridControl, ClicksAndArrowsMoveTheFocusOverCellsThatAreNotFixed)
{
    // Fits the columns to their texts, 68 + 3 * 14 = 110 pixels in a grid 400 wide, so that each
    // cell is in view and can be clicked.
    Grid_AutoSize(grid);
    EXPECT_EQ(Grid_GetFocusRow(grid), -1);
    // Setting the focus cell from the program sends no notification; clicks and arrow keys do.
    EXPECT_TRUE(Grid_SetFocusCell(grid, 1, 1));
    EXPECT_FALSE(Grid_SetFocusCell(grid, 0, 1)) << "a header cell never has the focus";
    EXPECT_FALSE(Grid_SetFocusCell(grid, 1, 0));
    EXPECT_THAT(seen, IsEmpty());

    struct Case {
        int row;
        int column;
        bool moves;
    };
    // The three cells in the fixed row or column leave the focus where it is and send nothing. The
    // last cell is clicked twice, because a click on the cell that already has the focus still
    // notifies.
    const Case clicks[] = {{2, 3, true}, {0, 2, false}, {1, 0, false}, {0, 0, false}, {1, 2, true}, {1, 2, true}};
    std::vector<Notice> expected;
    for (const Case& click : clicks) {
        SCOPED_TRACE(testing::Message() << click.row << ", " << click.column);
        const int row_before = Grid_GetFocusRow(grid);
        const int column_before = Grid_GetFocusColumn(grid);
        ui.click_cell(owner, 3, click.row, click.column);
        // Lets the grid handle the click before the notices and the focus cell are read.
        ui.pump();
        if (click.moves)
            expected.push_back({3, GRIDN_SELCHANGED, click.row, click.column});
        // The whole history is compared, so an extra notice from a fixed cell would show up at
        // once.
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(Grid_GetFocusRow(grid), click.moves ? click.row : row_before);
        EXPECT_EQ(Grid_GetFocusColumn(grid), click.moves ? click.column : column_before);
    }
    EXPECT_EQ(GetFocus(), grid);
    EXPECT_EQ(static_cast<UINT>(-101), GRIDN_SELCHANGED);

    // Beyond the last cell a click selects nothing; the driver refuses cells it cannot see.
    seen.clear();
    // The cells end at 110 across and 3 * 17 = 51 down, so this point is inside the grid but past
    // the last cell.
    ui.mouse(grid, WM_LBUTTONDOWN, {390, 290});
    ui.pump();
    EXPECT_THAT(seen, IsEmpty());
    EXPECT_THROW(ui.click_cell(owner, 3, 3, 0), DriverError);

    // Arrows stay within the cells that are not fixed.
    for (UINT key : {VK_UP, VK_LEFT, VK_LEFT, VK_DOWN, VK_DOWN, VK_RIGHT, VK_RIGHT, VK_RIGHT})
        ui.key(key);
    // The keys start at 1, 2, the last cell clicked. Up is stopped by the header row, the second
    // Left by the label column, the second Down by the last row and the third Right by the last
    // column.
    ui.pump();
    // Eight keys give eight notices: an arrow that is stopped at the edge still reports the cell
    // where the focus stays.
    EXPECT_THAT(seen,
        ElementsAre(Notice {3, GRIDN_SELCHANGED, 1, 2}, Notice {3, GRIDN_SELCHANGED, 1, 1},
            Notice {3, GRIDN_SELCHANGED, 1, 1}, Notice {3, GRIDN_SELCHANGED, 2, 1},
            Notice {3, GRIDN_SELCHANGED, 2, 1}, Notice {3, GRIDN_SELCHANGED, 2, 2},
            Notice {3, GRIDN_SELCHANGED, 2, 3}, Notice {3, GRIDN_SELCHANGED, 2, 3}));
}

TEST_F(GridControl, ColumnsScrollSoThatTheFocusCellIsInView)
{
    // Columns of 44 pixels in a grid 120 wide: the label column and one more fit whole.
    MoveWindow(grid, 10, 10, 120, 100, TRUE);
    Grid_SetSize(grid, 2, 6);
    for (int column = 0; column < 6; ++column)
        Grid_SetText(grid, 0, column, std::string(6, static_cast<char>('a' + column)));
    Grid_AutoSize(grid);
    EXPECT_EQ(Grid_GetColumnWidth(grid, 1), 44);
    EXPECT_EQ(Grid_GetFirstColumn(grid), 1);
    // The label column covers 0 to 44 and column 1 covers 44 to 88, so column 2 runs from 88 to
    // 132 and is cut by the edge at 120.
    ui.click_cell(owner, 3, 1, 2);
    ui.pump();
    EXPECT_EQ(Grid_GetFirstColumn(grid), 2) << "the cell cut at the right edge comes into view";
    for (int i = 0; i < 3; ++i)
        ui.key(VK_RIGHT);
    ui.pump();
    EXPECT_EQ(Grid_GetFocusColumn(grid), 5);
    // Beside the labels there is room for one whole column, so each step to the right scrolls by
    // one, and the focus column ends up as the first.
    EXPECT_EQ(Grid_GetFirstColumn(grid), 5);
    EXPECT_EQ(Grid_GetCellRect(grid, 1, 0), (RECT {0, 17, 44, 34})) << "fixed columns stay";
    // The first scrolled column always starts where the fixed one ends, so column 5 is now at 44.
    EXPECT_EQ(Grid_GetCellRect(grid, 1, 5), (RECT {44, 17, 88, 34}));
    EXPECT_EQ(Grid_GetCellRect(grid, 1, 3), RECT {}) << "scrolled out";
    EXPECT_THROW(ui.click_cell(owner, 3, 1, 3), DriverError);
    // The program's own change of the focus cell scrolls as well, here back to the left.
    EXPECT_TRUE(Grid_SetFocusCell(grid, 1, 1));
    EXPECT_EQ(Grid_GetFirstColumn(grid), 1);
}

} // namespace
