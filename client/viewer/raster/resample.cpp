/*
 * Resizes a 24-bit RGB image in two one-dimensional passes, each a weighted sum of source pixels.
 * resample_image checks its input, picks the order of the passes and sends the source through an
 * intermediate image to the result. Once per pass, pass_weights works out which source pixels
 * reach each destination index and asks the chosen kernel for their weights. The order and
 * intermediate size of the latest run are kept in a module-wide trace.
 */
#include "client/viewer/raster/resample.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace {

constexpr double pi = std::numbers::pi;

ResampleTrace trace_;

double sinc(double x)
{
    if (x == 0)
        return 1.0;
    return std::sin(pi * x) / (pi * x);
}

// Falls from 0.42 + 0.5 + 0.08 = 1 at 0 to 0.42 - 0.5 + 0.08 = 0 at 1; the windowed kernels below
// divide by the support so that they fade out at its edge.
double blackman(double x)
{
    return 0.42 + 0.5 * std::cos(pi * x) + 0.08 * std::cos(2 * pi * x);
}

double bessel(double x)
{
    // Near 0, J1(z) is about z / 2, so the quotient tends to (pi * x / 2) / (2 * x) = pi / 4.
    if (x == 0)
        return pi / 4;
    return bessel_j1(pi * x) / (2 * x);
}

double box_kernel(double x, double)
{
    // The half-open interval settles ties: of two pixels at -0.5 and 0.5, just the first counts.
    return x >= -0.5 && x < 0.5 ? 1.0 : 0.0;
}

double triangle_kernel(double x, double)
{
    const double a = std::fabs(x);
    return a < 1 ? 1 - a : 0.0;
}

double hermite_kernel(double x, double)
{
    const double a = std::fabs(x);
    return a < 1 ? (2 * a - 3) * a * a + 1 : 0.0;
}

// This and the later kernels without a range test do not cut themselves off; they rely on
// pass_weights, which takes no pixel farther away than the support.
double hanning_kernel(double x, double)
{
    return 0.5 + 0.5 * std::cos(pi * x);
}

double hamming_kernel(double x, double)
{
    return 0.54 + 0.46 * std::cos(pi * x);
}

double blackman_kernel(double x, double)
{
    return blackman(x);
}

double gaussian_kernel(double x, double)
{
    return std::exp(-2 * x * x) * std::sqrt(2 / pi);
}

double quadratic_kernel(double x, double)
{
    const double a = std::fabs(x);
    if (a < 0.5)
        return 0.75 - x * x;
    if (a < 1.5)
        return 0.5 * (a - 1.5) * (a - 1.5);
    return 0.0;
}

// At equal size the neighbours at distance 1 still get 1/6 each and the centre 4/6, so this kernel
// softens even an unscaled picture.
double cubic_kernel(double x, double)
{
    const double a = std::fabs(x);
    if (a < 1)
        return (3 * a * a * a - 6 * a * a + 4) / 6;
    if (a < 2)
        return (2 - a) * (2 - a) * (2 - a) / 6;
    return 0.0;
}

// Gives 1 at distance 0 and 0 at distance 1, so an unscaled picture comes through unchanged;
// between 1 and 2 the weights are negative.
double catmull_rom_kernel(double x, double)
{
    const double a = std::fabs(x);
    if (a < 1)
        return 1.5 * a * a * a - 2.5 * a * a + 1;
    if (a < 2)
        return -0.5 * a * a * a + 2.5 * a * a - 4 * a + 2;
    return 0.0;
}

double mitchell_kernel(double x, double)
{
    const double a = std::fabs(x);
    if (a < 1)
        return (7.0 / 6.0) * a * a * a - 2 * a * a + 8.0 / 9.0;
    if (a < 2)
        return -(7.0 / 18.0) * a * a * a + 2 * a * a - (10.0 / 3.0) * a + 16.0 / 9.0;
    return 0.0;
}

double lanczos_kernel(double x, double)
{
    const double a = std::fabs(x);
    return a < 3 ? sinc(a) * sinc(a / 3) : 0.0;
}

double blackman_bessel_kernel(double x, double support)
{
    return blackman(x / support) * bessel(x);
}

double blackman_sinc_kernel(double x, double support)
{
    return blackman(x / support) * sinc(x);
}

// The source pixels that make one destination pixel and their weights.
struct Contributions {
    std::uint32_t start = 0;
    std::vector<double> weights;
};

