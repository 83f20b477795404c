// COLD vectors: boxes, the point list stroked as lines or filled as polygons, the current
// colour and the fill patterns (shades, hatches, user patterns).
#include "client/viewer/cold/cold_state.h"

#include "api/forms/definition/form_command.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

// Beyond these a form only makes the drawing layer work: the largest user pattern, the most
// points of one figure list and the widest pen in device pixels.
constexpr int pattern_size_limit = 256;
constexpr int point_limit = 1'000'000;
constexpr int pen_width_limit = 65535;

// Mixes the colour with white: n = 100 keeps it and n = 0 gives white. A channel of 55 at n = 50
// becomes 255 - 50 * 200 / 100 = 155. The clamp keeps the product far inside long long, and the
// mask wraps results outside 0 to 255 into a byte.
win::COLORREF shade(win::COLORREF color, long long n)
{
    n = std::clamp<long long>(n, -1'000'000'000, 1'000'000'000);
    const auto channel = [n](int c) { return static_cast<int>((255 - n * (255 - c) / 100) & 0xFF); };
    const auto byte = [](int value) { return static_cast<win::BYTE>(value); };
    return win::RGB(byte(channel(static_cast<int>(color & 0xFF))),
        byte(channel(static_cast<int>((color >> 8) & 0xFF))), byte(channel(static_cast<int>((color >> 16) & 0xFF))));
}

// The pattern must not be empty, or substr(1) throws. The copy gives strtoll the terminator that a
// string_view may lack. Text without leading digits gives 0, and a number too large for long long
// comes back as its limit.
long long number_after_letter(std::string_view pattern)
{
    const std::string rest(pattern.substr(1));
    return std::strtoll(rest.c_str(), nullptr, 10);
}

// The pen and brush of one shape, selected while it is drawn.
class ShapeTools {
public:
    ShapeTools(win::HDC dc, win::HPEN pen, win::HBRUSH brush, bool own_brush)
        : dc_(dc), pen_(pen), brush_(brush), own_brush_(own_brush)
    {
        old_pen_ = win::SelectObject(dc_, pen_);
        old_brush_ = win::SelectObject(dc_, brush_);
    }
    // The old pen and brush go back first, because GDI objects must not be deleted while they are
    // selected. A stock or hollow brush is not ours, so own_brush_ decides whether the brush is
    // deleted.
    ~ShapeTools()
    {
        win::SelectObject(dc_, old_pen_);
        win::SelectObject(dc_, old_brush_);
        win::DeleteObject(pen_);
        if (own_brush_)
            win::DeleteObject(brush_);
    }
    ShapeTools(const ShapeTools&) = delete;
    ShapeTools& operator=(const ShapeTools&) = delete;

private:
    win::HDC dc_;
    win::HPEN pen_;
    win::HBRUSH brush_;
    bool own_brush_;
    win::HPEN old_pen_ = nullptr;
    win::HBRUSH old_brush_ = nullptr;
};

