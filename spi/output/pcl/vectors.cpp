// Boxes, lines, polygons, patterns and pen strokes.
#include "spi/output/pcl/vectors.h"

#include "api/core/services/pen_strokes.h"
#include "base/log.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/vector_raster.h"
#include "spi/output/raster/whiteout.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

// The path being built, shared by the add and draw functions. Points of all subpaths lie end to
// end, and ends[k] is one past the last point of subpath k: a square followed by a triangle gives
// ends 4 and 7. New points go to the last subpath, so appending to points keeps this order.
PathPoints path;

RasterVectorDrawing* vector_drawing = nullptr; // null: the probed drawing

// value × multiplier ÷ divisor, truncated and saturating.
int scaled(int value, int multiplier, int divisor)
{
    if (divisor == 0)
        return 0;
    // The product of two ints fits in 64 bits, so only the quotient needs bringing back into int
    // range.
    return pcl_saturate(static_cast<double>(static_cast<std::int64_t>(value) * multiplier / divisor));
}

// std::to_chars writes a decimal point in every locale. A decimal comma would be read by HP-GL/2
// as a separator between two parameters.
std::string three_decimals(double value)
{
    if (!std::isfinite(value))
        value = 0;
    // The largest double has 309 digits before the point, so with a sign, the point and three
    // decimals it still fits.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    return error == std::errc() ? std::string(buffer, end) : std::string("0.000");
}

// prefix (at most two characters), then "h,v".
void append_pair(std::string& out, std::string_view prefix, const RasterPoint& p)
{
    char buffer[32]; // the prefix and two 32-bit numbers with a comma
    char* const end = buffer + sizeof buffer;
    // copy returns how many characters it took, so the one-character prefix "," works as well as
    // "PU" or "PD". Successive calls build lists such as PU10,20PD30,40,50,60.
    char* at = buffer + prefix.copy(buffer, 2);
    at = std::to_chars(at, end, p.h).ptr;
    if (at != end)
        *at++ = ',';
    at = std::to_chars(at, end, p.v).ptr;
    out.append(buffer, at);
}

// The instruction buffer of lines and polygons, kept between drawings.
std::string& instruction_buffer(std::size_t points)
{
    // Every call hands out the same string and empties it, so a block must be sent before the next
    // drawing asks for one. Clearing keeps the memory for reuse.
    static std::string block;
    block.clear();
    // A point takes at most 24 characters, two numbers of 11 with a comma each. The 256 cover the
    // instructions around them.
    block.reserve(std::max<std::size_t>(8192, 256 + 24 * points));
    return block;
}

// On a monochrome printer white is the drawing value 255; on a colour printer it is the palette
// entry of the current pen. The index is clamped to stay inside the palette. fill_rect uses the
// answer to treat a full shade in white as a white fill.
bool current_colour_white()
{
    const PclState& state = pcl_state();
    if (!printer_cfg_color())
        return state.drawing_value == 255;
    const PclRgb& held = state.palette[static_cast<std::size_t>(std::clamp(state.foreground, 0, 255))];
    return held.red == 255 && held.green == 255 && held.blue == 255;
}

// Every drawing has to end here, even a refused one, or its points would become part of the next.
// The subpath index must go back to 0 together with the ends it refers to.
void clear_path()
{
    path.points.clear();
    path.ends.clear();
    path.subpath = 0;
}

