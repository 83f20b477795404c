// The OSMesa drawing: each line or polygon is rendered by GL (polygons through the GLU
// tessellator) into an RGBA scratch area, grey as R = G = B, tile by tile over its box, and
// the dots it touched (alpha) are copied into the page raster at once. Vector drawing and
// the rasteriser's direct writes of glyphs and image rows therefore land in the order they
// come. The scratch area is one tile, made current once: clearing and reading back a
// shape's whole box at once, in a buffer made anew for each size, cost most of a page's time.
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/raster_graphics.h"
#include "spi/output/raster/vector_raster.h"
#include "spi/output/raster/vector_shapes.h"

#include <GL/osmesa.h>
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

using vector_shapes::DotBox;

// The side of the scratch area in dots: a multiple of 32 (the stipple's period).
constexpr int mesa_tile = 512;

using TessPoint = std::array<GLdouble, 3>;

struct MesaDrawingState {
    bool probed = false;
    OSMesaContext context = nullptr;
    GLUtesselator* tessellator = nullptr;
    std::vector<std::uint8_t> scratch; // RGBA, row 0 at window y 0
    int scratch_width = 0;
    int scratch_height = 0;
    std::vector<TessPoint> vertices; // the points of the polygon being tessellated
    std::deque<TessPoint> combined; // points the tessellator made at crossings
};

// GL entry points taken from OSMesa itself: a program that also links the system's GL
// dispatch library (through Qt) would otherwise call functions that no context of ours
// stands behind.
struct GlFunctions {
    decltype(&::glBegin) Begin = nullptr;
    decltype(&::glEnd) End = nullptr;
    decltype(&::glVertex3d) Vertex3d = nullptr;
    decltype(&::glVertex3dv) Vertex3dv = nullptr;
    decltype(&::glColor4ub) Color4ub = nullptr;
    decltype(&::glClear) Clear = nullptr;
    decltype(&::glClearColor) ClearColor = nullptr;
    decltype(&::glViewport) Viewport = nullptr;
    decltype(&::glScissor) Scissor = nullptr;
    decltype(&::glEnable) Enable = nullptr;
    decltype(&::glDisable) Disable = nullptr;
    decltype(&::glMatrixMode) MatrixMode = nullptr;
    decltype(&::glLoadIdentity) LoadIdentity = nullptr;
    decltype(&::glOrtho) Ortho = nullptr;
    decltype(&::glTranslated) Translated = nullptr;
    decltype(&::glLineWidth) LineWidth = nullptr;
    decltype(&::glPolygonStipple) PolygonStipple = nullptr;
    decltype(&::glShadeModel) ShadeModel = nullptr;
    decltype(&::glFinish) Finish = nullptr;
};

GlFunctions& gl()
{
    static GlFunctions functions;
    return functions;
}

template <class Function>
bool load(Function& function, const char* name)
{
    function = reinterpret_cast<Function>(OSMesaGetProcAddress(name));
    return function != nullptr;
}

bool load_gl_functions()
{
    GlFunctions& g = gl();
    return load(g.Begin, "glBegin")
        && load(g.End, "glEnd")
        && load(g.Vertex3d, "glVertex3d")
        && load(g.Vertex3dv, "glVertex3dv")
        && load(g.Color4ub, "glColor4ub")
        && load(g.Clear, "glClear")
        && load(g.ClearColor, "glClearColor")
        && load(g.Viewport, "glViewport")
        && load(g.Scissor, "glScissor")
        && load(g.Enable, "glEnable")
        && load(g.Disable, "glDisable")
        && load(g.MatrixMode, "glMatrixMode")
        && load(g.LoadIdentity, "glLoadIdentity")
        && load(g.Ortho, "glOrtho")
        && load(g.Translated, "glTranslated")
        && load(g.LineWidth, "glLineWidth")
        && load(g.PolygonStipple, "glPolygonStipple")
        && load(g.ShadeModel, "glShadeModel")
        && load(g.Finish, "glFinish");
}

MesaDrawingState& mesa_state()
{
    static MesaDrawingState state;
    return state;
}

