// Lines and filled polygons of the form back end drawn into the page raster in the raster
// output formats. Two drawings implement the back end's vector interface with one coverage
// rule: a dot is drawn when its centre lies inside the shape after every point has been
// moved by 0.375 dot to the right and down, so that integer points hit dot centres.
//   - the OSMesa drawing renders each line or polygon with the GLU tessellator into a
//     scratch area the size of its box and copies the touched dots into the raster;
//   - the scan drawing fills spans of the raster itself.
// The raster formats use the OSMesa drawing when an RGBA context can be made (the probe),
// otherwise the scan drawing. Both draw at the PCL state's drawing value and stipple
// polygons with the selected 16 × 16 area-fill pattern tiled as a 32 × 32 stipple.
//
//   set_raster_vector_drawing(&scan_vector_drawing());   // tests: force one drawing
//   draw_polygon("odd", 300, "s100", "", "");            // filled by the drawing in use
#pragma once

#include "spi/output/pcl/vectors.h"

#include <array>
#include <cstdint>

struct PclState;

// The 32 × 32 polygon stipple, 4 bytes a row, most significant bit first: row r of the
// 16 × 16 pattern fills stipple rows r and r + 16, each pattern row twice across.
using PolygonStipple = std::array<std::uint8_t, 128>;
PolygonStipple stipple_from_pattern(const std::array<std::uint16_t, 16>& pattern);

// A line width in inches as dots at the page's resolutions: the mean of the two, rounded to
// a whole dot and at least 1.
int line_width_dots(double width_inches, int x_resolution, int y_resolution);

// The scan converter of our own; always there.
RasterVectorDrawing& scan_vector_drawing();
// The OSMesa drawing, or null when no RGBA context can be made. The first call pins the
// driver (softpipe, no threads) so that its output never varies.
RasterVectorDrawing* mesa_vector_drawing();

enum class VectorEngine { mesa, scan };
// Which drawing the raster formats use: decided once by the probe.
VectorEngine probed_vector_engine();
RasterVectorDrawing& probed_vector_drawing();

// GL state of the OSMesa drawing (a context must be current): the colour is the state's
// drawing value as grey; the stipple comes from the selected area-fill pattern and is
// switched on.
void set_gl_grey(const PclState& state);
void set_gl_stipple();

// Drops the OSMesa context and the probe's verdict (tests).
void vector_raster_reset();