// Makes and selects the pen and brush of a pattern text; nullopt for an unknown pattern.
std::optional<ShapeTools> make_tools(std::string_view pattern, int pen_width, bool fill)
{
    // Whole words are compared first, then the first letter picks the family and the rest is its
    // number, as in "s50", "c3" or "u0". Testing for an empty pattern at the start is what makes
    // pattern[0] valid further down.
    ColdDrawState& s = cold_state();
    const win::HDC dc = s.dc;
    win::HBRUSH brush = nullptr;
    bool hollow = false;
    win::COLORREF pen_color = s.color;
    if (pattern.empty() || pattern == "outline") {
        hollow = true;
    } else if (pattern == "whiteout") {
        brush = win::CreateSolidBrush(0);
        pen_color = 0;
    } else if (pattern == "white") {
        brush = win::CreateSolidBrush(win::RGB(255, 255, 255));
        pen_color = win::RGB(255, 255, 255);
        // Boxes are normally drawn under R2_MASKPEN, which ANDs the pen with the page. White would
        // then change nothing, so this pattern has to overwrite. cold_box() and cold_cmd_polygon()
        // set the mask mode again when they have drawn.
        win::SetROP2(dc, win::R2_COPYPEN);
    } else if (pattern[0] == 's') {
        pen_color = shade(s.color, number_after_letter(pattern));
        brush = win::CreateSolidBrush(pen_color);
    } else if (pattern[0] == 'c') {
        // Entry 0 only fills the gap so that 1 to 6 index the table directly: "c3" gives
        // HS_BDIAGONAL. Numbers outside that range fall back to horizontal lines.
        static constexpr int hatches[] = {win::HS_HORIZONTAL, win::HS_HORIZONTAL, win::HS_VERTICAL,
            win::HS_BDIAGONAL, win::HS_FDIAGONAL, win::HS_CROSS, win::HS_DIAGCROSS};
        const long long n = number_after_letter(pattern);
        brush = win::CreateHatchBrush(n >= 1 && n <= 6 ? hatches[n] : win::HS_HORIZONTAL, s.color);
        pen_color = win::RGB(255, 255, 255);
    } else if (pattern[0] == 'u') {
        const long long n = number_after_letter(pattern);
        // The slot must have been filled by cold_cmd_pattern(); an empty one is reported like an
        // unknown pattern.
        if (n < 0 || n > 7 || !s.patterns[static_cast<std::size_t>(n)].bitmap)
            return std::nullopt;
        brush = win::CreatePatternBrush(s.patterns[static_cast<std::size_t>(n)].bitmap);
    } else {
        return std::nullopt;
    }
    if (!hollow && !brush)
        return std::nullopt;
    // Shapes without a fill get the stock hollow brush. A brush already made for the pattern is
    // deleted here, since ShapeTools will not own the stock brush that replaces it.
    if (!fill || hollow) {
        if (brush)
            win::DeleteObject(brush);
        brush = win::GetStockBrush(win::HOLLOW_BRUSH);
    }
    // A filled shape gets an outline only when the pen colour is 0; in another colour the fill
    // stands alone. Unfilled shapes keep a solid pen, as they would otherwise not show at all.
    const bool null_pen = fill && !hollow && pen_color != 0;
    const win::HPEN pen = null_pen ? win::CreatePen(win::PS_NULL, 0, 0)
                                   : win::CreatePen(win::PS_SOLID, std::clamp(pen_width, 0, pen_width_limit), pen_color);
    // Built in place because ShapeTools cannot be copied. A temporary would also put the old tools
    // back and delete the new ones when it ended.
    return std::optional<ShapeTools>(std::in_place, dc, pen, brush, !(!fill || hollow));
}

bool add_point(double y, double x, std::uint8_t kind)
{
    ColdDrawState& s = cold_state();
    if (s.point_count >= point_limit) {
        cold_diagnostic("Unable to reallocate point array.");
        return false;
    }
    const std::size_t needed = static_cast<std::size_t>(s.point_count) + 1;
    // The three arrays share one index and grow together, 100 entries at a time. Their size is
    // only capacity: point_count tells how many entries are in use, and setting it to 0 lets the
    // next figure list reuse the storage.
    if (s.point_y.size() < needed) {
        const std::size_t grown = s.point_y.size() + 100;
        s.point_y.resize(grown);
        s.point_x.resize(grown);
        s.point_kind.resize(grown);
    }
    const auto i = static_cast<std::size_t>(s.point_count);
    s.point_y[i] = y;
    s.point_x[i] = x;
    s.point_kind[i] = kind;
    ++s.point_count;
    return true;
}

