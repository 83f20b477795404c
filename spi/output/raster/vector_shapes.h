// Geometry shared by the two vector drawings of the page raster (private to them).
#pragma once

#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/vector_raster.h"

#include <cstdint>
#include <vector>

struct PageRaster;

namespace vector_shapes {

// A point in dot coordinates, already moved by 0.375 dot: a dot (column, row) is covered
// when its centre (column + 0.5, row + 0.5) lies inside a shape.
struct Spot {
    double x = 0;
    double y = 0;
};
inline Spot moved(const RasterPoint& p) { return {p.h + 0.375, p.v + 0.375}; }

// The rows and columns of the page a shape can touch (first > last: none).
struct DotBox {
    int first_column = 0;
    int first_row = 0;
    int last_column = -1;
    int last_row = -1;
    bool empty() const { return first_column > last_column || first_row > last_row; }
};
// The dots whose centres can fall inside the points widened by margin, cut to the page
// widened by reach on every side.
DotBox dot_box(const std::vector<std::vector<RasterPoint>>& contours, double margin, int width, int height,
    int reach = 0);

// Whether a stipple bit is set for the dot at (column, row) of the page.
inline bool stipple_bit(const PolygonStipple& stipple, int column, int row)
{
    return (stipple[static_cast<std::size_t>(row % 32) * 4 + static_cast<std::size_t>(column % 32) / 8]
               >> (7 - column % 8))
        & 1U;
}

// After a drawing touched the raster: the page is neither blank nor an empty raster.
void mark_drawn();

} // namespace vector_shapes

// Forgets the probe's verdict (vector_raster_reset).
void vector_raster_engine_forget();

namespace vector_shapes {

} // namespace vector_shapes
