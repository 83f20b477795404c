// The TIFF operations on letter pages in Group 4 at 300 and 600 dpi: quarter turn, clip,
// zoom to fit a 1024 x 768 window, and split and join of a 100-page file; beside them the
// same jobs done by libvips and the libtiff tools on the same files, when those programs are
// installed (their times include starting the program).
#include "client/viewer/raster/tiff_utilities.h"

#include "client/viewer/raster/bitonal_zoom.h"
#include "client/viewer/raster/device_resolution.h"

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

// Handed to posix_spawnp in run, so the outside programs get this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Sets both the page count of the long input file and the number of names from page_names. The two
// must agree, because the loops that prepare the joins index the names by page and stop only when
// the input runs out.
constexpr int split_pages = 100;

const fs::path& tiff_utilities_bench_folder()
{
    static const fs::path folder = [] {
        std::random_device random;
        // The random number in the name keeps runs that share a temporary directory apart.
        const fs::path path
            = fs::temp_directory_path() / ("kelora_bench_tiff." + std::to_string(random()));
        fs::create_directories(path);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(tiff_utilities_bench_folder(), ignored);
        });
        return path;
    }();
    return folder;
}

std::string in_bench(const std::string& name)
{
    return (tiff_utilities_bench_folder() / name).string();
}

