// The scan drawing: lines and polygons filled span by span straight into the page raster.
// Lines are drawn as the GL drawing draws them: a line 1 dot wide by Bresenham's steps from
// its first point up to, not including, its last; a wider one as a band of the line width
// across its major axis for each segment, centred on it and set back half a dot along it.
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/raster_graphics.h"
#include "spi/output/raster/vector_raster.h"
#include "spi/output/raster/vector_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using vector_shapes::DotBox;
using vector_shapes::Spot;

struct ScanEdge {
    double top = 0; // smaller y
    double bottom = 0;
    double x_at_top = 0;
    double slope = 0; // dx / dy
    int direction = 0; // +1 downwards, -1 upwards
};

struct Crossing {
    double x;
    int direction;
};

// Calls span(row, first, last) for every run of dots whose centres lie inside the closed
// contours by the winding rule, rows within the box.
template <class SpanFn>
void scan_fill(const std::vector<std::vector<Spot>>& contours, bool odd_winding, const DotBox& box, SpanFn&& span)
{
    if (box.empty())
        return;
    std::vector<ScanEdge> edges;
    for (const auto& contour : contours) {
        const std::size_t n = contour.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Spot a = contour[i];
            const Spot b = contour[(i + 1) % n];
            if (a.y == b.y)
                continue;
            ScanEdge e;
            e.direction = b.y > a.y ? 1 : -1;
            const Spot& upper = a.y < b.y ? a : b;
            const Spot& lower = a.y < b.y ? b : a;
            e.top = upper.y;
            e.bottom = lower.y;
            e.x_at_top = upper.x;
            e.slope = (lower.x - upper.x) / (lower.y - upper.y);
            edges.push_back(e);
        }
    }
    std::sort(edges.begin(), edges.end(), [](const ScanEdge& l, const ScanEdge& r) { return l.top < r.top; });
    std::vector<const ScanEdge*> active;
    std::vector<Crossing> crossings;
    std::size_t next = 0;
    for (int row = box.first_row; row <= box.last_row; ++row) {
        const double y = row + 0.5;
        // A centre on an edge's lower end belongs to it, one on its upper end does not: GL
        // lays its window rows bottom up, and its rule takes the upper edge in that order.
        while (next < edges.size() && edges[next].top < y)
            active.push_back(&edges[next++]);
        std::erase_if(active, [y](const ScanEdge* e) { return e->bottom < y; });
        crossings.clear();
        for (const ScanEdge* e : active)
            crossings.push_back({e->x_at_top + (y - e->top) * e->slope, e->direction});
        std::sort(crossings.begin(), crossings.end(), [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
        int winding = 0;
        for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
            winding += odd_winding ? 1 : crossings[i].direction;
            const bool inside = odd_winding ? (winding & 1) != 0 : winding != 0;
            if (!inside)
                continue;
            // Dots whose centres column + 0.5 lie in [from, to).
            const double from = std::ceil(crossings[i].x - 0.5);
            const double to = std::ceil(crossings[i + 1].x - 0.5) - 1;
            const double first = std::max(from, static_cast<double>(box.first_column));
            const double last = std::min(to, static_cast<double>(box.last_column));
            if (first <= last)
                span(row, static_cast<int>(first), static_cast<int>(last));
        }
    }
}

std::vector<std::vector<Spot>> moved_contours(const std::vector<std::vector<RasterPoint>>& contours)
{
    std::vector<std::vector<Spot>> out;
    out.reserve(contours.size());
    for (const auto& contour : contours) {
        std::vector<Spot> spots;
        spots.reserve(contour.size());
        for (const RasterPoint& p : contour)
            spots.push_back(vector_shapes::moved(p));
        out.push_back(std::move(spots));
    }
    return out;
}

std::uint8_t drawing_grey() { return static_cast<std::uint8_t>(std::clamp(pcl_state().drawing_value, 0, 255)); }

// The band of one segment: across the major axis from the centre - width / 2 + 1/8 to the
// centre + width / 2 + 1/8, along it from each end set back half a dot. A segment at 45
// degrees counts as steep.
std::vector<Spot> segment_band(Spot a, Spot b, double width)
{
    const double half = width / 2;
    constexpr double bias = 0.125;
    if (std::abs(b.x - a.x) > std::abs(b.y - a.y)) {
        const double back = b.x > a.x ? -0.5 : 0.5;
        return {{a.x + back, a.y - half + bias}, {b.x + back, b.y - half + bias}, {b.x + back, b.y + half + bias},
            {a.x + back, a.y + half + bias}};
    }
    const double back = b.y > a.y ? -0.5 : 0.5;
    return {{a.x - half + bias, a.y + back}, {b.x - half + bias, b.y + back}, {b.x + half + bias, b.y + back},
        {a.x + half + bias, a.y + back}};
}

