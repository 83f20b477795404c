// The colour resampler of PNG pictures on COLD forms: Hermite shrinking of a 2400 x 3000
// colour picture to 600 x 750 and to 1200 x 1500. Beside it, in the same run, ImageMagick's
// `-filter Hermite -resize WxH!` of the same pixels on one thread, when it is installed
// (convert-im6.q16, convert-im6 or magick in /usr/bin; skipped and said so when absent). The
// program's time includes its start-up and reading and writing the picture, so the same
// program copying the picture unchanged is measured too; the difference is its resize. The
// counter rmse_percent is the root mean square difference between the two results in percent
// of full scale.
#include "client/viewer/raster/resample.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable; the child's environment below is copied
// from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Both target sizes keep this 4:5 shape, shrinking by exactly 4 and by exactly 2 in each
// direction.
constexpr std::uint32_t source_width = 2400;
constexpr std::uint32_t source_height = 3000;

const fs::path& bench_folder()
{
    static const fs::path folder = [] {
        // A random suffix keeps runs going on at the same time out of each other's files.
        std::random_device random;
        const fs::path path
            = fs::temp_directory_path() / ("kelora_bench_resample." + std::to_string(random()));
        fs::create_directories(path);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(bench_folder(), ignored);
        });
        return path;
    }();
    return folder;
}

// A scanned-photo-like picture: smooth gradients, sharp-edged blocks and a little noise.
const RgbImage& source_picture()
{
    static const RgbImage picture = [] {
        RgbImage image = *make_rgb_image(source_width, source_height, 300, 300);
        // The fixed seed and the plain remainder below, instead of a library distribution, give
        // the same noise on every run, so rmse_percent stays comparable between runs.
        std::mt19937 random(7);
        for (std::uint32_t y = 0; y < source_height; ++y) {
            for (std::uint32_t x = 0; x < source_width; ++x) {
                // Pixels are three bytes each in rows without padding. The largest offset is just
                // under 21.6 million, well within 32 bits.
                std::uint8_t* pixel = image.pixels.data() + (y * source_width + x) * 3;
                // Cells of 150 x 190 pixels, one in three along each row and column, forming
                // diagonals: column 0 and column 3 of the top row are blocks, 1 and 2 are not.
                // Only green changes in them, to a flat 230 without noise.
                const bool block = ((x / 150) + (y / 190)) % 3 == 0;
                // One value from -8 to 8 per pixel, shared by its channels.
                const int noise = static_cast<int>(random() % 17) - 8;
                const int red = static_cast<int>(x * 255 / source_width) + noise;
                const int green = block ? 230 : static_cast<int>(y * 255 / source_height) + noise;
                const int blue = static_cast<int>(128 + 100 * std::sin((x + y) / 40.0)) + noise;
                // Noise can carry a gradient out of the byte range, where the cast would wrap: red
                // at the right edge is 254, and with 8 added 262, which is held at 255.
                pixel[0] = static_cast<std::uint8_t>(std::clamp(red, 0, 255));
                pixel[1] = static_cast<std::uint8_t>(std::clamp(green, 0, 255));
                pixel[2] = static_cast<std::uint8_t>(std::clamp(blue, 0, 255));
            }
        }
        return image;
    }();
    return picture;
}

// Binary PPM is a short text header followed by the raw RGB bytes, which is how RgbImage holds
// them, so the pixels go out in one write.
void write_ppm(const std::string& path, const RgbImage& image)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.pixels.data()),
        static_cast<std::streamsize>(image.pixels.size()));
}

// Gives nullopt for another format or depth, a header that does not parse (a comment line in it
// included), an image that cannot be made, or too few pixel bytes.
std::optional<RgbImage> read_ppm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int maximum = 0;
    if (!(in >> magic >> width >> height >> maximum) || magic != "P6" || maximum != 255)
        return std::nullopt;
    // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace in
    // general would also swallow first pixels whose values happen to be 10 or 32.
    in.get();
    auto image = make_rgb_image(width, height, 300, 300);
    if (!image)
        return std::nullopt;
    in.read(reinterpret_cast<char*>(image->pixels.data()), static_cast<std::streamsize>(image->pixels.size()));
    if (!in)
        return std::nullopt;
    return image;
}

// Written on the first call and reused after that; the benchmarks call it before their loops, so
// making the picture is not timed.
const std::string& source_ppm()
{
    static const std::string path = [] {
        const std::string name = (bench_folder() / "source.ppm").string();
        write_ppm(name, source_picture());
        return name;
    }();
    return path;
}

