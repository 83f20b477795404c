// The e-mail library's growable string and zip archives of a page list.
// - IStringAdd of 16-byte pieces up to 1 MB beside std::string::append of the same pieces.
// - KelZipList of 100 files (Group 4 letter pages and text reports, about 5 MB) into one
//   archive beside Debian's `zip -q -j` of the same files (its time includes starting the
//   program); the counter archive_bytes gives each archive's size.
#include "bench/letter_page.h"
#include "client/messaging/mail/growable_string.h"
#include "client/messaging/zip/kelzip.h"
#include "platform/sys/spawn.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The piece size divides the total evenly: 1,048,576 / 16 = 65,536 adds, with no overshoot, so the
// byte count reported is exact.
constexpr std::size_t piece_bytes = 16;
constexpr std::size_t string_bytes = 1 << 20;
// The extra element holds the terminating zero, which append(piece) needs to find the length on
// each call.
const char piece[piece_bytes + 1] = "0123456789abcdef";

void BM_IStringAdd(benchmark::State& state)
{
    for (auto _ : state) {
        // A new string each round, so growing from empty is part of what is measured.
        IStringPtr string(IStringInit());
        for (std::size_t length = 0; length < string_bytes; length += piece_bytes)
            if (!IStringAdd(string.get(), piece))
                std::abort();
        // Uses the result, so the compiler cannot drop the work that built it.
        benchmark::DoNotOptimize(IStringGetBuffer(string.get()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * string_bytes));
}

void BM_StdStringAppend(benchmark::State& state)
{
    for (auto _ : state) {
        std::string string;
        for (std::size_t length = 0; length < string_bytes; length += piece_bytes)
            string.append(piece);
        benchmark::DoNotOptimize(string.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * string_bytes));
}

// A text report: lines of a statement listing with varying accounts and amounts.
void write_text_report(const std::string& path, unsigned seed, std::size_t bytes)
{
    // A fixed seed gives the same report on each run of one build. The order of the random() calls
    // among the arguments below is up to the compiler, so another one may give other text.
    std::mt19937 random(seed);
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    static const char* const words[]
        = {"PAYMENT", "DEPOSIT", "TRANSFER", "FEE", "INTEREST", "CHEQUE", "WITHDRAWAL"};
    // Only whole lines are written, so the file may pass the requested size by part of a line.
    // Each line is 63 bytes: a request for 61,440 gives 976 lines, 61,488 bytes.
    while (written < bytes) {
        char line[160];
        const int n = std::snprintf(line, sizeof line,
            "%06u  %02u/%02u/2024  %-12s %10u.%02u  ACCT %08u\r\n",
            static_cast<unsigned>(random() % 1000000), static_cast<unsigned>(random() % 12 + 1),
            static_cast<unsigned>(random() % 28 + 1), words[random() % 7],
            static_cast<unsigned>(random() % 100000), static_cast<unsigned>(random() % 100),
            static_cast<unsigned>(random() % 100000000));
        out.write(line, n);
        written += static_cast<std::size_t>(n);
    }
}

// The input files and the two forms of their list: names for the zip command line, pointers for
// KelZipList. The pointers refer into the strings of names, so names must not change once they are
// taken.
struct PageList {
    fs::path folder;
    std::vector<std::string> names;
    std::vector<const char*> pointers;
    std::uintmax_t bytes = 0;

    PageList()
    {
        std::string pattern = (fs::temp_directory_path() / "kelora-bench-zip-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        // The inputs get a subfolder of their own, so the archive, written one level up, never
        // lies among them.
        fs::create_directories(folder / "pages");
        for (int i = 0; i < 100; ++i) {
            // Even numbers become TIFF pages and odd ones text, 50 of each; the seed i + 1 differs
            // from file to file.
            const bool page = i % 2 == 0;
            const std::string name
                = (folder / "pages" / (std::to_string(i) + (page ? ".tif" : ".txt"))).string();
            if (page)
                write_letter_page(name, static_cast<unsigned>(i + 1));
            else
                write_text_report(name, static_cast<unsigned>(i + 1), 60 * 1024);
            names.push_back(name);
            bytes += fs::file_size(name);
        }
        // Taken only after names is complete: a push_back that reallocates would move the strings
        // and leave earlier pointers dangling.
        for (const std::string& name : names)
            pointers.push_back(name.c_str());
    }
    ~PageList()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string archive() const { return (folder / "pages.zip").string(); }
};

PageList& page_list()
{
    static PageList list;
    return list;
}

// Notes the archive's size, untimed, and removes it for the next round.
void remove_archive(benchmark::State& state, const std::string& archive)
{
    state.PauseTiming();
    // Read before the file is removed. Each round overwrites the counter, so the last archive's
    // size is reported.
    state.counters["archive_bytes"] = static_cast<double>(fs::file_size(archive));
    // zip adds to an archive that already exists, so leaving it would make the next round a
    // different job.
    fs::remove(archive);
    state.ResumeTiming();
}

void count_files(benchmark::State& state, const PageList& list)
{
    state.counters["file_bytes"] = static_cast<double>(list.bytes);
    // Throughput is counted in input bytes, not archive bytes, so it stays comparable when the two
    // archives differ in size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list.bytes));
}

void BM_KelZipList(benchmark::State& state)
{
    PageList& list = page_list();
    const std::string archive = list.archive();
    for (auto _ : state) {
        // The count 100 must match the number of files PageList creates.
        if (KelZipList(list.pointers.data(), 100, (list.folder / "pages").c_str(), archive.c_str(),
                nullptr, 1)
            != 0)
            std::abort();
        remove_archive(state, archive);
    }
    count_files(state, list);
}

void BM_ZipProgram(benchmark::State& state)
{
    PageList& list = page_list();
    const std::string archive = list.archive();
    sys::SpawnPlan plan;
    // argv starts with the program's own name; -q silences it and -j stores file names without
    // their folders. The archive must come before the inputs.
    plan.argv = {"zip", "-q", "-j", archive};
    plan.argv.insert(plan.argv.end(), list.names.begin(), list.names.end());
    plan.input = sys::StreamSource::null_device();
    plan.output = sys::StreamSource::null_device();
    plan.error = sys::StreamSource::null_device();
    for (auto _ : state) {
        auto started = sys::spawn(plan);
        // A failed start is tested first, so wait() is called only on a process that was started.
        if (started.error != 0 || started.process.wait().code != 0) {
            // A missing zip skips this benchmark alone instead of aborting, so the others still
            // report.
            state.SkipWithError("zip is not installed or failed");
            break;
        }
        remove_archive(state, archive);
    }
    count_files(state, list);
}

} // namespace

BENCHMARK(BM_IStringAdd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdStringAppend)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KelZipList)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time, because the compression runs in a child process whose CPU time would not show in this
// one's.
BENCHMARK(BM_ZipProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
