// A page-contents search through kelsvr on loopback (SvrDocumentSearch filling a document
// and a page list) over 2,000 pages of about 2 KB of text each, beside `grep -l -F` over the
// same text files, in the same run. The goal: the search within three times grep, loopback
// and list work included.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "base/env_overlay.h"
#include "outside/kelsvr/testing/test_server.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// With the term put into every 97th page, counting from 0, 21 of the 2,000 pages hold it: 0, 97
// and so on up to 1940.
constexpr int page_count = 2000;
constexpr int kelsvr_search_pages_per_document = 100;
constexpr const char* term = "quartzneedle";

// A failed step of the constructor returns early and leaves ready false, so searched() is where a
// failure shows. The members filled so far still matter then, because the destructor cleans up
// after a partial set-up too.
struct SearchedCabinet {
    SearchedCabinet()
    {
        // mkdtemp writes the final name over the X characters, so it needs a string it can change.
        std::string pattern = (fs::temp_directory_path() / "kelsvr-search-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        folder = pattern;
        server = std::make_unique<kelsvr::testing::TestServer>(folder + "/root");
        if (!server->start().empty())
            return;
        // The fixed seed gives the same page texts on every run, so timings of different runs
        // compare.
        std::mt19937 random(11);
        const char* words[] = {"invoice", "amount", "customer", "account", "payment", "total",
            "order", "number", "date", "address", "street", "balance"};
        {
            auto cabinet = server->cabinet("SEARCH");
            cabinet_folder = cabinet->folder();
            doc_t document;
            for (int i = 0; i < page_count; ++i) {
                // A new document begins at pages 0, 100, 200 and so on, which makes 20 documents.
                if (i % kelsvr_search_pages_per_document == 0)
                    document = cabinet->add_document("batch");
                std::string text;
                while (text.size() < 2000) {
                    text += words[random() % std::size(words)];
                    text += random() % 9 == 0 ? '\n' : ' ';
                }
                // The spaces keep the term a word of its own even where the middle of the text
                // falls inside another word.
                if (i % 97 == 0)
                    text.insert(text.size() / 2, std::string(" ") + term + " ");
                cabinet->add_page(document, text);
            }
        }
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        std::string address = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
        cab_t cab;
        cab.cab_cabid = "SEARCH";
        // The order matters: the lists are opened in the session and cabinet set up before them.
        // The two list handles land in members because the search passes them with each request.
        if (api_send(KelGetServerKel(), SvrLogin, {&address, &product, &user, &password, 0}) != 0
            || api_send(KelGetServerKel(), SvrOpenCab, {&cab}) != 0
            || api_send(KelGetServerKel(), SvrListOpen, {int(LIST_DOCUMENTS), &documents, 0, -1, 0})
                != 0
            || api_send(KelGetServerKel(), SvrListOpen, {int(LIST_PAGES), &pages, 0, -1, 0}) != 0)
            return;
        ready = true;
    }
    ~SearchedCabinet()
    {
        // The client's handles go before the server they talk to, and the folder goes last because
        // the server's root lies in it.
        server_handles_reset();
        server.reset();
        env_overlay_reset();
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }

    std::string folder;
    std::string cabinet_folder;
    std::unique_ptr<kelsvr::testing::TestServer> server;
    std::int16_t documents = -1, pages = -1;
    bool ready = false;
};

SearchedCabinet* searched()
{
    // Built once, by whichever benchmark runs first and before its timed loop. A failed set-up is
    // kept as well, so both benchmarks then skip.
    static std::unique_ptr<SearchedCabinet> cabinet = std::make_unique<SearchedCabinet>();
    return cabinet->ready ? cabinet.get() : nullptr;
}

void BM_KelsvrContentSearch(benchmark::State& state)
{
    SearchedCabinet* cabinet = searched();
    if (!cabinet) {
        state.SkipWithError("no cabinet");
        return;
    }
    std::int32_t found = 0;
    for (auto _ : state) {
        std::string empty, contents = term;
        if (api_send(KelGetServerKel(), SvrDocumentSearch,
                {char(0), &empty, &empty, &empty, &empty, &empty, &contents, 0, 0, 0, 0,
                    std::int16_t(-1), cabinet->documents, cabinet->pages})
            != 0) {
            state.SkipWithError("search failed");
            return;
        }
        api_send(KelGetServerKel(), SvrListCount, {cabinet->pages, &found});
    }
    state.counters["pages_found"] = found;
}
BENCHMARK(BM_KelsvrContentSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepContentSearch(benchmark::State& state)
{
    SearchedCabinet* cabinet = searched();
    if (!cabinet) {
        state.SkipWithError("no cabinet");
        return;
    }
    const std::string command = std::string("grep -r -l -F --include='*.txt' ") + term + " '"
        + cabinet->cabinet_folder + "/pages' > /dev/null";
    // The time includes starting a shell and grep. grep also exits with 1 when nothing matches, so
    // pages without the term fail the run instead of giving a fast time.
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("grep failed");
            return;
        }
}
BENCHMARK(BM_GrepContentSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
