// Rows, dots, rectangle fills, patterns and raster graphics in the page raster.
#include "spi/output/raster/raster_graphics.h"

#include "base/log.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/xerox_output.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Pattern = std::array<std::uint16_t, 16>;

// Every bit is set, so a span filled with it takes the drawing value at each dot. Shading ids
// above 99 and fill types without a case of their own end up here.
constexpr Pattern solid {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff,
    0xffff, 0xffff, 0xffff, 0xffff, 0xffff};

// Shading by area fill ID (percent of dots set, roughly).
constexpr Pattern shading[7] = {
    {0x8080, 0, 0, 0, 0, 0, 0, 0, 0x0808, 0, 0, 0, 0, 0, 0, 0},
    {0x8080, 0, 0, 0, 0x0808, 0, 0, 0, 0x8080, 0, 0, 0, 0x0808, 0, 0, 0},
    {0xc0c0, 0xc0c0, 0, 0, 0x0c0c, 0x0c0c, 0, 0, 0xc0c0, 0xc0c0, 0, 0, 0x0c0c, 0x0c0c, 0, 0},
    {0xe0e0, 0xe0e0, 0xe0e0, 0, 0x0e0e, 0x0e0e, 0x0e0e, 0, 0xe0e0, 0xe0e0, 0xe0e0, 0, 0x0e0e, 0x0e0e, 0x0e0e, 0},
    {0x2222, 0x7070, 0xf8f8, 0x7070, 0x2222, 0x0707, 0x8f8f, 0x0707, 0x2222, 0x7070, 0xf8f8, 0x7070, 0x2222, 0x0707,
        0x8f8f, 0x0707},
    {0x7777, 0x8f8f, 0x8f8f, 0x8f8f, 0x7777, 0xf8f8, 0xf8f8, 0xf8f8, 0x7777, 0x8f8f, 0x8f8f, 0x8f8f, 0x7777, 0xf8f8,
        0xf8f8, 0xf8f8},
    {0xffff, 0xffff, 0xfcfc, 0xfcfc, 0xffff, 0xffff, 0xcfcf, 0xcfcf, 0xffff, 0xffff, 0xfcfc, 0xfcfc, 0xffff, 0xffff,
        0xcfcf, 0xcfcf},
};

// Fill ids 1 to 6 pick entry id - 1. Each entry is a tile of 16 by 16 dots that repeats by page
// row and column modulo 16.
constexpr Pattern cross_hatch[6] = {
    {0xffff, 0xffff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000,
        0xc000, 0xc000},
    {0x8001, 0x0003, 0x0006, 0x000c, 0x0018, 0x0030, 0x0060, 0x00c0, 0x0180, 0x0300, 0x0600, 0x0c00, 0x1800, 0x3000,
        0x6000, 0xc000},
    {0xc000, 0x6000, 0x3000, 0x1800, 0x0c00, 0x0600, 0x0300, 0x0180, 0x00c0, 0x0060, 0x0030, 0x0018, 0x000c, 0x0006,
        0x0003, 0x8001},
    {0xffff, 0xffff, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000, 0xc000,
        0xc000, 0xc000},
    {0xc001, 0x6003, 0x3006, 0x180c, 0x0c18, 0x0630, 0x0360, 0x01c0, 0x01c0, 0x0360, 0x0630, 0x0c18, 0x180c, 0x3006,
        0x6003, 0xc001},
};

Pattern selected = solid;
PclDrawnBox box;
RasterRecorded recorded;
// Between transfers its size is the row limit of the last one, and the bytes from seed_used on are
// zero. A delta row may therefore jump past seed_used and leave a gap that reads as blank.
std::vector<std::uint8_t> seed; // the previous raster row, for delta-row compression
std::size_t seed_used = 0;
std::vector<std::uint8_t> decoded;
bool unsupported_mode_logged = false;

// The cursor counts in 1/7200 inch: x = 3600 at 300 dots per inch gives dot 150. The division
// truncates toward zero, so a cursor less than one dot left of or above the page still gives dot
// 0.
std::int64_t dot_column() { return static_cast<std::int64_t>(pcl_cursor().x) * pcl_geometry().x_resolution / 7200; }
std::int64_t dot_row() { return static_cast<std::int64_t>(pcl_cursor().y) * pcl_geometry().y_resolution / 7200; }

// Narrows a 64-bit result without wrapping: anything past the int range sticks at its end.
int saturate64(std::int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int>(value);
}

