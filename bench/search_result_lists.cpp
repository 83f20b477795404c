// Retrieving a search result list of 10,000 lines (3,000 folders, 3,000 documents, 4,000
// pages) through kelsvr on loopback, beside the same requests sent bare: the three
// temporary lists opened, SvrRecRead, SvrRecordToObject and SvrListAdd for every line, the
// three copies into the client's lists and the lists closed, in a plain api_send loop. The
// counter ratio gives retrieval time / bare time (goal: at most 1.2).
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "client/app/trelm/search_result_list.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/win.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
using SearchResultClock = std::chrono::steady_clock;

// The setup starts a server in a temporary folder, fills a cabinet and records the key of each
// listed folder, document and page twice: as a line of the .srl file and as an entry in keys. Each
// iteration then times retrieve_search_result reading the file, and after it bare_requests going
// through keys, so both handle the same 10,000 lines in the same order and end in the same three
// client lists. The server has to be running and the client logged in with the cabinet open before
// any list can be opened.
constexpr int listed_folders = 3000;
constexpr int listed_documents = 3000;
constexpr int listed_pages = 4000;
// Must divide listed_pages evenly, as the division in the setup drops a remainder, and the
// quotient may not exceed listed_documents because it indexes that many documents.
constexpr int srl_pages_per_document = 100;

