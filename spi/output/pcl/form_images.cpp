// Images on forms: the file name, the scale mode the placement reads, the placement at the
// current position and the optional outline around the box.
#include "base/env_overlay.h"
#include "spi/output/pcl/cold_print.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/image_placement.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"

#include <cmath>
#include <string>

namespace {

using FormPlacement = int (*)(std::string_view path, double resolution, int y, int x, int box_height, int box_width,
    double& y_scale, double& x_scale, std::optional<std::string_view> options);

// Places form images on the page. Each draw_form_* function picks a placement function, a scale
// mode and whether an outline is allowed; form_image_draw then resolves the file name, switches
// the n-up grid off, places the image at the current position and puts the page layout back. The
// tiff and png wrappers drop the resolution argument so that these placements fit the common
// function pointer type. Sizes arrive in inches and are turned into 1/7200 inch for the placement
// and the outline.
int form_image_tiff(std::string_view path, double, int y, int x, int box_height, int box_width, double& y_scale,
    double& x_scale, std::optional<std::string_view> options)
{
    return place_tiff(path, y, x, box_height, box_width, y_scale, x_scale, options);
}

int form_image_png(std::string_view path, double, int y, int x, int box_height, int box_width, double& y_scale,
    double& x_scale, std::optional<std::string_view> options)
{
    return place_png(path, y, x, box_height, box_width, y_scale, x_scale, options);
}

// Finds the word anywhere in the options, whatever separates them.
bool form_image_word(std::string_view options, std::string_view word)
{
    return options.find(word) != std::string_view::npos;
}

// 0.5 inch gives 3600 units; the saturation keeps an oversized value within int.
int form_image_units(double inches) { return pcl_saturate(inches * 7200); }

// The black frame 1/300 inch thick around the box: its top and left bars inside the box,
// its bottom and right bars just outside. The frame follows the image: "right" moves it
// left by the box width and "bottom" up by the box height, as the placement moves the image.
void form_image_outline(std::string_view options, double height, double width)
{
    const FormTransform& t = form_transform();
    // Held in 64 bits so that moving the position by a large box cannot overflow before
    // pcl_saturate brings it back to int.
    const std::int64_t box_height = form_image_units(height);
    const std::int64_t box_width = form_image_units(width);
    std::int64_t v = t.current_v;
    std::int64_t h = t.current_h;
    if (form_image_word(options, "right"))
        h -= box_width;
    if (form_image_word(options, "bottom"))
        v -= box_height;
    // The frame is drawn in black, so the colour in use is remembered for what is drawn after the
    // image.
    const PclRgb before = last_requested_color();
    set_color(0, 0, 0, false);
    // The frame starts one unit above and left of the box and is one unit larger: for a 7200 unit
    // box at 0 the top bar starts at -1 and the bottom bar at 7200.
    const int top = pcl_saturate(static_cast<double>(v - 1));
    const int left = pcl_saturate(static_cast<double>(h - 1));
    const int high = pcl_saturate(static_cast<double>(box_height + 1));
    const int wide = pcl_saturate(static_cast<double>(box_width + 1));
    constexpr int bar = 24;
    fill_rect(top, left, bar, wide, "s100");
    fill_rect(pcl_saturate(static_cast<double>(top) + high), left, bar, wide, "s100");
    fill_rect(top, left, high, bar, "s100");
    fill_rect(top, pcl_saturate(static_cast<double>(left) + wide), high, bar, "s100");
    // With -1 in a component there is no complete colour to put back, and black stays in force.
    if (before.red != -1 && before.green != -1 && before.blue != -1)
        set_color(before.red, before.green, before.blue, false);
}

// Steps shared by every image command: the n-up grid off for the placement, the scale mode
// from the options, the placement at the current position, the outline.
void form_image_draw(FormPlacement placement, std::string_view path, std::string_view form_directory,
    double resolution, double height, double width, std::string_view options, int scale_mode, bool outline)
{
    pcl_page_blank() = false;
    PageLayout& layout = page_layout();
    // The prologue has to run with scale mode 0 and a single cell; the mode chosen by the options
    // is set only after it. Later commands read the same layout, so a return added before the end
    // must restore these three values as well.
    const int saved_mode = layout.scale_mode;
    const int saved_rows = layout.rows;
    const int saved_columns = layout.columns;
    layout.scale_mode = 0;
    layout.rows = 1;
    layout.columns = 1;
    pcl_page_prologue();
    layout.scale_mode = scale_mode;
    const FormTransform& t = form_transform();
    // Local copies, because the placement takes them by reference; what it writes to them does not
    // reach the transform.
    double scale_v = t.fit_scale_v * t.form_scale_v;
    double scale_h = t.fit_scale_h * t.form_scale_h;
    const std::string file = form_image_path(path, form_directory);
    placement(file, resolution, t.current_v, t.current_h, form_image_units(height), form_image_units(width), scale_v,
        scale_h, options);
    if (outline && form_image_word(options, "outline"))
        form_image_outline(options, height, width);
    layout.scale_mode = saved_mode;
    layout.rows = saved_rows;
    layout.columns = saved_columns;
}

int form_image_mode(std::string_view options)
{
    // "fit" wins when both words are given. Without either the mode is 0.
    return form_image_word(options, "fit") ? 2 : form_image_word(options, "stretch") ? 3 : 0;
}

} // namespace

std::string form_image_path(std::string_view file, std::string_view form_directory)
{
    // A leading slash or backslash, or a colon as the second character as in a drive name, marks a
    // full path that is used unchanged.
    if ((!file.empty() && (file[0] == '/' || file[0] == '\\')) || (file.size() > 1 && file[1] == ':'))
        return std::string(file);
    if (!file.empty() && file[0] == '~') {
        std::string root = zun_getenv("ROZIRERU").value_or("");
        // OMRA is asked only when ROZIRERU is unset or empty. With neither set the path starts at
        // /coldform.
        if (root.empty())
            root = zun_getenv("OMRA").value_or("");
        // Drops the "~" and the character after it: "~/logo.tif" below /r becomes
        // /r/coldform/g_form/logo.tif. The min keeps a lone "~" from making substr throw.
        return root + "/coldform/g_form/" + std::string(file.substr(std::min<std::size_t>(2, file.size())));
    }
    if (form_directory.empty())
        return std::string(file);
    return std::string(form_directory) + "/" + std::string(file);
}

void draw_form_tiff(
    std::string_view path, std::string_view form_directory, double height, double width, std::string_view options)
{
    form_image_draw(form_image_tiff, path, form_directory, 0, height, width, options, form_image_mode(options), true);
}

void draw_form_jpeg(std::string_view path, std::string_view form_directory, double resolution, double height,
    double width, std::string_view options)
{
    form_image_draw(place_jpeg, path, form_directory, resolution, height, width, options, form_image_mode(options), true);
}

void draw_form_png(
    std::string_view path, std::string_view form_directory, double height, double width, std::string_view options)
{
    // The false means that a png gets no frame even when its options hold "outline".
    form_image_draw(form_image_png, path, form_directory, 0, height, width, options, form_image_mode(options), false);
}

void draw_form_bitmap(std::string_view path, std::string_view form_directory, double resolution)
{
    // A bitmap gets no box and no options; of the size arguments only the resolution is handed to
    // the placement.
    form_image_draw(place_xbm, path, form_directory, resolution, 0, 0, {}, 0, false);
}