// Form units at a resolution to device dots, at the current position: one scale and offset
// per axis, worked out once per drawing.
//
// In PCL5 output the dots are HP-GL/2 user units, which the picture frame places from the
// cursor's origin (the printer's top and left margins), less the logical page's top reserve
// and left offset, exactly as the cursor positions of text and boxes are sent. Drawn into the
// page raster, the dots are moved as the printer model moves that cursor: by its top margin
// less the top reserve and its left margin less the left offset, so that a line or polygon
// lands on the dots a box at the same form position fills.
struct DeviceMap {
    double scale_h, offset_h, scale_v, offset_v;
    DeviceMap(double resolution, bool into_page_raster)
    {
        const FormTransform& t = form_transform();
        const PageGeometry& page = pcl_geometry();
        double origin_h = 0;
        double origin_v = 0;
        if (into_page_raster) {
            const PclState& state = pcl_state();
            origin_h = static_cast<double>(state.left_margin) - page.logical_left;
            origin_v = static_cast<double>(state.top_margin) - page.top_reserve;
        }
        // With both scales at 1, a form resolution of 1200 and a page of 300 dots per inch, a form
        // unit is 300 / 1200 = 0.25 dot. A current position of 7200 then gives an offset of 300
        // dots.
        scale_h = t.fit_scale_h * t.form_scale_h * page.x_resolution / resolution;
        // The sum is made in double because the current position may already be saturated at the
        // limits of int, where adding the origin would overflow.
        offset_h = (static_cast<double>(t.current_h) + origin_h) * page.x_resolution / 7200;
        scale_v = t.fit_scale_v * t.form_scale_v * page.y_resolution / resolution;
        offset_v = (static_cast<double>(t.current_v) + origin_v) * page.y_resolution / 7200;
    }
    static int saturate(double value)
    {
        // The negated comparison is also true for NaN, which therefore ends here as 0. Casting NaN
        // or an out-of-range double to int is undefined behaviour.
        if (!(value > -2147483648.0))
            return std::isnan(value) ? 0 : std::numeric_limits<int>::min();
        if (value >= 2147483647.0)
            return std::numeric_limits<int>::max();
        return static_cast<int>(value);
    }
    RasterPoint operator()(const PathPoint& p) const
    {
        return {saturate(scale_h * p.h + offset_h), saturate(scale_v * p.v + offset_v)};
    }
};

// A subpath starts where the one before it ends, so ends must already hold k entries.
std::size_t subpath_start(std::size_t k) { return k == 0 ? 0 : path.ends[k - 1]; }

} // namespace

// ---- rectangles and boxes ----

std::string hpgl_fill_type(std::string_view fill)
{
    PclState& state = pcl_state();
    // The FT instruction returned here replaces the fill that text labels rely on. The flag makes
    // the shade count as changed, so that it is sent again.
    state.change |= pcl_change_shade;
    // This matches "whiteout" too. TR0 makes white cover what lies beneath, and callers have to
    // send TR1 after the fill to undo it.
    if (fill.substr(0, 5) == "white")
        return "TR0FT10,0";
    // On a monochrome printer a current shade other than 100 overrides the fill asked for: "s30"
    // drawn at shade 50 gives FT10,50.
    if (!printer_cfg_color() && state.shade != 100)
        return "FT10," + std::to_string(state.shade);
    // The first letter picks the type and the rest is its number, so "s40" gives FT10,40 and "u3"
    // gives FT22,3.
    const char* type = !fill.empty() && fill[0] == 'c' ? "4" : !fill.empty() && fill[0] == 'u' ? "22" : "10";
    return std::string("FT") + type + "," + std::string(fill.empty() ? fill : fill.substr(1));
}