// Any step that fails returns early with ready still false. The constructor has then still
// finished normally, so the destructor runs and clears up whatever had been made.
struct SearchResultSetup {
    SearchResultSetup()
    {
        server_handles_reset();
        std::string pattern = (fs::temp_directory_path() / "kelsvr-srl-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        // Set only after mkdtemp succeeded; an empty folder tells the destructor that there is
        // nothing to remove.
        folder = pattern;
        fs::create_directories(folder + "/omra");
        zun_putenv("OMRA=" + folder + "/omra");
        server = std::make_unique<kelsvr::testing::TestServer>(folder + "/root");
        // start returns a text, and an empty one means success.
        if (!server->start().empty())
            return;
        std::ofstream list(folder + "/bench.srl", std::ios::binary);
        {
            // The inner block lets go of the cabinet object before the client below logs in and
            // opens the same cabinet.
            auto cabinet = server->cabinet("BENCH");
            list << "[Folders]\r\n";
            for (int i = 0; i < listed_folders; ++i) {
                const fol_t added = cabinet->add_folder("folder", "F" + std::to_string(i));
                // A line holds the id, a point and the sequence number; page lines add a tab and
                // the page number.
                list << added.fol_folid.view() << "." << added.fol_folseq << "\r\n";
                keys.emplace_back(added);
            }
            list << "\r\n[Documents]\r\n";
            std::vector<doc_t> documents;
            for (int i = 0; i < listed_documents; ++i) {
                const doc_t added = cabinet->add_document("document", 0, "D" + std::to_string(i));
                list << added.doc_docid.view() << "." << added.doc_docseq << "\r\n";
                keys.emplace_back(added);
                documents.push_back(added);
            }
            list << "\r\n[Pages]\r\n";
            // 4000 / 100 gives 40 rounds, so the first 40 documents get pages 1 to 100 each and
            // the others none.
            for (int i = 0; i < listed_pages / srl_pages_per_document; ++i) {
                cabinet->add_pages(documents[static_cast<std::size_t>(i)], srl_pages_per_document);
                for (int page = 1; page <= srl_pages_per_document; ++page) {
                    image_t key;
                    key.image_docid = documents[static_cast<std::size_t>(i)].doc_docid.view();
                    key.image_docseq = documents[static_cast<std::size_t>(i)].doc_docseq;
                    key.image_page = static_cast<std::int16_t>(page);
                    list << key.image_docid.view() << "." << key.image_docseq << "\t" << page << "\r\n";
                    keys.emplace_back(key);
                }
            }
            list << "\r\n";
        }
        // A stream keeps its failed state, so this one test also catches an error in any earlier
        // write.
        if (!list.flush())
            return;
        // The port is known only once the server has started, and the client needs it before the
        // login.
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        std::string address = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
        cab_t cab;
        cab.cab_cabid = "BENCH";
        if (api_send(KelGetServerKel(), SvrLogin, {&address, &product, &user, &password, 0}) != 0
            || api_send(KelGetServerKel(), SvrOpenCab, {&cab}) != 0)
            return;
        // This order fixes the meaning of the indexes: 0 folders, 1 documents, 2 pages, here as
        // well as in bare_requests and in the call to retrieve_search_result.
        const int kinds[] = {LIST_FOLDERS, LIST_DOCUMENTS, LIST_PAGES};
        for (int i = 0; i < 3; ++i)
            if (api_send(KelGetServerKel(), SvrListOpen, {kinds[i], &client_lists[i], 0, -1, 0}) != 0)
                return;
        owner = win::CreateWindowEx(0, "Static", "owner", win::WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
            nullptr, nullptr, nullptr);
        ready = true;
    }
    ~SearchResultSetup()
    {
        // Client handles go first, while the server still exists. The folder goes last because the
        // server's root lies inside it, and the error_code form keeps the removal from throwing
        // out of a destructor.
        server_handles_reset();
        server.reset();
        env_overlay_reset();
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }

    // The requests retrieving sends, without reading the file.
    ErrorWord bare_requests()
    {
        std::int16_t lists[3] = {-1, -1, -1};
        const int kinds[] = {LIST_FOLDERS, LIST_DOCUMENTS, LIST_PAGES};
        for (int i = 0; i < 3; ++i)
            api_send(KelGetServerKel(), SvrListOpen, {kinds[i], &lists[i], 0, 0, 0});
        // Results are joined with |=, so one non-zero result among the 30,000 requests for the
        // lines or the three copies stays visible to the caller.
        ErrorWord error = 0;
        // Each key is taken by value: the requests get a pointer to a record they may change, and
        // keys must stay as it was for the next iteration.
        for (SearchResultKey key : keys) {
            if (auto* f = std::get_if<fol_t>(&key)) {
                IFolder element;
                error |= api_send(KelGetServerKel(), SvrRecRead, {10047, f, WireSlot()});
                error |= api_send(KelGetServerKel(), SvrRecordToObject, {10046, LIST_FOLDERS, 1, f, &element});
                error |= api_send(KelGetServerKel(), SvrListAdd, {lists[0], &element});
            } else if (auto* d = std::get_if<doc_t>(&key)) {
                IDocument element;
                error |= api_send(KelGetServerKel(), SvrRecRead, {10037, d, WireSlot()});
                error |= api_send(KelGetServerKel(), SvrRecordToObject, {10036, LIST_DOCUMENTS, 1, d, &element});
                error |= api_send(KelGetServerKel(), SvrListAdd, {lists[1], &element});
            } else {
                auto& p = std::get<image_t>(key);
                IPage element;
                error |= api_send(KelGetServerKel(), SvrRecRead, {10052, &p, WireSlot()});
                error |= api_send(KelGetServerKel(), SvrRecordToObject, {10051, LIST_PAGES, 1, &p, &element});
                error |= api_send(KelGetServerKel(), SvrListAdd, {lists[2], &element});
            }
        }
        for (int i = 0; i < 3; ++i) {
            // The copy has to come before the close, since the temporary list is its source.
            error |= api_send(KelGetServerKel(), SvrListCopy, {lists[i], client_lists[i]});
            api_send(KelGetServerKel(), SvrListClose, {lists[i]});
        }
        return error;
    }

    // Declared first, so it exists before the constructor creates the owner window and is
    // destroyed after the other members.
    win::TestDriver ui;
    std::string folder;
    std::unique_ptr<kelsvr::testing::TestServer> server;
    // Holds folders, then documents, then pages, in the order of the lines in the file.
    std::vector<SearchResultKey> keys;
    std::int16_t client_lists[3] = {-1, -1, -1};
    win::HWND owner = nullptr;
    bool ready = false;
};

double search_result_seconds(SearchResultClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_RetrieveSearchResultAgainstBareRequests(benchmark::State& state)
{
    // Built on the first call and kept until the program ends; a failed setup is kept too and not
    // tried again.
    static std::unique_ptr<SearchResultSetup> made = std::make_unique<SearchResultSetup>();
    SearchResultSetup* setup = made->ready ? made.get() : nullptr;
    if (!setup) {
        state.SkipWithError("no cabinet to retrieve from");
        return;
    }
    SearchResultClock::duration retrieving {}, bare {};
    for (auto _ : state) {
        // The answer to the file dialog is laid ready before the clock starts, once per iteration.
        setup->ui.answer_file_dialog(setup->folder + "/bench.srl");
        const auto t0 = SearchResultClock::now();
        const int result = retrieve_search_result(
            setup->owner, setup->client_lists[0], setup->client_lists[1], setup->client_lists[2]);
        const auto t1 = SearchResultClock::now();
        const ErrorWord error = setup->bare_requests();
        const auto t2 = SearchResultClock::now();
        // Success of the retrieval is 1, not 0, whereas the bare requests report 0. Returning here
        // also leaves the counters unset.
        if (result != 1 || error != 0) {
            state.SkipWithError("a retrieval failed");
            return;
        }
        retrieving += t1 - t0;
        bare += t2 - t1;
    }
    // The benchmark's own time covers both routes together, so the counters come from the separate
    // sums. With 5.5 s retrieving and 5.0 s bare the ratio is 1.1.
    state.counters["ratio"] = search_result_seconds(retrieving) / search_result_seconds(bare);
    state.counters["retrieve_ms"]
        = 1e3 * search_result_seconds(retrieving) / static_cast<double>(state.iterations());
    state.counters["bare_ms"] = 1e3 * search_result_seconds(bare) / static_cast<double>(state.iterations());
}
// Real time is used because waiting for replies over loopback costs this thread no CPU time.
BENCHMARK(BM_RetrieveSearchResultAgainstBareRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
