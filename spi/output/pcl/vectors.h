// Rectangles, boxes, whiteouts, lines, polygons, Bezier curves, user fill patterns and pen
// strokes of the form back end. In PCL5 output they become PCL rectangle fills and HP-GL/2
// instructions; in the raster formats rectangles go to the printer model's rectangle fill
// and lines and polygons to the vector drawing interface below.
//
//   add_point(1, 1); add_point(0, 2); add_point(1, 0);   // v, h; later points relative
//   draw_polygon("odd", 1, "s50", "", "");              // one filled HP-GL/2 polygon
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct KelForm;

// A rectangle at (v, h) of height × width, all 1/7200 inch.
void fill_rect(int v, int h, int height, int width, std::string_view fill);
// A black rectangle (note the order: width before height).
void fill_rect_black(int v, int h, int width, int height);
// Boxes from form texts: position in inches (absolute), sizes in inches.
void draw_box_outline(std::string_view v, std::string_view h, std::string_view height, std::string_view width);
void draw_box_fill(std::string_view v, std::string_view h, std::string_view height, std::string_view width,
    std::string_view fill);
// Paints the whiteouts collected so far and empties the list.
void draw_whiteouts();
// The HP-GL/2 fill type instruction of a fill name.
std::string hpgl_fill_type(std::string_view fill);

// The collected points: (horizontal, vertical, 0) in the form's units, made absolute.
struct PathPoint {
    double h = 0;
    double v = 0;
    double z = 0;
};
struct PathPoints {
    std::vector<PathPoint> points;
    // ends[k]: one past the last point of sub-path k.
    std::vector<std::size_t> ends;
    int subpath = 0;
};
const PathPoints& path_points();
void add_point(double v, double h);
void add_bezier(double dv1, double dh1, double dv2, double dh2, double dv3, double dh3);
void draw_polyline(double resolution, double width);
void draw_polygon(std::string_view rule, double resolution, std::string_view fill, std::string_view ignored,
    std::string_view mode);
// Defines user pattern index (0 to 15) from size × size bits written as hex digits.
void define_pattern(std::string_view index, std::string_view size, std::string_view hex);
// Draws each stroke of a pen-stroke file as a line; form_directory holds relative names.
void draw_penstroke(std::string_view file, double resolution, std::string_view form_directory);

// The printer model's area fill for polygons: 2 shading, 3 cross-hatch, 4 user pattern.
// Nothing reads it in PCL5 output; the page rasteriser fills it.
void pcl_select_pattern(int type, int id);

// Device-dot points of a line or polygon in the raster formats, drawn by the page
// rasteriser's vector drawing (raster/vector_raster.h). A polygon holds one contour per
// sub-path; opaque polygons are first filled white without their pattern.
struct RasterPoint {
    int h = 0;
    int v = 0;
};
struct RasterVectorDrawing {
    virtual ~RasterVectorDrawing() = default;
    virtual void polyline(const std::vector<RasterPoint>& points, double width_inches) = 0;
    virtual void polygon(const std::vector<std::vector<RasterPoint>>& contours, bool odd_winding, bool opaque) = 0;
};
// The current vector drawing; null restores the one the probe chose.
RasterVectorDrawing& raster_vector_drawing();
void set_raster_vector_drawing(RasterVectorDrawing* drawing);

// Program start state of this module (tests).
void vectors_reset();
