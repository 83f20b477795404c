/*
 * Maps colour indexes to colours through one table, and converts the position fields of an
 * annotation record in place. Both directions share convert_fields and differ only in the formula
 * passed in. Nothing here marks which unit a record is in, so the caller must apply each
 * conversion exactly once.
 */
#include "client/viewer/annotation/annotation_units.h"

#include "client/viewer/raster/device_resolution.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr std::array<win::COLORREF, 8> colours = {
    0xFFFFFF, // white
    0x000000, // black
    0x0000FF, // red (0x00BBGGRR)
    0x00FF00, // green
    0xFF0000, // blue
    0x00FFFF, // yellow
    0xFFFF00, // cyan
    0xFF00FF, // magenta
};

// The integer part of the value, held to the 16-bit field (NaN gives 0).
std::int16_t to_field(double value)
{
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    if (value >= std::numeric_limits<std::int16_t>::max())
        return std::numeric_limits<std::int16_t>::max();
    if (value <= std::numeric_limits<std::int16_t>::min())
        return std::numeric_limits<std::int16_t>::min();
    return static_cast<std::int16_t>(value);
}

bool has_extent(char kind)
{
    return kind == ann_opaque_box || kind == ann_see_through_box || kind == ann_line;
}

template <class Convert> int convert_fields(ann_t& record, Convert convert)
{
    // Dots per inch as drawn: at 96 dpi and scale 0.5 this is 48, so 24 pixels become 24 * 1000 /
    // 48 = 500 thousandths, and 500 convert back to 24.
    const double x = device_xdpi() * get_draw_scale();
    const double y = device_ydpi() * get_draw_scale();
    record.ann_x = convert(record.ann_x, x);
    record.ann_y = convert(record.ann_y, y);
    // For the other kinds ann_code1 and ann_code2 are not lengths to this conversion and stay as
    // they are.
    if (has_extent(record.ann_type)) {
        record.ann_code1 = convert(record.ann_code1, x);
        record.ann_code2 = convert(record.ann_code2, y);
    }
    return 1;
}

} // namespace

win::COLORREF ann_idx2rgb(AnnColor index)
{
    return index >= 0 && index < static_cast<int>(colours.size()) ? colours[static_cast<std::size_t>(index)] : 0;
}

AnnColor ann_rgb2idx(win::COLORREF colour)
{
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // The mask ignores the high byte of the colour value, leaving blue, green and red to
        // compare.
        if (colours[i] == (colour & 0xFFFFFF))
            return static_cast<AnnColor>(i);
    }
    return 1;
}

int ann_to_mils(ann_t& record)
{
    return convert_fields(record, [](std::int16_t v, double dots) { return to_field(v * 1000.0 / dots + 0.5); });
}

int ann_from_mils(ann_t& record)
{
    return convert_fields(record, [](std::int16_t v, double dots) { return to_field(v / (1000.0 / dots) + 0.5); });
}
