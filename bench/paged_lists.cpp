// What the paged lists add to the requests they send, through kelsvr on loopback with a
// 100,000-page document set. Each iteration pages down once, 20 rows:
// - a paged list over a server list (TasHandleList with Page Down), beside the bare
//   SvrListGetPos requests for the same 20 positions;
// - a paged table list over the page table (TasHandleTableList with Page Down), beside the
//   bare SvrRecNext steps over the same 20 rows (after one SvrRecRead to place the walk).
// The counters list_ratio and table_ratio give paged time / bare time (goal for the list:
// at most 4/3). A table list's page costs four requests a row by design (both held records
// re-read and stepped), so table_ratio_per_request divides its time by four bare requests a
// row instead.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "base/env_overlay.h"
#include "client/lib/taswcf/paged_list.h"
#include "client/lib/taswcf/table_list.h"
#include "outside/kellist/kellist.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/win/dialog.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/win.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace win;
using PagedListsClock = std::chrono::steady_clock;

constexpr int rows = 20;
constexpr int elements = 100000;
constexpr int paged_lists_pages_per_document = 10000;
constexpr int list_box_id = 10;
constexpr int scroll_bar_id = 11;
constexpr int table_box_id = 12;
constexpr int table_bar_id = 13;

INT_PTR quiet_dialog(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG ? 1 : 0;
}

std::string page_row(std::span<const std::byte> record)
{
    IPage page;
    std::memcpy(&page, record.data(), std::min(record.size(), sizeof page));
    return std::to_string(page.page);
}

std::string table_row(std::span<const std::byte> record)
{
    image_t page;
    std::memcpy(&page, record.data(), std::min(record.size(), sizeof page));
    return std::to_string(page.image_page);
}