// Position and size are in 1/7200 inch. A white fill goes out as PCL rectangle commands in either
// output mode. Other fills become an HP-GL/2 rectangle in PCL5 output, and PCL pattern commands
// when drawn into the page raster.
void fill_rect(int v, int h, int height, int width, std::string_view fill)
{
    pcl_page_prologue();
    // Both marks have to be cleared, or a page holding nothing but rectangles would still count as
    // empty.
    pcl_page_blank() = false;
    page_layout().page_empty = 0;
    pcl_position(v, h, false, false);
    const PclState& state = pcl_state();
    // A size that truncates to no dots becomes one, so thin rules stay visible: 10 units at 300
    // per inch give 0, sent as 1.
    auto dots = [&](int value) {
        const int n = scaled(value, state.units_per_inch, 7200);
        return std::to_string(n == 0 ? 1 : n);
    };
    // The slots live on between calls, and each one is passed with a single command function
    // throughout. Keep that pairing.
    static PclSlot width_slot, height_slot, transparency_slot, fill_slot, id_slot, rop_slot;
    if (fill == "white" || fill == "whiteout" || (fill == "s100" && current_colour_white())) {
        send_pcl_command(width_slot, pcl_cmd_rect_width, dots(width));
        send_pcl_command(height_slot, pcl_cmd_rect_height, dots(height));
        // Fill type 1 paints white. Pattern transparency is switched to opaque for this one fill
        // and back to 0 straight after, so that later patterns are transparent again.
        send_pcl_command(transparency_slot, pcl_cmd_pattern_transparency, "1");
        send_pcl_command(fill_slot, pcl_cmd_fill_rect, "1");
        send_pcl_command(transparency_slot, pcl_cmd_pattern_transparency, "0");
        return;
    }
    if (pcl_output()) {
        hpgl_frame_setup();
        const PageGeometry& page = pcl_geometry();
        // Entering HP-GL/2 with %1B starts the pen at the PCL cursor. RR below is measured from
        // there, which is why pcl_position has to come first.
        std::string block = "\033%1B";
        if (printer_cfg_color())
            block += "SP" + std::to_string(state.foreground);
        block += hpgl_fill_type(fill);
        block += "RR" + std::to_string(std::max(1, scaled(width, page.x_resolution, 7200))) + ","
            + std::to_string(std::max(1, scaled(height, page.y_resolution, 7200)));
        block += "TR1\033%1A";
        emit_chars(block);
        return;
    }
    send_pcl_command(width_slot, pcl_cmd_rect_width, dots(width));
    send_pcl_command(height_slot, pcl_cmd_rect_height, dots(height));
    // Copied now, because state refers to the live printer state and the next command sets a new
    // operation. The last command of this function puts the old one back.
    const int saved = state.rop;
    send_pcl_command(rop_slot, pcl_cmd_logical_operation, "168");
    // The shade or pattern number must be set before the fill command that uses it.
    send_pcl_command(id_slot, pcl_cmd_area_fill, fill.empty() ? fill : fill.substr(1));
    const char* type = !fill.empty() && fill[0] == 'c' ? "3" : !fill.empty() && fill[0] == 'u' ? "4" : "2";
    send_pcl_command(fill_slot, pcl_cmd_fill_rect, type);
    send_pcl_command(rop_slot, pcl_cmd_logical_operation, std::to_string(saved));
}

// Width comes before height here, the other way round from fill_rect.
void fill_rect_black(int v, int h, int width, int height) { fill_rect(v, h, height, width, "s100"); }

void draw_box_outline(std::string_view v, std::string_view h, std::string_view height, std::string_view width)
{
    pcl_page_prologue();
    const int top = form_absolute_v(form_number(v));
    const int left = form_absolute_h(form_number(h));
    const int high = form_length_v(form_number(height));
    const int wide = form_length_h(form_number(width));
    static PclSlot slot;
    send_pcl_command(slot, pcl_cmd_area_fill, "100");
    constexpr int bar = 24; // 1/300 inch
    fill_rect_black(top, left, wide, bar);
    // The bottom and right bars start at the far edge and lie beyond it: with top 0 and high 7200,
    // the bottom bar covers 7200 to 7224. The sums are made in double since both terms may be near
    // the limit of int.
    fill_rect_black(pcl_saturate(static_cast<double>(top) + high), left, wide, bar);
    fill_rect_black(top, left, bar, high);
    fill_rect_black(top, pcl_saturate(static_cast<double>(left) + wide), bar, high);
}