// Turns the stored offsets into device points. Each offset, divided by units, is added to the
// point before it. With s.x = 1, units = 1 and x offsets 2 and 3, the points lie at x = 3 and x =
// 6.
std::vector<win::POINT> device_points(double units)
{
    const ColdDrawState& s = cold_state();
    std::vector<win::POINT> points(static_cast<std::size_t>(s.point_count));
    double y = s.y;
    double x = s.x;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // A figure's first point is measured from the drawing position, not from the end of the
        // figure before it. The close flag is masked out because it can sit on the same entry as
        // the kind.
        if (i == 0 || (s.point_kind[i] & ~point_close) == point_move) {
            y = s.y;
            x = s.x;
        }
        y += s.point_y[i] / units;
        x += s.point_x[i] / units;
        points[i] = win::POINT {device_x(x), device_y(y)};
    }
    return points;
}

// Replays the points into the path that the caller has opened. The points must come from
// device_points() for the current list, since the kinds are read from the draw state by the same
// index.
void walk_points(const std::vector<win::POINT>& points)
{
    const ColdDrawState& s = cold_state();
    const win::HDC dc = s.dc;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::uint8_t kind = s.point_kind[i] & ~point_close;
        std::size_t last = i;
        if (kind == point_move) {
            win::MoveToEx(dc, points[i].x, points[i].y, nullptr);
        } else if (kind == point_bezier && i + 2 < points.size()) {
            // A curve uses three entries at once, so the close flag is looked for on the third and
            // the loop goes on after it. With fewer than three entries left, the point is drawn as
            // a line.
            win::PolyBezierTo(dc, &points[i], 3);
            last = i + 2;
        } else {
            win::LineTo(dc, points[i].x, points[i].y);
        }
        if (s.point_kind[last] & point_close)
            win::CloseFigure(dc);
        i = last;
    }
}

int pen_pixels(std::string_view width)
{
    const ColdDrawState& s = cold_state();
    // The smaller of the two units sets the thickness for both directions. With units 0.25 and
    // 0.5, a width of 2, 100 dpi and a scale of 1, the pen is 2 * 0.25 * 100 = 50 pixels wide.
    const double inches = arg_double(width) * std::min(s.vertical_unit, s.horizontal_unit);
    return std::clamp(device_pixels(device_xdpi() * inches * get_draw_scale()), 0, pen_width_limit);
}

} // namespace

bool cold_box(double top, double left, double height, double width, std::string_view pattern)
{
    ColdDrawState& s = cold_state();
    const win::HDC dc = s.dc;
    top *= s.vertical_unit;
    left *= s.horizontal_unit;
    height *= s.vertical_unit;
    width *= s.horizontal_unit;
    // Measured after the conversion by the units. A box under 0.05 in either direction gets no
    // fill, just its outline.
    const bool filled = width >= 0.05 && height >= 0.05;
    {
        const std::optional<ShapeTools> tools = make_tools(pattern, 1, filled);
        if (!tools) {
            cold_diagnostic("Unknown pattern. (%s)", pattern);
            return false;
        }
        const int x = device_x(left - s.adjust_x + s.include_x);
        const int y = device_y(top - s.adjust_y + s.include_y);
        // An extent that comes out as zero pixels still gets one, so that a very thin box or rule
        // does not vanish. LineTo leaves out its end point, so a length of 1 draws one pixel.
        const int w = std::max(1, device_x(width));
        const int h = std::max(1, device_y(height));
        // Adds as double, because the sum of two large device coordinates could overflow an int.
        const auto far = [](int a, int b) { return device_pixels(static_cast<double>(a) + b); };
        if (height == 0) {
            win::MoveToEx(dc, x, y, nullptr);
            win::LineTo(dc, far(x, w), y);
        } else if (width == 0) {
            win::MoveToEx(dc, x, y, nullptr);
            win::LineTo(dc, x, far(y, h));
        } else {
            win::Rectangle(dc, x, y, far(x, w), far(y, h));
        }
    }
    win::SetROP2(dc, win::R2_MASKPEN);
    return true;
}

