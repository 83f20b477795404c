// Paged reading of a server list against reading the table: 20-element pages at random
// positions of a page list (SvrListGetPos each), beside 20 records read from the table the
// list was filled from (SvrRecRead at the random page, then SvrRecNext), both through kelsvr
// on loopback. The argument is the list's length: a page should cost no more than its rows'
// record reads, and not grow with the length.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "base/env_overlay.h"
#include "outside/kelsvr/testing/test_server.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int rows = 20;

constexpr int pages_per_document = 10000;

// A server with n pages in documents of 10,000, a client logged in with the cabinet open and the
// pages in list `list`. Built once per length and kept for the run.
struct PagedList {
    explicit PagedList(int n)
    {
        std::string pattern = (fs::temp_directory_path() / "kelsvr-lists-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        folder = pattern;
        server = std::make_unique<kelsvr::testing::TestServer>(folder + "/root");
        if (!server->start().empty())
            return;
        {
            auto cabinet = server->cabinet("BENCH");
            for (int left = n; left > 0; left -= pages_per_document) {
                documents.push_back(cabinet->add_document("pages"));
                cabinet->add_pages(documents.back(), std::min(left, pages_per_document));
            }
        }
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        std::string address = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
        cab_t cab;
        cab.cab_cabid = "BENCH";
        image_t key;
        if (api_send(KelGetServerKel(), SvrLogin, {&address, &product, &user, &password, 0}) != 0
            || api_send(KelGetServerKel(), SvrOpenCab, {&cab}) != 0
            || api_send(KelGetServerKel(), SvrListOpen, {int(LIST_PAGES), &list, 0, -1, 0}) != 0
            || api_send(KelGetServerKel(), SvrListFill, {list, 10052, &key, 0}) != 0)
            return;
        std::int32_t count = 0;
        api_send(KelGetServerKel(), SvrListCount, {list, &count});
        ready = count == n;
    }
    ~PagedList()
    {
        server_handles_reset();
        server.reset();
        env_overlay_reset();
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }

    std::string folder;
    std::unique_ptr<kelsvr::testing::TestServer> server;
    std::vector<doc_t> documents;
    std::int16_t list = -1;
    bool ready = false;
};

// One list at a time: a client holds one connection per host.
PagedList* paged_list(int n)
{
    static std::unique_ptr<PagedList> current;
    static int length = -1;
    if (length != n) {
        current.reset();
        current = std::make_unique<PagedList>(n);
        length = n;
    }
    return current->ready ? current.get() : nullptr;
}

void BM_KelsvrListPage(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    PagedList* paged = paged_list(n);
    if (!paged) {
        state.SkipWithError("no list");
        return;
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<int> start(0, n - rows);
    for (auto _ : state) {
        const int top = start(random);
        for (int i = 0; i < rows; ++i) {
            IPage page;
            if (api_send(KelGetServerKel(), SvrListGetPos, {paged->list, top + i, &page}) != 0) {
                state.SkipWithError("read failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_KelsvrListPage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_KelsvrTableRows(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    PagedList* paged = paged_list(n);
    if (!paged) {
        state.SkipWithError("no list");
        return;
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<int> start(0, n - rows);
    for (auto _ : state) {
        const int top = start(random);
        const doc_t& document = paged->documents[static_cast<std::size_t>(top / pages_per_document)];
        image_t page;
        page.image_docid = document.doc_docid;
        page.image_docseq = document.doc_docseq;
        page.image_page = static_cast<std::int16_t>(top % pages_per_document + 1);
        bool read = api_send(KelGetServerKel(), SvrRecRead, {10052, &page, WireSlot()}) == 0;
        for (int i = 1; read && i < rows; ++i)
            read = api_send(KelGetServerKel(), SvrRecNext, {10052, &page, 0, WireSlot()}) == 0;
        if (!read) {
            state.SkipWithError("read failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_KelsvrTableRows)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