void draw_box_fill(std::string_view v, std::string_view h, std::string_view height, std::string_view width,
    std::string_view fill)
{
    if (fill.substr(0, 4) == "user")
        return;
    pcl_page_prologue();
    const int top = form_absolute_v(form_number(v));
    const int left = form_absolute_h(form_number(h));
    const int high = form_length_v(form_number(height));
    const int wide = form_length_h(form_number(width));
    // A whiteout is only noted here and painted later by draw_whiteouts, so it also covers what is
    // drawn in between. The list takes the horizontal value first, unlike fill_rect.
    if (fill == "whiteout") {
        if (whiteout_add(left, top, wide, high) != 0)
            zun_logerr("whiteout not drawn: a page holds at most %d", whiteout_capacity);
        return;
    }
    fill_rect(top, left, high, wide, fill);
}

// Reads entries until whiteout_get reports that there are no more. The list is cleared afterwards
// so that the same areas are not painted again by the next call.
void draw_whiteouts()
{
    int x = 0, y = 0, width = 0, height = 0;
    for (int i = 0; whiteout_get(i, x, y, width, height) == 0; ++i)
        fill_rect(y, x, height, width, "whiteout");
    whiteout_clear();
}

// ---- points, lines and polygons ----

const PathPoints& path_points() { return path; }

// The first point of a subpath counts from the current position, and later ones are offsets from
// the point before. Calls with (v, h) of (0, 0), (0, 100) and (50, 0) store the h, v pairs 0,0
// then 100,0 then 100,50.
void add_point(double v, double h)
{
    const auto k = static_cast<std::size_t>(path.subpath);
    if (path.points.capacity() == 0)
        path.points.reserve(1000);
    // Subpaths may have been opened without receiving points. Each gets an end equal to its start,
    // which marks it as empty.
    while (path.ends.size() <= k)
        path.ends.push_back(path.points.size());
    PathPoint point {h, v, 0};
    if (path.ends[k] > subpath_start(k)) {
        // This reference is valid only until the push_back below, which may move the points in
        // memory.
        const PathPoint& before = path.points.back();
        point.h += before.h;
        point.v += before.v;
    }
    path.points.push_back(point);
    path.ends[k] = path.points.size();
}

// Each control point is an offset from the one before it, and the last one is the end of the
// curve. The curve is stored as short straight pieces, so the drawing functions need not know
// about curves.
void add_bezier(double dv1, double dh1, double dv2, double dh2, double dv3, double dh3)
{
    const auto k = static_cast<std::size_t>(path.subpath);
    // Tested before ends is extended. A curve that opens a subpath starts at 0,0, any other at the
    // last stored point.
    const bool begins = path.ends.size() <= k || path.ends[k] == subpath_start(k);
    const PathPoint p0 = begins ? PathPoint {} : path.points.back();
    const PathPoint p1 {p0.h + dh1, p0.v + dv1, 0};
    const PathPoint p2 {p1.h + dh2, p1.v + dv2, 0};
    const PathPoint p3 {p2.h + dh3, p2.v + dv3, 0};
    // B(t) = p0 + t (3 (p1 - p0) + t (3 (p2 - 2 p1 + p0) + t (p3 - 3 p2 + 3 p1 - p0))).
    auto horner = [](double a0, double a1, double a2, double a3, double t) {
        const double c1 = 3 * (a1 - a0);
        const double c2 = 3 * (a2 - 2 * a1 + a0);
        const double c3 = a3 - 3 * a2 + 3 * a1 - a0;
        return a0 + t * (c1 + t * (c2 + t * c3));
    };
    while (path.ends.size() <= k)
        path.ends.push_back(path.points.size());
    // Both ends are included, giving 31 points for 30 pieces. The point at t = 0 is the start
    // itself, so a curve that continues a subpath stores that point twice.
    for (int i = 0; i <= 30; ++i) {
        const double t = i / 30.0;
        path.points.push_back({horner(p0.h, p1.h, p2.h, p3.h, t), horner(p0.v, p1.v, p2.v, p3.v, t), 0});
    }
    path.ends[k] = path.points.size();
}