void cold_cmd_point(const CFD& command)
{
    ColdDrawState& s = cold_state();
    for (int i = 1; i + 1 < command.argument_count; i += 2) {
        const double y = arg_double(command.arguments[static_cast<std::size_t>(i)]) * s.vertical_unit;
        const double x = arg_double(command.arguments[static_cast<std::size_t>(i + 1)]) * s.horizontal_unit;
        // The first point of a figure is stored as a move and the later ones as lines. new_figure
        // is cleared only once the move is stored, so a point refused at the limit does not use up
        // the start.
        const bool start = s.new_figure || s.point_count == 0;
        if (add_point(y, x, start ? point_move : point_line) && start)
            s.new_figure = false;
    }
}

void cold_cmd_bezier(const CFD& command)
{
    ColdDrawState& s = cold_state();
    for (int i = 0; i < 3; ++i) {
        const double y = arg_double(command.arguments[static_cast<std::size_t>(1 + 2 * i)]) * s.vertical_unit;
        const double x = arg_double(command.arguments[static_cast<std::size_t>(2 + 2 * i)]) * s.horizontal_unit;
        // In a new figure the first pair is stored twice, as the move and again as the first curve
        // point, so such a curve takes four entries instead of three.
        if (i == 0 && s.new_figure) {
            if (add_point(y, x, point_move))
                s.new_figure = false;
        }
        add_point(y, x, point_bezier);
    }
}

void cold_cmd_sub()
{
    ColdDrawState& s = cold_state();
    if (s.point_count == 0)
        return;
    // The flag is added to the last point's kind instead of replacing it, so walk_points() still
    // draws the segment and then closes the figure.
    s.point_kind[static_cast<std::size_t>(s.point_count - 1)] |= point_close;
    s.new_figure = true;
}

bool cold_cmd_line(std::string_view units, std::string_view width)
{
    ColdDrawState& s = cold_state();
    // Nothing to stroke counts as success here, whereas cold_cmd_polygon() returns false for an
    // empty list.
    if (s.point_count == 0)
        return true;
    const win::HDC dc = s.dc;
    const win::HPEN pen = win::CreatePen(win::PS_SOLID, pen_pixels(width), s.color);
    const win::HPEN old_pen = win::SelectObject(dc, pen);
    const std::vector<win::POINT> points = device_points(arg_double(units));
    win::SetROP2(dc, win::R2_COPYPEN);
    win::BeginPath(dc);
    walk_points(points);
    win::EndPath(dc);
    win::StrokePath(dc);
    win::SetROP2(dc, win::R2_MASKPEN);
    win::SelectObject(dc, old_pen);
    win::DeleteObject(pen);
    s.point_count = 0;
    return true;
}

bool cold_cmd_polygon(const CFD& command)
{
    ColdDrawState& s = cold_state();
    if (s.point_count == 0)
        return false;
    const win::HDC dc = s.dc;
    // Closes the last figure, which no sub command may have ended, so that its outline is joined
    // as well.
    s.point_kind[static_cast<std::size_t>(s.point_count - 1)] |= point_close;
    const std::string_view pattern = command.arguments[3];
    {
        const std::optional<ShapeTools> tools = make_tools(pattern, pen_pixels(command.arguments[4]), true);
        if (!tools) {
            win::SetROP2(dc, win::R2_MASKPEN);
            return false;
        }
        const std::vector<win::POINT> points = device_points(arg_double(command.arguments[2]));
        const std::string_view rule = command.arguments[1];
        // Another rule text leaves the context's fill mode as it was.
        if (rule == "odd")
            win::SetPolyFillMode(dc, win::ALTERNATE);
        else if (rule == "non-zero")
            win::SetPolyFillMode(dc, win::WINDING);
        const bool hatch_or_user = !pattern.empty() && (pattern[0] == 'c' || pattern[0] == 'u');
        const bool transparent = command.arguments[5] == "transparent" && hatch_or_user;
        if (!transparent)
            win::SetBkMode(dc, win::OPAQUE);
        // Hatches become transparent through the background mode, which leaves their gaps
        // unpainted. That mode does not apply to a pattern brush, so a transparent user pattern
        // stays in R2_MASKPEN, where its white parts leave the page as it is.
        if (!(transparent && pattern[0] == 'u'))
            win::SetROP2(dc, win::R2_COPYPEN);
        win::BeginPath(dc);
        walk_points(points);
        win::EndPath(dc);
        win::StrokeAndFillPath(dc);
    }
    win::SetBkMode(dc, win::TRANSPARENT);
    win::SetROP2(dc, win::R2_MASKPEN);
    s.point_count = 0;
    return true;
}