// Clamping comes before the cast, which would otherwise wrap: 300 becomes 255 here, not 44.
std::uint8_t drawing_value() { return static_cast<std::uint8_t>(std::clamp(pcl_state().drawing_value, 0, 255)); }

void mark_not_blank()
{
    pcl_page_blank() = false;
    page_layout().page_empty = 0;
}

// The box can only grow, so it fits the dots tightly only if pcl_drawn_box_reset has put the first
// row and column beyond the page. From the default box, whose first values are 0, the minimum
// would stay at 0.
void widen_box(int row, int first, int last)
{
    box.first_row = std::min(box.first_row, row);
    box.last_row = std::max(box.last_row, row);
    box.first_column = std::min(box.first_column, first);
    box.last_column = std::max(box.last_column, last);
}

// A cursor position from a value: relative values move from the cursor, others from the margin.
int position(std::string_view value, double scale, int current, int margin)
{
    const std::int64_t offset = pcl_saturate(pcl_value_real(value) * scale);
    return saturate64(offset + (pcl_is_relative(value) ? current : margin));
}

// Bytes of a row that can be drawn on this page; more are read and dropped.
std::size_t row_limit() { return (static_cast<std::size_t>(std::max(pcl_geometry().width, 0)) + 7) / 8; }

void reset_seed()
{
    std::fill(seed.begin(), seed.end(), std::uint8_t {0});
    seed_used = 0;
}

// The data are pairs of a repeat count less one and a value: 2, 0xff gives three bytes of 0xff. A
// last byte without a partner is ignored, and output stops at the limit.
void decode_run_length(std::span<const std::uint8_t> data, std::size_t limit)
{
    for (std::size_t at = 0; at + 1 < data.size() && decoded.size() < limit; at += 2)
        decoded.insert(decoded.end(), std::min<std::size_t>(data[at] + 1U, limit - decoded.size()), data[at + 1]);
}

void decode_packbits(std::span<const std::uint8_t> data, std::size_t limit)
{
    for (std::size_t at = 0; at < data.size() && decoded.size() < limit;) {
        // The control byte is signed. 0 to 127 announces that many plus one literal bytes, -1 to
        // -127 repeats the next byte, and -128 does nothing.
        const int control = static_cast<std::int8_t>(data[at++]);
        if (control >= 0) {
            const std::size_t count = std::min<std::size_t>(
                {static_cast<std::size_t>(control) + 1, data.size() - at, limit - decoded.size()});
            decoded.insert(decoded.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                data.begin() + static_cast<std::ptrdiff_t>(at + count));
            // Steps over the whole announced run even if fewer bytes were copied. If that passes
            // the end of the data or the row is full, the loop ends.
            at += static_cast<std::size_t>(control) + 1;
        } else if (control != -128 && at < data.size()) {
            // A control byte of 0xfe is -2, and 1 - (-2) repeats the next byte three times. The
            // unsigned subtraction wraps to the same count.
            decoded.insert(decoded.end(), std::min<std::size_t>(1U - control, limit - decoded.size()), data[at]);
            ++at;
        }
    }
}

// Delta row: each command byte replaces 1 to 8 bytes of the seed row at an offset from the
// end of the previous replacement.
void decode_delta_row(std::span<const std::uint8_t> data, std::size_t limit)
{
    std::size_t position_in_row = 0;
    for (std::size_t at = 0; at < data.size();) {
        const unsigned command = data[at++];
        // The top three bits hold the count less one and the low five the offset: 0x41 replaces
        // three bytes after skipping one. At the start of a row these are bytes 1 to 3, and the
        // next offset counts from byte 4.
        const std::size_t count = (command >> 5) + 1;
        std::size_t offset = command & 0x1f;
        // An offset of 31 goes on in the following bytes, which are added until one is not 255. So
        // 31, 255, 4 makes 290, and exactly 31 needs a following 0.
        if (offset == 31) {
            while (at < data.size()) {
                const unsigned more = data[at++];
                offset += more;
                if (more != 255)
                    break;
            }
        }
        position_in_row += offset;
        // Bytes past the limit are read but not stored, since the seed row holds only limit bytes.
        for (std::size_t i = 0; i < count && at < data.size(); ++i, ++at, ++position_in_row)
            if (position_in_row < limit) {
                seed[position_in_row] = data[at];
                seed_used = std::max(seed_used, position_in_row + 1);
            }
        // Positions only grow, so no later command could reach the row again.
        if (position_in_row >= limit)
            break;
    }
    // The result is the edited seed row, not just the replaced bytes. Empty data therefore repeat
    // the previous row.
    decoded.assign(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(seed_used));
}

} // namespace

