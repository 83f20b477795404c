// The page raster's life and the row primitives.
#include "spi/output/raster/page_raster.h"

#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/raster_graphics.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace {

PageRaster raster;
bool allocated = false;
bool clear_needed = true;
std::function<void(PageRaster&)> flush_hook;
std::vector<std::uint8_t> dithered;
std::vector<std::uint8_t> encoded;
int blank_rows = 0;

void write_text(const std::string& text) { lp_write(text.data(), text.size()); }

// Error diffusion of up to eight pixels into the top bits of a byte. The error is passed by
// value and handed back, so that it stays in a register while the pixels are read.
std::uint8_t diffuse_pixels(const std::uint8_t* pixels, std::size_t take, int& error_io)
{
    int error = error_io;
    unsigned bits = 0;
    for (std::size_t k = 0; k < take; ++k) {
        error += pixels[k];
        bits <<= 1;
        if (error <= 127)
            bits |= 1;
        else
            error -= 255;
    }
    error_io = error;
    return static_cast<std::uint8_t>(bits << (8 - take));
}

} // namespace

PageRaster& ensure_raster_page()
{
    const PageGeometry& page = pcl_geometry();
    if (allocated && (raster.width != page.width || raster.height != page.height))
        free_raster_page();
    if (allocated) {
        if (clear_needed)
            std::fill(raster.pixels.begin(), raster.pixels.end(), std::uint8_t {255});
        clear_needed = false;
        return raster;
    }
    raster.width = page.width > 0 ? page.width : 0;
    raster.height = page.height > 0 ? page.height : 0;
    raster.pixels.assign(static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.height), 255);
    allocated = true;
    clear_needed = false;
    return raster;
}

PageRaster* current_raster_page() { return allocated ? &raster : nullptr; }

void mark_raster_page_clear() { clear_needed = true; }

void flush_raster_page()
{
    if (allocated && flush_hook)
        flush_hook(raster);
}

void free_raster_page()
{
    raster = PageRaster {};
    allocated = false;
    clear_needed = true;
}

void set_raster_flush_hook(std::function<void(PageRaster&)> hook) { flush_hook = std::move(hook); }

std::span<const std::uint8_t> dither_row(int row, std::span<const std::uint8_t> pixels)
{
    const std::size_t n = pixels.size();
    const std::size_t bytes = (n + 7) / 8;
    if (dithered.size() < bytes)
        dithered.resize(bytes);
    // The error stays within -127..127, so a white pixel (255) always comes out white and a
    // black one (0) black, neither changing it: eight pixels of only these two are one byte
    // at once.
    int error = row % 2 != 0 ? 0 : 127;
    std::uint8_t* out = dithered.data();
    const std::uint8_t* in = pixels.data();
    std::size_t at = 0;
    for (; at + 8 <= n; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + at, sizeof word);
        if (word == ~std::uint64_t {0}) {
            *out++ = 0x00;
            continue;
        }
        if (word == 0) {
            *out++ = 0xFF;
            continue;
        }
        if constexpr (std::endian::native == std::endian::little) {
            // Only whites and blacks: black bits where a byte's top bit is clear, gathered
            // by one multiplication (pixel 0, the lowest byte, to the top bit).
            const std::uint64_t tops = (word >> 7) & 0x0101010101010101ULL;
            if (word == tops * 0xFF) {
                *out++ = static_cast<std::uint8_t>(~((tops * 0x8040201008040201ULL) >> 56));
                continue;
            }
        }
        *out++ = diffuse_pixels(in + at, 8, error);
    }
    if (at < n)
        *out = diffuse_pixels(in + at, n - at, error);
    return {dithered.data(), bytes};
}

void send_raster_row(int row, std::span<const std::uint8_t> pixels)
{
    if (output_mode().pcl5_output) {
        send_pcl_raster_row(row, dither_row(row, pixels));
        return;
    }
    pcl_put_gray_row(row, pixels);
}

void packbits_encode(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out)
{
    const std::size_t n = row.size();
    std::size_t literal_start = 0;
    std::size_t literal = 0;
    auto flush_literal = [&] {
        if (literal == 0)
            return;
        out.push_back(static_cast<std::uint8_t>(literal - 1));
        out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(literal_start),
            row.begin() + static_cast<std::ptrdiff_t>(literal_start + literal));
        literal = 0;
    };
    for (std::size_t at = 0; at < n;) {
        std::size_t run = 1;
        while (at + run < n && run < 128 && row[at + run] == row[at])
            ++run;
        if (literal == 127 || (run > 2 && literal > 0))
            flush_literal();
        if (run > 2) {
            out.push_back(static_cast<std::uint8_t>(257 - run)); // 1 - run as a signed byte
            out.push_back(row[at]);
            at += run;
            continue;
        }
        if (literal == 0)
            literal_start = at;
        ++literal;
        ++at;
    }
    flush_literal();
}

void send_pcl_raster_row(int row, std::span<const std::uint8_t> bits)
{
    if (bits.data() == nullptr) {
        blank_rows = 0;
        return;
    }
    if (!output_mode().pcl5_output) {
        pcl_put_bit_row(row, bits);
        return;
    }
    std::size_t used = bits.size();
    while (used > 0 && bits[used - 1] == 0)
        --used;
    if (used == 0) {
        ++blank_rows;
        return;
    }
    pcl_page_blank() = false;
    page_layout().page_empty = 0;
    if (blank_rows > 0) {
        write_text("\033*b" + std::to_string(blank_rows) + "Y");
        blank_rows = 0;
    }
    // A row of any length is encoded whole: the buffer grows with it.
    encoded.clear();
    packbits_encode(bits.first(used), encoded);
    write_text("\033*b" + std::to_string(encoded.size()) + "W");
    lp_write(encoded.data(), encoded.size());
}

int pcl_raster_blank_rows() { return blank_rows; }

void page_raster_reset()
{
    free_raster_page();
    flush_hook = nullptr;
    dithered.clear();
    dithered.shrink_to_fit();
    encoded.clear();
    blank_rows = 0;
}
