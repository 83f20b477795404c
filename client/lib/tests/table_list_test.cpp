// Paged table lists over the documents of a seeded cabinet, driven through the window
// layer's driver against the main-server stand-in over loopback.
#include "client/lib/tests/paged_list_support.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace win;
using namespace paged_test;

namespace {

constexpr int documents_table = 10036; // key offset 1: by document id and sequence

// The byte distance from the start of a doc_t to its doc_flag, measured on a real object. open()
// hands it to the list as the place of the mark in each record, and passes 0 for a list without
// marks.
std::ptrdiff_t flag_offset()
{
    static const doc_t probe;
    return reinterpret_cast<const char*>(&probe.doc_flag) - reinterpret_cast<const char*>(&probe);
}

// Zero-padding to four digits makes text order agree with number order, so T0009 sorts before
// T0010. The expected pages built by ids() depend on that, because the server walks the documents
// by id.
std::string document_id(int n)
{
    char id[16];
    std::snprintf(id, sizeof id, "T%04d", n);
    return id;
}

// The row-text callback given to each list. It copies no more than the smaller of the two sizes,
// because a list can hold records longer than a doc_t, such as the 1000-byte ones in
// KeysRecordsAndClosing.
std::string table_row(std::span<const std::byte> record)
{
    doc_t document;
    std::memcpy(&document, record.data(), std::min(record.size(), sizeof document));
    return document.doc_docid.str();
}

class TableLists : public PagedListTest {
protected:
    // A cabinet of n documents T0000 ... with CAB2 open.
    void start_cabinet(int n)
    {
        start_seeded();
        {
            // The inner block ends this handle's life before the client asks the server to open
            // the same cabinet.
            auto cabinet = test_server->cabinet("CAB2");
            for (int i = 0; i < n; ++i)
                cabinet->add_document("document", 0, document_id(i));
        }
        cab_t name;
        name.cab_cabid = "CAB2";
        // A failed ASSERT here leaves just this helper. The calling test goes on, so its later
        // failures can be a consequence of this one.
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&name}), 0u);
        dialog = make_dialog(owner, LBS_MULTIPLESEL, 0);
        ASSERT_NE(dialog, nullptr);
    }

    // Opens a list over the whole documents table and registers it in routing().table_lists. The
    // control ids are parameters so that two lists can share one dialog, each with its own list
    // box and scroll bar.
    PagedTableList* open(int rows, bool marks = true, int list_box = IDC_LIST, int bar = IDC_BAR,
        std::int32_t record_size = 0)
    {
        PagedTableList* list = TasOpenTableListEx(documents_table, 1, std::nullopt, record_size, 0,
            table_row, dialog, list_box, bar, rows, marks ? static_cast<std::int32_t>(flag_offset()) : 0);
        EXPECT_NE(list, nullptr);
        routing().table_lists.push_back(list);
        return list;
    }

    std::vector<std::string> ids(int first, int last)
    {
        std::vector<std::string> out;
        for (int i = first; i <= last; ++i)
            out.push_back(document_id(i));
        return out;
    }

    // Builds the message a list box sends its owner for a key: the key in the low word, the caret
    // row in the high word. A reply of -1 asks the list box for its default action.
    LRESULT key(PagedTableList* list, UINT key, int caret)
    {
        return TasHandleTableList(list, WM_VKEYTOITEM, MAKEWPARAM(key, static_cast<unsigned>(caret)),
            to_lparam(list->list_box));
    }
    // The position matters for the thumb codes; line and page codes leave it at 0.
    LRESULT scroll(PagedTableList* list, UINT code, int position = 0)
    {
        return TasHandleTableList(list, WM_VSCROLL, MAKEWPARAM(code, static_cast<unsigned>(position)),
            to_lparam(list->scroll_bar));
    }

    // Reads the record the list holds for the row, not the text on screen, so a test can compare
    // the two. A row without a record gives "none".
    std::string record_id(PagedTableList* list, int row)
    {
        doc_t document;
        if (!TasTableListGetRec(list, row, bytes_of(document)))
            return "none";
        return document.doc_docid.str();
    }
};

