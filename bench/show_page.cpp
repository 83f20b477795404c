// Showing a local 300 dpi Group 4 letter page through TasDisplayFile into a 1024 x 768
// graphics view, the first paint included; beside the imaging layer's own decode and first
// paint of the same page fitted to the same box, and libvips decoding it and fitting it to
// that box in this process (vips_thumbnail).
#include "bench/letter_page.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/show/show.h"
#include "platform/imaging/kit.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/surface_test_driver.h"
#include "platform/win/gdi/surfaces.h"
#include "platform/win/window.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <tiffio.h>
#include <vector>
#include <vips/vips.h>

namespace {

namespace fs = std::filesystem;

const fs::path& show_bench_folder()
{
    static const fs::path path = [] {
        std::random_device random;
        const fs::path made = fs::temp_directory_path() / ("kelora_bench_show." + std::to_string(random()));
        fs::create_directories(made);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(show_bench_folder(), ignored);
        });
        return made;
    }();
    return path;
}

// A typed letter page at 300 dpi: inch margins, lines of word-like marks.
const std::string& show_bench_letter()
{
    static const std::string name = [] {
        const std::string path = (show_bench_folder() / "letter300.tif").string();
        write_letter_page(path, 3);
        return path;
    }();
    return name;
}

// The display frame with one maximised page window whose graphics view is 1024 x 768.
struct ShowBenchFrame {
    win::SurfaceTestDriver ui;
    win::HWND frame = nullptr;
    IFile page;
    bool ready = false;

    ShowBenchFrame()
    {
        ui.set_screen_size({1600, 1200});
        frame = TasCreateDisplay(nullptr, nullptr, "BENCH.INI", nullptr, 1);
        if (!frame)
            return;
        default_page_state().zoom = -1; // fit in the window
        page.page_type = 'T';
        page.path = show_bench_letter();
        if (!TasDisplayFile(&page, nullptr))
            return;
        // Grow the frame until the view's client area is the wanted box.
        PageState* state = page_state_of(active_page_window());
        win::RECT outer;
        win::GetWindowRect(frame, &outer);
        win::RECT view;
        win::GetClientRect(state->graphics_view, &view);
        win::MoveWindow(frame, 0, 0, outer.width() + 1024 - view.right, outer.height() + 768 - view.bottom, 1);
        win::GetClientRect(state->graphics_view, &view);
        ready = view.right == 1024 && view.bottom == 768;
    }
    ~ShowBenchFrame() { TasDestroyDisplay(); }

    // Shows the page again and paints the view.
    bool show()
    {
        if (!TasDisplayFile(&page, nullptr))
            return false;
        PageState* state = page_state_of(active_page_window());
        win::InvalidateRect(state->graphics_view, nullptr, 0);
        win::UpdateWindow(state->graphics_view);
        return state->image_height == 768 && ui.surfaces.picture(state->graphics_view).has_value();
    }
};

void BM_ShowTiffPageThroughTasDisplayFile(benchmark::State& state)
{
    ShowBenchFrame frame;
    if (!frame.ready) {
        state.SkipWithError("the page window could not be made 1024 x 768");
        return;
    }
    for (auto _ : state)
        if (!frame.show()) {
            state.SkipWithError("the page was not shown fitted");
            break;
        }
}

// The imaging layer alone: decode the page and paint it fitted to 1024 x 768.
void BM_ShowKitFirstPaint(benchmark::State& state)
{
    TasPixmInit();
    TasPixmViewInit();
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    win::HBITMAP bitmap = win::CreateBitmap(1024, 768, 1, 32, nullptr);
    win::SelectObject(dc, bitmap);
    std::array<std::byte, imaging::kit_work_buffer_bytes> work {};
    const win::RECT client {0, 0, 1024, 768};
    for (auto _ : state) {
        imaging::FilterRecord reader, sink;
        imaging::kit_load_filter("F_PIXIF", reader);
        imaging::kit_load_filter("PIXMISIS", sink);
        auto page = imaging::kit_page_create();
        imaging::kit_set_input(reader, std::string_view("," + show_bench_letter()));
        imaging::kit_set_target(sink, page.get());
        imaging::filter_message(reader, imaging::kit_message_link, 0, &sink);
        imaging::kit_run(reader, work);
        imaging::kit_unload_filter(reader);
        imaging::kit_unload_filter(sink);
        imaging::AttributeList view;
        view.set_ratio(imaging::attribute_x_scale, {593, 2550});
        view.set_ratio(imaging::attribute_y_scale, {768, 3300});
        view.set(imaging::attribute_horizontal_emphasis, 64);
        view.set(imaging::attribute_vertical_emphasis, 1);
        benchmark::DoNotOptimize(imaging::kit_paint(dc, *page, &view, client, nullptr, imaging::paint_display, 0));
    }
    win::DeleteDC(dc);
    win::DeleteObject(bitmap);
    TasPixmViewFree();
    TasPixmFree();
}

// libvips in this process: decode and fit to 1024 x 768, the pixels made.
void BM_ShowVipsThumbnail(benchmark::State& state)
{
    if (VIPS_INIT("kelora_bench")) {
        state.SkipWithError("libvips did not start");
        return;
    }
    for (auto _ : state) {
        VipsImage* fitted = nullptr;
        if (vips_thumbnail(show_bench_letter().c_str(), &fitted, 1024, "height", 768, nullptr) != 0) {
            state.SkipWithError("vips_thumbnail failed");
            break;
        }
        std::size_t size = 0;
        void* pixels = vips_image_write_to_memory(fitted, &size);
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
        g_object_unref(fitted);
    }
}

BENCHMARK(BM_ShowTiffPageThroughTasDisplayFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowKitFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowVipsThumbnail)->Unit(benchmark::kMillisecond);

} // namespace
