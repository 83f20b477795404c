// Whole-page recognition of 20 made pages (Group 4, 300 dpi, twelve lines of 12-point text
// each) through the OCR library's real engine, as a whole-page job drives it (Initialize,
// then LoadImage, SetZone(null), RecognizeWholePage and UnloadImage per page, Terminate);
// beside it, in the same run, the tesseract program on a list file of the same pages with the
// same language, page segmentation mode (automatic) and resolution. The ratio is the
// engine's own overhead over the recognition.
#include "platform/sys/spawn.h"
#include "spi/ocr/ocr_engine.h"
#include "spi/ocr/testing/page_maker.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int whole_pages = 20;

const char* const page_lines[] = {"Statement of account for March", "Customer number 48213 North Branch",
    "Invoice 4711 dated 03/14 paid in full", "Balance brought forward 1,284.50", "Payments received 640.00",
    "Interest charged at the usual rate", "Please quote the reference on every letter",
    "Our office is open from nine to five", "Thank you for your custom this year", "Amount now due 644.50",
    "Pay by the end of the month please", "Page footer with the branch address"};

// The pages in a folder of their own, removed with them at exit.
struct WholePages {
    fs::path folder;
    std::vector<std::string> pages;
    std::string list_file;
    ~WholePages()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

void make_whole_pages(WholePages& out)
{
    out.folder = fs::temp_directory_path() / ("kelora-ocr-bench-" + std::to_string(::getpid()));
    fs::create_directories(out.folder);
    out.list_file = (out.folder / "pages.txt").string();
    std::ofstream list(out.list_file);
    for (int n = 0; n < whole_pages; ++n) {
        ocr_testing::PageMaker page(8.5, 11, 300, 300);
        int line = 0;
        for (const char* text : page_lines)
            page.text(1.0, 1.0 + 0.4 * line++, std::to_string(n + 1) + " " + text);
        const std::string path = (out.folder / ("page" + std::to_string(n) + ".tif")).string();
        page.write_group4(path);
        out.pages.push_back(path);
        list << path << '\n';
    }
}

const WholePages& whole_pages_made()
{
    static WholePages made;
    if (made.pages.empty())
        make_whole_pages(made);
    return made;
}

void OcrWholePages_Kelocr(benchmark::State& state)
{
    const WholePages& made = whole_pages_made();
    const std::optional<OcrEngine> engine = load_ocr_engine("tesseract");
    if (!engine) {
        state.SkipWithError("the real engine does not load");
        return;
    }
    const std::string text = (made.folder / "kelocr.txt").string();
    for (auto _ : state) {
        if (engine->Initialize() != 0) {
            state.SkipWithError("no language model");
            return;
        }
        for (const std::string& page : made.pages) {
            engine->LoadImage(page.c_str(), "");
            engine->SetZone(nullptr);
            engine->RecognizeWholePage(text.c_str());
            engine->UnloadImage();
        }
        engine->Terminate();
    }
    state.counters["pages"] = benchmark::Counter(
        static_cast<double>(state.iterations() * whole_pages), benchmark::Counter::kIsRate);
}
BENCHMARK(OcrWholePages_Kelocr)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void OcrWholePages_TesseractProgram(benchmark::State& state)
{
    const WholePages& made = whole_pages_made();
    sys::SpawnPlan plan;
    plan.argv = {"tesseract", made.list_file, (made.folder / "program").string(), "-l", "eng", "--psm", "3", "--dpi",
        "300"};
    plan.output = sys::StreamSource::null_device();
    plan.error = sys::StreamSource::null_device();
    for (auto _ : state) {
        sys::SpawnResult started = sys::spawn(plan);
        if (started.error != 0 || started.process.wait().code != 0) {
            state.SkipWithError("the tesseract program did not run");
            return;
        }
    }
    state.counters["pages"] = benchmark::Counter(
        static_cast<double>(state.iterations() * whole_pages), benchmark::Counter::kIsRate);
}
BENCHMARK(OcrWholePages_TesseractProgram)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