// The server, a client logged in with the cabinet open, a dialog with both lists shown.
struct PagedListsSetup {
    PagedListsSetup()
    {
        server_handles_reset();
        std::string pattern = (fs::temp_directory_path() / "kelsvr-paged-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        folder = pattern;
        server = std::make_unique<kelsvr::testing::TestServer>(folder + "/root");
        if (!server->start().empty())
            return;
        {
            auto cabinet = server->cabinet("BENCH");
            for (int left = elements; left > 0; left -= paged_lists_pages_per_document)
                cabinet->add_pages(cabinet->add_document("pages"), std::min(left, paged_lists_pages_per_document));
        }
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        std::string address = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
        cab_t cab;
        cab.cab_cabid = "BENCH";
        if (api_send(KelGetServerKel(), SvrLogin, {&address, &product, &user, &password, 0}) != 0
            || api_send(KelGetServerKel(), SvrOpenCab, {&cab}) != 0)
            return;

        const DWORD list_style = WS_VISIBLE | LBS_NOTIFY | LBS_WANTKEYBOARDINPUT | LBS_NOINTEGRALHEIGHT;
        const DialogItemTemplate items[] = {
            {"ListBox", "", list_box_id, list_style, 0, 4, 4, 150, 220, 0},
            {"ScrollBar", "", scroll_bar_id, WS_VISIBLE | SBS_VERT, 0, 156, 4, 10, 220, 0},
            {"ListBox", "", table_box_id, list_style, 0, 174, 4, 150, 220, 0},
            {"ScrollBar", "", table_bar_id, WS_VISIBLE | SBS_VERT, 0, 326, 4, 10, 220, 0},
        };
        DialogTemplate form;
        form.style = WS_POPUP | WS_VISIBLE;
        form.cx = 340;
        form.cy = 230;
        form.items = items;
        dialog = CreateDialogIndirectParam(nullptr, form, nullptr, quiet_dialog, 0);

        list = TasOpenList(LIST_PAGES, 0, -1, 0, page_row, dialog, list_box_id, scroll_bar_id, rows, 0);
        if (!list)
            return;
        image_t key;
        if (api_send(KelGetServerKel(), SvrListFill, {list->handle, 10052, &key, 0}) != 0)
            return;
        TasRefreshList(list, 0);
        table = TasOpenTableListEx(10051, 1, std::nullopt, 0, 0, table_row, dialog, table_box_id,
            table_bar_id, rows, 0);
        if (!table)
            return;
        TasRefreshTableList(table, 0);
        ready = list->count == elements && table->count == elements;
    }
    ~PagedListsSetup()
    {
        paged_lists_reset();
        table_lists_reset();
        kellist_reset();
        server_handles_reset();
        server.reset();
        env_overlay_reset();
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }

    TestDriver ui;
    std::string folder;
    std::unique_ptr<kelsvr::testing::TestServer> server;
    HWND dialog = nullptr;
    PagedList* list = nullptr;
    PagedTableList* table = nullptr;
    bool ready = false;
};

LRESULT page_down(PagedList* list)
{
    return TasHandleList(list, WM_VKEYTOITEM, MAKEWPARAM(VK_NEXT, 0), to_lparam(list->list_box));
}

LRESULT page_down(PagedTableList* list)
{
    return TasHandleTableList(list, WM_VKEYTOITEM, MAKEWPARAM(VK_NEXT, 0), to_lparam(list->list_box));
}

double paged_lists_seconds(PagedListsClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Built once for the run: filling the server takes longer than the measurements.
PagedListsSetup* paged_lists_setup()
{
    static std::unique_ptr<PagedListsSetup> made = std::make_unique<PagedListsSetup>();
    return made->ready ? made.get() : nullptr;
}

void BM_PagedListsAgainstBareRequests(benchmark::State& state)
{
    PagedListsSetup* lists = paged_lists_setup();
    if (!lists) {
        state.SkipWithError("no server lists");
        return;
    }
    PagedList* list = lists->list;
    PagedTableList* table = lists->table;
    PagedListsClock::duration paged_list {}, bare_list {}, paged_table {}, bare_table {};
    std::int32_t bare_top = 0;
    image_t bare_row;
    for (auto _ : state) {
        // Start again from the top at the end of the list (rarely: once in 5,000 pages).
        if (list->top + 2 * rows > list->count) {
            TasRefreshList(list, 0);
            bare_top = 0;
        }
        if (table->position + 2 * rows * table->step > table->maximum)
            TasRefreshTableList(table, 0);

        auto t0 = PagedListsClock::now();
        page_down(list);
        auto t1 = PagedListsClock::now();
        bare_top += rows;
        for (int i = 0; i < rows; ++i) {
            IPage page;
            api_send(KelGetServerKel(), SvrListGetPos, {list->handle, bare_top + i, &page});
        }
        auto t2 = PagedListsClock::now();
        std::memcpy(&bare_row, table->last.data(), sizeof bare_row);
        auto t3 = PagedListsClock::now();
        page_down(table);
        auto t4 = PagedListsClock::now();
        api_send(KelGetServerKel(), SvrRecRead, {10052, &bare_row, WireSlot()});
        for (int i = 0; i < rows; ++i)
            api_send(KelGetServerKel(), SvrRecNext, {10052, &bare_row, 0, WireSlot()});
        auto t5 = PagedListsClock::now();
        paged_list += t1 - t0;
        bare_list += t2 - t1;
        paged_table += t4 - t3;
        bare_table += t5 - t4;
    }
    state.counters["list_ratio"] = paged_lists_seconds(paged_list) / paged_lists_seconds(bare_list);
    state.counters["table_ratio"] = paged_lists_seconds(paged_table) / paged_lists_seconds(bare_table);
    state.counters["table_ratio_per_request"] = paged_lists_seconds(paged_table) / (4 * paged_lists_seconds(bare_table));
    state.counters["list_page_us"]
        = 1e6 * paged_lists_seconds(paged_list) / static_cast<double>(state.iterations());
    state.counters["table_page_us"]
        = 1e6 * paged_lists_seconds(paged_table) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PagedListsAgainstBareRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
