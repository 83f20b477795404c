// Field extraction from COLD pages through kelsvr on loopback, beside a bare walk of the form
// engine over the same page data files (KelFormSeek, then KelDataGroupNext to the end;
// nothing evaluated or written). Each page holds 20 instances of one data group whose grid
// row has six columns filled. The argument is the document's page count (100 or 1,000):
// page_us and bare_page_us give the time per page, ratio extraction time / bare time (goal:
// at most 3, and page_us the same for both counts).
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/wire_types.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_navigation.h"
#include "base/env_overlay.h"
#include "client/app/tasextract/extract_fields_dlg.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/win.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ExtractionClock = std::chrono::steady_clock;

// The benchmark multiplies this by the page count to check both the walk and the extraction.
constexpr int extraction_instances_per_page = 20;
// The catalogue line, the page files and the check on the dialog's sample form must agree on this
// number.
constexpr std::int32_t bench_form_id = 1;

// The columns count from 0 and must match the text that report_page prints: the code starts at 6,
// the name at 12, the quantity at 25, the price at 31, the total at 40 and the note at 50. Change
// both together.
const char* const bench_form = R"(formtype("Bench", Title = "REPORT")
datatype("A", 0, 10, 6, 0, 0, "", "", "")
datafield("Title", "Line", "0", "Column", "0", "Lines", "1", "Columns", "6", "C", "")
datagroup("Item", 1, 60, 0, "^ITEM", "")
datafield("Code", "Line", "0", "Column", "6", "Lines", "1", "Columns", "5", "C", "")
datafield("Name", "Line", "0", "Column", "12", "Lines", "1", "Columns", "12", "C", "")
datafield("Qty", "Line", "0", "Column", "25", "Lines", "1", "Columns", "5", "N", "")
datafield("Price", "Line", "0", "Column", "31", "Lines", "1", "Columns", "8", "N", "")
datafield("Total", "Line", "0", "Column", "40", "Lines", "1", "Columns", "9", "N", "")
datafield("Note", "Line", "0", "Column", "50", "Lines", "1", "Columns", "10", "C", "")
)";

// Line i = 3 of a page has code C0003, quantity 4, price 1.5 * 3 = 4.50 and total 1.5 * 3 * 4 =
// 18.00. The field widths in the format keep the lines aligned with the form's columns.
std::string report_page(int page)
{
    std::string text = "REPORT " + std::to_string(page) + "\n";
    char line[96];
    for (int i = 0; i < extraction_instances_per_page; ++i) {
        std::snprintf(line, sizeof line, "ITEM  C%04d Name%-8d %5d %8.2f %9.2f note%-6d\n", i, page, i + 1,
            1.5 * i, 1.5 * i * (i + 1), page % 1000);
        text += line;
    }
    return text;
}

