// Support of the paged-list tests: a dialog with two list boxes and their scroll bars whose
// procedure offers every message to the lists under test, over the main-server stand-in
// logged in with CAB1 open.
#pragma once

#include "client/lib/tests/client_fixture.h"
#include "client/lib/taswcf/paged_list.h"
#include "client/lib/taswcf/table_list.h"
#include "outside/kellist/kellist.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"

#include <span>
#include <vector>

namespace paged_test {

inline constexpr int IDC_LIST = 10;
inline constexpr int IDC_BAR = 11;
inline constexpr int IDC_LIST2 = 12;
inline constexpr int IDC_BAR2 = 13;

// The lists the dialog procedure offers messages to, and the notices it saw.
struct Routing {
    // Plain pointers that own nothing; they must be cleared before the lists they point to are
    // reset.
    std::vector<PagedList*> lists;
    std::vector<PagedTableList*> table_lists;
    std::vector<win::WPARAM> commands; // WM_COMMAND wParams that reached the dialog
};

// The dialog procedure is a plain function and gets no test object, so it finds its lists here. As
// the function is inline, every source file of the program shares the one instance.
inline Routing& routing()
{
    static Routing r;
    return r;
}

inline win::INT_PTR CALLBACK_route(win::HWND, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    // Recorded before any list is asked, so a command that a list then answers is counted as well.
    if (message == win::WM_COMMAND)
        routing().commands.push_back(wParam);
    // The first nonzero answer ends the search, so the order of the lists matters if two of them
    // would take the same message.
    for (PagedList* list : routing().lists)
        if (win::LRESULT answer = TasHandleList(list, message, wParam, lParam))
            return answer;
    for (PagedTableList* list : routing().table_lists)
        if (win::LRESULT answer = TasHandleTableList(list, message, wParam, lParam))
            return answer;
    // Answering 1 to WM_INITDIALOG leaves it to the dialog to set the first focus.
    return message == win::WM_INITDIALOG ? 1 : 0;
}

// A modeless dialog with two list boxes (the first of the selection style given) and two
// vertical scroll bars.
inline win::HWND make_dialog(win::HWND owner, win::DWORD first_style, win::DWORD second_style = 0)
{
    using namespace win;
    // LBS_WANTKEYBOARDINPUT makes the boxes send WM_VKEYTOITEM to the dialog, and LBS_NOTIFY makes
    // them report selections by WM_COMMAND; without them the lists would get neither.
    const DWORD list_style = WS_VISIBLE | WS_BORDER | WS_TABSTOP | LBS_NOTIFY | LBS_WANTKEYBOARDINPUT
        | LBS_NOINTEGRALHEIGHT;
    const DialogItemTemplate items[] = {
        {"ListBox", "", IDC_LIST, list_style | first_style, 0, 4, 4, 150, 110, 0},
        {"ScrollBar", "", IDC_BAR, WS_VISIBLE | SBS_VERT, 0, 156, 4, 10, 110, 0},
        {"ListBox", "", IDC_LIST2, list_style | second_style, 0, 174, 4, 150, 110, 0},
        {"ScrollBar", "", IDC_BAR2, WS_VISIBLE | SBS_VERT, 0, 326, 4, 10, 110, 0},
    };
    DialogTemplate form;
    form.style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_SETFONT;
    form.cx = 340;
    form.cy = 120;
    form.caption = "Lists";
    form.font_face = "MS Sans Serif";
    form.font_points = 8;
    form.items = items;
    return CreateDialogIndirectParam(nullptr, form, owner, CALLBACK_route, 0);
}

// A view of the record, not a copy, so the record must outlive the span.
template <class T> std::span<const std::byte> bytes_of(const T& record)
{
    return std::as_bytes(std::span(&record, 1));
}

// Chosen for records that are not constant, so a call can write its result into them.
template <class T> std::span<std::byte> bytes_of(T& record)
{
    return std::as_writable_bytes(std::span(&record, 1));
}

inline std::string document_row(std::span<const std::byte> record)
{
    IDocument document;
    // Copies no more than the record or the structure holds, so a short record leaves the
    // remaining fields at their initial values. A docseq of 7 gives the row doc 7.
    std::memcpy(&document, record.data(), std::min(record.size(), sizeof document));
    return "doc " + std::to_string(document.docseq);
}

class PagedListTest : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        kellist_reset();
        paged_lists_reset();
        table_lists_reset();
        routing() = {};
    }
    void TearDown() override
    {
        // Cleared first, so that messages sent while the rest is taken down are not offered to
        // lists that are already gone.
        routing() = {};
        paged_lists_reset();
        table_lists_reset();
        kellist_reset();
        ClientLibTest::TearDown();
    }

    // Serves the standard seed (with more north settings), logged in with CAB1 open.
    void start_seeded(const std::string& north_settings = {})
    {
        // Builds the server directly to be able to pass the settings. The port must be in the
        // environment before login, as the client finds the server by it. A failed ASSERT leaves
        // only this function, not the test that called it.
        root = dir.str("root");
        test_server = std::make_unique<kelsvr::testing::TestServer>(root, north_settings);
        ASSERT_EQ(test_server->start(), "");
        server = &test_server->server();
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        seed = kelsvr::testing::seed_standard(*test_server);
        ASSERT_EQ(login(), 0u);
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
    }

    // A document list of the records numbered 0 .. n-1 shown in the first list box.
    PagedList* documents(int n, int rows, int mode, int list_box = IDC_LIST, int bar = IDC_BAR,
        int append = 0)
    {
        PagedList* list = TasOpenList(
            LIST_DOCUMENTS, append, -1, 0, document_row, dialog, list_box, bar, rows, mode);
        EXPECT_NE(list, nullptr);
        // EXPECT_NE reports a null list but carries on, so this return is what keeps the loop from
        // using it.
        if (!list)
            return nullptr;
        for (int i = 0; i < n; ++i) {
            IDocument record;
            record.docid = "D" + std::to_string(i);
            record.docseq = static_cast<std::int16_t>(i);
            EXPECT_EQ(SpiListAdd(list->handle, bytes_of(record)), 0u);
        }
        // Entered last, so the dialog procedure offers messages to the list only once it has its
        // records.
        routing().lists.push_back(list);
        return list;
    }

    std::vector<std::string> shown(int id = IDC_LIST) { return ui.items(dialog, id); }

    // Both ends are included: rows_of(2, 4) gives doc 2, doc 3 and doc 4. A last below first gives
    // no rows.
    static std::vector<std::string> rows_of(int first, int last)
    {
        std::vector<std::string> out;
        for (int i = first; i <= last; ++i)
            out.push_back("doc " + std::to_string(i));
        return out;
    }

    std::pair<int, int> range(int id = IDC_BAR)
    {
        // Starting at -1 keeps a range that was never filled in apart from a real 0 to 0.
        int low = -1, high = -1;
        win::GetScrollRange(win::GetDlgItem(dialog, id), win::SB_CTL, &low, &high);
        return {low, high};
    }
    int thumb(int id = IDC_BAR) { return win::GetScrollPos(win::GetDlgItem(dialog, id), win::SB_CTL); }

    // Hands the list the message a list box would send, with the key in the low word and the caret
    // row in the high word, and returns its answer. It bypasses the dialog, so routing() plays no
    // part.
    win::LRESULT key(PagedList* list, win::UINT key, int caret)
    {
        return TasHandleList(list, win::WM_VKEYTOITEM,
            win::MAKEWPARAM(key, static_cast<unsigned>(caret)), win::to_lparam(list->list_box));
    }
    // The position travels in the high word, so only its low 16 bits arrive.
    win::LRESULT scroll(PagedList* list, win::UINT code, int position = 0)
    {
        return TasHandleList(list, win::WM_VSCROLL,
            win::MAKEWPARAM(code, static_cast<unsigned>(position)), win::to_lparam(list->scroll_bar));
    }

    std::int32_t server_selected(const PagedList* list)
    {
        // Starts at -1, which no count can be, so a call that leaves it unset is noticed.
        std::int32_t n = -1;
        EXPECT_EQ(SpiListSelected(list->handle, n), 0u);
        return n;
    }

    // Null until a test makes the dialog; documents, shown, range and thumb need it set.
    win::HWND dialog = nullptr;
    kelsvr::testing::StandardSeed seed;
};

} // namespace paged_test