// A typed letter page: margins of an inch, lines of word-like runs of glyph-sized marks.
void write_letter_pages(TIFF* tiff, int dpi, int pages)
{
    // Letter paper is 8.5 by 11 inches: 2550 x 3300 pixels at 300 dpi, 5100 x 6600 at 600.
    const int width = dpi * 17 / 2;
    const int length = dpi * 11;
    // Rows are rounded up to whole bytes: 2550 pixels need 318.75, so 319.
    const int stride = (width + 7) / 8;
    std::vector<std::uint8_t> page(
        static_cast<std::size_t>(stride) * static_cast<std::size_t>(length));
    for (int n = 0; n < pages; ++n) {
        std::fill(page.begin(), page.end(), 0);
        // The seeds run from 1 to 7 and repeat, so pages 0 and 7 are alike. A fixed seed gives the
        // same marks on each run, which keeps timings comparable.
        std::mt19937 random(static_cast<unsigned>(n % 7 + 1));
        // Blackens a rectangle, cut off at the right and bottom edges of the page. The leftmost
        // pixel is the high bit of its byte: x = 10 falls in byte 1 with mask 0x80 >> 2 = 0x20.
        auto mark = [&](int x0, int y0, int w, int h) {
            for (int y = y0; y < y0 + h && y < length; ++y) {
                for (int x = x0; x < x0 + w && x < width; ++x)
                    page[static_cast<std::size_t>(y * stride + x / 8)]
                        |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        };
        // A twelfth of an inch, 25 pixels at 300 dpi. Lines are two glyphs apart, so six to the
        // inch and 54 between the margins.
        const int glyph = dpi / 12;
        for (int y = dpi; y < length - dpi; y += glyph * 2) {
            int x = dpi;
            while (x < width - dpi) {
                // Two to nine letters a word; the margin test in the loop can cut the last word
                // short.
                const int letters = 2 + static_cast<int>(random() % 8);
                for (int i = 0; i < letters && x < width - dpi; ++i) {
                    // At 300 dpi this gives 12 to 23 pixels, always below the glyph height of 25,
                    // so a letter never rises into the line above.
                    const int h
                        = glyph / 2 + static_cast<int>(random() % static_cast<unsigned>(glyph / 2));
                    // A letter is a top bar, a left stem and a block at the lower right, all
                    // ending on the same base line. At 300 dpi the bar is 16 pixels wide and 3
                    // thick, and the step of 18 leaves a gap of two before the next letter.
                    mark(x, y + glyph - h, glyph * 2 / 3, dpi / 150 + 1);
                    mark(x, y + glyph - h, dpi / 150 + 1, h);
                    mark(x + glyph / 3, y + glyph - h / 2, glyph / 3, h / 2);
                    x += glyph * 3 / 4;
                }
                x += glyph;
            }
        }
        // The tags belong to one directory, so they are set again for each page.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(length));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // With this setting a 1 bit is black, which is what mark sets in a page cleared to 0.
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // The whole page is one strip. Group 4 codes each row against the one before it, so the
        // rows below are written in order from the top.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(length));
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        for (int y = 0; y < length; ++y)
            TIFFWriteScanline(tiff, page.data() + y * stride, static_cast<std::uint32_t>(y), 0);
        // Closes this page's directory; what is set afterwards belongs to the next page.
        TIFFWriteDirectory(tiff);
    }
}

// Makes the file on first request and reuses it afterwards. Resolution and page count are both in
// the name, as in letter300x1.tif and letter300x100.tif, so the one-page and the 100-page inputs
// do not collide. Callers ask for it outside their timing loops.
std::string letter_file(int dpi, int pages = 1)
{
    const std::string name
        = in_bench("letter" + std::to_string(dpi) + "x" + std::to_string(pages) + ".tif");
    if (!fs::exists(name)) {
        TIFF* tiff = TIFFOpen(name.c_str(), "w");
        write_letter_pages(tiff, dpi, pages);
        TIFFClose(tiff);
    }
    return name;
}

// Runs a program with its output thrown away; false when it cannot be started or fails.
bool run(const std::vector<std::string>& arguments)
{
    // The pointers refer to the caller's strings, which must live until the spawn call returns.
    // The list has to end with a null pointer.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // posix_spawnp looks the program up in PATH and returns an error number directly, with 0 for
    // success.
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return false;
    int status = 0;
    waitpid(child, &status, 0);
    // The exit status means something only after a normal exit, so a child ended by a signal
    // counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// SkipWithError marks the run but does not leave the caller's loop, so each caller tests
// error_occurred and breaks.
void run_or_skip(benchmark::State& state, const std::vector<std::string>& arguments)
{
    if (!run(arguments))
        state.SkipWithError((arguments[0] + " is not installed or failed").c_str());
}

void BM_TiffRotate90(benchmark::State& state)
{
    const std::string in = letter_file(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(TiffRotate(in, in_bench("ours90.tif"), 90));
}

void BM_VipsRotate90(benchmark::State& state)
{
    const std::string in = letter_file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        run_or_skip(state,
            {"vips", "rot", in, in_bench("vips90.tif") + "[compression=ccittfax4,bitdepth=1]",
                "d90"});
        if (state.error_occurred())
            break;
    }
}

void BM_TiffcropRotate90(benchmark::State& state)
{
    const std::string in = letter_file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        run_or_skip(state, {"tiffcrop", "-R", "90", in, in_bench("tiffcrop90.tif")});
        if (state.error_occurred())
            break;
    }
}

void BM_TiffClip(benchmark::State& state)
{
    const std::string in = letter_file(static_cast<int>(state.range(0)));
    // The figures match the typed area inside the inch margins: 8.5 - 2 = 6.5 and 11 - 2 = 9.
    for (auto _ : state)
        benchmark::DoNotOptimize(TiffClip(in, in_bench("clip.tif"), 1.0, 1.0, 6.5, 9.0));
}

// Reads the page row by row from its file and scales it to fit a 1024 x 768 window at 96 dpi.
void BM_ZoomToFit(benchmark::State& state)
{
    const int dpi = static_cast<int>(state.range(0));
    const std::string in = letter_file(dpi);
    set_device_dpi(96, 96);
    for (auto _ : state) {
        // Opened anew in each iteration, so decoding the page is part of the measured time.
        TIFF* tiff = TIFFOpen(in.c_str(), "r");
        std::uint32_t width = 0;
        std::uint32_t length = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length);
        // Both resolutions come to 8.5 x 11 inches, so the target size is the same and only the
        // amount of source data differs.
        const double inches_wide = static_cast<double>(width) / dpi;
        const double inches_long = static_cast<double>(length) / dpi;
        // Height is the tighter side for a letter page: 768 pixels at 96 dpi are 8 inches, and 8 /
        // 11 is about 0.727, which makes the width about 593 pixels.
        const double scale = fit_scale(1024, 768, inches_wide, inches_long, -1);
        const int tw = static_cast<int>(inches_wide * scale * 96);
        const int th = static_cast<int>(inches_long * scale * 96);
        std::size_t black = 0;
        // zoom_line asks for source rows through the first callback and hands finished rows to the
        // second.
        zoom_line(
            static_cast<int>(width), static_cast<int>(length), tw, th,
            [&](int row, std::span<std::uint8_t> buffer) {
                TIFFReadScanline(tiff, buffer.data(), static_cast<std::uint32_t>(row), 0);
            },
            [&](int, std::span<const std::uint8_t> row) { black += row[row.size() / 2]; });
        TIFFClose(tiff);
        benchmark::DoNotOptimize(black);
    }
}

std::vector<std::string> page_names(const std::string& prefix)
{
    std::vector<std::string> names;
    // Counting from 1000 keeps the numbers four digits wide, split1000 to split1099, so name order
    // is page order.
    for (int n = 0; n < split_pages; ++n)
        names.push_back(in_bench(prefix + std::to_string(1000 + n) + ".tif"));
    return names;
}

