// Image placement: a letter page scanned at 300 dpi (Group 4) placed at natural size as a
// scanned page and written as a Group 4 page file, beside Ghostscript rendering a 100-page
// PDF that tiff2pdf makes of the same scan to Group 4 at 300 dpi in one run (its start-up
// spread over the pages); items_per_second (pages) is the figure to compare. Also the grey
// scaling and the dither that every placement runs through, in megapixels per second.
#include "base/log.h"
#include "client/viewer/raster/bitonal_zoom.h"
#include "platform/sys/spawn.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/raster/image_placement.h"
#include "spi/output/raster/page_files.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/testing/image_fixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace {

constexpr int scan_pages = 100;
constexpr int scan_width = 2550;
constexpr int scan_height = 3300;

// Something like a typed page: lines of words of black strokes, about 8 % of the dots.
bool scan_dark(int x, int y)
{
    if (x < 225 || x >= 2325 || y < 300 || y >= 3000)
        return false;
    const int line = (y - 300) % 50;
    const int word = (x * 7 + (y / 50) * 131) % 300;
    return line < 30 && word < 220 && ((x / 3 + y / 4) % 5 == 0 || line % 10 < 2);
}

struct ScanJob {
    ScanJob()
    {
        std::string pattern = (fs::temp_directory_path() / "kelora-bench-image-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        quiet = std::fopen("/dev/null", "w");
        zun_logerr_redirect(quiet);
        scan = (folder / "scan.tif").string();
        if (!write_tiff_fixture(scan, {.width = scan_width, .height = scan_height, .compression = 4, .resolution = 300},
                [](int x, int y) { return FixtureSamples {scan_dark(x, y) ? 1 : 0}; }))
            std::abort();
    }
    ~ScanJob()
    {
        zun_logerr_redirect(nullptr);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (quiet)
            std::fclose(quiet);
    }
    // A G4 job at letter size, page files into the folder.
    void start() const
    {
        output_mode_reset();
        output_mode().pcl5_output = false;
        pcl_model_reset();
        raster_page_files_reset();
        output_mode().output_location = folder.string();
        page_file_names_suppressed() = true;
        pcl_reset();
        page_layout().scale_mode = 0;
    }
    // The 100-page PDF of the scan: tiffcp joins 100 copies, tiff2pdf converts them. False
    // when either tool is missing or fails.
    bool make_pdf() const
    {
        const std::string pdf = (folder / "pages.pdf").string();
        if (fs::exists(pdf))
            return true;
        const std::string joined = (folder / "pages.tif").string();
        std::vector<std::string> join {"tiffcp"};
        for (int i = 0; i < scan_pages; ++i)
            join.push_back(scan);
        join.push_back(joined);
        return quiet_run(join) && quiet_run({"tiff2pdf", "-o", pdf, joined});
    }
    static bool quiet_run(const std::vector<std::string>& argv)
    {
        sys::SpawnPlan plan;
        plan.argv = argv;
        plan.input = sys::StreamSource::null_device();
        plan.output = sys::StreamSource::null_device();
        plan.error = sys::StreamSource::null_device();
        sys::SpawnResult started = sys::spawn(plan);
        return started.error == 0 && started.process.wait().code == 0;
    }
    fs::path folder;
    std::FILE* quiet = nullptr;
    std::string scan;
};

ScanJob& scan_job()
{
    static ScanJob the_job;
    return the_job;
}

void megapixels_per_second(benchmark::State& state, double pixels)
{
    state.counters["MP/s"]
        = benchmark::Counter(pixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// The scanned page placed at natural size and written as a G4 page file.
void BM_ImagePageToG4(benchmark::State& state)
{
    scan_job().start();
    for (auto _ : state) {
        double ys = 1, xs = 1;
        if (place_tiff(scan_job().scan, 0, 0, 0, 0, ys, xs, std::nullopt) != 1) {
            state.SkipWithError("the scan could not be placed");
            break;
        }
        pcl_page_end();
        page_file_counter() = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ImagePageToG4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ghostscript over the 100-page PDF of the scan in one run; skipped without the tools.
void BM_GhostscriptScanPdfToG4_300(benchmark::State& state)
{
    if (!scan_job().make_pdf()) {
        state.SkipWithError("tiffcp or tiff2pdf is not installed: comparison skipped");
        return;
    }
    const std::string folder = scan_job().folder.string();
    for (auto _ : state) {
        if (!ScanJob::quiet_run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg4", "-r300",
                "-sOutputFile=" + folder + "/gs%03d.tif", folder + "/pages.pdf"})) {
            state.SkipWithError("Ghostscript (gs) is missing or failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * scan_pages);
}
BENCHMARK(BM_GhostscriptScanPdfToG4_300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Grey scaling of a letter page at 300 dpi: range(0) percent of its size.
void BM_ImageZoomGray(benchmark::State& state)
{
    std::vector<std::uint8_t> source(static_cast<std::size_t>(scan_width) * scan_height);
    for (int y = 0; y < scan_height; ++y)
        for (int x = 0; x < scan_width; ++x)
            source[static_cast<std::size_t>(y) * scan_width + static_cast<std::size_t>(x)] = scan_dark(x, y) ? 0 : 255;
    const int percent = static_cast<int>(state.range(0));
    const int tw = scan_width * percent / 100;
    const int th = scan_height * percent / 100;
    for (auto _ : state)
        zoom_gray_whole(
            scan_width, scan_height, tw, th,
            [&](int row, std::span<std::uint8_t> buffer) {
                std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(row) * scan_width, buffer.size(), buffer.begin());
            },
            [](int, std::span<const std::uint8_t> pixels) { benchmark::DoNotOptimize(pixels.data()); });
    megapixels_per_second(state, static_cast<double>(tw) * th);
}
BENCHMARK(BM_ImageZoomGray)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// Error-diffusion dither of a letter page of grey rows to 1 bit.
void BM_ImageDitherRows(benchmark::State& state)
{
    std::vector<std::uint8_t> row(scan_width);
    for (int x = 0; x < scan_width; ++x)
        row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>((x * 37) % 256);
    for (auto _ : state)
        for (int y = 0; y < scan_height; ++y)
            benchmark::DoNotOptimize(dither_row(y, row).data());
    megapixels_per_second(state, static_cast<double>(scan_width) * scan_height);
}
BENCHMARK(BM_ImageDitherRows)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
