// Where the form back end's lines and polygons land in the page raster: on the dots the printer
// model gives a box at the same form position, whatever its top and left margins are.
#include "emulator_fixture.h"

#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/vector_raster.h"

#include <algorithm>
#include <climits>

namespace {

// The black box of the raster's dots inside a window of rows and columns, and their count.
struct PlacedInk {
    int top = INT_MAX, left = INT_MAX, bottom = -1, right = -1, dots = 0;
};

class FormVectorPlacement : public RasterEmulator {
protected:
    ~FormVectorPlacement() override
    {
        vectors_reset();
        pcl_backend_reset();
        vector_raster_reset();
    }

    static PlacedInk ink_in(int top, int left, int bottom, int right)
    {
        PlacedInk found;
        const PageRaster* raster = current_raster_page();
        if (!raster)
            return found;
        for (int r = std::max(top, 0); r <= bottom && r < raster->height; ++r)
            for (int c = std::max(left, 0); c <= right && c < raster->width; ++c)
                if (raster->row(r)[c] == 0) {
                    found.top = std::min(found.top, r);
                    found.left = std::min(found.left, c);
                    found.bottom = std::max(found.bottom, r);
                    found.right = std::max(found.right, c);
                    ++found.dots;
                }
        return found;
    }
    // A square inch as a polygon from the current position, in 300ths of an inch.
    static void square_polygon()
    {
        add_point(0, 0);
        add_point(0, 300);
        add_point(300, 0);
        add_point(0, -300);
        draw_polygon("odd", 300, "s100", "", "");
    }
};

// Letter at 300 dots per inch: the back end sends positions less the logical page's top reserve
// (50 rows) and left offset (75 columns); the model adds its top margin (half an inch unless
// set) and its left margin (the left offset unless set). A box, a polygon beside it and a box
// with a polygon on it all start on the row and column the model gives the box.
TEST_F(FormVectorPlacement, PolygonsLandOnTheDotsOfABoxAtTheSamePosition)
{
    struct Case {
        const char* what;
        const char* margins; // PCL5 commands before the drawing
        int row, column; // of the form position (1, 1)
    };
    const Case cases[] = {
        {"the default top margin", "", 300 - 50 + 150, 300},
        {"top margin 0, as on text pages", "\033&l0E", 300 - 50, 300},
        {"top margin of two 6-lpi lines", "\033&l2E", 300 - 50 + 100, 300},
        {"left margin at column 10 of 10 cpi", "\033&a10L", 300 - 50 + 150, 300 - 75 + 75 + 300},
    };
    for (RasterVectorDrawing* drawing : {&scan_vector_drawing(), mesa_vector_drawing()}) {
        if (!drawing)
            continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (drawing == &scan_vector_drawing() ? ", scan" : ", mesa"));
            start();
            pcl_backend_reset();
            vectors_reset();
            set_raster_vector_drawing(drawing);
            reset_form_transform();
            pcl_page_prologue();
            feed(c.margins);
            draw_box_fill("1", "1", "1", "1", "s100");
            form_move("1", "3");
            square_polygon();
            draw_box_fill("3", "1", "1", "1", "s100");
            form_move("3", "1");
            square_polygon();

            const struct {
                const char* what;
                int row, column;
            } squares[] = {
                {"box", c.row, c.column},
                {"polygon beside it", c.row, c.column + 600},
                {"box and polygon on one another", c.row + 600, c.column},
            };
            for (const auto& s : squares) {
                SCOPED_TRACE(s.what);
                const PlacedInk found = ink_in(s.row - 100, s.column - 100, s.row + 399, s.column + 399);
                EXPECT_EQ(found.top, s.row);
                EXPECT_EQ(found.left, s.column);
                EXPECT_EQ(found.bottom, s.row + 299);
                EXPECT_EQ(found.right, s.column + 299);
                EXPECT_EQ(found.dots, 300 * 300);
            }
            EXPECT_EQ(ink_in(0, 0, INT_MAX, INT_MAX).dots, 3 * 300 * 300) << "nothing else";
            set_raster_vector_drawing(nullptr);
        }
    }
}

} // namespace
