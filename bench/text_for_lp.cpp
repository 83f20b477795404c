// The text copy for lp beside a plain block copy: one iteration copies a 50 MB text of 80-column
// lines with a form feed every 66 lines through CopyTextForLp, and the same file in 64 KB
// blocks with fread and fwrite. The counter ratio gives copy time / block-copy time.
#include "spi/output/keloutput/print_jobs.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t text_bytes = 50u << 20;

std::FILE* lp_text_file()
{
    static std::FILE* file = [] {
        std::FILE* made = std::tmpfile();
        std::string line(79, 'x');
        line += '\n';
        std::size_t written = 0;
        for (int n = 1; written < text_bytes; ++n) {
            std::fwrite(line.data(), 1, line.size(), made);
            written += line.size();
            if (n % 66 == 0) {
                std::fputc('\f', made);
                ++written;
            }
        }
        std::fflush(made);
        return made;
    }();
    return file;
}

void BM_CopyTextForLpAgainstBlockCopy(benchmark::State& state)
{
    std::FILE* text = lp_text_file();
    Clock::duration copied {}, blocks {};
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        std::FILE* out = std::tmpfile();
        std::rewind(text);
        auto t0 = Clock::now();
        if (CopyTextForLp(text, out) != 0) {
            state.SkipWithError("copy failed");
            return;
        }
        std::fflush(out);
        auto t1 = Clock::now();
        std::fclose(out);
        out = std::tmpfile();
        std::rewind(text);
        auto t2 = Clock::now();
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), text)) > 0;)
            std::fwrite(buffer.data(), 1, got, out);
        std::fflush(out);
        auto t3 = Clock::now();
        std::fclose(out);
        copied += t1 - t0;
        blocks += t3 - t2;
    }
    state.counters["ratio"] = std::chrono::duration<double>(copied) / std::chrono::duration<double>(blocks);
    state.counters["copy_ms"] = std::chrono::duration<double, std::milli>(copied).count() / static_cast<double>(state.iterations());
    state.counters["block_ms"] = std::chrono::duration<double, std::milli>(blocks).count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CopyTextForLpAgainstBlockCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