// The first executable candidate wins; an empty string means none was found, and callers test for
// that.
std::string magick_program()
{
    for (const char* candidate : {"/usr/bin/convert-im6.q16", "/usr/bin/convert-im6", "/usr/bin/magick"})
        if (::access(candidate, X_OK) == 0)
            return candidate;
    return {};
}

// Runs the program and waits for it; true means it exited normally with code 0, so death by a
// signal counts as failure. The arguments are taken by value because posix_spawn wants writable
// strings. The first must be a full path, as posix_spawn does not search PATH.
bool picture_resample_run_program(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment_texts;
    // An inherited limit is dropped so that the entry added below is the only one and the program
    // runs on one thread, whatever the caller's environment says.
    for (char** entry = environ; *entry; ++entry)
        if (std::string_view(*entry).rfind("MAGICK_THREAD_LIMIT=", 0) != 0)
            environment_texts.emplace_back(*entry);
    environment_texts.emplace_back("MAGICK_THREAD_LIMIT=1");
    std::vector<char*> environment;
    // Pointers are taken only once the list is complete: growing the vector moves its strings, and
    // short ones keep their characters inside the object, so earlier pointers would dangle.
    for (std::string& text : environment_texts)
        environment.push_back(text.data());
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The program's messages would otherwise mix with the benchmark's report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // No child exists in this case, so there is nothing to wait for.
    if (started != 0)
        return false;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Taken over all channel bytes together. If every byte differed by 51, the root mean square would
// be 51 and the result 100 * 51 / 255 = 20. Pictures of different sizes, or empty ones, give -1,
// which no real comparison can.
double rmse_percent(const RgbImage& a, const RgbImage& b)
{
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty())
        return -1;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
        sum += d * d;
    }
    return 100.0 * std::sqrt(sum / static_cast<double>(a.pixels.size())) / 255.0;
}

void BM_ResampleHermite(benchmark::State& state)
{
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const RgbImage& source = source_picture();
    // Kept outside the loop because the last result is compared with ImageMagick's afterwards.
    std::optional<RgbImage> result;
    for (auto _ : state) {
        result = resample_image(source, width, height, resample_hermite);
        benchmark::DoNotOptimize(result);
    }
    if (!result) {
        state.SkipWithError("resample_image failed");
        return;
    }
    // The comparison comes after the timed loop and adds nothing to the figures. If the program is
    // absent or fails, the counter is simply left out and the timing still stands.
    const std::string program = magick_program();
    if (program.empty())
        return;
    const std::string output = (bench_folder() / "magick.ppm").string();
    // The "!" makes ImageMagick take the size exactly instead of fitting the picture inside it;
    // read_ppm must get the same dimensions for the pixels to be comparable.
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "!";
    if (!picture_resample_run_program({program, source_ppm(), "-filter", "Hermite", "-resize", size, output}))
        return;
    if (const auto theirs = read_ppm(output))
        state.counters["rmse_percent"] = rmse_percent(*result, *theirs);
}

void BM_MagickHermite(benchmark::State& state)
{
    const std::string program = magick_program();
    if (program.empty()) {
        state.SkipWithError("ImageMagick is not installed: no comparison");
        return;
    }
    const std::string input = source_ppm();
    const std::string output = (bench_folder() / "magick_timed.ppm").string();
    const std::string size = std::to_string(state.range(0)) + "x" + std::to_string(state.range(1)) + "!";
    for (auto _ : state) {
        // Each iteration is a whole process: start-up, reading, resizing and writing. Subtract
        // BM_MagickCopyOnly to get the resize.
        if (!picture_resample_run_program({program, input, "-filter", "Hermite", "-resize", size, output})) {
            state.SkipWithError((program + " failed").c_str());
            return;
        }
    }
}

// The same program reading and writing the picture without resizing it: its start-up and I/O.
void BM_MagickCopyOnly(benchmark::State& state)
{
    const std::string program = magick_program();
    if (program.empty()) {
        state.SkipWithError("ImageMagick is not installed: no comparison");
        return;
    }
    const std::string input = source_ppm();
    const std::string output = (bench_folder() / "magick_copy.ppm").string();
    for (auto _ : state) {
        if (!picture_resample_run_program({program, input, output})) {
            state.SkipWithError((program + " failed").c_str());
            return;
        }
    }
}

} // namespace

// The pairs arrive as range(0), the width, and range(1), the height.
BENCHMARK(BM_ResampleHermite)->Args({600, 750})->Args({1200, 1500})->Unit(benchmark::kMillisecond);
// Real time is needed because the work is done in a child process, whose CPU time is not part of
// this process's own.
BENCHMARK(BM_MagickHermite)->Args({600, 750})->Args({1200, 1500})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MagickCopyOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
