// 200 received faxes of 3 pages filed into the inbound queue through the routing extension
// faxinbox, loaded and called as the fax service does: the environment set-up, the mutex,
// the copy, the split into page files, the list line. The reference in the same run is a
// bare split of the same files into page files with libtiff. The goal: within 1.3 times the
// reference.
#include "fax/faxinbox/page_split.h"
#include "platform/fax/routing.h"
#include "platform/sys/shared_library.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(FAXINBOX_PATH)

namespace {

namespace fs = std::filesystem;

// Both benchmarks take this as their iteration count, so each handles the same number of faxes.
constexpr int fax_count = 200;

// The call-back below has no argument for user data, so the path it hands out sits at file scope.
// The InboxBench constructor fills it before a fax is routed.
std::u16string received_name;

// The size is in bytes and counts the terminating null: a path of 10 characters needs 22. With a
// null or too small buffer only the size is written and the result is still TRUE, so a caller can
// ask first and allocate. There is one file, under index 1.
BOOL bench_get_file(DWORD, DWORD index, WCHAR* buffer, DWORD* size)
{
    const auto needed = static_cast<DWORD>((received_name.size() + 1) * sizeof(WCHAR));
    if (index != 1)
        return FALSE;
    if (buffer && *size >= needed)
        std::copy(received_name.c_str(), received_name.c_str() + received_name.size() + 1, buffer);
    *size = needed;
    return TRUE;
}

// A 3-page fine fax of a typed letter: lines of word-like marks between white margins.
void write_fax(const std::string& path)
{
    TIFF* out = TIFFOpen(path.c_str(), "w");
    std::vector<std::uint8_t> row(1728 / 8);
    for (int page = 0; page < 3; ++page) {
        TIFFSetField(out, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 1728u);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, 2156u);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, 4u);
        // Zero bits are white here, so the 0xFF bytes set below are black.
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 2156u);
        TIFFSetField(out, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(out, TIFFTAG_YRESOLUTION, 196.0f);
        TIFFSetField(out, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(page), static_cast<std::uint16_t>(3));
        for (std::uint32_t y = 0; y < 2156; ++y) {
            // Marks fall in byte columns 21 to 195 of 216 and in the first 20 of each 40 rows. At
            // y = 201, x = 21 the sum is 147 + 65 = 212, and 212 % 11 = 3 is below 7, so that byte
            // is black.
            for (std::size_t x = 0; x < row.size(); ++x)
                row[x] = (y > 200 && y < 1900 && y % 40 < 20 && x > 20 && x < 196 && (x * 7 + y / 40 * 13) % 11 < 7)
                    ? 0xFF
                    : 0;
            TIFFWriteScanline(out, row.data(), y, 0);
        }
        // Ends the page and begins an empty directory, which is why the tags are set again for
        // each page.
        TIFFWriteDirectory(out);
    }
    TIFFClose(out);
}

class InboxBench {
public:
    InboxBench()
    {
        char name[] = "/tmp/kelora-inboxbench-XXXXXX";
        root_ = ::mkdtemp(name);
        fs::create_directories(root_ / "fax/inbound");
        fs::create_directories(root_ / "omra/bin");
        fs::create_directories(root_ / "split");
        std::ofstream(root_ / "omra/bin/kelsvr") << "";
        ::setenv("FAX", (root_ / "fax").c_str(), 1);
        ::setenv("OMRA", (root_ / "omra").c_str(), 1);
        ::setenv("LOGFILE", (root_ / "fax.log").c_str(), 1);
        fax_ = (root_ / "received.tif").string();
        write_fax(fax_);
        // Each byte becomes one UTF-16 unit, which holds because the path is plain ASCII.
        received_name.assign(fax_.begin(), fax_.end());
    }
    ~InboxBench()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const std::string& fax() const { return fax_; }
    fs::path folder(int id) const { return root_ / "split" / std::to_string(id); }

private:
    fs::path root_;
    std::string fax_;
};

void BM_FaxInboxFileReceivedFaxes(benchmark::State& state)
{
    // Made before the library is loaded, so the environment is in place by then, and destroyed
    // after it, so the folder outlasts the library.
    InboxBench bench;
    sys::SharedLibrary library(FAXINBOX_PATH);
    const auto initialize = library.function<PFAXROUTEINITIALIZE>("FaxRouteInitialize");
    const auto method = library.function<PFAXROUTEMETHOD>("FaxRouteMethod1");
    if (!initialize || !method) {
        state.SkipWithError("faxinbox cannot be loaded");
        return;
    }
    // Declared after the library, so the heap is destroyed while the library object still exists.
    fax::RoutingHeap heap;
    const FAX_ROUTE_CALLBACKS callbacks {sizeof(FAX_ROUTE_CALLBACKS), bench_get_file};
    initialize(heap.handle(), &callbacks);
    const std::u16string tsid = u"+49 30 901820";
    DWORD id = 0;
    for (auto _ : state) {
        // A new id on each pass makes the one file count as another received fax.
        FAX_ROUTE_RECORD route {sizeof(FAX_ROUTE_RECORD), ++id, tsid.c_str(), 3, 0};
        void* failure = nullptr;
        DWORD failure_size = 0;
        if (!method(&route, &failure, &failure_size)) {
            state.SkipWithError("a fax was not filed");
            return;
        }
    }
    state.counters["faxes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FaxInboxFileReceivedFaxes)->Iterations(fax_count)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FaxInboxReferenceSplit(benchmark::State& state)
{
    InboxBench bench;
    int id = 0;
    for (auto _ : state) {
        // Each pass gets a folder of its own, so page files do not meet those of an earlier pass.
        // Creating and opening it is part of the measured time.
        const fs::path folder = bench.folder(++id);
        fs::create_directories(folder);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const PageSplit split = split_pages(bench.fax(), fd);
        ::close(fd);
        if (split.pages != 3) {
            state.SkipWithError("the split failed");
            return;
        }
    }
    state.counters["faxes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FaxInboxReferenceSplit)->Iterations(fax_count)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

#endif
