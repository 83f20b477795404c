// The OSMesa drawing: each line or polygon is rendered by GL (polygons through the GLU
// tessellator) into an RGBA scratch area the size of its box, grey as R = G = B, and the
// dots it touched (alpha) are copied into the page raster at once. Vector drawing and the
// rasteriser's direct writes of glyphs and image rows therefore land in the order they come.
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/raster_graphics.h"
#include "spi/output/raster/vector_raster.h"
#include "spi/output/raster/vector_shapes.h"

#include <GL/osmesa.h>
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

using vector_shapes::DotBox;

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

MesaDrawingState& mesa_state()
{
    static MesaDrawingState state;
    return state;
}

void GLAPIENTRY tess_vertex(void* data) { glVertex3dv(static_cast<const GLdouble*>(data)); }
void GLAPIENTRY tess_begin(GLenum mode) { glBegin(mode); }
void GLAPIENTRY tess_end() { glEnd(); }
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
    s.scratch_width = 32;
    s.scratch_height = 32;
    s.scratch.assign(static_cast<std::size_t>(s.scratch_width) * s.scratch_height * 4, 0);
    if (!OSMesaMakeCurrent(s.context, s.scratch.data(), GL_UNSIGNED_BYTE, s.scratch_width, s.scratch_height)) {
        OSMesaDestroyContext(s.context);
        s.context = nullptr;
        return false;
    }
    glShadeModel(GL_FLAT);
    glDisable(GL_DITHER);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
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

Area begin_area(MesaDrawingState& s, const DotBox& box)
{
    Area area;
    area.left = floor32(box.first_column);
    area.top = floor32(box.first_row);
    area.width = box.last_column + 1 - area.left;
    area.height = box.last_row + 1 - area.top;
    if (area.width > s.scratch_width || area.height > s.scratch_height) {
        s.scratch_width = std::max(s.scratch_width, area.width);
        s.scratch_height = std::max(s.scratch_height, area.height);
        s.scratch.assign(static_cast<std::size_t>(s.scratch_width) * static_cast<std::size_t>(s.scratch_height) * 4, 0);
        OSMesaMakeCurrent(s.context, s.scratch.data(), GL_UNSIGNED_BYTE, s.scratch_width, s.scratch_height);
    }
    glViewport(0, 0, area.width, area.height);
    glScissor(0, 0, area.width, area.height);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(area.left, static_cast<double>(area.left) + area.width, area.top, static_cast<double>(area.top) + area.height,
        -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(0.375, 0.375, 0);
    return area;
}

// Copies the touched dots of the area that lie on the page into the raster.
void end_area(MesaDrawingState& s, const Area& area)
{
    glFinish();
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
    set_raster_flush_hook([](PageRaster&) { glFinish(); });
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
    void polyline(const std::vector<RasterPoint>& points, double width_inches) override
    {
        if (points.size() < 2)
            return;
        MesaDrawingState& s = mesa_state();
        PageRaster& raster = ensure_raster_page();
        const PageGeometry& page = pcl_geometry();
        const int width = line_width_dots(width_inches, page.x_resolution, page.y_resolution);
        // GL drops a wide line whose centre leaves the view, so the area reaches past the
        // page by the line's half width.
        const int reach = width / 2 + 2;
        const DotBox box = vector_shapes::dot_box({points}, width / 2.0 + 1, raster.width, raster.height, reach);
        if (box.empty())
            return;
        const Area area = begin_area(s, box);
        set_gl_grey(pcl_state());
        glLineWidth(static_cast<GLfloat>(width));
        glBegin(GL_LINE_STRIP);
        for (const RasterPoint& p : points)
            glVertex3d(p.h, p.v, 0);
        glEnd();
        end_area(s, area);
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
        const Area area = begin_area(s, box);
        gluTessProperty(s.tessellator, GLU_TESS_WINDING_RULE, odd_winding ? GLU_TESS_WINDING_ODD : GLU_TESS_WINDING_NONZERO);
        if (opaque) {
            glColor4ub(255, 255, 255, 255);
            tessellate(s, contours);
        }
        set_gl_grey(pcl_state());
        set_gl_stipple();
        tessellate(s, contours);
        glDisable(GL_POLYGON_STIPPLE);
        s.combined.clear();
        end_area(s, area);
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
    glColor4ub(grey, grey, grey, 255);
}

void set_gl_stipple()
{
    const PolygonStipple stipple = stipple_from_pattern(pcl_selected_pattern());
    glEnable(GL_POLYGON_STIPPLE);
    glPolygonStipple(stipple.data());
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
