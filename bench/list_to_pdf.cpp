// One PDF of 100 Group 4 letter pages at 300 dpi: KelListToPDF over a local file list, beside
// libtiff-tools' tiffcp (the pages into one multi-page file) followed by tiff2pdf (that file
// into a PDF), each timed as a whole (the tools' times include starting them).
#include "api/core/wire/list_objects.h"
#include "api/core/wire/wire_types.h"
#include "bench/letter_page.h"
#include "outside/kellist/kellist.h"
#include "outside/kelpdf/kelpdf.h"
#include "platform/sys/spawn.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int pdf_bench_pages = 100;

// Owns the input pages and the folder that the output files of both benchmarks go into as well.
struct PdfPages {
    fs::path folder;
    std::vector<std::string> pages;

    PdfPages()
    {
        std::string pattern = (fs::temp_directory_path() / "kelora-bench-pdf-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        for (int i = 0; i < pdf_bench_pages; ++i) {
            pages.push_back((folder / ("page" + std::to_string(i) + ".tif")).string());
            // Seeds 1 to 100 make the pages differ from each other but stay the same from run to
            // run.
            write_letter_page(pages.back(), static_cast<unsigned>(i + 1));
        }
    }
    ~PdfPages()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// The pages are made on the first call, ahead of the timed loop, and shared by both benchmarks.
// The folder is removed at normal exit; std::abort skips that.
PdfPages& pdf_pages()
{
    static PdfPages pages;
    return pages;
}

// Returns an open list that the caller must close. Any failure aborts, so the caller has no error
// value to test.
std::int16_t local_file_list(const std::vector<std::string>& files)
{
    SpiSetLocalList(1);
    std::int16_t list = -1;
    if (SpiListOpen(LIST_FILES, list, 0, -1, 0) != 0)
        std::abort();
    std::int32_t position = 0;
    for (const std::string& path : files) {
        IFile file;
        file.page_type = 'T';
        file.path = path;
        // The list takes a record as raw bytes. The buffer has the size the list library gives for
        // this list type and starts zeroed, and the copy needs it to be at least as large as
        // IFile.
        std::vector<std::byte> bytes(kellist_record_size(LIST_FILES));
        std::memcpy(bytes.data(), &file, sizeof file);
        if (SpiListAdd(list, bytes) != 0 || SpiListSetFile(list, position++, path) != 0)
            std::abort();
    }
    SpiListSelectAll(list);
    return list;
}

// True only if the program started and exited with 0, so a tool that isn't installed and one that
// fails look the same to the caller.
bool run_quietly(std::vector<std::string> argv)
{
    sys::SpawnPlan plan;
    plan.argv = std::move(argv);
    plan.input = sys::StreamSource::null_device();
    plan.output = sys::StreamSource::null_device();
    plan.error = sys::StreamSource::null_device();
    auto started = sys::spawn(plan);
    return started.error == 0 && started.process.wait().code == 0;
}

void BM_KelListToPDF(benchmark::State& state)
{
    PdfPages& pages = pdf_pages();
    const std::int16_t list = local_file_list(pages.pages);
    const std::string pdf = (pages.folder / "list.pdf").string();
    PdfListOptions options;
    for (auto _ : state) {
        if (KelListToPDF(list, pdf.c_str(), &options, 'X') != 0)
            std::abort();
        // Reading the size and removing the PDF stay outside the measured time, and the next
        // iteration has to create the file anew.
        state.PauseTiming();
        state.counters["pdf_bytes"] = static_cast<double>(fs::file_size(pdf));
        fs::remove(pdf);
        state.ResumeTiming();
    }
    SpiListClose(list);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * pdf_bench_pages);
}

void BM_TiffcpTiff2pdf(benchmark::State& state)
{
    PdfPages& pages = pdf_pages();
    const std::string joined = (pages.folder / "joined.tif").string();
    const std::string pdf = (pages.folder / "tools.pdf").string();
    std::vector<std::string> tiffcp {"tiffcp"};
    // The arguments are the program name, the 100 page files in order and the output last, 102 in
    // all.
    tiffcp.insert(tiffcp.end(), pages.pages.begin(), pages.pages.end());
    tiffcp.push_back(joined);
    for (auto _ : state) {
        // tiff2pdf runs only if tiffcp succeeded, since it reads the file that tiffcp wrote.
        if (!run_quietly(tiffcp) || !run_quietly({"tiff2pdf", "-o", pdf, joined})) {
            state.SkipWithError("tiffcp or tiff2pdf is not installed or failed");
            break;
        }
        state.PauseTiming();
        state.counters["pdf_bytes"] = static_cast<double>(fs::file_size(pdf));
        fs::remove(pdf);
        fs::remove(joined);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * pdf_bench_pages);
}

} // namespace

BENCHMARK(BM_KelListToPDF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffcpTiff2pdf)->Unit(benchmark::kMillisecond)->UseRealTime();