// The dots of a line 1 dot wide from a up to, not including, b: one a step along the major
// axis (the vertical one at 45 degrees), the minor axis following Bresenham's error term,
// which after i steps has moved floor((2 minor i + major) / (2 major)). Only the steps
// whose major coordinate lies on the page are walked.
template <class PlotFn>
void thin_segment(RasterPoint a, RasterPoint b, int width, int height, PlotFn&& plot)
{
    const std::int64_t dx = static_cast<std::int64_t>(b.h) - a.h;
    const std::int64_t dy = static_cast<std::int64_t>(b.v) - a.v;
    const bool x_major = std::abs(dx) > std::abs(dy);
    const std::int64_t major = x_major ? std::abs(dx) : std::abs(dy);
    const std::int64_t minor = x_major ? std::abs(dy) : std::abs(dx);
    const int major_step = (x_major ? dx : dy) < 0 ? -1 : 1;
    const int minor_step = (x_major ? dy : dx) < 0 ? -1 : 1;
    const std::int64_t major_start = x_major ? a.h : a.v;
    const std::int64_t minor_start = x_major ? a.v : a.h;
    const std::int64_t extent = x_major ? width : height;
    // Steps i with 0 <= major_start + major_step i < extent.
    std::int64_t first = 0, last = major - 1;
    if (major_step > 0) {
        first = std::max(first, -major_start);
        last = std::min(last, extent - 1 - major_start);
    } else {
        first = std::max(first, major_start - (extent - 1));
        last = std::min(last, major_start);
    }
    for (std::int64_t i = first; i <= last; ++i) {
        const auto moved = static_cast<std::int64_t>(
            (static_cast<__int128>(2 * minor) * i + major) / (static_cast<__int128>(2) * major));
        const std::int64_t along = major_start + major_step * i;
        const std::int64_t across = minor_start + minor_step * moved;
        if (x_major)
            plot(along, across);
        else
            plot(across, along);
    }
}

class ScanVectorDrawing final : public RasterVectorDrawing {
public:
    void polyline(const std::vector<RasterPoint>& points, double width_inches) override
    {
        if (points.size() < 2)
            return;
        const PageGeometry& page = pcl_geometry();
        const int width = line_width_dots(width_inches, page.x_resolution, page.y_resolution);
        PageRaster& raster = ensure_raster_page();
        const std::uint8_t value = drawing_grey();
        bool drawn = false;
        if (width == 1) {
            for (std::size_t i = 0; i + 1 < points.size(); ++i)
                thin_segment(points[i], points[i + 1], raster.width, raster.height, [&](std::int64_t column, std::int64_t row) {
                    if (column >= 0 && row >= 0 && column < raster.width && row < raster.height) {
                        raster.row(static_cast<int>(row))[column] = value;
                        drawn = true;
                    }
                });
            if (drawn)
                vector_shapes::mark_drawn();
            return;
        }
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const std::vector<std::vector<RasterPoint>> ends {{points[i], points[i + 1]}};
            const DotBox box = vector_shapes::dot_box(ends, width / 2.0 + 1, raster.width, raster.height);
            const std::vector<std::vector<Spot>> band {
                segment_band(vector_shapes::moved(points[i]), vector_shapes::moved(points[i + 1]), width)};
            scan_fill(band, false, box, [&](int row, int first, int last) {
                std::fill(raster.row(row) + first, raster.row(row) + last + 1, value);
                drawn = true;
            });
        }
        if (drawn)
            vector_shapes::mark_drawn();
    }

    void polygon(const std::vector<std::vector<RasterPoint>>& contours, bool odd_winding, bool opaque) override
    {
        PageRaster& raster = ensure_raster_page();
        const DotBox box = vector_shapes::dot_box(contours, 1, raster.width, raster.height);
        const PolygonStipple stipple = stipple_from_pattern(pcl_selected_pattern());
        const std::uint8_t value = drawing_grey();
        bool drawn = false;
        scan_fill(moved_contours(contours), odd_winding, box, [&](int row, int first, int last) {
            std::uint8_t* out = raster.row(row);
            for (int column = first; column <= last; ++column) {
                if (vector_shapes::stipple_bit(stipple, column, row))
                    out[column] = value;
                else if (opaque)
                    out[column] = 255;
            }
            drawn = true;
        });
        if (drawn)
            vector_shapes::mark_drawn();
    }
};

} // namespace

RasterVectorDrawing& scan_vector_drawing()
{
    static ScanVectorDrawing drawing;
    return drawing;
}