// ---- rows and dots ----

void pcl_put_bit_row(int, std::span<const std::uint8_t> bits)
{
    const PageGeometry& page = pcl_geometry();
    const std::int64_t row = dot_row();
    const std::int64_t column = dot_column();
    // A row that starts outside the page returns here, before the cursor moves.
    if (row < 0 || row >= page.height || column < 0 || column >= page.width)
        return;
    const std::int64_t dots = std::min<std::int64_t>(static_cast<std::int64_t>(bits.size()) * 8, page.width - column);
    int first = -1;
    int last = -1;
    // Finds the outermost set bits first. A row without any skips the raster and the drawn box and
    // only moves the cursor.
    for (std::int64_t i = 0; i < dots; ++i)
        if (bits[static_cast<std::size_t>(i / 8)] & (0x80U >> (i % 8))) {
            if (first < 0)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
        }
    if (first >= 0) {
        PageRaster& raster = ensure_raster_page();
        std::uint8_t* out = raster.row(static_cast<int>(row)) + column;
        const std::uint8_t value = drawing_value();
        // Only 1-bits are written, so earlier dots under the 0-bits remain.
        for (int i = first; i <= last; ++i)
            if (bits[static_cast<std::size_t>(i / 8)] & (0x80U >> (i % 8)))
                out[i] = value;
        // A page drawn only by raster rows is a page like any other.
        mark_not_blank();
        pcl_raster_empty() = false;
        widen_box(static_cast<int>(row), static_cast<int>(column) + first, static_cast<int>(column) + last);
    }
    // Rounds up so that dot_row finds the next row. At 203 dots per inch a row is 35.47 units
    // high: from row 0 the cursor goes to 36, which is row 1, while 35 would still be row 0 and
    // the next raster row would overwrite this one.
    pcl_cursor().y = saturate64(((row + 1) * 7200 + page.y_resolution - 1) / page.y_resolution);
}

void pcl_put_gray_row(int, std::span<const std::uint8_t> pixels)
{
    const PageGeometry& page = pcl_geometry();
    const std::int64_t row = dot_row();
    const std::int64_t column = dot_column();
    if (row < 0 || row >= page.height || column < 0 || column >= page.width)
        return;
    const std::int64_t dots = std::min<std::int64_t>(static_cast<std::int64_t>(pixels.size()), page.width - column);
    const std::uint8_t* in = pixels.data();
    // The first and last pixel that is not white, white runs skipped eight bytes at a time.
    std::int64_t first = 0;
    // Eight bytes of 255 make a word with all bits set. memcpy allows the load at any address, and
    // the first + 8 test keeps it inside the row; the byte loop below handles the rest.
    for (std::uint64_t word; first + 8 <= dots; first += 8) {
        std::memcpy(&word, in + first, sizeof word);
        if (word != ~std::uint64_t {0})
            break;
    }
    while (first < dots && in[first] == 255)
        ++first;
    if (first < dots) {
        std::int64_t last = dots - 1;
        // Each word covers the bytes from last - 7 to last. The condition keeps that window to the
        // right of first, so the load never goes before the row's data.
        for (std::uint64_t word; last - 8 >= first; last -= 8) {
            std::memcpy(&word, in + last - 7, sizeof word);
            if (word != ~std::uint64_t {0})
                break;
        }
        // Needs no lower bound, because the pixel at first is known not to be 255 and stops the
        // loop.
        while (in[last] == 255)
            --last;
        PageRaster& raster = ensure_raster_page();
        std::uint8_t* out = raster.row(static_cast<int>(row)) + column;
        // A pixel of 255 is transparent: the dot already in the raster is written back.
        for (std::int64_t i = first; i <= last; ++i) {
            const std::uint8_t value = in[i];
            out[i] = value == 255 ? out[i] : value;
        }
        pcl_raster_empty() = false;
        widen_box(static_cast<int>(row), static_cast<int>(column + first), static_cast<int>(column + last));
    }
    pcl_cursor().y = saturate64(((row + 1) * 7200 + page.y_resolution - 1) / page.y_resolution);
}

