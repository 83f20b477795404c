// Deleting 1,000 documents of five pages each through the main server stand-in on loopback
// (wall clock: the server works in its own threads): one request 32 over a list that holds
// them, beside the same deletions sent as 1,000 requests 170. Each iteration seeds the
// cabinet afresh, outside the timing. The ratio of the two is what one round trip per
// document costs; the deletions themselves (a document with its pages, each its own engine
// transaction) are the same work both ways.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "base/env_overlay.h"
#include "outside/kelsvr/testing/test_server.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int documents_deleted = 1000;
constexpr int pages_each = 5;

struct DeleteScratch {
    DeleteScratch()
    {
        std::string pattern = (fs::temp_directory_path() / "kelsvr-delete-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~DeleteScratch()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    std::string path;
};

ErrorWord kelsvr_send(int request, std::initializer_list<WireSlot> arguments)
{
    return api_send(KelGetServerKel(), request, arguments);
}

void delete_documents(benchmark::State& state, bool one_request)
{
    DeleteScratch scratch;
    if (scratch.path.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    fs::create_directories(scratch.path + "/tmp");
    zun_putenv("KELTMP=" + scratch.path + "/tmp");
    kelsvr::testing::TestServer server(scratch.path + "/root");
    if (!server.start().empty()) {
        state.SkipWithError("no server");
        return;
    }
    zun_putenv("KELSVR_PORT=" + std::to_string(server.port()));
    std::string address = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
    if (kelsvr_send(SvrLogin, {&address, &product, &user, &password, 0}) != 0) {
        state.SkipWithError("no login");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = "BENCH" + std::to_string(round++);
        std::vector<doc_t> documents;
        {
            auto cabinet = server.cabinet(name);
            for (int i = 0; i < documents_deleted; ++i) {
                documents.push_back(cabinet->add_document("document " + std::to_string(i)));
                cabinet->add_pages(documents.back(), pages_each);
            }
        }
        cab_t cabinet;
        cabinet.cab_cabid = name;
        std::int16_t list = -1;
        doc_t all;
        if (kelsvr_send(SvrOpenCab, {&cabinet}) != 0
            || kelsvr_send(SvrListOpen, {int(LIST_DOCUMENTS), &list, 0, -1, 0}) != 0
            || kelsvr_send(SvrListFill, {list, 10037, &all, 0}) != 0
            || kelsvr_send(SvrListSelectAll, {list}) != 0) {
            state.SkipWithError("no list");
            break;
        }
        state.ResumeTiming();
        bool failed = false;
        if (one_request) {
            failed = kelsvr_send(32, {list, 0}) != 0;
        } else {
            for (doc_t& document : documents)
                failed = failed || kelsvr_send(SvrRecDelete, {10036, &document}) != 0;
        }
        state.PauseTiming();
        std::int32_t left = -1;
        doc_t any;
        if (failed || kelsvr_send(SvrRecCount, {10037, &any, 0, &left}) != 0 || left != 0) {
            state.SkipWithError("documents left");
            break;
        }
        kelsvr_send(SvrListClose, {list});
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * documents_deleted);
    kelsvr_send(SvrLogout, {&address});
    server_handles_reset();
    server.stop();
    env_overlay_reset();
}

void BM_KelsvrDeleteDocumentsByOneRequest(benchmark::State& state)
{
    delete_documents(state, true);
}
BENCHMARK(BM_KelsvrDeleteDocumentsByOneRequest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_KelsvrDeleteDocumentsOneByOne(benchmark::State& state)
{
    delete_documents(state, false);
}
BENCHMARK(BM_KelsvrDeleteDocumentsOneByOne)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

} // namespace
