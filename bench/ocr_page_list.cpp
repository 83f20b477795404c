// The page-list OCR over 200 stored pages (Group 4, 300 dpi, three printed lines each) with a
// template of three zones (a page description, a document description and a content-search
// text), through the main server stand-in on loopback and the real engine: each page's
// record, image, descriptions and text file go over the wire. Beside it, in the same run, the
// recognition alone: OCR_page on the same images as local files with the same template. The
// ratio is what the requests and the write-back add to the recognition.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/list_objects.h"
#include "base/env_overlay.h"
#include "client/messaging/ocr/template/template_file.h"
#include "client/viewer/kit/kit_tiff_operations.h"
#include "outside/kellist/kellist.h"
#include "outside/kelsvr/testing/test_server.h"
#include "spi/ocr/local_ocr.h"
#include "spi/ocr/ocr_engine.h"
#include "spi/ocr/page_list_ocr.h"
#include "spi/ocr/page_recognition.h"
#include "spi/ocr/testing/page_maker.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Must stay a multiple of four: the pages are stored as 200 / 4 = 50 documents of four pages, and
// both benchmarks report their rate from this number.
constexpr int page_list_pages = 200;

std::string page_list_file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Server, session, stored pages, template and list, built once for both benchmarks. A setup step
// that fails notes its reason in failed and returns; the benchmarks read that text first and skip
// with it.
struct PageListBench {
    fs::path folder;
    std::unique_ptr<kelsvr::testing::TestServer> server;
    // Filled in step with the stored pages, so both benchmarks work on the same number of
    // identical images.
    std::vector<std::string> images; // the same pages as local files
    std::string rules;
    std::int16_t list = -1;
    std::string failed;

    PageListBench()
    {
        std::string pattern = (fs::temp_directory_path() / "kelora-page-list-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            failed = "no scratch folder";
            return;
        }
        folder = pattern;
        fs::create_directories(folder / "tmp");
        fs::create_directories(folder / "omra");
        zun_putenv("KELTMP=" + (folder / "tmp").string());
        zun_putenv("OMRA=" + (folder / "omra").string());
        zun_putenv("LOGFILE=" + (folder / "log.txt").string());
        zun_putenv("ZUNOCR_ENGINE=tesseract");
        kelocr_reset();
        server = std::make_unique<kelsvr::testing::TestServer>((folder / "root").string(),
            "[Options R]\nLocal=*\nImage Type=Laser\nTraining=\n");
        // start() reports trouble as text, empty on success. The port is read only afterwards, and
        // KELSVR_PORT has to be set before the first api_send below.
        if (!server->start().empty()) {
            failed = "no server";
            return;
        }
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        ocr_testing::PageMaker made(8.5, 11, 300, 300);
        made.text(1.0, 1.5, "INVOICE 4711");
        made.text(1.0, 2.0, "CUSTOMER NORTH BRANCH");
        made.text(1.0, 2.5, "TOTAL 1284.50 PAID");
        const std::string image = (folder / "page.tif").string();
        // One drawn image serves as all 200 pages: its bytes go to the server and copies of the
        // file stay local, so the recognition work is equal on both sides.
        made.write_group4(image);
        const std::string bytes = page_list_file_text(image);
        std::vector<image_t> pages;
        {
            // The block ends the cabinet handle's life before the client's first request.
            auto cabinet = server->cabinet("BENCH");
            for (int d = 0; d < page_list_pages / 4; ++d) {
                // Documents are numbered INV1000 to INV1049.
                const doc_t document = cabinet->add_document("Invoices", 0, "INV" + std::to_string(1000 + d));
                for (int p = 0; p < 4; ++p) {
                    image_t stored = cabinet->add_page_file(document, 'T', bytes);
                    cabinet->set_volume(stored, "*");
                    pages.push_back(stored);
                    // images.size() serves as a running number, giving local0.tif to local199.tif.
                    const std::string local = (folder / ("local" + std::to_string(images.size()) + ".tif")).string();
                    fs::copy_file(image, local);
                    images.push_back(local);
                }
            }
        }
        std::string address = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
        cab_t cabinet;
        cabinet.cab_cabid = "BENCH";
        std::string option = "Local", local = "*";
        // The order matters, and || stops at the first failure: log in, open the cabinet, then set
        // the option.
        if (api_send(KelGetServerKel(), SvrLogin, {&address, &product, &user, &password, 0}) != 0
            || api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}) != 0
            || api_send(KelGetServerKel(), SvrSetOption, {'R', &option, &local}) != 0) {
            failed = "no session";
            return;
        }
        // Success is 1 here, unlike the api_send calls around it, where it is 0.
        if (register_kit_tiff_operations() != 1) {
            failed = "no TIFF operations";
            return;
        }
        SpiInitLocalOCR(&cabinet, "admin");
        if (!SpiIsLocalOCR()) {
            failed = "the real engine does not load";
            return;
        }
        OcrTemplateFile file;
        file.id = "INV";
        // Each zone's first value lies 0.25 above the position of its printed line: 1.25 for the
        // line at 1.5, 1.75 for 2.0 and 2.25 for 2.5. Move a line and its zone must move too. The
        // results are dereferenced untested, so changed numbers must still give a value.
        file.add_rule("PD", 0, *paged_zone_value(1.25, 0.9, 3.0, 0.35, "DIC", 1));
        file.add_rule("DD", 0, *zone_value(1.75, 0.9, 4.0, 0.35, "DIC"));
        file.add_rule("CS", 0, *paged_zone_value(2.25, 0.9, 4.0, 0.35, "DIC", 1));
        rules = (folder / "rules.txt").string();
        std::string name = "INV", description = "Invoices", path = rules, training;
        // The file must be written before SvrPutTemplate, which is given its path. The same file
        // is passed directly to OCR_page in the other benchmark.
        if (write_template_file(file, rules) != 0
            || api_send(KelGetServerKel(), SvrPutTemplate,
                   {'\0', &name, &description, std::int16_t(-1), &path, &training})
                != 0) {
            failed = "no template";
            return;
        }
        if (SpiListOpen(LIST_PAGES, list, 1, -1, 0) != 0) {
            failed = "no list";
            return;
        }
        for (const image_t& stored : pages) {
            IPage element;
            // Built from a page in pages, which outlives the loop, so the view of the document id
            // stays valid during the add.
            element.docid = stored.image_docid.view();
            element.docseq = stored.image_docseq;
            element.page = stored.image_page;
            element.page_type = 'T';
            SpiListAdd(list, std::as_bytes(std::span(&element, 1)));
        }
        // All the elements are selected once; the same list then serves each repetition.
        SpiListSelectAll(list);
    }
    // Also runs after a constructor that returned early, hence the tests for a server and a
    // folder. The folder goes last, since the server's root and the log file lie in it.
    ~PageListBench()
    {
        release_kit_tiff_operations();
        if (server)
            server->stop();
        server_handles_reset();
        kelocr_reset();
        env_overlay_reset();
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }
};

