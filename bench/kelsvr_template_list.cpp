// The template list of the main server stand-in on loopback (wall clock: the server works
// in its own threads): request 67 filling a list from 2,000 system-wide and 2,000 cabinet
// templates, beside a bare walk of the same TEMPLATE rows with SvrRecFirst and SvrRecNext,
// one round trip a row. Both go through every row once; the list also builds an element of
// each and sends none back (the client reads the list as it needs it).
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "base/env_overlay.h"
#include "outside/kelsvr/testing/test_server.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int templates_each = 2000;

struct TemplateScratch {
    TemplateScratch()
    {
        std::string pattern = (fs::temp_directory_path() / "kelsvr-template-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TemplateScratch()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    std::string path;
};

ErrorWord template_send(int request, std::initializer_list<WireSlot> arguments)
{
    return api_send(KelGetServerKel(), request, arguments);
}

void template_rows(benchmark::State& state, bool by_list)
{
    TemplateScratch scratch;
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
    {
        auto cabinet = server.cabinet("BENCH");
        for (int i = 0; i < templates_each; ++i) {
            const std::string name = "T" + std::to_string(100000 + i);
            server.add_setup_row("north", "TEMPLATE", name, "system template", "Y;2;TR1");
            cabinet->add_setup_row("TEMPLATE", name, "cabinet template", "N;1;");
        }
    }
    zun_putenv("KELSVR_PORT=" + std::to_string(server.port()));
    std::string address = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
    cab_t cabinet;
    cabinet.cab_cabid = "BENCH";
    std::int16_t list = -1;
    if (template_send(SvrLogin, {&address, &product, &user, &password, 0}) != 0
        || template_send(SvrOpenCab, {&cabinet}) != 0
        || template_send(SvrListOpen, {int(LIST_TEMPLATES), &list, 0, -1, 0}) != 0) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        int rows = 0;
        if (by_list) {
            std::int32_t n = 0;
            if (template_send(67, {list}) != 0 || template_send(SvrListCount, {list, &n}) != 0) {
                state.SkipWithError("no list");
                break;
            }
            rows = n - 1; // the display entry
        } else {
            abva_t host_row;
            host_row.abva_class = "TEMPLATE";
            for (ErrorWord rc = template_send(SvrRecFirst, {10001, &host_row, 11, WireSlot()});
                 rc == 0; rc = template_send(SvrRecNext, {10001, &host_row, 11, WireSlot()}))
                ++rows;
            abv_t cabinet_row;
            cabinet_row.abv_class = "TEMPLATE";
            for (ErrorWord rc = template_send(SvrRecFirst, {10035, &cabinet_row, 11, WireSlot()});
                 rc == 0; rc = template_send(SvrRecNext, {10035, &cabinet_row, 11, WireSlot()}))
                ++rows;
        }
        if (rows != 2 * templates_each) {
            state.SkipWithError("rows missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 2 * templates_each);
    template_send(SvrLogout, {&address});
    server_handles_reset();
    server.stop();
    env_overlay_reset();
}

void BM_KelsvrTemplateList(benchmark::State& state)
{
    template_rows(state, true);
}
BENCHMARK(BM_KelsvrTemplateList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KelsvrTemplateRowWalk(benchmark::State& state)
{
    template_rows(state, false);
}
BENCHMARK(BM_KelsvrTemplateRowWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
