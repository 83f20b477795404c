// The page writer of print jobs against the requests it sends, through kelsvr on loopback:
// one iteration writes the page records of a 10,000-page list (100 documents of 100 TIFF
// pages, one checkmark annotation a page, captions on) with PageList2Sheaf, beside the same
// requests sent bare through api_send in the same order. The counter ratio gives writer time /
// bare time; requests_per_page counts what the writer sent (the server's request trace).
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/temp_name.h"
#include "api/core/wire/list_objects.h"
#include "base/env_overlay.h"
#include "base/sheaf_reader.h"
#include "outside/kellist/kellist.h"
#include "outside/kelsvr/testing/test_server.h"
#include "spi/list/list_walk.h"
#include "spi/output/keloutput/output_library.h"
#include "spi/output/keloutput/sheaf_captions.h"
#include "spi/output/keloutput/sheaf_header.h"
#include "spi/output/keloutput/sheaf_pages.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One setup, shared by all iterations, builds a cabinet of documents, pages and annotations on a
// loopback server and a selected page list over it. Each iteration has PageList2Sheaf write that
// list to a temporary stream, then sends the matching requests through bare_requests, timing the
// two apart and emptying the temporary folder after each. The server's trace is cleared before the
// writer starts and counted before the bare requests begin, so it holds the writer's requests
// alone.
constexpr int sheaf_documents = 100;
constexpr int sheaf_pages_per_document = 100;

