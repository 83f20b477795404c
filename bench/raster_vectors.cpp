// Vector drawing into the page raster at 300 dots per inch on a letter page, once with the
// OSMesa drawing and once with the scan converter: 20 box outlines drawn as closed lines 3
// dots wide, 10 long diagonal lines 1 dot wide and a polygon with a hole (odd rule, 20 %
// shading, opaque). items_per_second (pages) is the figure to compare; the page raster is
// cleared between pages as at a page end.
#include "spi/output/destination/output_mode.h"
#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/raster_graphics.h"
#include "spi/output/raster/vector_raster.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct VectorPage {
    std::vector<std::vector<RasterPoint>> boxes;
    std::vector<std::vector<RasterPoint>> diagonals;
    std::vector<std::vector<RasterPoint>> polygon;
};

VectorPage vector_page()
{
    VectorPage page;
    for (int i = 0; i < 20; ++i) {
        const int left = 150 + (i % 4) * 560;
        const int top = 200 + (i / 4) * 600;
        page.boxes.push_back({{left, top}, {left + 500, top}, {left + 500, top + 520}, {left, top + 520}, {left, top}});
    }
    for (int i = 0; i < 10; ++i)
        page.diagonals.push_back({{100 + i * 200, 100}, {2400 - i * 150, 3100}});
    page.polygon = {{{1275, 1000}, {1600, 2300}, {600, 1500}, {1950, 1500}, {950, 2300}},
        {{1150, 1550}, {1400, 1550}, {1400, 1800}, {1150, 1800}}};
    return page;
}

void draw_vector_page(benchmark::State& state, RasterVectorDrawing& drawing)
{
    // A page the model ejects on its own (a reset after drawing) goes to a private folder.
    std::string folder = (std::filesystem::temp_directory_path() / "kelora-bench-vectors-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        std::abort();
    output_mode_reset();
    output_mode().pcl5_output = false;
    output_mode().output_location = folder;
    pcl_model_reset();
    pcl_reset();
    pcl_page_setup();
    const VectorPage page = vector_page();
    for (auto _ : state) {
        mark_raster_page_clear();
        ensure_raster_page();
        pcl_state().drawing_value = 0;
        pcl_select_pattern(2, 100);
        for (const auto& box : page.boxes)
            drawing.polyline(box, 0.01);
        for (const auto& line : page.diagonals)
            drawing.polyline(line, 0.001);
        pcl_select_pattern(2, 20);
        drawing.polygon(page.polygon, true, true);
        flush_raster_page();
        benchmark::DoNotOptimize(current_raster_page()->pixels.data());
    }
    state.SetItemsProcessed(state.iterations());
    pcl_model_reset();
    output_mode_reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void BM_VectorPageOsMesa(benchmark::State& state)
{
    RasterVectorDrawing* mesa = mesa_vector_drawing();
    if (!mesa) {
        state.SkipWithError("no OSMesa RGBA context");
        return;
    }
    draw_vector_page(state, *mesa);
}
BENCHMARK(BM_VectorPageOsMesa)->Unit(benchmark::kMillisecond);

void BM_VectorPageScan(benchmark::State& state) { draw_vector_page(state, scan_vector_drawing()); }
BENCHMARK(BM_VectorPageScan)->Unit(benchmark::kMillisecond);

} // namespace