void pcl_set_pixel(int column, int row, int value)
{
    const PageGeometry& page = pcl_geometry();
    if (column < 0 || row < 0 || column >= page.width || row >= page.height)
        return;
    // The value is stored as given after clamping; the current drawing value plays no part.
    ensure_raster_page().row(row)[column] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    mark_not_blank();
    pcl_raster_empty() = false;
    widen_box(row, column, column);
}

void pcl_dots_set(int first_row, int first_column, int last_row, int last_column)
{
    mark_not_blank();
    pcl_raster_empty() = false;
    // Two calls, for the top and the bottom row, are enough to take in the whole rectangle. The
    // coordinates are not checked against the page here.
    widen_box(first_row, first_column, last_column);
    widen_box(last_row, first_column, last_column);
}

// ---- fills ----

void pcl_select_pattern(int type, int id)
{
    switch (type) {
    case 1:
        // An all-zero pattern paints white in an opaque fill and nothing in a transparent one, as
        // pcl_fill_span shows.
        selected = {};
        return;
    case 2: {
        // Upper bounds of the shading steps, the first that fits being taken: id 15 is above 2 and
        // 10 but not above 20, so it selects shading[2]. Ids of 2 or less, negative ones included,
        // take the lightest step.
        static constexpr int limits[7] = {2, 10, 20, 35, 55, 80, 99};
        for (int i = 0; i < 7; ++i)
            if (id <= limits[i]) {
                selected = shading[i];
                return;
            }
        selected = solid;
        return;
    }
    case 3:
        if (id >= 1 && id <= 6)
            selected = cross_hatch[id - 1];
        return;
    case 4:
        if (id >= 0 && id <= 15)
            selected = pcl_state().user_patterns[static_cast<std::size_t>(id)];
        return;
    default:
        selected = solid;
    }
}

const std::array<std::uint16_t, 16>& pcl_selected_pattern() { return selected; }

void pcl_fill_span(int row, int first, int last, std::uint16_t pattern_row)
{
    const PageGeometry& page = pcl_geometry();
    const bool opaque = pcl_state().pattern_transparency != 0;
    // A transparent row without set bits would change nothing, so it returns before the page is
    // marked as not blank.
    if (row < 0 || row >= page.height || (pattern_row == 0 && !opaque))
        return;
    // Cut at both edges: a rectangle that starts left of the page keeps its visible part.
    first = std::max(first, 0);
    last = std::min(last, page.width - 1);
    if (first > last)
        return;
    std::uint8_t* out = ensure_raster_page().row(row);
    mark_not_blank();
    const std::uint8_t value = drawing_value();
    for (int column = first; column <= last; ++column) {
        // The bit depends on the page column, not on where the span starts, so neighbouring fills
        // join without a seam. Column 17 tests bit 0x4000.
        if (pattern_row & (0x8000U >> (column % 16)))
            out[column] = value;
        else if (opaque)
            out[column] = 255;
    }
}

int pcl_fill_rect(std::string_view value)
{
    PclState& state = pcl_state();
    const PageGeometry& page = pcl_geometry();
    int type = pcl_value_int(value);
    if (type == 5)
        type = state.pattern_type;
    // The pattern stays selected after the fill, even when the Xerox branch below does the
    // drawing.
    pcl_select_pattern(type, state.area_fill);
    auto dots = [](int size, int resolution) {
        if (size <= 0)
            return 0;
        // A positive size covers at least one dot: 10 units at 300 dots per inch would come to 0
        // but give 1. Zero and negative sizes give no rectangle.
        return std::max(1, saturate64(static_cast<std::int64_t>(size) * resolution / 7200));
    };
    const int width = dots(state.rect_width, page.x_resolution);
    const int height = dots(state.rect_height, page.y_resolution);
    const std::int64_t row = dot_row();
    const std::int64_t column = dot_column();
    // With a Xerox output the rectangle goes there uncut, as position, size, type and fill id, and
    // the raster is left alone.
    if (XeroxOutput* xerox = xerox_output()) {
        pcl_flush_text();
        xerox->rectangle(saturate64(row), saturate64(column), height, width, type, state.area_fill, page.height);
        // The rectangle is on the page even though the raster does not hold it.
        if (width > 0 && height > 0)
            mark_not_blank();
        return 0;
    }
    if (width == 0 || column >= page.width || column + width <= 0)
        return 0;
    const int first = saturate64(std::max<std::int64_t>(column, 0));
    const int last = saturate64(std::min<std::int64_t>(column + width - 1, page.width - 1));
    // The rows are cut to the page before the loop, so a huge height costs no extra passes. A top
    // at row -5 with height 20 leaves rows 0 to 14.
    const std::int64_t top = std::max<std::int64_t>(row, 0);
    const std::int64_t bottom = std::min<std::int64_t>(row + height, page.height);
    for (std::int64_t r = top; r < bottom; ++r)
        pcl_fill_span(static_cast<int>(r), first, last, selected[static_cast<std::size_t>(r % 16)]);
    return 0;
}