TEST_F(TableLists, TheScrollBarStandsForTheKeyRange)
{
    start_cabinet(200);
    PagedTableList* list = open(8);
    TasRefreshTableList(list, 0);
    EXPECT_EQ(list->count, 200);
    // With 200 records one row is worth 100 / 200 = 0.5 percent. The last full page starts 8 rows
    // before the end, so the thumb stops at 100 - 8 * 0.5 = 96.
    EXPECT_DOUBLE_EQ(list->step, 0.5);
    EXPECT_DOUBLE_EQ(list->maximum, 96);
    EXPECT_EQ(range(), std::make_pair(0, 96));
    EXPECT_EQ(shown(), ids(0, 7));

    // A thumb drop asks for the record at the percentage.
    server->trace().clear();
    // The drop must be answered by one look-up at the percentage; walking there record by record
    // would cost requests in proportion to the distance.
    EXPECT_EQ(scroll(list, SB_THUMBPOSITION, 50), 1);
    EXPECT_EQ(server->trace().count(SvrRecAtPercent), 1);
    EXPECT_DOUBLE_EQ(list->position, 50);
    EXPECT_EQ(thumb(), 50);
    EXPECT_EQ(shown().size(), 8u);

    // A page down costs four requests per row moved and moves the thumb by the rows' steps.
    TasRefreshTableList(list, 0);
    server->trace().clear();
    EXPECT_EQ(key(list, VK_NEXT, 3), -1);
    EXPECT_EQ(shown(), ids(8, 15));
    // Eight rows moved at four requests each make 32, half of them reads and half steps to the
    // next record.
    EXPECT_EQ(server->trace().requests().size(), 32u);
    EXPECT_EQ(server->trace().count(SvrRecRead), 16);
    EXPECT_EQ(server->trace().count(SvrRecNext), 16);
    // Eight rows at 0.5 percent each move the thumb from 0 to 4.
    EXPECT_DOUBLE_EQ(list->position, 4);
    EXPECT_EQ(key(list, VK_PRIOR, 3), -1);
    EXPECT_EQ(shown(), ids(0, 7));
    EXPECT_DOUBLE_EQ(list->position, 0);
    // The caret is on the last row, 7, so the page moves by a single record.
    EXPECT_EQ(key(list, VK_DOWN, 7), -1);
    EXPECT_EQ(shown(), ids(1, 8));
    EXPECT_EQ(scroll(list, SB_LINEUP), 1);
    EXPECT_EQ(shown(), ids(0, 7));
    // The last page starts at record 200 - 8 = 192, which is the maximum position, 96.
    EXPECT_EQ(key(list, VK_END, 0), -1);
    EXPECT_EQ(shown(), ids(192, 199));
    EXPECT_DOUBLE_EQ(list->position, 96);
    EXPECT_EQ(key(list, VK_DOWN, 7), -1); // past the end: the thumb stays at the maximum
    EXPECT_EQ(shown(), ids(192, 199));
    EXPECT_EQ(key(list, VK_HOME, 0), -1);
    EXPECT_EQ(shown(), ids(0, 7));
    EXPECT_EQ(record_id(list, 3), document_id(3));
}

TEST_F(TableLists, FewerRecordsThanRowsShowThemAll)
{
    start_cabinet(5);
    PagedTableList* list = open(8);
    TasRefreshTableList(list, 2);
    // Five records cannot fill eight rows, so there is nothing to scroll: the range shrinks to 0
    // and the thumb cannot move.
    EXPECT_DOUBLE_EQ(list->step, 100);
    EXPECT_DOUBLE_EQ(list->maximum, 0);
    EXPECT_EQ(range(), std::make_pair(0, 0));
    EXPECT_EQ(thumb(), 0);
    EXPECT_EQ(shown(), ids(0, 4));
    TasRefreshTableList(list, 1);
    EXPECT_EQ(shown(), ids(0, 4));
    // With the end already on the page, a page down must leave the rows as they are.
    EXPECT_EQ(key(list, VK_NEXT, 4), -1);
    EXPECT_EQ(shown(), ids(0, 4));
    EXPECT_EQ(record_id(list, 5), "none"); // a row that shows no record
}

