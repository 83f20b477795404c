// The Interpress image encoder on a typed letter page at 300 dpi (2550 x 3300 dots), in rows
// per second; beside it libtiff's Group 4 encoder on the same bitmap, written into memory.
#include "spi/output/raster/interpress.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <tiffio.h>
#include <vector>

namespace {

// Draws one synthetic page, then times two encoders over its packed rows. The page sits in a
// function-local static that both benchmarks fetch before their loops, so they read the same bits
// and the drawing is not timed. One side only adds up the lengths handed to its output callback,
// while the other stores a whole TIFF in memory through libtiff's client callbacks. Both open and
// close the encoder inside the iteration, so set-up and final output count towards the result.
constexpr int page_width = 2550;
constexpr int page_height = 3300;
// Rounded up to whole bytes: (2550 + 7) / 8 gives 319 bytes, or 2552 bits, so the last two bits of
// a row are padding and stay 0.
constexpr int stride = (page_width + 7) / 8;

// Lines of word-like runs of glyph-sized marks with one inch margins.
const std::vector<std::uint8_t>& typed_page()
{
    static const std::vector<std::uint8_t> page = [] {
        std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride) * page_height, 0);
        // The fixed seed gives the same page on every run, which keeps timings and sizes
        // comparable.
        std::mt19937 random(7);
        // Clips at the right and bottom edges only, so callers must pass non-negative corners. The
        // leftmost dot is the highest bit: x = 10 sets 0x20 in the row's second byte.
        auto mark = [&](int x0, int y0, int w, int h) {
            for (int y = y0; y < y0 + h && y < page_height; ++y)
                for (int x = x0; x < x0 + w && x < page_width; ++x)
                    bits[static_cast<std::size_t>(y * stride + x / 8)]
                        |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        };
        const int glyph = 25;
        for (int y = 300; y < page_height - 300; y += glyph * 2) {
            for (int x = 300; x < page_width - 300;) {
                const int letters = 2 + static_cast<int>(random() % 8);
                for (int i = 0; i < letters && x < page_width - 300; ++i) {
                    // Heights run from 12 to 23 dots. Each mark's stem ends at y + 25, so a line's
                    // letters share a baseline and differ at the top.
                    const int h = glyph / 2 + static_cast<int>(random() % (glyph / 2));
                    mark(x, y + glyph - h, glyph * 2 / 3, 3);
                    mark(x, y + glyph - h, 3, h);
                    mark(x + glyph / 3, y + glyph - h / 2, glyph / 3, h / 2);
                    // Advances 18 dots past a bar 16 dots wide, which leaves 2 white dots between
                    // letters.
                    x += glyph * 3 / 4;
                }
                x += glyph;
            }
        }
        return bits;
    }();
    return page;
}

void BM_InterpressLetterPage(benchmark::State& state)
{
    const auto& page = typed_page();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Reset per iteration so that the counter reports one page, not the sum over the run.
        bytes = 0;
        InterpressImage image;
        ip_image_open(image, nullptr, page_height, page_width, 8, 300, 1,
            [&bytes](const std::uint8_t*, std::size_t length, std::FILE*) { bytes += length; });
        for (int y = 0; y < page_height; ++y)
            ip_image_row(
                image, std::span(page).subspan(static_cast<std::size_t>(y) * stride, stride));
        ip_image_close(image);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * page_height);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_InterpressLetterPage)->Unit(benchmark::kMillisecond);

// A TIFF written into a growing memory buffer.
struct MemoryTiff {
    std::vector<std::uint8_t> data;
    toff_t at = 0;
};

tsize_t memory_read(thandle_t, tdata_t, tsize_t)
{
    return 0;
}
tsize_t memory_write(thandle_t handle, tdata_t buffer, tsize_t size)
{
    auto* out = static_cast<MemoryTiff*>(handle);
    // Grows only when a write passes the end; rewriting earlier bytes after a seek back keeps the
    // size. A gap left by seeking beyond the end is filled with zeros by resize.
    if (out->at + static_cast<toff_t>(size) > out->data.size())
        out->data.resize(out->at + static_cast<toff_t>(size));
    std::memcpy(out->data.data() + out->at, buffer, static_cast<std::size_t>(size));
    out->at += static_cast<toff_t>(size);
    return size;
}
toff_t memory_seek(thandle_t handle, toff_t offset, int whence)
{
    auto* out = static_cast<MemoryTiff*>(handle);
    if (whence == SEEK_CUR)
        offset += out->at;
    else if (whence == SEEK_END)
        offset += out->data.size();
    out->at = offset;
    return offset;
}
int memory_close(thandle_t)
{
    return 0;
}
toff_t memory_size(thandle_t handle)
{
    return static_cast<MemoryTiff*>(handle)->data.size();
}
// Returning 0 tells libtiff that the file can't be mapped.
int memory_map(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}
void memory_unmap(thandle_t, tdata_t, toff_t)
{
}

void BM_LibtiffGroup4LetterPage(benchmark::State& state)
{
    const auto& page = typed_page();
    std::vector<std::uint8_t> row(stride);
    std::size_t bytes = 0;
    for (auto _ : state) {
        MemoryTiff out;
        TIFF* tiff = TIFFClientOpen("page", "w", &out, memory_read, memory_write, memory_seek,
            memory_close, memory_size, memory_map, memory_unmap);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page_width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page_height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // One strip holds the whole page, so the Group 4 coding runs through without restarting at
        // strip boundaries.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page_height);
        for (int y = 0; y < page_height; ++y) {
            // TIFFWriteScanline takes a non-const buffer that libtiff may alter, so the shared
            // page is copied row by row. The copy is part of the timing.
            std::memcpy(row.data(), page.data() + static_cast<std::size_t>(y) * stride, stride);
            TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
        }
        // Closing flushes pending data and writes the directory, so the size is taken only
        // afterwards.
        TIFFClose(tiff);
        bytes = out.data.size();
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * page_height);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LibtiffGroup4LetterPage)->Unit(benchmark::kMillisecond);

} // namespace