// Draws the whole path as one line, without regard to subpath ends, and then empties it. The width
// is in inches.
void draw_polyline(double resolution, double width)
{
    pcl_page_prologue();
    // Written as a negation so that NaN is refused along with zero and negative values; DeviceMap
    // divides by this number.
    if (!(resolution > 0) || !std::isfinite(resolution)) {
        zun_logerr("line not drawn: resolution %g", resolution);
        clear_path();
        return;
    }
    if (width == 0)
        width = 0.00984251968503937; // 0.25 mm
    PclState& state = pcl_state();
    const DeviceMap to_device(resolution, !pcl_output());
    if (!pcl_output()) {
        std::vector<RasterPoint> dots;
        dots.reserve(path.points.size());
        for (const PathPoint& p : path.points)
            dots.push_back(to_device(p));
        raster_vector_drawing().polyline(dots, width);
    } else if (!path.points.empty()) {
        hpgl_frame_setup();
        const FormTransform& t = form_transform();
        std::string& block = instruction_buffer(path.points.size());
        block += "\033%1B";
        if (printer_cfg_color())
            block += "SP" + std::to_string(state.foreground);
        // PW takes millimetres, hence the 25.4. The default width gives 0.00984251968503937 ×
        // 25.4, written as PW0.250 when both scales are 1.
        block += "FT1PW" + three_decimals(t.fit_scale_h * t.form_scale_h * width * 25.4);
        append_pair(block, "PU", to_device(path.points[0]));
        for (std::size_t i = 1; i < path.points.size(); ++i)
            append_pair(block, i == 1 ? "PD" : ",", to_device(path.points[i]));
        block += "\033%1A";
        emit_chars(block);
        state.change |= pcl_change_shade;
    }
    clear_path();
}

void draw_polygon(std::string_view rule, double resolution, std::string_view fill, std::string_view,
    std::string_view mode)
{
    // With this rule the call draws nothing and only opens the next subpath; a later call with
    // another rule draws them all together. The cap bounds the number of ends that add_point may
    // have to fill in.
    if (rule == "sub") {
        if (path.subpath < 1000000)
            ++path.subpath;
        return;
    }
    pcl_page_prologue();
    static PclSlot fill_slot;
    const std::string_view id = fill.empty() ? fill : fill.substr(1);
    send_pcl_command(fill_slot, pcl_cmd_area_fill, id);
    const char letter = fill.empty() ? 's' : fill[0];
    // The letter chooses the same pattern types as in fill_rect, and an empty fill counts as a
    // shade. This happens before the resolution is checked, so the pattern stays selected even
    // when the polygon is refused.
    pcl_select_pattern(letter == 'c' ? 3 : letter == 'u' ? 4 : 2, pcl_value_int(id));
    if (!(resolution > 0) || !std::isfinite(resolution)) {
        zun_logerr("polygon not drawn: resolution %g", resolution);
        clear_path();
        return;
    }
    PclState& state = pcl_state();
    const DeviceMap to_device(resolution, !pcl_output());
    if (!pcl_output()) {
        std::vector<std::vector<RasterPoint>> contours;
        for (std::size_t k = 0; k < path.ends.size(); ++k) {
            std::vector<RasterPoint> contour;
            for (std::size_t i = subpath_start(k); i < path.ends[k]; ++i)
                contour.push_back(to_device(path.points[i]));
            if (!contour.empty())
                contours.push_back(std::move(contour));
        }
        // Only the rule "odd" asks for even-odd filling; any other name fills by winding number,
        // matching FP0 and FP1 below.
        raster_vector_drawing().polygon(contours, rule == "odd", mode == "opaque");
        clear_path();
        return;
    }
    if (!path.points.empty()) {
        hpgl_frame_setup();
        std::string& block = instruction_buffer(path.points.size());
        block += "\033%1B";
        // PM0 opens the polygon once the pen is at the first point, PM1 closes a contour before
        // the next begins, and PM2 closes the last and ends the polygon. Two contours give PU,
        // PM0, PD, PM1, PU, PD, PM2.
        bool first_contour = true;
        for (std::size_t k = 0; k < path.ends.size(); ++k) {
            const std::size_t start = subpath_start(k);
            const std::size_t end = path.ends[k];
            // An empty subpath has no point to move to and must not produce a PM1 of its own.
            if (start >= end)
                continue;
            if (!first_contour)
                block += "PM1";
            append_pair(block, "PU", to_device(path.points[start]));
            if (first_contour)
                block += "PM0";
            first_contour = false;
            for (std::size_t i = start + 1; i < end; ++i)
                append_pair(block, i == start + 1 ? "PD" : ",", to_device(path.points[i]));
        }
        block += "PM2";
        if (printer_cfg_color())
            block += "SP" + std::to_string(state.foreground);
        block += hpgl_fill_type(fill);
        if (mode == "opaque")
            block += "TR0";
        block += rule == "odd" ? "FP0" : "FP1";
        block += "TR1\033%1A";
        emit_chars(block);
    }
    clear_path();
}