void GLAPIENTRY tess_vertex(void* data) { gl().Vertex3dv(static_cast<const GLdouble*>(data)); }
void GLAPIENTRY tess_begin(GLenum mode) { gl().Begin(mode); }
void GLAPIENTRY tess_end() { gl().End(); }
void GLAPIENTRY tess_error(GLenum code)
{
    std::fprintf(stderr, "Tessellation Error: %s\n", reinterpret_cast<const char*>(gluErrorString(code)));
}
void GLAPIENTRY tess_combine(GLdouble coords[3], void*[4], GLfloat[4], void** out)
{
    TessPoint& point = mesa_state().combined.emplace_back(TessPoint {coords[0], coords[1], coords[2]});
    *out = point.data();
}

using TessCallback = void(GLAPIENTRY*)();

bool create_context(MesaDrawingState& s)
{
    // The software driver and its thread count are pinned: output never depends on the
    // machine's graphics set-up.
    setenv("GALLIUM_DRIVER", "softpipe", 1);
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("mesa_glthread", "false", 1);
    s.context = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
    if (!s.context)
        return false;
    if (!load_gl_functions()) {
        OSMesaDestroyContext(s.context);
        s.context = nullptr;
        return false;
    }
    s.scratch_width = mesa_tile;
    s.scratch_height = mesa_tile;
    s.scratch.assign(static_cast<std::size_t>(s.scratch_width) * s.scratch_height * 4, 0);
    if (!OSMesaMakeCurrent(s.context, s.scratch.data(), GL_UNSIGNED_BYTE, s.scratch_width, s.scratch_height)) {
        OSMesaDestroyContext(s.context);
        s.context = nullptr;
        return false;
    }
    gl().ShadeModel(GL_FLAT);
    gl().Disable(GL_DITHER);
    gl().Enable(GL_SCISSOR_TEST);
    gl().ClearColor(0, 0, 0, 0);
    s.tessellator = gluNewTess();
    if (!s.tessellator) {
        OSMesaDestroyContext(s.context);
        s.context = nullptr;
        return false;
    }
    gluTessCallback(s.tessellator, GLU_TESS_VERTEX, reinterpret_cast<TessCallback>(&tess_vertex));
    gluTessCallback(s.tessellator, GLU_TESS_BEGIN, reinterpret_cast<TessCallback>(&tess_begin));
    gluTessCallback(s.tessellator, GLU_TESS_END, reinterpret_cast<TessCallback>(&tess_end));
    gluTessCallback(s.tessellator, GLU_TESS_ERROR, reinterpret_cast<TessCallback>(&tess_error));
    gluTessCallback(s.tessellator, GLU_TESS_COMBINE, reinterpret_cast<TessCallback>(&tess_combine));
    gluTessProperty(s.tessellator, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    return true;
}

// The scratch area covers the box, its origin on a multiple of 32 dots so that the stipple,
// which GL lays from window (0, 0), keeps the phase it has on the page. Returns the origin.
struct Area {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

int floor32(int value) { return value >= 0 ? value / 32 * 32 : -((-value + 31) / 32 * 32); }

Area area_of(const DotBox& box)
{
    Area area;
    area.left = floor32(box.first_column);
    area.top = floor32(box.first_row);
    area.width = box.last_column + 1 - area.left;
    area.height = box.last_row + 1 - area.top;
    return area;
}

// Makes the scratch area hold the piece of the page under the box piece (at most a tile),
// with GL's view over the whole box: dots fall where they would in a scratch area of the
// whole box, so a shape can be drawn piece by piece without GL cutting it at the piece's
// edges. Only the piece's corner of the scratch area is cleared and read.
Area begin_area(const DotBox& whole, const DotBox& piece)
{
    const Area view = area_of(whole);
    const Area area = area_of(piece);
    gl().Viewport(view.left - area.left, view.top - area.top, view.width, view.height);
    gl().Scissor(0, 0, area.width, area.height);
    gl().Clear(GL_COLOR_BUFFER_BIT);
    gl().MatrixMode(GL_PROJECTION);
    gl().LoadIdentity();
    gl().Ortho(view.left, static_cast<double>(view.left) + view.width, view.top, static_cast<double>(view.top) + view.height,
        -1, 1);
    gl().MatrixMode(GL_MODELVIEW);
    gl().LoadIdentity();
    gl().Translated(0.375, 0.375, 0);
    return area;
}

// The box cut into tiles whose corners lie on multiples of 32 dots (as area_of puts them),
// so that each tile's area fits the scratch area.
std::vector<DotBox> tiles_of(const DotBox& box)
{
    std::vector<DotBox> tiles;
    for (int top = floor32(box.first_row); top <= box.last_row; top += mesa_tile)
        for (int left = floor32(box.first_column); left <= box.last_column; left += mesa_tile) {
            DotBox tile = box;
            tile.first_row = std::max(box.first_row, top);
            tile.last_row = std::min(box.last_row, top + mesa_tile - 1);
            tile.first_column = std::max(box.first_column, left);
            tile.last_column = std::min(box.last_column, left + mesa_tile - 1);
            tiles.push_back(tile);
        }
    return tiles;
}

// A long slanted segment has a box far larger than its dots: a wide one is drawn in pieces
// of 256 dots along its major axis, each as high (or wide) as the segment is within it.
std::vector<DotBox> segment_pieces(const DotBox& box, RasterPoint a, RasterPoint b, int margin)
{
    constexpr int piece = 256;
    const double dx = static_cast<double>(b.h) - a.h;
    const double dy = static_cast<double>(b.v) - a.v;
    const bool x_major = std::abs(dx) > std::abs(dy);
    std::vector<DotBox> pieces;
    const int first = x_major ? box.first_column : box.first_row;
    const int last = x_major ? box.last_column : box.last_row;
    for (int from = first; from <= last; from += piece) {
        const int to = std::min(last, from + piece - 1);
        // The segment's minor coordinate at both ends of the piece, kept within the segment.
        auto minor_at = [&](double major) {
            const double start = x_major ? a.h : a.v;
            const double length = x_major ? dx : dy;
            const double t = length == 0 ? 0 : std::clamp((major - start) / length, 0.0, 1.0);
            return (x_major ? a.v : a.h) + t * (x_major ? dy : dx);
        };
        const double m1 = minor_at(from), m2 = minor_at(to + 1.0);
        DotBox p = box;
        const int low = static_cast<int>(std::floor(std::min(m1, m2))) - margin;
        const int high = static_cast<int>(std::ceil(std::max(m1, m2))) + margin;
        if (x_major) {
            p.first_column = from;
            p.last_column = to;
            p.first_row = std::max(box.first_row, low);
            p.last_row = std::min(box.last_row, high);
        } else {
            p.first_row = from;
            p.last_row = to;
            p.first_column = std::max(box.first_column, low);
            p.last_column = std::min(box.last_column, high);
        }
        if (!p.empty())
            pieces.push_back(p);
    }
    return pieces;
}

bool boxes_meet(const DotBox& a, const DotBox& b)
{
    return a.first_row <= b.last_row && b.first_row <= a.last_row && a.first_column <= b.last_column
        && b.first_column <= a.last_column;
}

// The tiles to draw a segment's box in. A wide segment: the tiles of its pieces. A segment 1
// dot wide is stepped by GL from its clipped ends, so its tiles are whole tiles of its box,
// less those that no piece (with a generous margin) meets: they hold none of its dots.
std::vector<DotBox> segment_tiles(const DotBox& box, RasterPoint a, RasterPoint b, int width)
{
    std::vector<DotBox> tiles;
    if (width > 1) {
        for (const DotBox& piece : segment_pieces(box, a, b, width / 2 + 3))
            for (const DotBox& tile : tiles_of(piece))
                tiles.push_back(tile);
        return tiles;
    }
    const std::vector<DotBox> near = segment_pieces(box, a, b, 8);
    for (const DotBox& tile : tiles_of(box))
        if (std::any_of(near.begin(), near.end(), [&](const DotBox& piece) { return boxes_meet(piece, tile); }))
            tiles.push_back(tile);
    return tiles;
}

// Copies the touched dots of the area that lie on the page into the raster.
void end_area(MesaDrawingState& s, const Area& area)
{
    gl().Finish();
    PageRaster& raster = ensure_raster_page();
    const int first_row = std::max(area.top, 0);
    const int last_row = std::min(area.top + area.height, raster.height) - 1;
    const int first_column = std::max(area.left, 0);
    const int last_column = std::min(area.left + area.width, raster.width) - 1;
    bool drawn = false;
    for (int row = first_row; row <= last_row; ++row) {
        const std::uint8_t* in = s.scratch.data()
            + (static_cast<std::size_t>(row - area.top) * static_cast<std::size_t>(s.scratch_width)
                  + static_cast<std::size_t>(first_column - area.left))
                * 4;
        std::uint8_t* out = raster.row(row);
        for (int column = first_column; column <= last_column; ++column, in += 4)
            if (in[3] != 0) {
                out[column] = in[0];
                drawn = true;
            }
    }
    if (drawn)
        vector_shapes::mark_drawn();
    set_raster_flush_hook([](PageRaster&) { gl().Finish(); });
}

void tessellate(MesaDrawingState& s, const std::vector<std::vector<RasterPoint>>& contours)
{
    gluTessBeginPolygon(s.tessellator, nullptr);
    std::size_t at = 0;
    for (const auto& contour : contours) {
        gluTessBeginContour(s.tessellator);
        for (std::size_t i = 0; i < contour.size(); ++i, ++at)
            gluTessVertex(s.tessellator, s.vertices[at].data(), s.vertices[at].data());
        gluTessEndContour(s.tessellator);
    }
    gluTessEndPolygon(s.tessellator);
}

class MesaVectorDrawing final : public RasterVectorDrawing {
public:
    // Each segment is drawn in an area of its own: GL draws the segments of a strip one by
    // one, so the dots are the same, and the box of a segment is far smaller than the box
    // of a whole outline.
    void polyline(const std::vector<RasterPoint>& points, double width_inches) override
    {
        MesaDrawingState& s = mesa_state();
        PageRaster& raster = ensure_raster_page();
        const PageGeometry& page = pcl_geometry();
        const int width = line_width_dots(width_inches, page.x_resolution, page.y_resolution);
        // GL drops a wide line whose centre leaves the view, so the area reaches past the
        // page by the line's half width.
        const int reach = width / 2 + 2;
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const DotBox box = vector_shapes::dot_box(
                {{points[i], points[i + 1]}}, width / 2.0 + 1, raster.width, raster.height, reach);
            if (box.empty())
                continue;
            for (const DotBox& tile : segment_tiles(box, points[i], points[i + 1], width)) {
                const Area area = begin_area(box, tile);
                set_gl_grey(pcl_state());
                gl().LineWidth(static_cast<GLfloat>(width));
                gl().Begin(GL_LINES);
                gl().Vertex3d(points[i].h, points[i].v, 0);
                gl().Vertex3d(points[i + 1].h, points[i + 1].v, 0);
                gl().End();
                end_area(s, area);
            }
        }
    }

    void polygon(const std::vector<std::vector<RasterPoint>>& contours, bool odd_winding, bool opaque) override
    {
        MesaDrawingState& s = mesa_state();
        PageRaster& raster = ensure_raster_page();
        const DotBox box = vector_shapes::dot_box(contours, 1, raster.width, raster.height);
        if (box.empty())
            return;
        s.vertices.clear();
        for (const auto& contour : contours)
            for (const RasterPoint& p : contour)
                s.vertices.push_back({static_cast<GLdouble>(p.h), static_cast<GLdouble>(p.v), 0});
        gluTessProperty(s.tessellator, GLU_TESS_WINDING_RULE, odd_winding ? GLU_TESS_WINDING_ODD : GLU_TESS_WINDING_NONZERO);
        for (const DotBox& tile : tiles_of(box)) {
            const Area area = begin_area(box, tile);
            if (opaque) {
                gl().Color4ub(255, 255, 255, 255);
                tessellate(s, contours);
            }
            set_gl_grey(pcl_state());
            set_gl_stipple();
            tessellate(s, contours);
            gl().Disable(GL_POLYGON_STIPPLE);
            end_area(s, area);
        }
        s.combined.clear();
    }
};

} // namespace

RasterVectorDrawing* mesa_vector_drawing()
{
    MesaDrawingState& s = mesa_state();
    if (!s.probed) {
        s.probed = true;
        create_context(s);
    }
    if (!s.context)
        return nullptr;
    static MesaVectorDrawing drawing;
    return &drawing;
}

void set_gl_grey(const PclState& state)
{
    const auto grey = static_cast<GLubyte>(std::clamp(state.drawing_value, 0, 255));
    gl().Color4ub(grey, grey, grey, 255);
}

void set_gl_stipple()
{
    const PolygonStipple stipple = stipple_from_pattern(pcl_selected_pattern());
    gl().Enable(GL_POLYGON_STIPPLE);
    gl().PolygonStipple(stipple.data());
}

void vector_raster_reset()
{
    MesaDrawingState& s = mesa_state();
    if (s.tessellator)
        gluDeleteTess(s.tessellator);
    if (s.context)
        OSMesaDestroyContext(s.context);
    s = MesaDrawingState {};
    vector_raster_engine_forget();
}
