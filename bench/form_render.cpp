// KelFormRender over a plain report: 66-line pages of one header line and 64 item lines, ten
// pages a document, through a typical statement form (page header with "Page n of m", so
// every document is counted ahead on a clone; an item group with an autorepeat header, a
// detail band of two fields and a total band with a sum) into a back end that does nothing.
// Pages/s counts report pages. The memory benchmark renders 1,000 and 10,000 pages once (in
// ten-page documents, and as one document) and reports how far the process's peak resident
// size grew meanwhile: it must not grow with the number of pages.
#include "api/forms/render/form_render.h"
#include "api/forms/model/kel_form.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr const char* statement_form = R"(formtype("Statement")
datatype("A", 66, 10, 6, 0, 0, "", , Flag = "NEW")
datafield("Customer", "Line", "0", "Column", "9", "Lines", "1", "Columns", "10", "C", "")
datafield("Flag", "Line", "0", "Column", "19", "Lines", "1", "Columns", "3", "C", "")
datagroup("Item", 1, 64, 0, "^ITEM")
datafield("Code", "Line", "0", "Column", "5", "Lines", "1", "Columns", "6", "C", "")
datafield("Amount", "Line", "0", "Column", "12", "Lines", "1", "Columns", "10", "N", "")
ply("Statement#1", , 1.5, 8.5, 0, "", "Customer")
typeface("courier")
move(0.5, 0.5)
text("Statement for " + Customer)
move(0.5, 6)
text("Page " + page("#") + " of " + pages("#"))
breakgroup("Item", "header", "autorepeat")
breakon(Customer)
move(0.2, 0.5)
text("Code      Amount")
breakgroup("Item", "detail", "")
move(0.2, 0.5)
text(Code)
move(0.2, 2)
text(Amount)
breakgroup("Item", "total", "")
bucket("Sum", "sum", Amount)
move(0.2, 2)
text("Total " + Sum)
)";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Pages of ten-page documents, or of one document.
File form_render_report(int pages, int document_pages = 10)
{
    File file(std::tmpfile());
    for (int page = 0; page < pages; ++page) {
        std::fprintf(file.get(), "CUSTOMER %-10d%s\n", page / document_pages,
            page % document_pages == 0 ? "NEW" : "");
        for (int item = 0; item < 64; ++item)
            std::fprintf(file.get(), "ITEM %06d %10.2f\n", page * 64 + item, item * 1.25);
        std::fprintf(file.get(), "END OF PAGE\n");
    }
    std::fflush(file.get());
    return file;
}

KelFormPtr statement()
{
    const std::string path = std::filesystem::temp_directory_path()
        / ("kelora_bench_statement_" + std::to_string(::getpid()) + ".frm");
    if (File file {std::fopen(path.c_str(), "w")})
        std::fputs(statement_form, file.get());
    KelForm* opened = nullptr;
    KelFormOpen(&opened);
    KelFormPtr form(opened);
    KelFormRead(form.get(), "", path);
    std::remove(path.c_str());
    return form;
}

int draw_nothing(KelForm*, const CFD*)
{
    return 0;
}

long peak_resident_kb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_FormRender(benchmark::State& state)
{
    const int pages = static_cast<int>(state.range(0));
    File data = form_render_report(pages);
    KelFormPtr form = statement();
    for (auto _ : state) {
        KelFormSeek(form.get(), data.get(), 0);
        const ErrorWord error = KelFormRender(form.get(), 'C', 'V', 0, nullptr, &draw_nothing);
        if (error != 0)
            state.SkipWithError("render failed");
        benchmark::DoNotOptimize(form->render.counters.batch_page);
    }
    state.counters["pages/s"] = benchmark::Counter(
        static_cast<double>(pages) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    state.counters["drawn pages"] = form->render.counters.batch_page;
}
BENCHMARK(BM_FormRender)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_FormRenderMemory(benchmark::State& state)
{
    const int pages = static_cast<int>(state.range(0));
    File data = form_render_report(pages, state.range(1) != 0 ? pages : 10);
    KelFormPtr form = statement();
    // A first short render leaves the caches and the evaluator's state in place.
    {
        File warm = form_render_report(20);
        KelFormSeek(form.get(), warm.get(), 0);
        KelFormRender(form.get(), 'C', 'V', 0, nullptr, &draw_nothing);
    }
    const long before = peak_resident_kb();
    for (auto _ : state) {
        KelFormSeek(form.get(), data.get(), 0);
        if (KelFormRender(form.get(), 'C', 'V', 0, nullptr, &draw_nothing) != 0)
            state.SkipWithError("render failed");
    }
    state.counters["peak RSS growth kB"] = static_cast<double>(peak_resident_kb() - before);
    state.counters["peak RSS kB"] = static_cast<double>(peak_resident_kb());
}
// Second argument 1: the whole report is one document.
BENCHMARK(BM_FormRenderMemory)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
