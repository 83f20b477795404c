// Raster pages into Group 4 TIFF files at 300 dots per inch: a letter page of 40 boxes and 10
// shaded fills drawn into the page raster, dithered, encoded, and the whole page end writing
// its file; beside Ghostscript rendering an equivalent 100-page PDF (written here) to G4 in
// one run, so that its start-up is spread over the pages. items_per_second (pages) is the
// figure to compare.
#include "base/log.h"
#include "client/viewer/raster/bitonal_rotate.h"
#include "platform/sys/spawn.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/raster/page_files.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/raster_graphics.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int ghostscript_pages = 100;

struct Rect {
    int column, row, width, height; // dots
    int shading; // 0: black
};

// 40 box outlines, 3 dots thick, in a 5 × 8 grid, and 10 shaded fills of 20 %.
std::vector<Rect> page_rectangles()
{
    std::vector<Rect> rects;
    for (int i = 0; i < 40; ++i) {
        const int column = 150 + (i % 5) * 450;
        const int row = 200 + (i / 5) * 380;
        const int width = 420, height = 340, bar = 3;
        rects.push_back({column, row, width, bar, 0});
        rects.push_back({column, row + height - bar, width, bar, 0});
        rects.push_back({column, row, bar, height, 0});
        rects.push_back({column + width - bar, row, bar, height, 0});
    }
    for (int i = 0; i < 10; ++i)
        rects.push_back({160 + (i % 5) * 450, 210 + (i / 5) * 1520, 400, 300, 20});
    return rects;
}

struct Job {
    Job()
    {
        std::string pattern = (fs::temp_directory_path() / "kelora-bench-raster-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        quiet = std::fopen("/dev/null", "w");
        zun_logerr_redirect(quiet);
        rects = page_rectangles();
        write_pdf();
    }
    ~Job()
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
    }
    void draw() const
    {
        PclState& state = pcl_state();
        for (const Rect& r : rects) {
            pcl_cursor() = {r.column * 24, r.row * 24};
            state.rect_width = r.width * 24;
            state.rect_height = r.height * 24;
            state.area_fill = r.shading;
            pcl_fill_rect(r.shading == 0 ? "0" : "2");
        }
    }
    // The same page in PDF (points, origin at the bottom left), 100 times.
    void write_pdf()
    {
        std::string content;
        for (const Rect& r : rects) {
            char line[160];
            const double gray = r.shading == 0 ? 0.0 : 0.8;
            std::snprintf(line, sizeof line, "%.1f g %.2f %.2f %.2f %.2f re f\n", gray, r.column * 0.24,
                792 - (r.row + r.height) * 0.24, r.width * 0.24, r.height * 0.24);
            content += line;
        }
        std::string pdf = "%PDF-1.4\n";
        std::vector<std::size_t> offsets;
        auto object = [&](const std::string& body) {
            offsets.push_back(pdf.size());
            pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
        };
        object("<< /Type /Catalog /Pages 2 0 R >>");
        std::string kids;
        for (int i = 0; i < ghostscript_pages; ++i)
            kids += std::to_string(4 + i) + " 0 R ";
        object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(ghostscript_pages) + " >>");
        object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
        for (int i = 0; i < ghostscript_pages; ++i)
            object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>");
        const std::size_t xref = pdf.size();
        pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (const std::size_t offset : offsets) {
            char entry[24];
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
            pdf += entry;
        }
        pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
            + std::to_string(xref) + "\n%%EOF\n";
        std::ofstream((folder / "pages.pdf").string(), std::ios::binary) << pdf;
    }
    fs::path folder;
    std::FILE* quiet = nullptr;
    std::vector<Rect> rects;
};

Job& job()
{
    static Job the_job;
    return the_job;
}

void pages_per_second(benchmark::State& state, int pages_an_iteration)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * pages_an_iteration);
}

// Drawing alone: the lazy clear of the raster and the 50 rectangles.
void BM_RasterPageDraw(benchmark::State& state)
{
    job().start();
    for (auto _ : state) {
        mark_raster_page_clear();
        job().draw();
        benchmark::DoNotOptimize(current_raster_page()->pixels.data());
    }
    pages_per_second(state, 1);
}
BENCHMARK(BM_RasterPageDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

// The grey page dithered to 1-bit rows, turned by range(0) degrees (90: landscape fax and
// Xerox pages).
void BM_RasterPageDither(benchmark::State& state)
{
    job().start();
    job().draw();
    const PageRaster& raster = *current_raster_page();
    const int angle = static_cast<int>(state.range(0));
    const bool turned = angle % 180 != 0;
    for (auto _ : state) {
        rotate_gray_dither(angle, raster.pixels, raster.height, raster.width, turned ? raster.width : raster.height,
            turned ? raster.height : raster.width,
            [](int, std::span<const std::uint8_t> bits) {
                benchmark::DoNotOptimize(bits.data());
                return 0;
            });
    }
    pages_per_second(state, 1);
}
BENCHMARK(BM_RasterPageDither)->Arg(0)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();

// Dithered rows encoded into a G4 file.
void BM_RasterPageEncode(benchmark::State& state)
{
    job().start();
    job().draw();
    const PageRaster& raster = *current_raster_page();
    std::vector<std::vector<std::uint8_t>> rows;
    rotate_gray_dither(0, raster.pixels, raster.height, raster.width, raster.height, raster.width,
        [&](int, std::span<const std::uint8_t> bits) {
            rows.emplace_back(bits.begin(), bits.end());
            return 0;
        });
    const std::string path = (job().folder / "encoded.tif").string();
    for (auto _ : state) {
        open_tiff(path, "G4", raster.height, raster.width, 300, 300, 0);
        for (std::size_t y = 0; y < rows.size(); ++y)
            tiff_write_row(static_cast<int>(y), rows[y]);
        tiff_page_close();
    }
    pages_per_second(state, 1);
}
BENCHMARK(BM_RasterPageEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole page: drawing and the page end writing its G4 file.
void BM_RasterPageToG4(benchmark::State& state)
{
    job().start();
    for (auto _ : state) {
        job().draw();
        pcl_page_end();
        page_file_counter() = 0;
    }
    pages_per_second(state, 1);
}
BENCHMARK(BM_RasterPageToG4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ghostscript over the 100-page PDF in one run; skipped without Ghostscript.
void BM_GhostscriptPdfToG4_300(benchmark::State& state)
{
    const std::string folder = job().folder.string();
    sys::SpawnPlan plan;
    plan.argv = {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg4", "-r300",
        "-sOutputFile=" + folder + "/gs%03d.tif", folder + "/pages.pdf"};
    plan.input = sys::StreamSource::null_device();
    plan.output = sys::StreamSource::null_device();
    plan.error = sys::StreamSource::null_device();
    for (auto _ : state) {
        sys::SpawnResult started = sys::spawn(plan);
        if (started.error != 0) {
            state.SkipWithError("Ghostscript (gs) is not installed: comparison skipped");
            break;
        }
        if (started.process.wait().code != 0) {
            state.SkipWithError("Ghostscript failed");
            break;
        }
    }
    pages_per_second(state, ghostscript_pages);
}
BENCHMARK(BM_GhostscriptPdfToG4_300)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
