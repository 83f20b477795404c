// Reading settings: 1000 keys from a 2000-line settings file through
// KelGetPrivateProfileString, with the parsed file kept between reads (one stat per read
// tells that the file is unchanged) against parsing the file again at every read. The
// counter reads_per_second is the figure to compare.
#include "base/ini_file.h"

#include "base/profile.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int sections = 40;
constexpr int keys_per_section = 49; // with the head and a blank line: 50 lines a section
constexpr int reads = 1000;

struct SettingsFile {
    SettingsFile()
    {
        std::string pattern = (fs::temp_directory_path() / "kelora-bench-ini-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        path = (folder / "BENCH.INI").string();
        std::string text;
        for (int s = 0; s < sections; ++s) {
            text += "[Section" + std::to_string(s) + "]\n";
            for (int k = 0; k < keys_per_section; ++k)
                text += "Key" + std::to_string(k) + " = value of key " + std::to_string(k) + "\n";
            text += "\n";
        }
        std::FILE* out = std::fopen(path.c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        // Keys spread over the whole file, upper case as programs name them.
        for (int i = 0; i < reads; ++i) {
            const int n = static_cast<int>(
                (static_cast<std::uint64_t>(i) * 7919) % (sections * keys_per_section));
            wanted.push_back({"SECTION" + std::to_string(n / keys_per_section),
                "KEY" + std::to_string(n % keys_per_section)});
        }
    }
    ~SettingsFile()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    std::string path;
    std::vector<std::pair<std::string, std::string>> wanted;
};

const SettingsFile& settings_file()
{
    static const SettingsFile file;
    return file;
}

void read_keys(benchmark::State& state, std::int64_t settling_ns)
{
    const SettingsFile& file = settings_file();
    ini_file_reset();
    ini_file_set_settling_time(settling_ns);
    std::string out;
    for (auto _ : state) {
        for (const auto& [section, key] : file.wanted) {
            KelGetPrivateProfileString(
                section.c_str(), key.c_str(), "", out, 256, file.path.c_str(), 5);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["reads_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * reads, benchmark::Counter::kIsRate);
    ini_file_reset();
}

// The parse is kept at once: the file is unchanged for the whole run.
void BM_SettingsReadKept(benchmark::State& state)
{
    read_keys(state, 0);
}

// A parse is never kept: every read parses the file again.
void BM_SettingsReadReparsed(benchmark::State& state)
{
    read_keys(state, std::numeric_limits<std::int64_t>::max());
}

} // namespace

BENCHMARK(BM_SettingsReadKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsReadReparsed)->Unit(benchmark::kMillisecond);
