// Vector drawing in PCL5: a polygon of 10,000 points and a pen stroke of 5,000 points written
// as HP-GL/2 into a folder destination, beside formatting the same device coordinates with
// std::to_chars into a string in the same run. items_per_second (points) is the figure to
// compare.
#include "api/core/services/pen_strokes.h"
#include "base/log.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/pcl_state.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int polygon_points = 10000;
constexpr int stroke_points = 5000;
// Drawings per job, so that the job's file is not what is measured.
constexpr int per_job = 10;

struct Drawing {
    Drawing()
    {
        std::string pattern = (fs::temp_directory_path() / "kelora-bench-vectors-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        fs::create_directories(folder / "jobs");
        // A star-like outline in 300-dpi units: every point a small step from the one before.
        for (int i = 0; i < polygon_points; ++i)
            deltas.push_back({(i % 7) - 3.0, (i % 5) - 2.0});
        PenStroke stroke;
        for (int i = 0; i < stroke_points; ++i)
            stroke.push_back({static_cast<std::int16_t>(100 + i % 400), static_cast<std::int16_t>(200 + (i * 3) % 150), 0});
        stroke_file = (folder / "sign.pen").string();
        if (!write_pen_stroke_file(stroke_file, {stroke}, 300))
            std::abort();
        quiet = std::fopen("/dev/null", "w");
    }
    ~Drawing()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (quiet)
            std::fclose(quiet);
    }
    fs::path folder;
    std::vector<std::pair<double, double>> deltas; // v, h
    std::string stroke_file;
    std::FILE* quiet = nullptr;
};

Drawing& drawing()
{
    static Drawing d;
    return d;
}

// Opens a job, runs the drawing, closes the job and removes its file outside the timing.
template <class Draw> void in_job(benchmark::State& state, Drawing& d, int& job, Draw draw)
{
    std::string name;
    if (!lp_open_printer((d.folder / "jobs").string(), "-o raw", name, 256))
        std::abort();
    lp_start_job("job" + std::to_string(job++));
    raster_job_start();
    pcl_page_prologue();
    draw();
    const std::string path = lp_destination().job_file_path;
    if (!lp_close_printer())
        std::abort();
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
}

void BM_PclPolygon(benchmark::State& state)
{
    Drawing& d = drawing();
    zun_logerr_redirect(d.quiet);
    output_mode_reset();
    int job = 0;
    for (auto _ : state)
        in_job(state, d, job, [&] {
            for (int n = 0; n < per_job; ++n) {
                for (const auto& [v, h] : d.deltas)
                    add_point(v, h);
                draw_polygon("odd", 300, "s50", "", "");
            }
        });
    state.SetItemsProcessed(state.iterations() * per_job * polygon_points);
    zun_logerr_redirect(nullptr);
}
BENCHMARK(BM_PclPolygon);

void BM_PclPenStroke(benchmark::State& state)
{
    Drawing& d = drawing();
    zun_logerr_redirect(d.quiet);
    output_mode_reset();
    int job = 0;
    for (auto _ : state)
        in_job(state, d, job, [&] {
            for (int n = 0; n < per_job; ++n)
                draw_penstroke(d.stroke_file, 300, "");
        });
    state.SetItemsProcessed(state.iterations() * per_job * stroke_points);
    zun_logerr_redirect(nullptr);
}
BENCHMARK(BM_PclPenStroke);

// The same number of coordinate pairs formatted as ",h,v" with std::to_chars.
void BM_ToCharsCoordinates(benchmark::State& state)
{
    Drawing& d = drawing();
    for (auto _ : state) {
        std::string out;
        out.reserve(8192);
        double v = 0, h = 0;
        char buffer[16];
        for (const auto& [dv, dh] : d.deltas) {
            v += dv;
            h += dh;
            out += ',';
            out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, static_cast<int>(h)).ptr);
            out += ',';
            out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, static_cast<int>(v)).ptr);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * polygon_points);
}
BENCHMARK(BM_ToCharsCoordinates);

} // namespace
