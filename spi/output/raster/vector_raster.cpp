// The stipple, the line width and the probe that chooses the vector drawing.
#include "spi/output/raster/vector_raster.h"

#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/vector_shapes.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Empty until the first probe; the verdict then stands until vector_raster_engine_forget empties
// it again.
std::optional<VectorEngine> engine;

} // namespace

PolygonStipple stipple_from_pattern(const std::array<std::uint16_t, 16>& pattern)
{
    PolygonStipple stipple {};
    for (std::size_t r = 0; r < 16; ++r) {
        const auto high = static_cast<std::uint8_t>(pattern[r] >> 8);
        const auto low = static_cast<std::uint8_t>(pattern[r] & 0xff);
        // Bytes 2 and 3 repeat bytes 0 and 1, which gives the second copy across; row r + 16 gives
        // the copy below. A pattern row 0 of 0x8001 becomes 80 01 80 01 in stipple rows 0 and 16.
        for (const std::size_t row : {r, r + 16}) {
            stipple[row * 4] = high;
            stipple[row * 4 + 1] = low;
            stipple[row * 4 + 2] = high;
            stipple[row * 4 + 3] = low;
        }
    }
    return stipple;
}

int line_width_dots(double width_inches, int x_resolution, int y_resolution)
{
    // The GL drawing rounds a line width to whole dots and draws at most 255 dots wide; the
    // scan drawing keeps the same limits so that both give the same line.
    const double dots = width_inches * (static_cast<double>(x_resolution) + y_resolution) / 2;
    // Written as a negation so that a NaN width also gives 1. A width of 0.01 inch at 300 by 300
    // makes 3 dots and passes on to the rounding.
    if (!(dots >= 1.5))
        return 1;
    // The limit is tested before rounding, so a huge width never reaches the conversion to int.
    return dots >= 255 ? 255 : static_cast<int>(std::lround(dots));
}

VectorEngine probed_vector_engine()
{
    if (!engine)
        engine = mesa_vector_drawing() ? VectorEngine::mesa : VectorEngine::scan;
    return *engine;
}

void vector_raster_engine_forget() { engine.reset(); }

RasterVectorDrawing& probed_vector_drawing()
{
    // The drawing is asked for again even after a mesa verdict; if it comes back null, the scan
    // drawing steps in.
    if (probed_vector_engine() == VectorEngine::mesa)
        if (RasterVectorDrawing* mesa = mesa_vector_drawing())
            return *mesa;
    return scan_vector_drawing();
}

namespace vector_shapes {

DotBox dot_box(const std::vector<std::vector<RasterPoint>>& contours, double margin, int width, int height, int reach)
{
    double left = 0, right = -1, top = 0, bottom = -1;
    bool any = false;
    for (const auto& contour : contours)
        for (const RasterPoint& p : contour) {
            const Spot s = moved(p);
            if (!any) {
                left = right = s.x;
                top = bottom = s.y;
                any = true;
            }
            left = std::min(left, s.x);
            right = std::max(right, s.x);
            top = std::min(top, s.y);
            bottom = std::max(bottom, s.y);
        }
    DotBox box;
    if (!any)
        return box;
    // Dot centres at column + 0.5 between left and right.
    auto clamp_to = [reach](double value, int limit) {
        // Clamped while still a double, so that far-off coordinates fit an int. The limits lie one
        // dot beyond the widened page: with width 100 and reach 0, a shape wholly to the right
        // gets first 100 and last 99, which is an empty box.
        return static_cast<int>(std::clamp(value, -1.0 - reach, static_cast<double>(limit) + reach));
    };
    // With margin 1, a single point at h = 10 moves to 10.375 and gives columns floor(8.875) = 8
    // to ceil(10.875) = 11.
    box.first_column = std::max(-reach, clamp_to(std::floor(left - margin - 0.5), width));
    box.last_column = std::min(width - 1 + reach, clamp_to(std::ceil(right + margin - 0.5), width));
    box.first_row = std::max(-reach, clamp_to(std::floor(top - margin - 0.5), height));
    box.last_row = std::min(height - 1 + reach, clamp_to(std::ceil(bottom + margin - 0.5), height));
    return box;
}

void mark_drawn()
{
    pcl_page_blank() = false;
    page_layout().page_empty = 0;
    pcl_raster_empty() = false;
}

} // namespace vector_shapes
