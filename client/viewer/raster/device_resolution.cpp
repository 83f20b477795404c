/*
 * Holds one process-wide set of resolution values and derives scale factors from it. Screen values
 * are measured on the first query and cached; device values are stored as given and corrected when
 * read, which fit_scale relies on before it divides by them. The bit-reversal table is built on
 * first use and kept in the same state.
 */
#include "client/viewer/raster/device_resolution.h"

namespace {

constexpr double fallback_dpi = 96.0;
constexpr double unmeasured_screen_dpi = 64.0;
constexpr double lowest_sane_dpi = 10.0;

struct DeviceResolutionState {
    double screen_x = 0;
    double screen_y = 0;
    double device_x = 0;
    double device_y = 0;
    double draw_scale = 0;
    std::array<std::uint8_t, 256> bit_reverse {};
    std::int32_t bit_reverse_built = 0;
    ScreenMeasure measure = nullptr;
};

DeviceResolutionState& state()
{
    static DeviceResolutionState values;
    return values;
}

double measure_screen(ScreenAxis axis)
{
    const ScreenMeasure measure = state().measure;
    const ScreenExtent extent = measure ? measure(axis) : ScreenExtent {};
    if (extent.pixels == 0 && extent.millimetres == 0)
        return unmeasured_screen_dpi;
    // A pixel count without a physical size tells nothing; 0 makes the fallback apply.
    if (extent.millimetres == 0)
        return 0;
    // 1920 pixels over 508 mm give 1920 * 25.4 / 508 = 96.
    return extent.pixels * 25.4 / extent.millimetres;
}

// A cache of 0 means not measured yet. The order of the tests matters: a measure that yields 0
// falls through to the second one and becomes 96, while the 64 for a missing measure stands, being
// above 10.
double screen_dpi(double& cache, ScreenAxis axis)
{
    if (cache == 0)
        cache = measure_screen(axis);
    if (cache < lowest_sane_dpi)
        cache = fallback_dpi;
    return cache;
}

double sane_device_dpi(double& stored)
{
    if (stored < lowest_sane_dpi)
        stored = fallback_dpi;
    return stored;
}

} // namespace

double screen_xdpi()
{
    return screen_dpi(state().screen_x, ScreenAxis::horizontal);
}

double screen_ydpi()
{
    return screen_dpi(state().screen_y, ScreenAxis::vertical);
}

void set_device_dpi(double x, double y)
{
    state().device_x = x;
    state().device_y = y;
}

double device_xdpi()
{
    return sane_device_dpi(state().device_x);
}

double device_ydpi()
{
    return sane_device_dpi(state().device_y);
}

double fit_scale(std::int32_t tw, std::int32_t th, double sw, double sh, ScaleMode mode)
{
    if (mode == -3)
        return 1.0;
    // Tested before the percentage, so a source without extent gives 1.0 even under a mode of 50.
    if (sw == 0 || sh == 0)
        return 1.0;
    if (mode >= 0)
        return mode / 100;
    if (mode != -1 && mode != -2 && mode != -4)
        return 0.0;
    // 850 x 550 pixels at 100 dpi are 8.5 x 5.5 inches; against a source of 8.5 x 11 the ratios
    // are 1.0 and 0.5, so fit gives 0.5 and fill 1.0.
    const double rw = (tw / device_xdpi()) / sw;
    const double rh = (th / device_ydpi()) / sh;
    double result = 0;
    if (mode == -2)
        result = rw > rh ? rw : rh;
    else
        result = rh > rw ? rw : rh;
    if (mode == -4 && result > 1.0)
        result = 1.0;
    return result;
}

double get_draw_scale()
{
    return state().draw_scale;
}

void set_draw_scale(double scale)
{
    state().draw_scale = scale;
}

std::array<std::uint8_t, 256> init_bit_reverse()
{
    std::array<std::uint8_t, 256> table {};
    for (int i = 0; i < 256; ++i) {
        int reversed = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (i & (1 << bit))
                reversed |= 1 << (7 - bit);
        }
        table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}

std::uint8_t reverse_bits(std::uint8_t byte)
{
    auto& values = state();
    if (!values.bit_reverse_built) {
        values.bit_reverse = init_bit_reverse();
        values.bit_reverse_built = 1;
    }
    return values.bit_reverse[byte];
}

ScreenMeasure set_screen_measure(ScreenMeasure measure)
{
    // Cached screen values stay as they are; a new measure takes effect only for an axis not yet
    // queried, or after a reset.
    const ScreenMeasure previous = state().measure;
    state().measure = measure;
    return previous;
}

void device_resolution_reset()
{
    state() = DeviceResolutionState {};
}