// ---- raster graphics ----

void pcl_transfer_raster(std::span<const std::uint8_t> data)
{
    const std::size_t limit = row_limit();
    // The seed must hold exactly limit bytes, as the delta decoder writes up to that index. When
    // the page width changes it, the row is made anew and blank.
    if (seed.size() != limit) {
        seed.assign(limit, 0);
        seed_used = 0;
    }
    decoded.clear();
    switch (pcl_state().compression) {
    case 0:
        decoded.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), limit)));
        break;
    case 1:
        decode_run_length(data, limit);
        break;
    case 2:
        decode_packbits(data, limit);
        break;
    case 3:
        decode_delta_row(data, limit);
        break;
    default:
        // The flag limits the notice to one until the next job start or reset. The skipped row
        // changes neither the seed nor the cursor.
        if (!unsupported_mode_logged) {
            unsupported_mode_logged = true;
            zun_logerr("raster compression mode %d is not supported; its rows are skipped", pcl_state().compression);
        }
        return;
    }
    // Modes 0 to 2 replace the whole seed, so that a following mode 3 row edits the row just sent.
    // A 3-byte row leaves zeros from byte 3 on. Mode 3 has already updated the seed in place.
    if (pcl_state().compression != 3) {
        std::copy(decoded.begin(), decoded.end(), seed.begin());
        std::fill(seed.begin() + static_cast<std::ptrdiff_t>(decoded.size()), seed.end(), std::uint8_t {0});
        seed_used = decoded.size();
    }
    pcl_put_bit_row(0, decoded);
}

void pcl_push_pop(int operation)
{
    pcl_flush_text();
    PclState& state = pcl_state();
    PclCursor& cursor = pcl_cursor();
    if (operation == 0) {
        // At most 19 positions are kept; a further push is ignored. A pop on an empty stack leaves
        // the cursor where it is.
        if (state.stack_depth + 1 < 20) {
            state.stack[static_cast<std::size_t>(state.stack_depth)] = {cursor.x, cursor.y};
            ++state.stack_depth;
        }
        return;
    }
    if (state.stack_depth > 0) {
        --state.stack_depth;
        const auto& top = state.stack[static_cast<std::size_t>(state.stack_depth)];
        cursor.x = top[0];
        cursor.y = top[1];
    }
}

const PclDrawnBox& pcl_drawn_box() { return box; }

// Puts the first row and column past the page, so that the first dot drawn sets all four sides.
// The values come from the geometry, which must therefore be set for the page before this call.
void pcl_drawn_box_reset()
{
    box.first_row = pcl_geometry().height + 1;
    box.first_column = pcl_geometry().width + 1;
    box.last_row = -1;
    box.last_column = -1;
}

const RasterRecorded& raster_recorded() { return recorded; }

// ---- handlers ----

int pcl_cmd_column_position(std::string_view value)
{
    pcl_flush_text();
    pcl_cursor().x = position(value, pcl_state().hmi, pcl_cursor().x, pcl_state().left_margin);
    return 0;
}

int pcl_cmd_decipoint_x(std::string_view value)
{
    pcl_flush_text();
    // A decipoint is 1/720 inch, hence 10 cursor units: 72 decipoints move 720 units, a tenth of
    // an inch.
    pcl_cursor().x = position(value, 10, pcl_cursor().x, pcl_state().left_margin);
    return 0;
}

int pcl_cmd_left_margin(std::string_view value)
{
    PclState& state = pcl_state();
    // The margin is counted in columns from the logical left edge: column 5 with an hmi of 720
    // lies 3600 units from it. The cursor moves only if it would otherwise be left of the new
    // margin.
    state.left_margin = saturate64(
        static_cast<std::int64_t>(pcl_value_int(value)) * state.hmi + pcl_geometry().logical_left);
    if (pcl_cursor().x < state.left_margin)
        pcl_cursor().x = state.left_margin;
    return 0;
}