TEST_F(TableLists, AFailingWalkKeepsThePageWhole)
{
    start_cabinet(12);
    PagedTableList* list = open(8);
    TasRefreshTableList(list, 0);
    // Only four rows are left after the page: the walk ends there.
    EXPECT_EQ(key(list, VK_NEXT, 0), -1);
    EXPECT_EQ(shown(), ids(4, 11));
    // The held records must have moved together with the row texts: row 0 now holds T0004 and row
    // 7 holds T0011.
    for (int row = 0; row < 8; ++row)
        EXPECT_EQ(record_id(list, row), document_id(4 + row));
    // The list also keeps the records at the two edges of the page. They have to follow a move
    // that was cut short, here by four rows instead of eight.
    doc_t first, last;
    std::memcpy(&first, list->first.data(), sizeof first);
    std::memcpy(&last, list->last.data(), sizeof last);
    EXPECT_EQ(first.doc_docid.str(), document_id(4));
    EXPECT_EQ(last.doc_docid.str(), document_id(11));
}

TEST_F(TableLists, ARefreshAfterTheFirstShownRecordWentStartsAtTheNext)
{
    start_cabinet(20);
    PagedTableList* list = open(8);
    TasRefreshTableList(list, 0);
    ASSERT_EQ(key(list, VK_DOWN, 7), -1);
    ASSERT_EQ(shown(), ids(1, 8));
    doc_t gone;
    gone.doc_docid = document_id(1);
    // 10037 is the documents table, 10036, by its key at offset 1. The look-up comes before the
    // delete because gone has nothing but its id filled in.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecFirst, {10037, &gone, 15, WireSlot()}), 0u);
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecDelete, {documents_table, &gone}), 0u);
    TasRefreshTableList(list, 2);
    EXPECT_EQ(list->count, 19);
    // T0001 headed the page and is gone, so the page starts at its successor, T0002, and not at
    // the top of the table.
    EXPECT_EQ(shown(), ids(2, 9));
}

