// Barcode zones over a registered barcode results file of 1,000 and 5,000 pages (three codes a
// page, 3 zones a page, pages in order), as a page-list OCR run asks for them, each zone's value
// appended to the result file; beside it, in the same run, one pass reading every line of the
// same file. Both files lie on the memory file system. Time per page at 5,000 pages against
// 1,000 shows the lookups are linear; the ratio to the pass is the cost of the zones.
#include "base/env_overlay.h"
#include "spi/ocr/barcode_results.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A private folder, removed with its files at exit.
struct BarcodeBenchFolder {
    fs::path path;
    BarcodeBenchFolder()
    {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        path = base / ("kelora-barcode-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
        fs::permissions(path, fs::perms::owner_all);
        zun_putenv("KELTMP=" + path.string());
    }
    ~BarcodeBenchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& barcode_bench_folder()
{
    static const BarcodeBenchFolder folder;
    return folder.path;
}

std::string results_file(int pages)
{
    const std::string path = (barcode_bench_folder() / ("results-" + std::to_string(pages) + ".txt")).string();
    if (fs::exists(path))
        return path;
    std::ofstream out(path);
    for (int page = 0; page < pages; ++page) {
        out << page;
        for (int code = 0; code < 3; ++code) {
            const int top = 300 + 900 * code;
            out << ",P" << page << "-" << code << "," << 300 << ',' << top << ',' << 900 << ',' << top + 120
                << ",CODE-128";
        }
        out << '\n';
    }
    return path;
}

void OcrBarcodeZones(benchmark::State& state)
{
    const int pages = static_cast<int>(state.range(0));
    const std::string file = results_file(pages);
    if (register_barcode_file(file.c_str(), 0) != 0) {
        state.SkipWithError("the results file cannot be registered");
        return;
    }
    const std::string result = (barcode_bench_folder() / "zones.txt").string();
    for (auto _ : state) {
        std::ofstream(result, std::ios::trunc);
        for (int page = 0; page < pages; ++page)
            for (int zone = 0; zone < 3; ++zone)
                OcrProcessBarcodeResults(page, result, "DI", 0, 200 + 900 * zone, 200, 800, 400);
    }
    register_barcode_file(nullptr, 0);
    // Seconds per page.
    state.counters["per_page"] = benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(OcrBarcodeZones)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void OcrBarcodeFileOnePass(benchmark::State& state)
{
    const int pages = static_cast<int>(state.range(0));
    const std::string file = results_file(pages);
    for (auto _ : state) {
        std::ifstream in(file);
        std::size_t characters = 0;
        for (std::string line; std::getline(in, line);)
            characters += line.size();
        benchmark::DoNotOptimize(characters);
    }
}
BENCHMARK(OcrBarcodeFileOnePass)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
