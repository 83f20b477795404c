// Paged lists over server lists, driven through the window layer's driver against the
// main-server stand-in over loopback.
#include "client/lib/tests/paged_list_support.h"

#include "api/core/requests/trap_slot.h"

using namespace win;
using namespace paged_test;

namespace {

class PagedLists : public PagedListTest {
protected:
    void SetUp() override
    {
        PagedListTest::SetUp();
        start_seeded("ProgressEvery=1\n");
        dialog = make_dialog(owner, 0, LBS_MULTIPLESEL);
        ASSERT_NE(dialog, nullptr);
    }
};

TEST_F(PagedLists, RefreshShowsThePageAndTheScrollRange)
{
    PagedList* list = documents(25, 10, 0);
    TasRefreshList(list, 1);
    EXPECT_EQ(shown(), rows_of(15, 24));
    EXPECT_EQ(list->top, 15);
    EXPECT_EQ(range(), std::make_pair(0, 15));
    EXPECT_EQ(thumb(), 15);
    TasRefreshList(list, 0);
    EXPECT_EQ(shown(), rows_of(0, 9));
    EXPECT_EQ(thumb(), 0);

    // Fewer records than rows: one page, nothing to scroll.
    PagedList* small = documents(4, 10, 1, IDC_LIST2, IDC_BAR2);
    TasRefreshList(small, 1);
    EXPECT_EQ(shown(IDC_LIST2), rows_of(0, 3));
    EXPECT_EQ(small->top, 0);
    EXPECT_EQ(range(IDC_BAR2), std::make_pair(0, 0));
    EXPECT_EQ(small->count, 4);
}

TEST_F(PagedLists, KeysAndTheScrollBarMoveThePage)
{
    PagedList* list = documents(25, 10, 0);
    TasRefreshList(list, 0);
    // Up on row 0 at the top and Down on the last row of the last page change nothing.
    EXPECT_EQ(key(list, VK_UP, 0), -1);
    EXPECT_EQ(shown(), rows_of(0, 9));
    TasRefreshList(list, 1);
    EXPECT_EQ(key(list, VK_DOWN, 9), -1);
    EXPECT_EQ(shown(), rows_of(15, 24));
    EXPECT_EQ(key(list, VK_HOME, 3), -1);
    EXPECT_EQ(shown(), rows_of(0, 9));
    EXPECT_EQ(key(list, VK_NEXT, 3), -1);
    EXPECT_EQ(shown(), rows_of(10, 19));
    EXPECT_EQ(key(list, VK_NEXT, 3), -1); // clamped to the last page
    EXPECT_EQ(shown(), rows_of(15, 24));
    EXPECT_EQ(key(list, VK_PRIOR, 3), -1);
    EXPECT_EQ(shown(), rows_of(5, 14));
    EXPECT_EQ(key(list, VK_SHIFT, 3), -2);
    EXPECT_EQ(key(list, 'A', 3), 0);
    EXPECT_EQ(key(list, VK_SPACE, 3), 0); // single mode

    // A keyboard line move in single mode tells the owner the caret row shows another record;
    // a scroll-bar line move clears the selection instead.
    routing().commands.clear();
    EXPECT_EQ(key(list, VK_DOWN, 9), -1);
    EXPECT_EQ(shown(), rows_of(6, 15));
    ui.pump();
    EXPECT_EQ(routing().commands,
        (std::vector<WPARAM> {MAKEWPARAM(IDC_LIST, LBN_SELCHANGE)}));
    SendMessage(list->list_box, LB_SETCURSEL, 4);
    routing().commands.clear();
    EXPECT_EQ(scroll(list, SB_LINEUP), 1);
    EXPECT_EQ(shown(), rows_of(5, 14));
    EXPECT_EQ(SendMessage(list->list_box, LB_GETCURSEL), LB_ERR);
    ui.pump();
    EXPECT_TRUE(routing().commands.empty());
    EXPECT_EQ(thumb(), 5);

    // A thumb track next to the top reads the one new record.
    server->trace().clear();
    EXPECT_EQ(scroll(list, SB_THUMBTRACK, 6), 1);
    EXPECT_EQ(shown(), rows_of(6, 15));
    EXPECT_EQ(server->trace().count(SvrListGetPos), 1);
    server->trace().clear();
    EXPECT_EQ(scroll(list, SB_THUMBTRACK, 5), 1);
    EXPECT_EQ(server->trace().count(SvrListGetPos), 1);
    EXPECT_EQ(scroll(list, SB_THUMBTRACK, 5), 1); // at the top: nothing
    EXPECT_EQ(server->trace().count(SvrListGetPos), 1);
    EXPECT_EQ(scroll(list, SB_THUMBPOSITION, 12), 1);
    EXPECT_EQ(shown(), rows_of(12, 21));
    EXPECT_EQ(scroll(list, SB_BOTTOM), 1);
    EXPECT_EQ(shown(), rows_of(15, 24));
    EXPECT_EQ(scroll(list, SB_ENDSCROLL), 0);
    EXPECT_EQ(TasHandleList(nullptr, WM_VSCROLL, SB_TOP, to_lparam(list->scroll_bar)), 0);
}

TEST_F(PagedLists, MarksLiveInTheServerListAcrossPages)
{
    PagedList* list = documents(30, 10, 1, IDC_LIST2, IDC_BAR2);
    TasRefreshList(list, 0);
    ui.pick(dialog, IDC_LIST2, 2);
    ui.pump();
    EXPECT_EQ(server_selected(list), 1);
    EXPECT_EQ(list->selected, 1);
    EXPECT_EQ(key(list, VK_NEXT, 2), -1);
    EXPECT_EQ(shown(IDC_LIST2), rows_of(10, 19));
    SendMessage(list->list_box, LB_SETCARETINDEX, 7);
    // Shift+Space gives every record from the anchor to the caret the anchor's state.
    ui.focus(dialog, IDC_LIST2);
    ui.key(VK_SPACE, shift_key);
    ui.pump();
    EXPECT_EQ(server_selected(list), 16); // records 2 .. 17
    EXPECT_EQ(list->selected, 16);
    EXPECT_EQ(ui.selected(dialog, IDC_LIST2), (std::vector<int> {0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(key(list, VK_HOME, 0), -1);
    EXPECT_EQ(ui.selected(dialog, IDC_LIST2), (std::vector<int> {2, 3, 4, 5, 6, 7, 8, 9}));

    // Select-all, delete the selected and the reshow keep list box and server in step.
    EXPECT_EQ(TasListDeselectAllItems(list), 1);
    EXPECT_EQ(server_selected(list), 0);
    EXPECT_TRUE(ui.selected(dialog, IDC_LIST2).empty());
    ASSERT_EQ(SpiListSelectOne(list->handle, 1), 0u);
    TasListReshowSelected(list);
    EXPECT_EQ(ui.selected(dialog, IDC_LIST2), (std::vector<int> {1}));
    EXPECT_EQ(TasListDeleteSelectedItems(list), 1);
    EXPECT_EQ(list->count, 29);
    EXPECT_EQ(shown(IDC_LIST2)[1], "doc 2");
    EXPECT_EQ(TasListSelectAllItems(list), 1);
    EXPECT_EQ(list->selected, 29);
    EXPECT_EQ(ui.selected(dialog, IDC_LIST2).size(), 10u);
    EXPECT_EQ(TasListDeleteAllItems(list), 1);
    EXPECT_EQ(list->count, 0);
    EXPECT_TRUE(shown(IDC_LIST2).empty());

    PagedList* single = documents(3, 10, 0);
    EXPECT_EQ(TasListSelectAllItems(single), 0);
}

TEST_F(PagedLists, ItemsAndPositionsOfRows)
{
    PagedList* list = documents(25, 10, 0);
    TasRefreshList(list, 0);
    ASSERT_EQ(key(list, VK_NEXT, 0), -1);
    IDocument record;
    std::ranges::fill(bytes_of(record), std::byte {0x5a});
    // Row -1 of a single-mode list with nothing selected: no record, a cleared buffer.
    EXPECT_EQ(TasListGetItem(list, -1, bytes_of(record)), 0);
    EXPECT_EQ(record, IDocument {});
    std::int32_t position = 7;
    EXPECT_EQ(TasListGetPos(list, 10, position), 0);
    EXPECT_EQ(position, -1);
    ASSERT_EQ(TasListGetItem(list, 3, bytes_of(record)), 1);
    EXPECT_EQ(record.docseq, 13);
    SendMessage(list->list_box, LB_SETCURSEL, 4);
    ASSERT_EQ(TasListGetPos(list, -1, position), 1);
    EXPECT_EQ(position, 14);

    IDocument replaced;
    replaced.docseq = 99;
    EXPECT_EQ(TasListReplaceItem(list, 10, bytes_of(replaced)), 0);
    ASSERT_EQ(TasListReplaceItem(list, 2, bytes_of(replaced)), 1);
    EXPECT_EQ(shown()[2], "doc 99");
    EXPECT_EQ(list->top, 10);
    IDocument added;
    added.docseq = 77;
    ASSERT_EQ(TasListAppendItem(list, bytes_of(added)), 1);
    EXPECT_EQ(list->count, 26);
    EXPECT_EQ(shown().back(), "doc 77");
    EXPECT_EQ(list->top, 16);
}

TEST_F(PagedLists, CopiesShowTheTarget)
{
    PagedList* from = documents(25, 10, 1, IDC_LIST2, IDC_BAR2);
    PagedList* to = documents(0, 10, 0, IDC_LIST, IDC_BAR, 1);
    TasRefreshList(from, 0);
    TasRefreshList(to, 0);
    ASSERT_EQ(TasListSelectAllItems(from), 1);
    ASSERT_EQ(TasListCopySelectedItems(from, to), 1);
    // An appending target shows its last page.
    EXPECT_EQ(to->count, 25);
    EXPECT_EQ(shown(), rows_of(15, 24));
    ASSERT_EQ(TasListCopyItem(from, 0, to), 1);
    EXPECT_EQ(to->count, 26);
    EXPECT_EQ(shown().back(), "doc 0");
    EXPECT_TRUE(ui.message_boxes().empty());

    // A copy the user cancels (252 from the progress call-back) is no failure.
    KelInitTrap([](ErrorWord, std::string&) -> ErrorWord { return 252u << 16; });
    server->trace().clear();
    ASSERT_EQ(TasListCopySelectedItems(from, to), 1);
    EXPECT_TRUE(ui.message_boxes().empty());
    const std::vector<kelsvr::TracedRequest> sent = server->trace().entries();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().request, SvrListCopy);
    EXPECT_EQ(sent.front().error, 252);
    KelInitTrap({});
    EXPECT_FALSE(TasIsTimeoutCursorOn());
}

TEST_F(PagedLists, CloseAllAndReopenAll)
{
    PagedList* first = documents(25, 10, 0);
    PagedList* second = documents(5, 10, 1, IDC_LIST2, IDC_BAR2);
    TasRefreshList(first, 1);
    TasRefreshList(second, 0);
    EXPECT_EQ(TasCloseAllLists(), 2);
    // A stale handle gives the server's error in a box, never a crash.
    ui.accept_message_box();
    TasRefreshList(first, 2);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_NE(log_text().find("slist"), std::string::npos);
    EXPECT_EQ(shown(), rows_of(15, 24));
    // The reopened lists are new and empty on the server; each shows from its first record.
    EXPECT_EQ(TasReopenAllLists(), 2);
    EXPECT_EQ(first->top, 0);
    EXPECT_EQ(first->count, 0);
    EXPECT_TRUE(shown().empty());
    IDocument record;
    record.docseq = 5;
    ASSERT_EQ(TasListAppendItem(first, bytes_of(record)), 1);
    EXPECT_EQ(shown(), rows_of(5, 5));
    EXPECT_NE(list_font(), nullptr);
    // A list whose handle was closed under its dialog reports the server's error on paging.
    ASSERT_EQ(TasListAppendItem(second, bytes_of(record)), 1);
    ASSERT_EQ(shown(IDC_LIST2), rows_of(5, 5));
    ASSERT_EQ(SpiListClose(second->handle), 0u);
    ui.accept_message_box();
    EXPECT_EQ(key(second, VK_NEXT, 0), -1);
    ASSERT_EQ(ui.message_boxes().size(), 2u);
    EXPECT_TRUE(shown(IDC_LIST2).empty());
    EXPECT_EQ(TasCloseList(first), 1);
    EXPECT_NE(list_font(), nullptr);
    EXPECT_EQ(TasCloseList(second), 1);
    EXPECT_EQ(list_font(), nullptr);
    routing().lists.clear();
}

TEST_F(PagedLists, ListBoxOutOfSpaceIsReported)
{
    PagedList* list = documents(3, 10, 0);
    ui.accept_message_box();
    EXPECT_EQ(TasHandleList(list, WM_COMMAND, MAKEWPARAM(IDC_LIST, LBN_ERRSPACE),
                  to_lparam(list->list_box)),
        0);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_NE(ui.message_boxes()[0].request.text.find("List out of memory!"), std::string::npos);
    EXPECT_NE(ui.message_boxes()[0].request.text.find("236"), std::string::npos);
}

TEST_F(PagedLists, RecordSizesOfTheKinds)
{
    EXPECT_EQ(TasListRecordSize(LIST_SETUP), 222u);
    EXPECT_EQ(TasListRecordSize(LIST_FILES), 880u);
    EXPECT_EQ(TasListRecordSize(LIST_ELEMENTS), 1038u);
    EXPECT_EQ(TasListRecordSize(24), 0u);
    for (int type = 0; type < list_type_count; ++type)
        EXPECT_EQ(TasListRecordSize(type), kellist_record_size(type)) << type;
}

} // namespace
