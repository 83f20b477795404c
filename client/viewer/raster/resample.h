// Resampling of colour pictures with a reconstruction filter: one pass along the rows and
// one along the columns, in the order that does less work, each computing the weights of a
// destination column (or row) once. The filter table holds fifteen classic filters; the PNG
// pictures of COLD forms shrink with Hermite (entry 3).
//
//   auto smaller = resample_image(picture, 600, 750, resample_hermite);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// A picture of red, green, blue byte triples, top row first, rows directly after each other.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double x_resolution = 0; // dots per inch
    double y_resolution = 0;
    int bits_per_pixel = 0; // 24
    std::uint32_t bytes_per_row = 0; // 3 x width
    std::vector<std::uint8_t> pixels;
};

// An empty picture of that size and those resolutions (pixels all 0); none when its pixels
// would pass rgb_image_byte_limit or cannot be had.
std::optional<RgbImage> make_rgb_image(
    std::uint32_t width, std::uint32_t height, double x_resolution, double y_resolution);
inline constexpr std::uint64_t rgb_image_byte_limit = std::uint64_t {1} << 30;

struct ResampleFilter {
    double (*kernel)(double x, double support);
    double support;
};
inline constexpr int resample_filter_count = 15;
extern const std::array<ResampleFilter, resample_filter_count> resample_filters;
inline constexpr int resample_hermite = 3;

// J1, the Bessel function of the first kind of order one.
double bessel_j1(double x);

// The picture at the new size through the filter of that table entry; none for no source,
// a size of 0, an entry outside the table or memory that cannot be had.
std::optional<RgbImage> resample_image(
    const RgbImage* source, std::uint32_t new_width, std::uint32_t new_height, int entry);
inline std::optional<RgbImage> resample_image(
    const RgbImage& source, std::uint32_t new_width, std::uint32_t new_height, int entry)
{
    return resample_image(&source, new_width, new_height, entry);
}

// How the last resample_image ran: whether the vertical pass came first, and the size of the
// picture between the passes.
struct ResampleTrace {
    bool vertical_first = false;
    std::uint32_t intermediate_width = 0;
    std::uint32_t intermediate_height = 0;
    std::uint64_t runs = 0; // calls that got as far as choosing the order, since the start
};
ResampleTrace last_resample_trace();
