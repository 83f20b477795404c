// The load loop's own cost: pages per second loading a generated 10,000-page report with
// the filing recorded into an engine that does nothing, beside a bare walk of the form
// engine over the same data (the next instance, and the index information at each page).
#include "api/forms/definition/form_evaluate.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_navigation.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "cold/loader_entry.h"
#include "cold/loader_module.h"
#include "cold/recording_filing.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Both benchmarks run over one report that rptloader_loop_report generates on first use, together
// with the form that describes it and the environment that points at its folder. LoaderLoop
// installs a filing engine, warms the loader up, loads the whole file once per iteration, then
// cools the loader down and resets it. BareFormWalk reads the same form itself and steps through
// the same file with KelDataGroupNext. Both scale by report_pages, so their pages/s figures can be
// set side by side.
constexpr int report_pages = 10000;

// Has to fit the lines the generator below writes: the group pattern ^ITEM picks out the five
// lines per page that begin with ITEM, and the fields are taken from words of a line.
const char* const rptloader_loop_form_text = R"(formtype("Invoice")
datatype("A", 0, 10, 6, 0, 0, "", "", "1 = 1")
datafield("Cust", "Line", "0", "Word", "1 0", "Lines", "1", "Words", "1", "C", "")
datafield("Number", "Line", "0", "Word", "2 0", "Lines", "1", "Words", "1", "C", "")
datagroup("Item", 1, 60, 0, "^ITEM", "")
datafield("Code", "Line", "0", "Word", "1 0", "Lines", "1", "Words", "1", "C", "")
ply("Invoice#Main", 1 = 1, "0", "11", 0, "", "")
indexinfo("Invoice#Main")
fol_index("F" + Cust, "Customer " + Cust, "")
doc_index("", "", "D" + Number, "Invoice " + Number, "", "SC", "P" + Number, "7", "A", "")
page_index("Item", Item.Code, Item.Code, "Prefix=I:Unique")
qx(Cust, "Name of " + Cust, "", "", "", "")
)";

struct RptloaderLoopReport {
    std::filesystem::path folder;
    std::string data;
};

const RptloaderLoopReport& rptloader_loop_report()
{
    // A static local, so files and environment are made once and each later call returns the same
    // object.
    static const RptloaderLoopReport made = [] {
        RptloaderLoopReport r;
        // mkdtemp overwrites the X characters in place, hence a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/loader-bench-XXXXXX";
        r.folder = ::mkdtemp(pattern);
        std::filesystem::create_directories(r.folder / "tmp");
        // The last two folder names must agree with the "current" and "indexing/main.txt" that
        // BareFormWalk hands to KelFormRead.
        const auto forms = r.folder / "coldform" / "current" / "indexing";
        std::filesystem::create_directories(forms);
        std::ofstream(forms / "main.txt") << rptloader_loop_form_text;
        r.data = (r.folder / "report.txt").string();
        std::ofstream data(r.data, std::ios::binary);
        for (int page = 0; page < report_pages; ++page) {
            // The form feed goes before each page but the first, so no empty page arises at either
            // end. A customer number covers 100 pages in a row: page 1234 starts with "INVOICE C12
            // 1234".
            data << (page ? "\f" : "") << "INVOICE C" << page / 100 << " " << page << "\n";
            for (int item = 0; item < 5; ++item)
                data << "ITEM X" << item << " " << item << ".00 some text of the line\n";
        }
        zun_putenv("KELTMP=" + (r.folder / "tmp").string());
        zun_putenv("LOGFILE=" + (r.folder / "log").string());
        zun_putenv("OMRA=" + r.folder.string());
        zun_putenv("ROZIRERU=" + r.folder.string());
        return r;
    }();
    return made;
}

void LoaderLoop(benchmark::State& state)
{
    const RptloaderLoopReport& r = rptloader_loop_report();
    loader::set_filing_engine(std::make_unique<loader::NoopFiling>());
    loader::set_options(0, nullptr, nullptr, nullptr);
    // Warm-up stays outside the loop, so its cost is not in the pages per second.
    if (loader::warm_up(nullptr, "", nullptr) != 0) {
        state.SkipWithError("warm-up failed");
        return;
    }
    for (auto _ : state) {
        if (loader::load(r.data.c_str(), "") != 0)
            state.SkipWithError("load failed");
    }
    loader::cool_down(nullptr, nullptr);
    loader::loader_module_reset();
    state.counters["pages/s"] = benchmark::Counter(
        static_cast<double>(report_pages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(LoaderLoop)->Unit(benchmark::kMillisecond);

void BareFormWalk(benchmark::State& state)
{
    const RptloaderLoopReport& r = rptloader_loop_report();
    KelForm* opened = nullptr;
    KelFormOpen(&opened);
    KelFormPtr form(opened);
    KelFormRead(form.get(), "current", "indexing/main.txt");
    form->page_type = 'A';
    for (auto _ : state) {
        std::FILE* data = std::fopen(r.data.c_str(), "rb");
        // The form is read once before the loop; an iteration only reopens the data and sets the
        // form back to its start.
        KelFormSeek(form.get(), data, 0);
        FormType* type = nullptr;
        DataGroup* instance = nullptr;
        IndexInfo info;
        while (KelDataGroupNext(form.get(), &type, &instance) == 0) {
            // A step without a group instance stands for the page itself. Index information is
            // evaluated only there, not at the Item groups.
            if (!instance)
                KelEvalIndexInfo(form.get(), info);
        }
        benchmark::DoNotOptimize(info);
        std::fclose(data);
    }
    state.counters["pages/s"] = benchmark::Counter(
        static_cast<double>(report_pages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BareFormWalk)->Unit(benchmark::kMillisecond);

} // namespace
