// The imaging kit on a 300 dpi Group 4 letter page: the first paint fitted into a 1024 x 768
// window (decode, scale, paint) and a scrolled repaint of the kept picture, beside libvips
// making a thumbnail of the same file to the same size (its time includes starting the
// program; skipped when it is not installed); and the viewer's kit clip-and-turn beside the
// TIFF utilities' on the same page.
#include "bench/letter_page.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/kit/kit_tiff_operations.h"
#include "client/viewer/raster/tiff_utilities.h"
#include "platform/imaging/kit.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <tiffio.h>
#include <vector>

// Times a scanned page on its way to an off-screen window surface, then two clip-and-turn calls on
// the same scan. The page file is written once into a temporary folder at first use and shared by
// the benchmarks. For the two paint figures, decode() links a reader filter to a sink that fills a
// page object, and kit_paint draws that page through a ratio view. Decoding sits inside the loop
// for the first paint and ahead of it for the repaint, which is what separates those two figures.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The static initialiser runs at the first call, so the random name is drawn and the directory
// made once per process.
const fs::path& folder()
{
    static const fs::path path = [] {
        std::random_device random;
        const fs::path made = fs::temp_directory_path() / ("kelora_bench_kit." + std::to_string(random()));
        fs::create_directories(made);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder(), ignored);
        });
        return made;
    }();
    return path;
}

// A typed letter page at 300 dpi: inch margins, lines of word-like marks.
const std::string& letter_page()
{
    static const std::string name = [] {
        const std::string path = (folder() / "letter300.tif").string();
        write_letter_page(path, 3);
        return path;
    }();
    return name;
}

// The kit started with its view filters, once.
void start_kit()
{
    // The static initialiser limits the pair of calls to one per process, although several
    // benchmarks call this function and Google Benchmark may enter each of them more than once.
    static const bool started = [] {
        TasPixmInit();
        TasPixmViewInit();
        return true;
    }();
    (void)started;
}

// 1024 x 768 window surface; the page fitted: 3300 rows into 768, 2550 columns into 593.
struct Window {
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    win::HBITMAP bitmap = win::CreateBitmap(1024, 768, 1, 32, nullptr);
    Window() { win::SelectObject(dc, bitmap); }
    ~Window()
    {
        // GDI does not delete a bitmap while it is selected into a device context, so the context
        // goes first.
        win::DeleteDC(dc);
        win::DeleteObject(bitmap);
    }
};

imaging::AttributeList fitted_view()
{
    imaging::AttributeList view;
    // Height is the tighter limit: 768 / 3300 is about 0.233 against 1024 / 2550 at about 0.402.
    // The width follows as 2550 * 768 / 3300 = 593.45, cut to 593.
    view.set_ratio(imaging::attribute_x_scale, {593, 2550});
    view.set_ratio(imaging::attribute_y_scale, {768, 3300});
    view.set(imaging::attribute_horizontal_emphasis, 64);
    view.set(imaging::attribute_vertical_emphasis, 1);
    return view;
}

// Returns a new page owned by the caller. The work buffer comes from outside so that a benchmark
// can reuse one across iterations.
std::unique_ptr<imaging::KitPage> decode(std::array<std::byte, imaging::kit_work_buffer_bytes>& work)
{
    imaging::FilterRecord reader, sink;
    imaging::kit_load_filter("F_PIXIF", reader);
    imaging::kit_load_filter("PIXMISIS", sink);
    auto page = imaging::kit_page_create();
    imaging::kit_set_input(reader, std::string_view("," + letter_page()));
    imaging::kit_set_target(sink, page.get());
    // The reader has to know its sink, and the sink its page, before kit_run moves any data. The
    // sink gets only a plain pointer, so the page must outlive the run.
    imaging::filter_message(reader, imaging::kit_message_link, 0, &sink);
    imaging::kit_run(reader, work);
    imaging::kit_unload_filter(reader);
    imaging::kit_unload_filter(sink);
    return page;
}

void BM_KitFirstPaintFitted(benchmark::State& state)
{
    start_kit();
    Window window;
    std::array<std::byte, imaging::kit_work_buffer_bytes> work {};
    const win::RECT client {0, 0, 1024, 768};
    for (auto _ : state) {
        // A fresh page each time round keeps the decode in every measured paint; it is released at
        // the end of the iteration.
        const auto page = decode(work);
        const auto view = fitted_view();
        benchmark::DoNotOptimize(imaging::kit_paint(window.dc, *page, &view, client, nullptr, imaging::paint_display, 0));
    }
}

void BM_KitScrolledRepaint(benchmark::State& state)
{
    start_kit();
    Window window;
    std::array<std::byte, imaging::kit_work_buffer_bytes> work {};
    const auto page = decode(work);
    auto view = fitted_view();
    const win::RECT client {0, 0, 1024, 768};
    // One paint ahead of the loop keeps the cost of the first one out of the repaint figure.
    imaging::kit_paint(window.dc, *page, &view, client, nullptr, imaging::paint_display, 0);
    int scroll = 0;
    for (auto _ : state) {
        // The position goes 0, 1, 0, 1, so each repaint asks for a different position than the one
        // before it.
        view.set(imaging::tag_y_position, scroll++ % 2);
        benchmark::DoNotOptimize(imaging::kit_paint(window.dc, *page, &view, client, nullptr, imaging::paint_display, 0));
    }
}

// Runs a program found through PATH and waits for it; true only for a normal exit with code 0. The
// list must hold at least the program name, since argv[0] is what gets started.
bool run(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    // These pointers borrow the strings in arguments, which outlive the call; the cast only meets
    // the signature of posix_spawnp.
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number instead of setting errno; on failure there is no child
    // to wait for.
    if (started != 0)
        return false;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_VipsThumbnailFitted(benchmark::State& state)
{
    const std::string out = (folder() / "thumb.png").string();
    for (auto _ : state) {
        if (!run({"vips", "thumbnail", letter_page(), out, "1024", "--height", "768"})) {
            state.SkipWithError("vips (libvips-tools) is not installed or failed");
            break;
        }
    }
}

void BM_KitTiffClipRotate(benchmark::State& state)
{
    start_kit();
    const std::string out = (folder() / "kit_clip.tif").string();
    // Takes the same 1, 1, 6.5, 9 and 90 as BM_TiffUtilitiesClipRotate, so both figures cover the
    // same cut and turn.
    for (auto _ : state)
        benchmark::DoNotOptimize(TasPixmTiffClipRotate(letter_page(), out, 1, 1, 6.5, 9, 90, 1));
    // Runs once after the loop, outside the measured time.
    TasPixmTiffClipRotate("", "", 0, 0, 0, 0, 0, 2);
}

void BM_TiffUtilitiesClipRotate(benchmark::State& state)
{
    const std::string out = (folder() / "util_clip.tif").string();
    for (auto _ : state)
        benchmark::DoNotOptimize(TiffClipRotate(letter_page(), out, 1, 1, 6.5, 9, 90, 0));
}

BENCHMARK(BM_KitFirstPaintFitted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitScrolledRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VipsThumbnailFitted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitTiffClipRotate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffUtilitiesClipRotate)->Unit(benchmark::kMillisecond);

} // namespace