PageListBench& page_list_bench()
{
    // Built by whichever benchmark runs first, before its timed loop.
    static PageListBench bench;
    return bench;
}

void OcrPageList_StoredPages(benchmark::State& state)
{
    PageListBench& bench = page_list_bench();
    if (!bench.failed.empty()) {
        state.SkipWithError(bench.failed.c_str());
        return;
    }
    for (auto _ : state)
        if (SpiOCRPageList(bench.list, "INV", 0, 0) != 0) {
            state.SkipWithError("the run failed");
            return;
        }
    // A rate counter divides by the elapsed time, so this reads as pages per second.
    state.counters["pages"] = benchmark::Counter(
        static_cast<double>(state.iterations() * page_list_pages), benchmark::Counter::kIsRate);
}
// One iteration is already 200 pages, so it runs once and is repeated to show the spread. Real
// time is used so that waiting for the server counts.
BENCHMARK(OcrPageList_StoredPages)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)->UseRealTime();

void OcrPageList_RecognitionAlone(benchmark::State& state)
{
    PageListBench& bench = page_list_bench();
    if (!bench.failed.empty()) {
        state.SkipWithError(bench.failed.c_str());
        return;
    }
    const OcrEngine& engine = ocr_engine();
    const std::string result = (bench.folder / "result.txt").string();
    for (auto _ : state) {
        // Loading and releasing the engine lie inside the timed loop, so this figure is the
        // recognition plus one start per run.
        if (engine.Initialize() != 0) {
            state.SkipWithError("no language model");
            return;
        }
        int n = 0;
        for (const std::string& image : bench.images) {
            ++n;
            // n counts from 1 and the last argument from 0: the first image gets 1 and 0, the last
            // 200 and 199.
            OCR_page(image, bench.rules, "", 1, 1, result, 1, n, n - 1);
            std::error_code ignored;
            // Removed after each page, so the next one does not find the previous result.
            fs::remove(result, ignored);
        }
        engine.Terminate();
    }
    state.counters["pages"] = benchmark::Counter(
        static_cast<double>(state.iterations() * page_list_pages), benchmark::Counter::kIsRate);
}
BENCHMARK(OcrPageList_RecognitionAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)->UseRealTime();

} // namespace
