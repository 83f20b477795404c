// Page records added and read back, in pairs per second (wall clock: the server works in
// its own threads): through the main server stand-in on loopback (SvrRecAdd then SvrRecRead
// of the page, each a round trip with the request layer on both sides), beside the same pair
// done on the server's table store directly; and reads alone, the same two ways. The ratio
// of each pair is what the wire and the request layer cost per record; every add is one
// committed engine transaction, which dominates the adding pairs.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "base/env_overlay.h"
#include "outside/kelsvr/server/host_creation.h"
#include "outside/kelsvr/server/server.h"
#include "outside/kelsvr/tables/table_store.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct ScratchFolder {
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "kelsvr-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    std::string path;
};

image_t page_of(const doc_t& doc)
{
    image_t page;
    page.image_docid = doc.doc_docid;
    page.image_docseq = doc.doc_docseq;
    page.image_type = 'T';
    return page;
}

// Runs the loopback pairs (adding each page first when adding) against a fresh server.
void loopback_pages(benchmark::State& state, bool adding)
{
    ScratchFolder scratch;
    kelsvr::NewHost host;
    host.name = "bench";
    host.port = 0;
    host.administrator = "admin";
    host.password = "bench";
    host.hash_cost = kelsvr::HashCost::minimum;
    if (scratch.path.empty() || !kelsvr::create_host(scratch.path, host).empty()) {
        state.SkipWithError("no host");
        return;
    }
    kelsvr::SettingsResult settings = kelsvr::load_server_settings(scratch.path, {}, 0);
    auto server = std::make_unique<kelsvr::KelServer>(std::move(*settings.settings));
    if (!server->start().empty()) {
        state.SkipWithError("no server");
        return;
    }
    zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
    std::string address = "127.0.0.1", product = "bench", user = "admin", password = "bench";
    cab_t cabinet;
    cabinet.cab_cabid = "BENCH";
    doc_t doc;
    if (api_send(KelGetServerKel(), SvrLogin, {&address, &product, &user, &password, 0}) != 0
        || api_send(KelGetServerKel(), SvrRecAdd, {10002, &cabinet, WireSlot()}) != 0
        || api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}) != 0
        || api_send(KelGetServerKel(), SvrRecAdd, {10036, &doc, WireSlot()}) != 0) {
        state.SkipWithError("no cabinet");
        return;
    }
    image_t first = page_of(doc);
    if (api_send(KelGetServerKel(), SvrRecAdd, {10051, &first, WireSlot()}) != 0) {
        state.SkipWithError("no page");
        return;
    }
    for (auto _ : state) {
        image_t page = adding ? page_of(doc) : first;
        if ((adding && api_send(KelGetServerKel(), SvrRecAdd, {10051, &page, WireSlot()}) != 0)
            || api_send(KelGetServerKel(), SvrRecRead, {10052, &page, WireSlot()}) != 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    api_send(KelGetServerKel(), SvrLogout, {&address});
    server_handles_reset();
    server.reset();
    env_overlay_reset();
}

void BM_KelsvrPageAddRead(benchmark::State& state)
{
    loopback_pages(state, true);
}
BENCHMARK(BM_KelsvrPageAddRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_KelsvrPageRead(benchmark::State& state)
{
    loopback_pages(state, false);
}
BENCHMARK(BM_KelsvrPageRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

void store_pages(benchmark::State& state, bool adding)
{
    ScratchFolder scratch;
    tables::TableStore store;
    tables::Scope scope;
    scope.connection = 1;
    tables::StaticRecord doc = doc_t {};
    if (scratch.path.empty() || store.open_host(scratch.path + "/tables", scope.host) != 0
        || store.open_cabinet(scratch.path + "/cabinet", scope.cabinet) != 0
        || store.add(scope, 10036, doc, nullptr) != 0) {
        state.SkipWithError("no store");
        return;
    }
    tables::StaticRecord first = page_of(std::get<doc_t>(doc));
    if (store.add(scope, 10051, first, nullptr) != 0) {
        state.SkipWithError("no page");
        return;
    }
    for (auto _ : state) {
        tables::StaticRecord page = adding ? page_of(std::get<doc_t>(doc)) : first;
        if ((adding && store.add(scope, 10051, page, nullptr) != 0)
            || store.read(scope, 10052, page, nullptr) != 0) {
            state.SkipWithError("store failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StorePageAddRead(benchmark::State& state)
{
    store_pages(state, true);
}
BENCHMARK(BM_StorePageAddRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StorePageRead(benchmark::State& state)
{
    store_pages(state, false);
}
BENCHMARK(BM_StorePageRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
