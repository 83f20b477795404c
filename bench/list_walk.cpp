// What the list walk adds to the list requests it stands on, through kelsvr on loopback: one
// iteration walks a 10,000-page list (10 documents of 1,000 form pages) with IuListNextSelected
// under page filter mode 1 and a 2-page flyer before each document and after the last, beside
// a bare SvrListNextSelected walk over the same list. The counter walk_ratio gives walk time /
// bare time (each walked page also costs the request for its page record).
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/list_objects.h"
#include "base/env_overlay.h"
#include "outside/kellist/kellist.h"
#include "outside/kelsvr/testing/test_server.h"
#include "spi/list/list_walk.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int documents = 10;
constexpr int list_walk_pages_per_document = 1000;

doc_t add_document(int pages)
{
    doc_t document;
    api_send(KelGetServerKel(), SvrRecAdd, {10037, &document, WireSlot()});
    for (int i = 1; i <= pages; ++i) {
        image_t page;
        page.image_docid = document.doc_docid.view();
        page.image_docseq = document.doc_docseq;
        page.image_page = static_cast<std::int16_t>(i);
        page.image_type = 'C';
        api_send(KelGetServerKel(), SvrRecAdd, {10051, &page, WireSlot()});
    }
    return document;
}

struct Setup {
    Setup()
    {
        // The walk's own state is made before this object, so it still exists when this
        // object is destroyed at exit.
        list_walk_reset();
        server_handles_reset();
        std::string pattern = (fs::temp_directory_path() / "kelsvr-walk-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        folder = pattern;
        server = std::make_unique<kelsvr::testing::TestServer>(folder + "/root");
        if (!server->start().empty())
            return;
        server->cabinet("WALK");
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        std::string address = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
        cab_t cab;
        cab.cab_cabid = "WALK";
        if (api_send(KelGetServerKel(), SvrLogin, {&address, &product, &user, &password, 0}) != 0
            || api_send(KelGetServerKel(), SvrOpenCab, {&cab}) != 0)
            return;
        for (int i = 0; i < documents; ++i)
            add_document(list_walk_pages_per_document);
        flyer = add_document(2);
        if (SpiListOpen(LIST_PAGES, list, 0, -1, 0) != 0)
            return;
        image_t key;
        if (api_send(KelGetServerKel(), SvrListFill, {list, 10052, &key, 0}) != 0
            || SpiListSelectAll(list) != 0)
            return;
        std::int32_t count = 0;
        ready = SpiListCount(list, count) == 0 && count == documents * list_walk_pages_per_document + 2;
    }
    ~Setup()
    {
        list_walk_reset();
        kellist_reset();
        server_handles_reset();
        server.reset();
        env_overlay_reset();
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }

    std::string folder;
    std::unique_ptr<kelsvr::testing::TestServer> server;
    doc_t flyer;
    std::int16_t list = -1;
    bool ready = false;
};

Setup* setup()
{
    static std::unique_ptr<Setup> made = std::make_unique<Setup>();
    return made->ready ? made.get() : nullptr;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_ListWalkAgainstBareWalk(benchmark::State& state)
{
    Setup* s = setup();
    if (!s) {
        state.SkipWithError("no server list");
        return;
    }
    Clock::duration walked {}, bare {};
    std::int64_t elements = 0;
    IPage element;
    std::span<std::byte> bytes(reinterpret_cast<std::byte*>(&element), sizeof element);
    for (auto _ : state) {
        auto t0 = Clock::now();
        IuListInit(0, 0, 0, 0, s->list, 1, s->flyer.doc_docid.str(), s->flyer.doc_docseq, 2);
        std::int32_t position = 0;
        image_t page;
        int signature = 0, flyer = 0;
        while (IuListNextSelected(s->list, bytes, position, &page, &signature, &flyer) == 0)
            ++elements;
        auto t1 = Clock::now();
        position = 0;
        while (SpiListNextSelected(s->list, bytes, position) == 0)
            ++position;
        auto t2 = Clock::now();
        walked += t1 - t0;
        bare += t2 - t1;
    }
    state.counters["walk_ratio"] = seconds(walked) / seconds(bare);
    state.counters["walk_s"] = seconds(walked) / static_cast<double>(state.iterations());
    state.counters["bare_s"] = seconds(bare) / static_cast<double>(state.iterations());
    state.counters["elements_per_walk"]
        = static_cast<double>(elements) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ListWalkAgainstBareWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