// ---- patterns ----

void define_pattern(std::string_view index_text, std::string_view size_text, std::string_view hex)
{
    const int index = pcl_value_int(index_text);
    const std::int64_t size = pcl_value_int(size_text);
    // A hex digit holds four bits, so an 8 × 8 pattern needs 16 digits and a 16 × 16 one 64. The
    // size is kept in 64 bits so that its square cannot overflow.
    if (index < 0 || index >= 16 || size < 1 || 4 * static_cast<std::int64_t>(hex.size()) != size * size) {
        zun_logerr("pattern %d ignored: %lld bits in %zu hex digits", index, static_cast<long long>(size),
            hex.size());
        return;
    }
    // All digits are decoded before any row is stored, so a bad digit leaves the earlier pattern
    // of this index as it was.
    std::vector<unsigned char> bits(hex.size());
    for (std::size_t i = 0; i < hex.size(); ++i) {
        const char c = hex[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                               : -1;
        if (digit < 0) {
            zun_logerr("pattern %d ignored: %c is no hex digit", index, c);
            return;
        }
        bits[i] = static_cast<unsigned char>(digit);
    }
    // The highest bit of a digit comes first: bit 5 is in digit 1, shifted down by 3 - 1 = 2.
    auto bit = [&](std::int64_t n) { return (bits[static_cast<std::size_t>(n / 4)] >> (3 - n % 4)) & 1; };
    // Rows of size bits; a smaller pattern repeats across and down the 16 × 16 cell, a larger
    // one keeps its top-left corner.
    auto& rows = pcl_state().user_patterns[static_cast<std::size_t>(index)];
    for (int r = 0; r < 16; ++r) {
        std::uint16_t row = 0;
        // Column 0 is the top bit of the row. With size 8, row 9 repeats row 1 and column 8
        // repeats column 0.
        for (int c = 0; c < 16; ++c)
            if (bit((r % size) * size + c % size))
                row = static_cast<std::uint16_t>(row | (0x8000U >> c));
        rows[static_cast<std::size_t>(r)] = row;
    }
    if (!pcl_output())
        return;
    static PclSlot id_slot, data_slot;
    send_pcl_command(id_slot, pcl_cmd_area_fill, std::to_string(index));
    // The count must equal the bytes written below, 8 of header and 16 rows of 2. The id goes
    // first because the download is stored under it, and nothing may be sent between this command
    // and its data.
    send_pcl_command(data_slot, pcl_cmd_pattern_download, "40");
    std::array<unsigned char, 40> bytes {0, 0, 1, 0, 0, 16, 0, 16};
    for (std::size_t r = 0; r < 16; ++r) {
        bytes[8 + 2 * r] = static_cast<unsigned char>(rows[r] >> 8);
        bytes[9 + 2 * r] = static_cast<unsigned char>(rows[r] & 0xff);
    }
    lp_write(bytes.data(), bytes.size());
}

// ---- pen strokes ----

void draw_penstroke(std::string_view file, double resolution, std::string_view form_directory)
{
    // A leading slash, backslash or drive letter means the name is used as it stands. "~/a"
    // becomes a file under the root directory from the environment, and any other name is looked
    // up in the form's directory.
    std::string path_name;
    if ((!file.empty() && (file[0] == '\\' || file[0] == '/')) || (file.size() > 1 && file[1] == ':'))
        path_name = std::string(file);
    else if (!file.empty() && file[0] == '~') {
        const char* root = std::getenv("ROZIRERU");
        if (!root)
            root = std::getenv("OMRA");
        path_name = std::string(root ? root : "") + "/coldform/g_form/" + std::string(file.substr(std::min<std::size_t>(2, file.size())));
    } else
        path_name = std::string(form_directory) + (form_directory.empty() ? "" : "/") + std::string(file);
    std::string bytes;
    {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path_name.c_str(), "rb"), &std::fclose);
        if (!in) {
            zun_logerr("Can't open %s", path_name.c_str());
            return;
        }
        char buffer[8192];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;)
            bytes.append(buffer, n);
    }
    // A pen-stroke file opens with its text line; inline stroke data do not.
    std::size_t at = 0;
    // The text line is skipped up to and including its newline. Without a newline nothing remains,
    // and the reader reports the end at once.
    if (bytes.starts_with("penstroke(")) {
        const std::size_t end = bytes.find('\n');
        at = end == std::string::npos ? bytes.size() : end + 1;
    }
    int strokes = 0;
    // The cast keeps a byte of 0xFF at 255, distinct from the -1 that marks the end.
    const auto reader = [&bytes, &at] { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : -1; };
    if (KelStrokeStart(strokes, reader) != 0) {
        zun_logerr("KelStrokeStart failed");
        return;
    }
    clear_path();
    for (int s = 0; s < strokes; ++s) {
        int x = 0, y = 0, count = 0;
        if (KelStrokeHeader(x, y, count) != 0) {
            zun_logerr("KelStrokeHeader failed");
            clear_path();
            pen_strokes_reset();
            return;
        }
        add_point(y, x);
        for (int i = 0; i < count; ++i) {
            // KelStrokePair updates the position it is given, so it starts from the current point.
            // add_point wants offsets: going from 10,10 to 15,12 is passed as v 2, h 5.
            int nx = x, ny = y;
            if (KelStrokePair(nx, ny) != 0) {
                zun_logerr("KelStrokePair failed");
                clear_path();
                pen_strokes_reset();
                return;
            }
            add_point(ny - y, nx - x);
            x = nx;
            y = ny;
        }
        // Width 0 selects the default of 0.25 mm. Drawing also empties the path, so the next
        // stroke's starting point is again taken as absolute. Strokes already drawn stay on the
        // page if a later one fails.
        draw_polyline(resolution, 0);
    }
    // The reader refers to bytes and at, which end with this function, so the stroke state has to
    // be dropped before returning.
    pen_strokes_reset();
    pcl_page_blank() = false;
    page_layout().page_empty = 0;
}


RasterVectorDrawing& raster_vector_drawing() { return vector_drawing ? *vector_drawing : probed_vector_drawing(); }
// The pointer is kept but not owned, so the drawing must outlive its use here. Passing null goes
// back to the probed one.
void set_raster_vector_drawing(RasterVectorDrawing* drawing) { vector_drawing = drawing; }

// Whiteouts still waiting are dropped without being painted, and a drawing set by
// set_raster_vector_drawing is forgotten.
void vectors_reset()
{
    clear_path();
    whiteout_clear();
    vector_drawing = nullptr;
}