// The constructor builds the server, the documents, the lists, the dialog and the bare form in
// turn, and returns early at a failed step. Then ready stays false, and the benchmark must not use
// the rest.
struct ExtractionSetup {
    ExtractionSetup()
    {
        server_handles_reset();
        std::string pattern = (fs::temp_directory_path() / "kelsvr-extract-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        // Set only once the folder exists; the destructor takes an empty name to mean that there
        // is nothing to remove.
        folder = pattern;
        for (const char* sub : {"omra", "tmp", "pages"})
            fs::create_directories(folder + "/" + sub);
        zun_putenv("OMRA=" + folder + "/omra");
        zun_putenv("KELTMP=" + folder + "/tmp");
        server = std::make_unique<kelsvr::testing::TestServer>(folder + "/root");
        if (!server->start().empty())
            return;
        const fs::path forms = fs::path(folder) / "root" / "north" / "forms";
        fs::create_directories(forms / "bench");
        std::ofstream(forms / "bench" / "bench.frm") << bench_form;
        std::ofstream(forms / "catalogue") << bench_form_id << ";bench;bench.frm\n";
        {
            auto cabinet = server->cabinet("BENCH");
            // Runs on across both documents, so no two pages get the same number: 1 to 100 for the
            // first document, 101 to 1100 for the second.
            int word = 0;
            for (const int pages : {100, 1000}) {
                const doc_t document = cabinet->add_document("report", 0, "DOC" + std::to_string(pages));
                documents[pages] = document;
                for (int page = 1; page <= pages; ++page) {
                    const std::string data = report_page(page);
                    ++word;
                    // The same bytes go into the cabinet and into a local file, so the extraction
                    // and the bare walk read equal data.
                    cabinet->add_page_file(document, 'C', data, 0, 0, bench_form_id, {}, {0, word, word, word});
                    const std::string local = folder + "/pages/" + std::to_string(pages) + "-" + std::to_string(page);
                    std::ofstream(local, std::ios::binary) << data;
                    local_files[pages].push_back(local);
                }
            }
        }
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        // The requests take the addresses of these strings, so they have to be named variables.
        std::string address = "127.0.0.1", product = "bench", user = "admin", password = "sesame";
        cab_t cab;
        cab.cab_cabid = "BENCH";
        if (api_send(KelGetServerKel(), SvrLogin, {&address, &product, &user, &password, 0}) != 0
            || api_send(KelGetServerKel(), SvrOpenCab, {&cab}) != 0)
            return;
        // Each document gets a list of its own with one selected element, so a run over a list
        // covers exactly one page count.
        for (auto& [pages, document] : documents) {
            std::int16_t list = -1;
            if (api_send(KelGetServerKel(), SvrListOpen, {LIST_DOCUMENTS, &list, 0, -1, 0}) != 0)
                return;
            IDocument element;
            element.selected = 1;
            element.docid = document.doc_docid.view();
            element.docseq = document.doc_docseq;
            if (api_send(KelGetServerKel(), SvrListAdd, {list, &element}) != 0)
                return;
            lists[pages] = list;
        }
        // One dialog serves both page counts, as RunExtraction is given its list on each call. The
        // shorter document is enough as a sample because both use the same form.
        dialog = std::make_unique<CExtractFieldsDlg>(nullptr, lists[100]);
        dialog->OnInitDialog();
        const int row = dialog->field_grid.group_row("Item");
        if (row < 0 || dialog->sample_form_id != bench_form_id)
            return;
        const char* fields[] = {"Item.Code", "Item.Name", "Item.Qty", "Item.Price", "Item.Total", "Item.Note"};
        // Grid columns 1 to 6 take fields[0] to fields[5]; column 0 is left alone.
        for (int column = 1; column <= 6; ++column)
            dialog->field_grid.set_field(row, column, fields[column - 1]);
        KelForm* opened = nullptr;
        if (KelFormOpen(&opened) != 0)
            return;
        // Ownership passes to bare_form before the read, so a failed read does not leak the form.
        bare_form.reset(opened);
        if (KelFormRead(opened, "bench", "bench.frm") != 0)
            return;
        ready = true;
    }
    ~ExtractionSetup()
    {
        // The order matters: the dialog and the form go first, then the client's handles, then the
        // server they were connected to, and the folder last, when its users are gone.
        dialog.reset();
        bare_form.reset();
        server_handles_reset();
        server.reset();
        env_overlay_reset();
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }

    // The bare walk: every page data file of the document attached and walked to its end.
    int bare_walk(int pages)
    {
        int instances = 0;
        for (const std::string& path : local_files[pages]) {
            std::FILE* stream = std::fopen(path.c_str(), "rb");
            // A result of -1 can never equal the expected count, so an unreadable file makes the
            // benchmark report an error.
            if (!stream)
                return -1;
            KelFormSeek(bare_form.get(), stream, 0);
            FormType* type = nullptr;
            DataGroup* instance = nullptr;
            // A step can succeed without giving an instance; such a step counts as 0 and the walk
            // goes on.
            while (KelDataGroupNext(bare_form.get(), &type, &instance) == 0)
                instances += instance ? 1 : 0;
            // Detaches the stream before it is closed, so the form does not keep a pointer to a
            // closed file.
            KelFormSeek(bare_form.get(), nullptr, 0);
            std::fclose(stream);
        }
        return instances;
    }

    win::TestDriver ui;
    std::string folder;
    std::unique_ptr<kelsvr::testing::TestServer> server;
    std::map<int, doc_t> documents;
    std::map<int, std::int16_t> lists;
    std::map<int, std::vector<std::string>> local_files;
    std::unique_ptr<CExtractFieldsDlg> dialog;
    KelFormPtr bare_form;
    bool ready = false;
};

double extraction_seconds(ExtractionClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_FieldExtractionAgainstBareFormWalk(benchmark::State& state)
{
    // Built on the first call and kept until the process ends, so both page counts share one
    // server and the set-up stays out of the timed loop.
    static std::unique_ptr<ExtractionSetup> made = std::make_unique<ExtractionSetup>();
    ExtractionSetup* setup = made->ready ? made.get() : nullptr;
    if (!setup) {
        state.SkipWithError("no cabinet to extract from");
        return;
    }
    const int pages = static_cast<int>(state.range(0));
    const std::string output = setup->folder + "/out.csv";
    // The two parts are timed separately because the benchmark's own time per iteration also
    // covers the checks and the removal of the output.
    ExtractionClock::duration extracting {}, bare {};
    for (auto _ : state) {
        // Without this, lines left by an earlier pass could satisfy the count below.
        fs::remove(output);
        setup->ui.answer_message_box(win::IDOK);
        const auto t0 = ExtractionClock::now();
        setup->dialog->RunExtraction(setup->lists[pages], output, false);
        const auto t1 = ExtractionClock::now();
        const int instances = setup->bare_walk(pages);
        const auto t2 = ExtractionClock::now();
        std::ifstream written(output, std::ios::binary);
        const auto lines = std::count(std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>(), '\n');
        // The output must hold one line per instance and no heading line: 100 pages give 100 * 20
        // = 2000 of each.
        if (instances != pages * extraction_instances_per_page || lines != instances) {
            state.SkipWithError("the extraction or the bare walk found other instances");
            return;
        }
        extracting += t1 - t0;
        bare += t2 - t1;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ratio"] = extraction_seconds(extracting) / extraction_seconds(bare);
    // If 3 passes over 100 pages take 0.06 s of extraction, this is 1e6 * 0.06 / 300 = 200. The
    // ratio needs no such division, since both sums cover the same passes.
    state.counters["page_us"] = 1e6 * extraction_seconds(extracting) / (iterations * pages);
    state.counters["bare_page_us"] = 1e6 * extraction_seconds(bare) / (iterations * pages);
}
BENCHMARK(BM_FieldExtractionAgainstBareFormWalk)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
