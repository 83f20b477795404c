// KelFileSort against GNU sort on the same file: 10^6 records of 32 bytes, each a 16-digit
// key (drawn from 250000 values, so that many keys repeat), a blank, 14 characters of
// payload and a newline. Being text lines as well, the records are sorted by GNU sort on
// their first field, stable and in byte order, which is KelFileSort's order for a 16-byte
// key; the two results are compared once. Both write a new output file and leave the input.
#include "api/core/services/file_sort.h"

#include "base/env_overlay.h"
#include "platform/sys/spawn.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int record_count = 1000000;
constexpr int record_size = 32;

struct SortData {
    fs::path folder;
    std::string input;

    SortData()
    {
        folder = fs::temp_directory_path() / ("kelora-file-sort-" + std::to_string(::getpid()));
        fs::create_directories(folder / "tmp");
        zun_putenv("KELTMP=" + (folder / "tmp").string());
        input = (folder / "records.txt").string();
        std::mt19937_64 random(1);
        std::uniform_int_distribution<long> keys(0, 249999);
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(record_count) * record_size);
        char record[64];
        for (int i = 0; i < record_count; ++i) {
            std::snprintf(record, sizeof record, "%016ld payload%07d\n",
                keys(random) * 7919 % 10000000000000000L, i);
            bytes.append(record, record_size);
        }
        std::ofstream(input, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~SortData() { fs::remove_all(folder); }
    std::string path(const char* name) const { return (folder / name).string(); }
};

const SortData& data()
{
    static SortData sort_data;
    return sort_data;
}

std::string contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

int gnu_sort(const std::string& input, const std::string& output, bool one_thread)
{
    sys::SpawnPlan plan;
    plan.argv = {"env", "LC_ALL=C", "sort", "-s", "-t", " ", "-k1,1", "-o", output, input};
    if (one_thread)
        plan.argv.insert(plan.argv.begin() + 3, "--parallel=1");
    auto started = sys::spawn(plan);
    return started.error != 0 ? -1 : started.process.wait().code;
}

void BM_KelFileSort(benchmark::State& state)
{
    const SortData& sort_data = data();
    const std::string output = sort_data.path("kel.out");
    const FileSortKey keys[] = {{0, SORT_KEY_BYTES, 16, 1}, {}};
    for (auto _ : state) {
        if (KelFileSort(sort_data.input, output.c_str(), keys, record_size) != 0)
            state.SkipWithError("KelFileSort failed");
    }
    state.SetItemsProcessed(state.iterations() * record_count);
}
BENCHMARK(BM_KelFileSort)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_GnuSort(benchmark::State& state)
{
    const SortData& sort_data = data();
    const std::string output = sort_data.path("gnu.out");
    for (auto _ : state) {
        if (gnu_sort(sort_data.input, output, state.range(0) == 1) != 0)
            state.SkipWithError("sort failed");
    }
    state.SetItemsProcessed(state.iterations() * record_count);

    const std::string ours = sort_data.path("check.out");
    const FileSortKey keys[] = {{0, SORT_KEY_BYTES, 16, 1}, {}};
    if (KelFileSort(sort_data.input, ours.c_str(), keys, record_size) != 0
        || contents(ours) != contents(output))
        state.SkipWithError("KelFileSort and sort disagree");
}
// Argument 1: one thread (--parallel=1); 0: as many as sort chooses.
BENCHMARK(BM_GnuSort)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