bool cold_cmd_pattern(std::string_view slot_text, std::string_view size_text, std::string_view bits)
{
    ColdDrawState& s = cold_state();
    const int slot = arg_int(slot_text);
    const int size = arg_int(size_text);
    // A size beyond the cap would allocate without bound for a pattern nobody can see.
    if (slot < 0 || slot > 7 || size < 1 || size > pattern_size_limit)
        return false;
    ColdPattern& pattern = s.patterns[static_cast<std::size_t>(slot)];
    // The old bitmap goes before the new one is made. If CreateBitmap fails the slot is left
    // empty, while a bad slot or size returns earlier and keeps the old pattern.
    if (pattern.bitmap)
        win::DeleteObject(pattern.bitmap);
    pattern = ColdPattern {};
    // Rows are padded to 16 bits: size 10 takes 2 bytes a row and 20 in all, size 17 takes 4 bytes
    // a row and 68 in all. The hex text has to include the padding.
    const std::size_t length = static_cast<std::size_t>((size + 15) / 16) * 2 * static_cast<std::size_t>(size);
    std::vector<std::uint8_t> bytes(length, 0);
    std::size_t filled = 0;
    for (std::size_t i = 0; i < bits.size() && filled < length; i += 2) {
        const std::string pair(bits.substr(i, 2));
        const unsigned long value = std::strtoul(pair.c_str(), nullptr, 16);
        // Each pair of hex digits is one byte, stored inverted: "F0" becomes 0x0F. A monochrome
        // pattern brush paints 0 bits in the text colour, so the 1 bits of the form take the
        // colour set by cold_cmd_color(). Bytes past the end of a short text stay 0, as if it said
        // "FF".
        bytes[filled++] = static_cast<std::uint8_t>(255 - (value & 0xFF));
    }
    const win::HBITMAP bitmap = win::CreateBitmap(size, size, 1, 1, bytes.data());
    if (!bitmap)
        return false;
    pattern.bitmap = bitmap;
    pattern.bits = std::move(bytes);
    return true;
}

void cold_free_patterns()
{
    for (ColdPattern& pattern : cold_state().patterns) {
        if (pattern.bitmap)
            win::DeleteObject(pattern.bitmap);
        pattern = ColdPattern {};
    }
}

void cold_cmd_color(const CFD& command)
{
    ColdDrawState& s = cold_state();
    const std::string_view first = command.arguments[1];
    if (!first.empty() && std::isalpha(static_cast<unsigned char>(first[0]))) {
        // The values are laid out as blue, green, red from the high byte down, so red is 0x0000FF.
        // A name not in the table, "black" among them, leaves the 0 set below, which is black.
        static constexpr std::pair<std::string_view, win::COLORREF> names[] = {
            {"white", 0xFFFFFF}, {"red", 0x0000FF}, {"green", 0x00FF00}, {"blue", 0xFF0000},
            {"yellow", 0x00FFFF}, {"cyan", 0xFFFF00}, {"magenta", 0xFF00FF}};
        s.color = 0;
        for (const auto& [name, color] : names)
            if (first == name)
                s.color = color;
    } else {
        // Only the low byte of each number counts, so 300 becomes 44.
        const auto low_byte = [](std::string_view text) { return static_cast<win::BYTE>(arg_int(text) & 0xFF); };
        s.color = win::RGB(low_byte(first), low_byte(command.arguments[2]), low_byte(command.arguments[3]));
    }
    if (s.dc)
        win::SetTextColor(s.dc, s.color);
}