int pcl_cmd_row_position(std::string_view value)
{
    pcl_flush_text();
    pcl_cursor().y = position(value, pcl_state().vmi, pcl_cursor().y, pcl_state().top_margin);
    return 0;
}

int pcl_cmd_decipoint_y(std::string_view value)
{
    pcl_flush_text();
    pcl_cursor().y = position(value, 10, pcl_cursor().y, pcl_state().top_margin);
    return 0;
}

int pcl_cmd_push_pop(std::string_view value)
{
    pcl_push_pop(pcl_value_int(value));
    return 0;
}

int pcl_cmd_compression(std::string_view value)
{
    pcl_state().compression = pcl_value_int(value);
    return 0;
}

int pcl_cmd_raster_row(std::string_view) { return 0; }

int pcl_cmd_raster_skip(std::string_view value)
{
    const int resolution = pcl_state().raster_resolution;
    if (resolution <= 0)
        return 0;
    // At a raster resolution of 300 a row is 24 units high, so skipping 5 rows moves the cursor
    // 120 units down.
    pcl_cursor().y = saturate64(static_cast<std::int64_t>(7200 / resolution) * pcl_value_int(value) + pcl_cursor().y);
    // The skipped rows count as blank, so a delta row after them starts from zeros.
    reset_seed();
    return 0;
}

int pcl_cmd_rect_width(std::string_view value)
{
    const PclState& state = pcl_state();
    // Converts from the current unit of measure: 600 units at 300 per inch are two inches, stored
    // as 14400.
    pcl_state().rect_width = saturate64(static_cast<std::int64_t>(pcl_value_int(value)) * 7200 / state.units_per_inch);
    return 0;
}

int pcl_cmd_rect_height(std::string_view value)
{
    const PclState& state = pcl_state();
    pcl_state().rect_height = saturate64(static_cast<std::int64_t>(pcl_value_int(value)) * 7200 / state.units_per_inch);
    return 0;
}

int pcl_cmd_rect_width_decipoints(std::string_view value)
{
    pcl_state().rect_width = pcl_saturate(pcl_value_real(value) * 10);
    return 0;
}

int pcl_cmd_rect_height_decipoints(std::string_view value)
{
    pcl_state().rect_height = pcl_saturate(pcl_value_real(value) * 10);
    return 0;
}

int pcl_cmd_area_fill(std::string_view value)
{
    pcl_state().area_fill = pcl_value_int(value);
    return 0;
}

int pcl_cmd_fill_rect(std::string_view value) { return pcl_fill_rect(value); }

int pcl_cmd_raster_start(std::string_view value)
{
    pcl_flush_text();
    pcl_state().raster_active = 1;
    // Only the value 1 starts the graphics at the cursor's column; others go back to the logical
    // left edge. The seed is cleared either way, so the first delta row does not build on earlier
    // graphics.
    if (pcl_value_int(value) != 1)
        pcl_cursor().x = pcl_geometry().logical_left;
    reset_seed();
    return 0;
}

int pcl_cmd_raster_presentation(std::string_view value)
{
    recorded.presentation = pcl_value_int(value);
    return 0;
}

int pcl_cmd_raster_width(std::string_view value)
{
    recorded.width = pcl_value_int(value);
    return 0;
}

int pcl_cmd_raster_height(std::string_view value)
{
    recorded.height = pcl_value_int(value);
    return 0;
}

int pcl_cmd_raster_resolution(std::string_view value)
{
    // 0 would make the row skip divide by zero; the resolution stays.
    const int n = pcl_value_int(value);
    if (n > 0)
        pcl_state().raster_resolution = n;
    return 0;
}

int pcl_cmd_source_transparency(std::string_view value)
{
    recorded.source_transparency = pcl_value_int(value);
    pcl_flush_text();
    return 0;
}

// Clears nothing but the notice flag; the selected pattern, the box and the seed row carry over
// into the job.
void raster_graphics_job_start() { unsupported_mode_logged = false; }

void raster_graphics_reset()
{
    selected = solid;
    box = PclDrawnBox {};
    recorded = RasterRecorded {};
    // An empty seed no longer matches the row limit, so the next transfer sizes it again.
    seed.clear();
    seed_used = 0;
    decoded.clear();
    unsupported_mode_logged = false;
}