void BM_Split100Pages(benchmark::State& state)
{
    const std::string in = letter_file(300, split_pages);
    const auto names = page_names("split");
    for (auto _ : state) {
        int result = 0;
        // No page number is passed: successive calls on the same input move through its pages. The
        // result is 0 while pages remain and -1 with the last, so a full split is 99 zeros and
        // then -1.
        for (int n = 0; n < split_pages && result == 0; ++n)
            result = TiffExtractPage(in, names[static_cast<std::size_t>(n)]);
        if (result != -1)
            state.SkipWithError("split did not end on the last page");
    }
}

void BM_Join100Pages(benchmark::State& state)
{
    // The pages are extracted here, before timing, so the join does not depend on the split
    // benchmark having run.
    const auto names = page_names("split");
    int result = 0;
    for (int n = 0; result == 0; ++n)
        result = TiffExtractPage(letter_file(300, split_pages), names[static_cast<std::size_t>(n)]);
    for (auto _ : state) {
        for (const auto& name : names)
            TiffAppendPage(in_bench("joined.tif"), name);
        // The call without a page comes once after the hundred appends and ends the join, before
        // the next iteration starts under the same name.
        TiffAppendPage(in_bench("joined.tif"), std::nullopt);
    }
}

void BM_TiffsplitSplit100Pages(benchmark::State& state)
{
    const std::string in = letter_file(300, split_pages);
    for (auto _ : state) {
        // The last argument is a prefix, to which tiffsplit adds its own letters and extension for
        // each page.
        run_or_skip(state, {"tiffsplit", in, in_bench("tiffsplit_")});
        if (state.error_occurred())
            break;
    }
}

void BM_TiffcpJoin100Pages(benchmark::State& state)
{
    const auto names = page_names("split");
    int result = 0;
    for (int n = 0; result == 0; ++n)
        result = TiffExtractPage(letter_file(300, split_pages), names[static_cast<std::size_t>(n)]);
    // tiffcp takes its inputs in page order and the output last. The list is built once, outside
    // the timing.
    std::vector<std::string> arguments = {"tiffcp"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    arguments.push_back(in_bench("tiffcp_joined.tif"));
    for (auto _ : state) {
        run_or_skip(state, arguments);
        if (state.error_occurred())
            break;
    }
}

// libvips has no page split of its own: one program run a page.
void BM_VipsSplit100Pages(benchmark::State& state)
{
    const std::string in = letter_file(300, split_pages);
    for (auto _ : state) {
        // The loop condition stops further runs after a failure; the test below it then leaves the
        // timing loop as well.
        for (int n = 0; n < split_pages && !state.error_occurred(); ++n) {
            run_or_skip(state,
                {"vips", "copy", in + "[page=" + std::to_string(n) + "]",
                    in_bench("vips_page.tif") + "[compression=ccittfax4,bitdepth=1]"});
        }
        if (state.error_occurred())
            break;
    }
}

void BM_VipsJoin100Pages(benchmark::State& state)
{
    const auto names = page_names("split");
    int result = 0;
    for (int n = 0; result == 0; ++n)
        result = TiffExtractPage(letter_file(300, split_pages), names[static_cast<std::size_t>(n)]);
    // arrayjoin takes its inputs as one argument with spaces between the names, so the paths
    // themselves must contain none.
    std::string list;
    for (const auto& name : names)
        list += (list.empty() ? "" : " ") + name;
    for (auto _ : state) {
        // One image across stacks the pages into a strip 100 x 3300 = 330,000 rows high. The
        // page-height option cuts it back into pages on saving; 3300 is 11 inches at 300 dpi and
        // must follow the input's resolution.
        run_or_skip(state,
            {"vips", "arrayjoin", list,
                in_bench("vips_joined.tif") + "[compression=ccittfax4,bitdepth=1,page-height=3300]",
                "--across", "1"});
        if (state.error_occurred())
            break;
    }
}

// What starting the outside program costs by itself.
void BM_VipsStart(benchmark::State& state)
{
    for (auto _ : state) {
        run_or_skip(state, {"vips", "--version"});
        if (state.error_occurred())
            break;
    }
}

// Arg gives the dpi that state.range(0) returns. Real time is used because work done in a child
// process does not show in this process's own CPU time.
BENCHMARK(BM_TiffRotate90)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsRotate90)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffcropRotate90)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffClip)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZoomToFit)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
// The 100-page jobs take no argument: their input is fixed at 300 dpi.
BENCHMARK(BM_Split100Pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsSplit100Pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffsplitSplit100Pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Join100Pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsJoin100Pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffcpJoin100Pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsStart)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
