// Reader of PNG files over libpng: the header's size and colour type, the rows after the
// transforms the caller chooses, the palette and the physical-size chunk. It reads and draws
// nothing else. libpng's errors end the read quietly (nothing is written to standard error)
// and every buffer is released on every path.
//
//   PngImage image;
//   if (read_png(path, png_transform_eight_bit_samples, image) == PngRead::done)
//       use(image.row(0), image.row_bytes);
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

enum class PngRead {
    done,
    cannot_open, // the file cannot be opened
    cannot_start, // libpng's read structures cannot be made
    bad_data, // libpng reported an error (not a PNG, damaged data, ...)
    too_large, // the decoded rows would pass the size limit
};

// libpng transform bits as its read_png interface takes them.
inline constexpr int png_transform_strip_16 = 0x01;
inline constexpr int png_transform_strip_alpha = 0x02;
inline constexpr int png_transform_packing = 0x04;
inline constexpr int png_transform_expand = 0x10;
// 16-bit samples to 8, alpha dropped, low depths and palettes expanded to 8-bit samples.
inline constexpr int png_transform_eight_bit_samples = 0x17;

// The most bytes of decoded rows a picture may take.
inline constexpr std::uint64_t png_row_bytes_limit = std::uint64_t {1} << 28;

struct FreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

struct PngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int color_type = 0; // as the header states it, before the transforms
    int bit_depth = 0; // as the header states it
    int channels = 0; // samples a pixel in the rows, after the transforms
    int row_depth = 0; // bits a sample in the rows, after the transforms
    std::size_t row_bytes = 0;
    // height rows of row_bytes, top row first (libpng's own allocation, handed over whole).
    std::unique_ptr<std::uint8_t[], FreeBytes> rows;
    const std::uint8_t* row(std::uint32_t y) const { return rows.get() + y * row_bytes; }
    std::vector<std::array<std::uint8_t, 3>> palette; // red, green, blue
    bool has_physical_size = false;
    std::uint32_t x_pixels_per_unit = 0;
    std::uint32_t y_pixels_per_unit = 0;
    int unit = 0; // 1: metre, 0: unknown (an aspect ratio only)
};

// limit: the most bytes of decoded rows (too_large beyond it).
PngRead read_png(const std::string& path, int transforms, PngImage& image,
    std::uint64_t limit = png_row_bytes_limit);
// The same over a stream, which the caller keeps and closes.
PngRead read_png(std::FILE* stream, int transforms, PngImage& image, std::uint64_t limit = png_row_bytes_limit);