TEST_F(TableLists, MarksAreWrittenToTheServerRecords)
{
    start_cabinet(20);
    PagedTableList* plain = open(8, false, IDC_LIST2, IDC_BAR2);
    TasRefreshTableList(plain, 0);
    // Without a mark offset the space key has nothing to toggle, and the reply is 0 where the
    // moving keys give -1.
    EXPECT_EQ(key(plain, VK_SPACE, 0), 0);

    PagedTableList* list = open(8);
    TasRefreshTableList(list, 0);
    ui.pick(dialog, IDC_LIST, 1);
    ui.pick(dialog, IDC_LIST, 3);
    ui.pump();
    EXPECT_EQ(list->selected, 2);
    doc_t found;
    // The walk goes forward through T0001 and T0003, returns 0 past the last mark, then starts
    // again from the end and goes back.
    ASSERT_EQ(TasTableListGetFirstSelected(list, bytes_of(found)), 1);
    EXPECT_EQ(found.doc_docid.str(), document_id(1));
    ASSERT_EQ(TasTableListGetNextSelected(list, bytes_of(found)), 1);
    EXPECT_EQ(found.doc_docid.str(), document_id(3));
    EXPECT_EQ(TasTableListGetNextSelected(list, bytes_of(found)), 0);
    ASSERT_EQ(TasTableListGetLastSelected(list, bytes_of(found)), 1);
    EXPECT_EQ(found.doc_docid.str(), document_id(3));
    ASSERT_EQ(TasTableListGetPrevSelected(list, bytes_of(found)), 1);
    EXPECT_EQ(found.doc_docid.str(), document_id(1));

    // A second client sees the marks after its redraw.
    const std::string port = "KELSVR_PORT=" + std::to_string(server->port());
    // The child is a copy of this process, with the parent's lists and client state. It drops them
    // first and logs in for itself, so that what it shows comes from the server's records.
    const pid_t child = fork();
    if (child == 0) try {
        routing() = {};
        reset_client_libraries();
        table_lists_reset();
        zun_putenv(port);
        // The exit code tells the parent which step failed: 1 the login, 2 the cabinet, 3 the
        // marks, 4 an exception. std::_Exit ends the child without running the rest of the tests
        // or the inherited cleanup.
        if (login() != 0)
            std::_Exit(1);
        cab_t name;
        name.cab_cabid = "CAB2";
        if (api_send(KelGetServerKel(), SvrOpenCab, {&name}) != 0)
            std::_Exit(2);
        const HWND other = make_dialog(owner, LBS_MULTIPLESEL, 0);
        PagedTableList* seen = TasOpenTableListEx(documents_table, 1, std::nullopt, 0, 0, table_row,
            other, IDC_LIST, IDC_BAR, 8, static_cast<std::int32_t>(flag_offset()));
        TasRefreshTableList(seen, 0);
        std::_Exit(ui.selected(other, IDC_LIST) == std::vector<int> {1, 3} ? 0 : 3);
    } catch (...) {
        std::_Exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit code has a meaning only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Select-all writes only the records not yet marked, and counts them.
    server->trace().clear();
    TasTableListSelectAll(list);
    // Two of the 20 records were already marked, which leaves 18 to write.
    EXPECT_EQ(server->trace().count(SvrRecUpdate), 18);
    EXPECT_EQ(list->selected, 20);
    EXPECT_EQ(list->count, 20);
    // All 20 records are marked, but the list box can show marks on its eight rows alone.
    EXPECT_EQ(ui.selected(dialog, IDC_LIST).size(), 8u);
    ui.pick(dialog, IDC_LIST, 2); // unmarks row 2
    ui.pump();
    EXPECT_EQ(list->selected, 19);
    server->trace().clear();
    TasTableListDeselectAll(list);
    EXPECT_EQ(server->trace().count(SvrRecUpdate), 19);
    EXPECT_EQ(list->selected, 0);
    EXPECT_TRUE(ui.selected(dialog, IDC_LIST).empty());
    EXPECT_EQ(TasTableListGetFirstSelected(list, bytes_of(found)), 0);
}

TEST_F(TableLists, KeysRecordsAndClosing)
{
    start_cabinet(10);
    // Records longer than a cache slot are kept whole.
    PagedTableList* wide = open(4, false, IDC_LIST2, IDC_BAR2, 1000);
    EXPECT_EQ(wide->slot_size, 1000u);
    TasRefreshTableList(wide, 0);
    // The filler bytes make sure that the id found afterwards was copied in by the call.
    std::vector<std::byte> record(1000, std::byte {0x5a});
    ASSERT_EQ(TasTableListGetRec(wide, 2, record), 1);
    EXPECT_EQ(table_row(record), document_id(2));

    PagedTableList* list = open(4);
    doc_t start;
    start.doc_docid = document_id(6);
    ASSERT_EQ(TasTableListChangeKey(list, 1, bytes_of(std::as_const(start)), 0), 1);
    TasRefreshTableList(list, 0);
    EXPECT_EQ(shown(), ids(0, 3)); // the whole key: the start record bounds nothing
    EXPECT_EQ(TasTableListChangeKey(nullptr, 1, std::nullopt, 0), 0);
    // The answer has to be queued before the message is sent, because the handler puts up its
    // message box during the call.
    ui.accept_message_box();
    EXPECT_EQ(TasHandleTableList(list, WM_COMMAND, MAKEWPARAM(IDC_LIST, LBN_ERRSPACE),
                  to_lparam(list->list_box)),
        0);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_NE(ui.message_boxes()[0].request.text.find("List out of memory!"), std::string::npos);

    EXPECT_NE(table_list_font(), nullptr);
    // The routing gives up its pointers before the lists are closed by hand, so none is left to a
    // closed list.
    routing().table_lists.clear();
    EXPECT_EQ(TasCloseTableList(wide), 1);
    // The lists share one font. It outlives the first close and goes with the last list.
    EXPECT_NE(table_list_font(), nullptr);
    EXPECT_EQ(TasCloseTableList(list), 1);
    EXPECT_EQ(table_list_font(), nullptr);
}

} // namespace
