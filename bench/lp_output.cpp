// Printer data into a folder queue: lp_putc byte by byte and lp_write in 4 KB blocks, plain
// and scrambled (QMV), beside putc_unlocked and fwrite of the same bytes into a plain file
// in the same run. Every byte of PCL5 output passes through lp_putc. The counter
// bytes_per_second is the figure to compare.
#include "base/log.h"
#include "spi/output/destination/destination.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// 1,048,576 bytes is exactly 256 blocks of 4096, so block writes end on a full block.
constexpr std::size_t job_bytes = 1 << 20;

// Scratch folder and job data shared by the lp and stdio benchmarks, so both sides write identical
// bytes.
struct Queue {
    Queue()
    {
        std::string pattern = (fs::temp_directory_path() / "kelora-bench-lp-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so pattern holds the real folder name only after
        // this call.
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        fs::create_directories(folder / "jobs");
        data.resize(job_bytes);
        // i * 31 alone would repeat every 256 bytes; the shifted term changes every 128 bytes and
        // breaks that up. For i = 128: 3968 ^ 1 = 3969, stored as the low byte 0x81.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 31) ^ (i >> 7));
        quiet = std::fopen("/dev/null", "w");
    }
    ~Queue()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (quiet)
            std::fclose(quiet);
    }
    fs::path folder;
    std::string data;
    std::FILE* quiet = nullptr;
};

Queue& queue()
{
    // Built on the first call, which both job functions make before their loop, so the setup is
    // not timed.
    static Queue q;
    return q;
}

enum class Way { putc_bytes, write_blocks };

// One iteration is a whole job: open, start, write and close are timed, and only deleting the file
// is not.
void lp_job(benchmark::State& state, Way way, const char* options)
{
    Queue& q = queue();
    zun_logerr_redirect(q.quiet);
    int job = 0;
    for (auto _ : state) {
        std::string name;
        if (!lp_open_printer((q.folder / "jobs").string(), options, name, 256))
            std::abort();
        lp_start_job("job" + std::to_string(job++));
        // &= does not short-circuit, so a failed write does not stop the loop; it shows up in the
        // check after it.
        bool ok = true;
        if (way == Way::putc_bytes) {
            for (const char c : q.data)
                ok &= lp_putc(static_cast<unsigned char>(c)) == 1;
        } else {
            for (std::size_t at = 0; at < q.data.size(); at += 4096)
                ok &= lp_write(q.data.data() + at, std::min<std::size_t>(4096, q.data.size() - at)) == 1;
        }
        // Copied while the job is open, so the removal below does not depend on what closing does
        // to lp_destination().
        const std::string path = lp_destination().job_file_path;
        if (!ok || !lp_close_printer())
            std::abort();
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.data.size()));
    zun_logerr_redirect(nullptr);
}

void stdio_job(benchmark::State& state, Way way)
{
    Queue& q = queue();
    const std::string path = (q.folder / "plain").string();
    for (auto _ : state) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out)
            std::abort();
        if (way == Way::putc_bytes) {
            for (const char c : q.data)
                putc_unlocked(c, out);
        } else {
            for (std::size_t at = 0; at < q.data.size(); at += 4096)
                std::fwrite(q.data.data() + at, 1, std::min<std::size_t>(4096, q.data.size() - at), out);
        }
        // Closing stays inside the timed part because it writes out what stdio still holds in its
        // buffer.
        std::fclose(out);
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.data.size()));
}

void BM_putc_unlocked(benchmark::State& state) { stdio_job(state, Way::putc_bytes); }
void BM_lp_putc(benchmark::State& state) { lp_job(state, Way::putc_bytes, "-o raw"); }
void BM_lp_putc_QMV(benchmark::State& state) { lp_job(state, Way::putc_bytes, "-o raw QMV"); }
void BM_fwrite_4k(benchmark::State& state) { stdio_job(state, Way::write_blocks); }
void BM_lp_write_4k(benchmark::State& state) { lp_job(state, Way::write_blocks, "-o raw"); }
void BM_lp_write_4k_QMV(benchmark::State& state) { lp_job(state, Way::write_blocks, "-o raw QMV"); }

} // namespace

// Each stdio baseline is registered just ahead of the lp benchmarks it is compared with.
BENCHMARK(BM_putc_unlocked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lp_putc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lp_putc_QMV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fwrite_4k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lp_write_4k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lp_write_4k_QMV)->Unit(benchmark::kMillisecond);
