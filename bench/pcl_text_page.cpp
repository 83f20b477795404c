// A report page in PCL5: 66 lines of 132 characters, each drawn as form_move + draw_text
// into a folder destination, beside fwrite of the same text into a plain file in the same
// run. bytes_per_second (of the text) is the figure to compare.
#include "base/log.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/pcl/pcl_backend.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Text, line positions and scratch folder shared by both benchmarks, prepared ahead so that
// neither times the making of them.
struct Page {
    Page()
    {
        // mkdtemp writes the final name over the X's, so it needs a string it can change.
        std::string pattern = (fs::temp_directory_path() / "kelora-bench-pcl-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        fs::create_directories(folder / "jobs");
        for (int line = 0; line < 66; ++line) {
            std::string text;
            for (int column = 0; column < 132; ++column)
                text += static_cast<char>('A' + (line * 7 + column) % 26);
            lines.push_back(text);
            positions.push_back(std::to_string(0.5 + line / 6.0));
        }
        quiet = std::fopen("/dev/null", "w");
    }
    ~Page()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (quiet)
            std::fclose(quiet);
    }
    fs::path folder;
    std::vector<std::string> lines;
    std::vector<std::string> positions;
    std::FILE* quiet = nullptr;
};

Page& page()
{
    static Page p;
    return p;
}

// Twenty pages spread the cost of opening and closing over the job; the fwrite benchmark uses the
// same number per file.
constexpr int pages_per_job = 20;

void BM_PclTextPage(benchmark::State& state)
{
    Page& p = page();
    // Log output goes to /dev/null during the run; the call with nullptr at the end undoes this,
    // before Page closes the stream at exit.
    zun_logerr_redirect(p.quiet);
    output_mode_reset();
    int job = 0;
    for (auto _ : state) {
        std::string name;
        if (!lp_open_printer((p.folder / "jobs").string(), "-o raw", name, 256))
            std::abort();
        lp_start_job("job" + std::to_string(job++));
        raster_job_start();
        for (int n = 0; n < pages_per_job; ++n) {
            for (std::size_t line = 0; line < p.lines.size(); ++line) {
                form_move(p.positions[line], "0.25");
                draw_text(p.lines[line], "");
            }
            pcl_page_end();
        }
        // Copied while the job is open, because the file is removed only after the close.
        const std::string path = lp_destination().job_file_path;
        if (!lp_close_printer())
            std::abort();
        // The removal keeps finished jobs from piling up and is left out of the timing.
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    // Counts the text only, 66 * 132 = 8712 bytes a page, not the PCL around it. The figures must
    // match the loops in Page.
    state.SetBytesProcessed(state.iterations() * pages_per_job * 66 * 132);
    zun_logerr_redirect(nullptr);
}
BENCHMARK(BM_PclTextPage);

// Line ends and form feeds are written but not counted, 133 bytes a page, so both benchmarks
// report on the same text. Opening with "wb" empties the file each time, and fclose puts the final
// flush inside the timing.
void BM_FwriteTextPage(benchmark::State& state)
{
    Page& p = page();
    const std::string path = (p.folder / "plain.txt").string();
    for (auto _ : state) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out)
            std::abort();
        for (int n = 0; n < pages_per_job; ++n) {
            for (const std::string& line : p.lines) {
                std::fwrite(line.data(), 1, line.size(), out);
                std::fwrite("\r\n", 1, 2, out);
            }
            std::fputc('\f', out);
        }
        std::fclose(out);
    }
    state.SetBytesProcessed(state.iterations() * pages_per_job * 66 * 132);
}
BENCHMARK(BM_FwriteTextPage);

} // namespace