// Owns the server, its folder and the open list. ready turns true only in the last statement of
// the constructor, so any early return marks the whole setup as unusable.
struct SheafSetup {
    SheafSetup()
    {
        list_walk_reset();
        server_handles_reset();
        std::string pattern = (fs::temp_directory_path() / "kelsvr-sheaf-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        folder = pattern;
        fs::create_directories(folder + "/tmp");
        // Page copies have to land in the folder that clear_temporary_files empties.
        zun_putenv("KELTMP=" + folder + "/tmp");
        server = std::make_unique<kelsvr::testing::TestServer>(folder + "/root");
        if (!server->start().empty())
            return;
        std::vector<image_t> pages;
        {
            // The block releases the cabinet object before the client opens the cabinet; pages
            // outlives it because the annotations below need the keys.
            auto cabinet = server->cabinet("SHEAF");
            const std::string tiff = kelsvr::testing::tiff_page();
            for (int d = 0; d < sheaf_documents; ++d) {
                const doc_t document = cabinet->add_document("document " + std::to_string(d));
                for (int p = 1; p <= sheaf_pages_per_document; ++p)
                    pages.push_back(cabinet->add_page_file(document, 'T', tiff, static_cast<std::int16_t>(p)));
            }
        }
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        std::string address = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
        cab_t cab;
        cab.cab_cabid = "SHEAF";
        // The order counts: login, then opening, then reading the record that becomes the current
        // cabinet below. The first failure skips the rest.
        if (api_send(KelGetServerKel(), SvrLogin, {&address, &product, &user, &password, 0}) != 0
            || api_send(KelGetServerKel(), SvrOpenCab, {&cab}) != 0
            || api_send(KelGetServerKel(), SvrRecRead, {10003, &cab, WireSlot()}) != 0)
            return;
        KelGetCurrentCab() = cab;
        for (const image_t& page : pages) {
            ann_t mark;
            // Document id, sequence number and page number tie the mark to its page, which gives
            // one annotation for each of the 10,000 pages.
            mark.ann_docid = page.image_docid.view();
            mark.ann_docseq = page.image_docseq;
            mark.ann_page = page.image_page;
            mark.ann_type = 'C';
            mark.ann_x = mark.ann_y = 1000;
            if (api_send(KelGetServerKel(), SvrRecAdd, {10053, &mark, WireSlot()}) != 0)
                return;
        }
        image_t key;
        // Everything is selected because the walk in bare_requests asks for selected entries only;
        // without a selection it would have nothing to visit.
        if (SpiListOpen(LIST_PAGES, list, 0, -1, 0) != 0
            || api_send(KelGetServerKel(), SvrListFill, {list, 10052, &key, 0}) != 0 || SpiListSelectAll(list) != 0)
            return;
        std::int32_t count = 0;
        // The count has to be exactly 100 * 100 = 10,000, as the figures per page are divided by
        // that product.
        ready = SpiListCount(list, count) == 0 && count == sheaf_documents * sheaf_pages_per_document;
    }
    ~SheafSetup()
    {
        // Writers, list walk and handles are reset while the server is still there; the folder
        // with the server's root is removed only after the server has gone.
        sheaf_writers_reset();
        list_walk_reset();
        kellist_reset();
        server_handles_reset();
        server.reset();
        env_overlay_reset();
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }

    // Removes what the renderer would: the temporary copies and overlays of the pages.
    void clear_temporary_files() const
    {
        // With an error code a missing folder gives an empty walk instead of an exception.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder + "/tmp", ec))
            fs::remove_all(entry.path(), ec);
    }

    std::string folder;
    std::unique_ptr<kelsvr::testing::TestServer> server;
    std::int16_t list = -1;
    bool ready = false;
};

SheafSetup* sheaf_setup()
{
    static std::unique_ptr<SheafSetup> made = std::make_unique<SheafSetup>();
    // Null stands for a failed setup, which the static object remembers, so it is not attempted
    // again.
    return made->ready ? made.get() : nullptr;
}

double seconds_of(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The writer's requests for the list, sent bare in the writer's order.
void bare_requests(std::int16_t list)
{
    // The sequence below has to follow the writer's. If PageList2Sheaf sends other requests or
    // another order, change this too, or the ratio compares unlike work.
    ServerHandle* server = KelGetServerKel();
    std::int32_t kind = 0;
    api_send(server, SvrListType, {list, &kind});
    std::string option = "Statement Print", value;
    api_send(server, SvrGetOption, {'P', &option, &value});
    IPage element;
    std::int32_t position = 0;
    std::string previous;
    while (api_send(server, SvrListNextSelected, {list, &element, &position}) == 0) {
        // Moves past the element just returned, so the next request does not find it again; with
        // everything selected the walk takes each entry once.
        ++position;
        image_t page;
        api_send(server, SvrObjectToRecord, {static_cast<std::int32_t>(LIST_PAGES), &element, &page});
        std::string file;
        char temporary = 0;
        api_send(server, SvrGetPageFile, {&page, &file, &temporary});
        std::string docid = page.image_docid.str();
        api_send(server, SvrAuditEntry, {'D', &docid, page.image_docseq, 'P', WireSlot()});
        ann_t mark;
        mark.ann_docid = docid;
        mark.ann_docseq = page.image_docseq;
        mark.ann_page = page.image_page;
        api_send(server, SvrRecFirst, {10054, &mark, 19, WireSlot()});
        // A page has one annotation, so the first request finds it and this one finds the end of
        // the walk.
        api_send(server, SvrRecNext, {10054, &mark, 19, WireSlot()});
        // Document requests are sent only when the id changes, which relies on the pages of a
        // document standing together in the list. Seven requests a page and three a document make
        // 703 for a document of 100 pages.
        if (docid != previous) {
            previous = docid;
            doc_t document;
            document.doc_docid = docid;
            document.doc_docseq = page.image_docseq;
            std::optional<std::string> description;
            api_send(server, SvrRecRead, {10037, &document, &description});
            // The type comes from the record just read, so this check cannot move above the read.
            std::string object_class = "D", type = document.doc_sstype.str();
            api_send(server, SvrCheckPerm, {&object_class, &type, 0x8080});
            fdi_t link;
            link.fdi_docid = docid;
            link.fdi_docseq = page.image_docseq;
            api_send(server, SvrRecFirst, {10045, &link, 17, WireSlot()});
        }
        std::optional<std::string> page_description;
        api_send(server, SvrRecRead, {10052, &page, &page_description});
    }
}

void BM_PageList2SheafAgainstBareRequests(benchmark::State& state)
{
    SheafSetup* s = sheaf_setup();
    if (!s) {
        state.SkipWithError("no page list");
        return;
    }
    Clock::duration written {}, bare {};
    double requests = 0;
    for (auto _ : state) {
        // The file of tmpfile disappears when it is closed, so the written sheaf leaves nothing
        // behind.
        std::FILE* stream = std::tmpfile();
        SheafHeader header;
        header.stream = stream;
        header.sheaf_name = "bench.shf";
        header.format = "pcl5";
        header.two_sided = 2;
        header.caption = 1;
        // Clearing happens before the clock starts; without it the bare requests of the iteration
        // before would be counted as the writer's.
        s->server->server().trace().clear();
        auto t0 = Clock::now();
        WriteSheafHeader(header);
        const ErrorWord error = PageList2Sheaf(s->list, 1, 1, 1, 0, 80, 0, 0, "", 0, 1, stream);
        auto t1 = Clock::now();
        // Read before bare_requests adds its own entries. The value is overwritten each time, so
        // the counter shows the last iteration, not a sum.
        requests = static_cast<double>(s->server->server().trace().entries().size());
        std::fclose(stream);
        // Done outside both timed stretches, so the bare run also starts with an empty folder.
        s->clear_temporary_files();
        // Tested only after the stream is closed and the files are removed, so the early return
        // leaves neither behind.
        if (error) {
            state.SkipWithError("PageList2Sheaf failed");
            return;
        }
        // A fresh time and not t1, which keeps closing and clearing out of the bare figure.
        auto t2 = Clock::now();
        bare_requests(s->list);
        auto t3 = Clock::now();
        s->clear_temporary_files();
        written += t1 - t0;
        bare += t3 - t2;
    }
    const double pages = sheaf_documents * sheaf_pages_per_document;
    state.counters["ratio"] = seconds_of(written) / seconds_of(bare);
    state.counters["writer_s"] = seconds_of(written) / static_cast<double>(state.iterations());
    state.counters["bare_s"] = seconds_of(bare) / static_cast<double>(state.iterations());
    // For comparison, the bare route sends 100 * 703 requests, two at the start and one that ends
    // the walk: 70,303 in all, or about 7.03 a page.
    state.counters["requests_per_page"] = requests / pages;
}
// The reported time per iteration includes both routes and the clearing, so read the counters for
// the result.
BENCHMARK(BM_PageList2SheafAgainstBareRequests)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