// The weights of every destination index of one pass (factor f, source length n).
std::vector<Contributions> pass_weights(
    double f, std::uint32_t n, std::uint32_t destination_length, const ResampleFilter& filter)
{
    double scale = std::max(1.0 / f, 1.0);
    double support = scale * filter.support;
    if (support <= 0.5) {
        // The little over 0.5 matters on ties: with f 0.5 and support 0, index 0 has its centre at
        // 1 and the window takes pixels 0 and 1, of which the box keeps pixel 0. At exactly 0.5 it
        // would hold only pixel 1, at distance 0.5, where the box gives 0.
        support = 0.500001;
        scale = 1.0;
    }
    std::vector<Contributions> all(destination_length);
    for (std::uint32_t x = 0; x < destination_length; ++x) {
        // Halving 8 pixels to 4 with the triangle makes scale and support 2. Index 1 has its
        // centre at 3 and takes pixels 1 to 4 at distances -0.75, -0.25, 0.25 and 0.75; the
        // weights 0.25, 0.75, 0.75, 0.25 add up to 2 and become 0.125, 0.375, 0.375, 0.125.
        const double center = (x + 0.5) / f;
        const auto start
            = static_cast<std::uint32_t>(std::max(center - support + 0.5, 0.0));
        const auto stop = static_cast<std::uint32_t>(
            std::min(center + support + 0.5, static_cast<double>(n)));
        Contributions& c = all[x];
        c.start = start;
        double density = 0;
        for (std::uint32_t j = start; j < stop; ++j) {
            const double weight = filter.kernel((j - center + 0.5) / scale, filter.support);
            c.weights.push_back(weight);
            density += weight;
        }
        // Dividing by the sum keeps flat areas at their value, also at the borders, where the
        // window is cut short. A sum of 0 leaves the weights as they are.
        if (density != 0 && density != 1)
            for (double& weight : c.weights)
                weight /= density;
    }
    return all;
}

std::uint8_t clamp_sample(double sum)
{
    // Kernels with negative weights can overshoot at both ends. Adding 0.5 after the upper test
    // rounds to nearest, and 255 still truncates to 255.
    if (sum < 0)
        return 0;
    if (sum > 255)
        return 255;
    return static_cast<std::uint8_t>(sum + 0.5);
}

// Rows of the destination from rows of the source, each a weighted sum of whole source rows:
// the vertical pass walks memory in order and the inner loop runs over a whole row.
bool vertical_pass(const RgbImage& source, RgbImage& destination, const ResampleFilter& filter)
{
    const double f = static_cast<double>(destination.height) / source.height;
    const auto weights = pass_weights(f, source.height, destination.height, filter);
    const std::size_t row = destination.bytes_per_row;
    const std::size_t stride = source.bytes_per_row;
    std::vector<double> sums(row);
    for (std::uint32_t y = 0; y < destination.height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0);
        const Contributions& c = weights[y];
        for (std::size_t k = 0; k < c.weights.size(); ++k) {
            const double weight = c.weights[k];
            const std::uint8_t* in = source.pixels.data() + (c.start + k) * stride;
            for (std::size_t i = 0; i < row; ++i)
                sums[i] += weight * in[i];
        }
        std::uint8_t* out = destination.pixels.data() + static_cast<std::size_t>(y) * row;
        for (std::size_t i = 0; i < row; ++i)
            out[i] = clamp_sample(sums[i]);
    }
    return true;
}

// Expects both images to have the same height; one set of weights serves all rows.
bool horizontal_pass(const RgbImage& source, RgbImage& destination, const ResampleFilter& filter)
{
    const double f = static_cast<double>(destination.width) / source.width;
    const auto weights = pass_weights(f, source.width, destination.width, filter);
    for (std::uint32_t y = 0; y < destination.height; ++y) {
        const std::uint8_t* in = source.pixels.data() + static_cast<std::size_t>(y) * source.bytes_per_row;
        std::uint8_t* out
            = destination.pixels.data() + static_cast<std::size_t>(y) * destination.bytes_per_row;
        for (std::uint32_t x = 0; x < destination.width; ++x) {
            const Contributions& c = weights[x];
            const std::uint8_t* pixel = in + static_cast<std::size_t>(c.start) * 3;
            double red = 0;
            double green = 0;
            double blue = 0;
            for (const double weight : c.weights) {
                red += weight * pixel[0];
                green += weight * pixel[1];
                blue += weight * pixel[2];
                pixel += 3;
            }
            out[3 * x] = clamp_sample(red);
            out[3 * x + 1] = clamp_sample(green);
            out[3 * x + 2] = clamp_sample(blue);
        }
    }
    return true;
}

} // namespace

