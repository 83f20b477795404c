// faxsweep -out of one month of a sent-fax log of 50,000 lines (a year of faxes): the log
// read under its mutex and rewritten without that month's lines, once as the output library
// runs it (a process) and once in this process. The reference in the same run is a bare
// read of the same file and its atomic rewrite. The goal: within 1.5 times the reference.
#include "outside/fax/fax_sweep.h"
#include "platform/fax/field_lines.h"
#include "platform/sys/atomic_file.h"
#include "platform/sys/spawn.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#if defined(FAXSWEEP_PATH)

namespace {

namespace fs = std::filesystem;

constexpr int log_lines = 50000;

class SweepBench {
public:
    SweepBench()
    {
        char name[] = "/tmp/kelora-sweepbench-XXXXXX";
        root_ = ::mkdtemp(name);
        fs::create_directories(root_ / "fax/log");
        fs::create_directories(root_ / "fax/outbound");
        ::setenv("FAX", (root_ / "fax").c_str(), 1);
        ::setenv("LOGFILE", (root_ / "fax.log").c_str(), 1);
        std::ostringstream text;
        for (int id = 1; id <= log_lines; ++id) {
            const int month = 1 + (id - 1) * 12 / log_lines;
            const int day = 1 + id % 28;
            char line[160];
            std::snprintf(line, sizeof line, "%d:%02d/%02d/2025:%02d%02d:ann:S:SALES:555 %04d::ASAP:N:0:%d:3:10:1:1:0\n",
                id, month, day, id % 24, id % 60, id % 10000, 1 + id % 9);
            text << line;
        }
        original_ = text.str();
        log_ = (root_ / "fax/log/sent.txt").string();
        restore();
    }
    ~SweepBench()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // The whole log again, on the disk before the next run (as the log of a real fax folder
    // is), so that no run pays for writing out what the one before left.
    void restore() const { sys::write_file_atomically(log_, original_, sys::ExistingFile::replace); }
    const std::string& log() const { return log_; }
    std::size_t bytes() const { return original_.size(); }

private:
    fs::path root_;
    std::string log_;
    std::string original_;
};

void BM_FaxSweepOneMonth(benchmark::State& state)
{
    SweepBench bench;
    for (auto _ : state) {
        sys::SpawnPlan plan;
        plan.argv = {FAXSWEEP_PATH, "-out", "-from", "06/01/2025", "-to", "06/30/2025"};
        plan.input = plan.output = plan.error = sys::StreamSource::null_device();
        auto started = sys::spawn(plan);
        if (started.error != 0 || started.process.wait().code != 0) {
            state.SkipWithError("faxsweep failed");
            return;
        }
        state.PauseTiming();
        bench.restore();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench.bytes()));
}
BENCHMARK(BM_FaxSweepOneMonth)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FaxSweepOneMonthInProcess(benchmark::State& state)
{
    SweepBench bench;
    const auto from = faxdispatch::parse_sweep_date("06/01/2025");
    const auto to = faxdispatch::parse_sweep_date("06/30/2025");
    faxdispatch::SweepCommand command;
    command.from = from;
    command.to = to;
    const auto folder = fax::FaxFolder::from_environment();
    for (auto _ : state) {
        if (faxdispatch::sweep(*folder, command) != 0) {
            state.SkipWithError("the purge failed");
            return;
        }
        state.PauseTiming();
        bench.restore();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench.bytes()));
}
BENCHMARK(BM_FaxSweepOneMonthInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FaxSweepReferenceReadAndRewrite(benchmark::State& state)
{
    SweepBench bench;
    for (auto _ : state) {
        auto lines = fax::read_lines(bench.log());
        if (!lines || !fax::write_lines(bench.log(), *lines)) {
            state.SkipWithError("read or rewrite failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench.bytes()));
}
BENCHMARK(BM_FaxSweepReferenceReadAndRewrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

#endif
