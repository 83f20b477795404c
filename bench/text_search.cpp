// Finding a text near the end of a 10 MB text file: TasTextFindString forwards from the
// start, beside grep -b -F -m1 on the same file in the same run (a process started each
// time, as a user of the command would). Compare the two times per iteration.
#include "client/lib/taswcf/text_search.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* needle = "QUARTERLY TOTAL 99731";

struct TextFile {
    TextFile()
    {
        std::string pattern = (fs::temp_directory_path() / "kelora-bench-find-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        path = (folder / "report.txt").string();
        std::ofstream out(path, std::ios::binary);
        std::string line;
        for (int i = 0; out.tellp() < 10 * 1024 * 1024; ++i) {
            line = "Line " + std::to_string(i) + " account 4711 amount 1,234.56 customer Smith and Sons\n";
            out << line;
        }
        out << "the " << needle << " found here\n";
        out << "after it one more line\n";
    }
    ~TextFile() { fs::remove_all(folder); }
    fs::path folder;
    std::string path;
};

TextFile& text_file()
{
    static TextFile file;
    return file;
}

void BM_TasTextFindStringForwards(benchmark::State& state)
{
    const std::string& path = text_file().path;
    for (auto _ : state) {
        long found = -1;
        if (!TasTextFindString(nullptr, path.c_str(), 0, needle, static_cast<int>(std::char_traits<char>::length(needle)),
                text_search_forward, &found))
            state.SkipWithError("not found");
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_TasTextFindStringForwards)->Unit(benchmark::kMillisecond);

void BM_GrepSameFile(benchmark::State& state)
{
    const std::string command = std::string("grep -b -F -m1 '") + needle + "' '" + text_file().path + "'";
    for (auto _ : state) {
        std::FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("grep did not start");
            break;
        }
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
        }
        if (::pclose(pipe) != 0)
            state.SkipWithError("grep did not find it");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(text_file().path)));
}
BENCHMARK(BM_GrepSameFile)->Unit(benchmark::kMillisecond);

} // namespace