// The index is the entry that callers pass, so the order is part of the interface. Each number is
// the support: how far the kernel reaches, in source pixels, before a reduction widens it. The
// first entry picks the nearest pixel; the second averages when reducing.
const std::array<ResampleFilter, resample_filter_count> resample_filters {{
    {box_kernel, 0.0},
    {box_kernel, 0.5},
    {triangle_kernel, 1.0},
    {hermite_kernel, 1.0},
    {hanning_kernel, 1.0},
    {hamming_kernel, 1.0},
    {blackman_kernel, 1.0},
    {gaussian_kernel, 1.25},
    {quadratic_kernel, 1.5},
    {cubic_kernel, 2.0},
    {catmull_rom_kernel, 2.0},
    {mitchell_kernel, 2.0},
    {lanczos_kernel, 3.0},
    {blackman_bessel_kernel, 3.2383},
    {blackman_sinc_kernel, 4.0},
}};

double bessel_j1(double x)
{
    return ::j1(x);
}

std::optional<RgbImage> make_rgb_image(
    std::uint32_t width, std::uint32_t height, double x_resolution, double y_resolution)
{
    const std::uint64_t bytes = std::uint64_t {width} * 3 * height;
    if (bytes > rgb_image_byte_limit)
        return std::nullopt;
    try {
        RgbImage image;
        image.width = width;
        image.height = height;
        image.x_resolution = x_resolution;
        image.y_resolution = y_resolution;
        image.bits_per_pixel = 24;
        image.bytes_per_row = width * 3;
        image.pixels.assign(static_cast<std::size_t>(bytes), 0);
        return image;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<RgbImage> resample_image(
    const RgbImage* source, std::uint32_t new_width, std::uint32_t new_height, int entry)
{
    if (!source || new_width == 0 || new_height == 0 || entry < 0 || entry >= resample_filter_count)
        return std::nullopt;
    // A zero size would divide by zero in the passes, and a short buffer or row would let them
    // read past the pixels.
    if (source->width == 0 || source->height == 0
        || source->pixels.size() < std::uint64_t {source->bytes_per_row} * source->height
        || source->bytes_per_row < std::uint64_t {source->width} * 3)
        return std::nullopt;
    const ResampleFilter& filter = resample_filters[static_cast<std::size_t>(entry)];
    auto result = make_rgb_image(new_width, new_height, source->x_resolution, source->y_resolution);
    if (!result)
        return std::nullopt;
    // Sizes are multiplied in 64 bits: large pictures must not wrap into the wrong order.
    const std::uint64_t sw = source->width;
    const std::uint64_t sh = source->height;
    // new_width * new_height is on both sides, so the axis with the larger factor goes first, and
    // a tie goes vertical. 1000 x 2000 to 100 x 1000 gives 300,000 against 1,100,000, so the
    // vertical pass comes first and the intermediate is 1000 x 1000.
    const bool vertical_first = (sh + new_height) * new_width <= (sw + new_width) * new_height;
    trace_.runs += 1;
    trace_.vertical_first = vertical_first;
    trace_.intermediate_width = vertical_first ? source->width : new_width;
    trace_.intermediate_height = vertical_first ? new_height : source->height;
    // The intermediate image is bound by the same byte limit, so a resize can fail although its
    // result would fit; the trace is already set by then.
    auto intermediate = make_rgb_image(trace_.intermediate_width, trace_.intermediate_height,
        source->x_resolution, source->y_resolution);
    if (!intermediate)
        return std::nullopt;
    try {
        bool first = false;
        bool second = false;
        if (vertical_first) {
            first = vertical_pass(*source, *intermediate, filter);
            second = horizontal_pass(*intermediate, *result, filter);
        } else {
            first = horizontal_pass(*source, *intermediate, filter);
            second = vertical_pass(*intermediate, *result, filter);
        }
        if (!first && !second)
            return std::nullopt;
        return result;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

ResampleTrace last_resample_trace()
{
    return trace_;
}
