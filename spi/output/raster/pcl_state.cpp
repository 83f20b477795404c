// The printer state, its handlers, page set-up, reset, home and page end.
#include "spi/output/raster/pcl_state.h"

#include "base/log.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/raster/page_files.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_stream.h"
#include "spi/output/raster/raster_graphics.h"
#include "spi/output/raster/xerox_output.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The program's one printer state. pcl_reset replaces it as a whole; what has to outlive that,
// such as side_counter, is kept beside it.
PclState state;
PageGeometry geometry;
PclCursor cursor;
// True until something is put on the page. pcl_page_end puts nothing out while it holds, so ending
// a page twice yields one page.
bool page_blank = true;
bool raster_empty = true;
// Sides put out so far, with skipped ones counted in: an even value means the next side is a
// front.
int side_counter = 0;
bool realize_pending = true;

int clamp64(std::int64_t value)
{
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

void make_side_even()
{
    // An odd count means the next side is a back; counting it as used moves on to a new front, 3
    // to 4.
    if (side_counter % 2 != 0)
        ++side_counter;
}

void recompute_text_length()
{
    if (state.vmi == 0)
        return;
    // Page height in 1/7200 inch, rounded up, in 64 bits because dots times 7200 can outgrow an
    // int. 3300 dots at 300 per inch make 79200; a top margin of 3600 and a vmi of 1200 then leave
    // (79200 - 3600 - 3600) / 1200 = 60 lines, the 0.5 rounding to nearest.
    const std::int64_t page = (static_cast<std::int64_t>(geometry.height) * 7200 + geometry.y_resolution - 1)
        / geometry.y_resolution;
    state.text_length = pcl_saturate(
        static_cast<double>(page - state.top_margin - 3600) / static_cast<double>(state.vmi) + 0.5);
}

// The end of a page, then a new page set up with the font realised again and the cursor home.
void new_page_after(void (*change)(std::string_view), std::string_view value)
{
    // The old page has to go out first, since it is written with the orientation and geometry that
    // change and pcl_page_setup replace. pcl_home comes last because the set-up may move the left
    // margin.
    pcl_page_end();
    make_side_even();
    change(value);
    pcl_page_setup();
    pcl_font_changed(false);
    pcl_home();
}

void font_attribute(int bit)
{
    state.change |= bit;
    pcl_font_changed(false);
}

} // namespace

bool pcl_is_relative(std::string_view value)
{
    return !value.empty() && (value.front() == '+' || value.front() == '-');
}

PclState& pcl_state() { return state; }
const PageGeometry& pcl_geometry() { return geometry; }
PclCursor& pcl_cursor() { return cursor; }
bool& pcl_page_blank() { return page_blank; }
bool& pcl_raster_empty() { return raster_empty; }
int& pcl_side_counter() { return side_counter; }
bool& pcl_font_realize_pending() { return realize_pending; }

int pcl_saturate(double value)
{
    // Casting a NaN or an out-of-range double to int is undefined, so these are settled before the
    // cast, which cuts toward zero.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Reads a sign and leading digits and stops at anything else: "12.7" gives 12, empty text 0.
int pcl_value_int(std::string_view value)
{
    std::size_t at = 0;
    bool negative = false;
    if (at < value.size() && (value[at] == '+' || value[at] == '-'))
        negative = value[at++] == '-';
    std::int64_t n = 0;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
        n = n * 10 + (value[at] - '0');
        // The cap keeps n * 10 within 64 bits however many digits follow, and still lies beyond
        // int, so clamp64 ends at the int limit.
        if (n > 4294967296LL)
            n = 4294967296LL;
    }
    return clamp64(negative ? -n : n);
}

double pcl_value_real(std::string_view value)
{
    std::size_t at = 0;
    if (at < value.size() && value[at] == '+')
        ++at;
    double result = 0.0;
    const char* first = value.data() + at;
    const auto [end, error] = std::from_chars(first, value.data() + value.size(), result);
    if (error == std::errc::result_out_of_range)
        return (at < value.size() && value[at] == '-') ? -1e308 : 1e308;
    if (error != std::errc() || end == first)
        return 0.0;
    return result;
}

// ---- handlers that keep state ----

int pcl_cmd_reset(std::string_view)
{
    pcl_reset();
    return 0;
}

int pcl_cmd_page_side(std::string_view value)
{
    // The page end has already counted the page, so only the parity is put right: with the counter
    // at 4, side 2 makes it 5 and leaves the front unused. Other values just end the page.
    pcl_page_end();
    const int n = pcl_value_int(value);
    if (n == 1 && side_counter % 2 != 0)
        ++side_counter;
    else if (n == 2 && side_counter % 2 == 0)
        ++side_counter;
    return 0;
}

int pcl_cmd_print_direction(std::string_view value)
{
    new_page_after(
        [](std::string_view v) {
            // Turns add up in steps of 90 degrees modulo 4: orientation 3 with 270 becomes (3 + 3)
            // % 4 = 2. Other angles are ignored, though the page has ended.
            const int n = pcl_value_int(v);
            if (n == 0 || n == 90 || n == 180 || n == 270)
                state.orientation = (state.orientation + n / 90) % 4;
        },
        value);
    return 0;
}

int pcl_cmd_hmi(std::string_view value)
{
    state.hmi = pcl_saturate(pcl_value_real(value) * 60);
    return 0;
}

int pcl_cmd_page_size(std::string_view value)
{
    new_page_after(
        [](std::string_view v) {
            state.paper_size = paper_size_value(v);
        },
        value);
    if (XeroxOutput* xerox = xerox_output())
        xerox->djde_paper_size(value);
    return 0;
}

int pcl_cmd_vmi(std::string_view value)
{
    // 1/48 inch to 1/7200: "8" becomes 1200, six lines per inch.
    state.vmi = pcl_saturate(pcl_value_real(value) * 150);
    if (state.vmi != 0)
        recompute_text_length();
    else
        zun_logerr("text length kept: line spacing 0");
    return 0;
}

int pcl_cmd_lines_per_inch(std::string_view value)
{
    const double r = pcl_value_real(value);
    // 6 lines per inch give 7200 / 6 = 1200; 0 cannot be divided by and leaves the spacing as it
    // was.
    if (r != 0)
        state.vmi = pcl_saturate(7200 / r);
    return 0;
}

int pcl_cmd_top_margin(std::string_view value)
{
    // The margin is given in lines, so it has no meaning without a line spacing. At a vmi of 1200,
    // 3 lines make 3600.
    if (state.vmi == 0)
        return 0;
    state.top_margin = clamp64(static_cast<std::int64_t>(pcl_value_int(value)) * state.vmi);
    recompute_text_length();
    pcl_home();
    return 0;
}

int pcl_cmd_output_bin(std::string_view value)
{
    state.output_bin = pcl_value_int(value);
    if (XeroxOutput* xerox = xerox_output())
        xerox->djde_output_bin(state.output_bin);
    return 0;
}

int pcl_cmd_paper_source(std::string_view value)
{
    // The page in progress ends under the old source, and a back side still due is skipped. The
    // size is unchanged, so no page set-up follows.
    pcl_page_end();
    make_side_even();
    state.paper_source = pcl_value_int(value);
    if (XeroxOutput* xerox = xerox_output())
        xerox->djde_paper_source(state.paper_source);
    return 0;
}

int pcl_cmd_orientation(std::string_view value)
{
    new_page_after(
        [](std::string_view v) {
            // A printer ignores orientations it does not have.
            const int n = pcl_value_int(v);
            if (n >= 0 && n <= 3)
                state.orientation = n;
        },
        value);
    if (XeroxOutput* xerox = xerox_output())
        xerox->djde_orientation(state.orientation & 1);
    return 0;
}

int pcl_cmd_duplex(std::string_view value)
{
    state.duplex = pcl_value_int(value);
    make_side_even();
    if (XeroxOutput* xerox = xerox_output())
        xerox->djde_duplex(state.duplex);
    return 0;
}

int pcl_cmd_unit_of_measure(std::string_view value)
{
    const int n = pcl_value_int(value);
    // The cursor handlers divide by this value.
    if (n == 0) {
        zun_logerr("unit of measure 0 ignored");
        return 0;
    }
    state.units_per_inch = n;
    return 0;
}

int pcl_cmd_symbol_set(std::string_view value)
{
    // The code is number * 32 + letter - 64: "8U" gives 8 * 32 + 85 - 64 = 277, "10U" gives 341.
    // Text of any other length selects 227.
    if (value.size() == 2)
        state.symbol_set = (value[0] - 48) * 32 + value[1] - 64;
    else if (value.size() == 3)
        state.symbol_set = ((value[0] - 48) * 10 + value[1] - 48) * 32 + value[2] - 64;
    else
        state.symbol_set = 227;
    font_attribute(pcl_change_symbol_set);
    return 0;
}

int pcl_cmd_font_id(std::string_view)
{
    font_attribute(pcl_change_symbol_set);
    return 0;
}

int pcl_cmd_stroke_weight(std::string_view value)
{
    state.stroke_weight = pcl_value_int(value);
    font_attribute(pcl_change_weight);
    return 0;
}

int pcl_cmd_pitch(std::string_view value)
{
    const double r = pcl_value_real(value);
    // Characters per inch to a width in 1/7200 inch: 10 gives 720. With 0 the old pitch stays.
    if (r != 0)
        state.pitch = pcl_saturate(7200 / r);
    font_attribute(pcl_change_pitch);
    return 0;
}

int pcl_cmd_spacing(std::string_view value)
{
    state.spacing = pcl_value_int(value);
    font_attribute(pcl_change_spacing);
    return 0;
}

int pcl_cmd_style(std::string_view value)
{
    state.style = pcl_value_int(value);
    font_attribute(pcl_change_style);
    return 0;
}

int pcl_cmd_typeface(std::string_view value)
{
    state.typeface = pcl_value_int(value);
    font_attribute(pcl_change_typeface);
    return 0;
}

int pcl_cmd_height(std::string_view value)
{
    // Points to hundredths of a point, which are also 1/7200 inch: 12 gives 1200. Passing true
    // below then sets hmi to 6/10 of that, 720.
    state.height = pcl_saturate(pcl_value_real(value) * 100);
    state.change |= pcl_change_height;
    pcl_font_changed(true);
    return 0;
}

int pcl_cmd_logical_operation(std::string_view value)
{
    state.rop = pcl_value_int(value);
    return 0;
}

int pcl_cmd_cursor_x(std::string_view value)
{
    // Text gathered so far belongs to the old position and goes out before the move.
    pcl_flush_text();
    const int x = clamp64(static_cast<std::int64_t>(pcl_value_int(value)) * 7200 / state.units_per_inch);
    // Unsigned values count from the left margin, signed ones from the cursor. At 300 units per
    // inch "600" is 14400, and a margin of 1800 makes it 16200.
    cursor.x = clamp64(static_cast<std::int64_t>(x) + (pcl_is_relative(value) ? cursor.x : state.left_margin));
    return 0;
}

int pcl_cmd_cursor_y(std::string_view value)
{
    pcl_flush_text();
    const int y = clamp64(static_cast<std::int64_t>(pcl_value_int(value)) * 7200 / state.units_per_inch);
    cursor.y = clamp64(static_cast<std::int64_t>(y) + (pcl_is_relative(value) ? cursor.y : state.top_margin));
    return 0;
}

int pcl_cmd_raster_end(std::string_view)
{
    state.raster_active = 0;
    return 0;
}

int pcl_cmd_component_a(std::string_view value)
{
    state.component_a = pcl_value_int(value);
    return 0;
}

int pcl_cmd_component_b(std::string_view value)
{
    state.component_b = pcl_value_int(value);
    return 0;
}

int pcl_cmd_component_c(std::string_view value)
{
    state.component_c = pcl_value_int(value);
    return 0;
}

int pcl_cmd_assign_color(std::string_view value)
{
    const int n = pcl_value_int(value);
    // An index outside the palette is ignored. The components are not cleared and serve the next
    // assignment too.
    if (n >= 0 && n <= 255)
        state.palette[static_cast<std::size_t>(n)] = {state.component_a, state.component_b, state.component_c};
    return 0;
}

int pcl_cmd_pattern_transparency(std::string_view value)
{
    state.pattern_transparency = pcl_value_int(value);
    pcl_flush_text();
    return 0;
}

int pcl_cmd_foreground(std::string_view value)
{
    state.foreground = pcl_value_int(value);
    return 0;
}

int pcl_cmd_pattern_type(std::string_view value)
{
    state.pattern_type = pcl_value_int(value);
    return 0;
}

// The data bytes are read by the rasteriser's parser, which keeps the first six.
int pcl_cmd_image_config(std::string_view) { return 0; }

int pcl_cmd_ignored(std::string_view) { return 0; }

// ---- page set-up, reset, home, page end ----

void pcl_font_changed(bool hmi)
{
    realize_pending = true;
    if (hmi)
        state.hmi = clamp64(static_cast<std::int64_t>(state.height) * 6 / 10);
}

void pcl_flush_text()
{
    std::string& record = xerox_text_record();
    if (record.empty())
        return;
    // Without Xerox output the text is dropped: the record is cleared either way, so it cannot be
    // sent twice.
    if (XeroxOutput* xerox = xerox_output())
        xerox->text_record(record);
    record.clear();
}

int pcl_page_setup()
{
    const auto record = paper_lookup(state.paper_size, state.orientation);
    // Counted in 64 bits, since the product of two ints can overflow. The raster takes one byte
    // per dot, so the limit below also caps it at 2 GiB.
    const std::int64_t dots = record ? static_cast<std::int64_t>(record->physical_width) * record->physical_height : 0;
    if (!record || record->physical_width <= 0 || record->physical_height <= 0 || dots > (std::int64_t {1} << 31)
        || record->x_resolution <= 0 || record->y_resolution <= 0) {
        zun_logerr_write("bad paper size or orientation\n");
        return 0;
    }
    if (geometry.width != record->physical_width || geometry.height != record->physical_height)
        free_raster_page();
    geometry.x_resolution = record->x_resolution;
    geometry.y_resolution = record->y_resolution;
    geometry.width = record->physical_width;
    geometry.height = record->physical_height;
    // Dots to 1/7200 inch, rounded up: 75 dots at 300 per inch give 1800, a first margin of 50
    // gives 1200.
    geometry.logical_left = (record->left_offset * 7200 + record->x_resolution - 1) / record->x_resolution;
    geometry.top_reserve = (record->first_margin * 7200 + record->y_resolution - 1) / record->y_resolution;
    geometry.logical_width = record->logical_width;
    geometry.logical_height = record->physical_height - 2 * record->first_margin;
    state.left_margin = geometry.logical_left;
    mark_raster_page_clear();
    pcl_drawn_box_reset();
    state.change |= pcl_change_frame;
    PageLayout& layout = page_layout();
    layout.top_offset = geometry.top_reserve;
    layout.left_offset = geometry.logical_left;
    layout.printable_height = geometry.logical_height;
    layout.printable_width = geometry.logical_width;
    layout.vertical_resolution = geometry.y_resolution;
    layout.horizontal_resolution = geometry.x_resolution;
    return 1;
}

void pcl_home()
{
    pcl_flush_text();
    cursor.x = state.left_margin;
    // The first line sits three quarters of a line below the margin: 0 + 0.75 * 1200 = 900.
    cursor.y = pcl_saturate(state.top_margin + 0.75 * state.vmi);
}

void pcl_reset()
{
    // The page is put out with the old state before the defaults replace it. side_counter is
    // untouched by the defaults, so front and back stay in step.
    pcl_page_end();
    state = PclState {};
    pcl_page_setup();
    pcl_font_changed(true);
    pcl_home();
    if (XeroxOutput* xerox = xerox_output()) {
        xerox->djde_duplex(state.duplex);
        xerox->djde_output_bin(state.output_bin);
        xerox->djde_paper_size(std::to_string(state.paper_size));
        xerox->djde_paper_source(state.paper_source);
        xerox->djde_orientation(state.orientation & 1);
    }
}

namespace {

// PCL5 output: the dots drawn into the raster (glyphs of font files) go to the printer as
// one raster graphic covering the drawn box, blank rows as skips.
void send_drawn_area()
{
    const PclDrawnBox box = pcl_drawn_box();
    const PageRaster* raster = current_raster_page();
    if (!raster || box.first_row > box.last_row || box.first_column > box.last_column)
        return;
    const int saved_rop = state.rop;
    struct Step {
        PclHandler handler;
        std::string value;
    };
    // Cursor columns count from the left margin, so it is taken off the box column: a margin of
    // 1800 is 75 dots, and column 175 is sent as 100.
    const int left = pcl_saturate(static_cast<double>(state.left_margin) * 300 / 7200);
    // The zero top margin comes first so that the row number sent next counts from the top of the
    // page.
    const Step opening[] = {
        {pcl_cmd_top_margin, "0"},
        {pcl_cmd_cursor_y, std::to_string(box.first_row)},
        {pcl_cmd_cursor_x, std::to_string(box.first_column - left)},
        {pcl_cmd_color_model, "1"},
        {pcl_cmd_foreground, "1"},
        {pcl_cmd_source_transparency, "0"},
        {pcl_cmd_logical_operation, "204"},
        {pcl_cmd_raster_presentation, "0"},
        {pcl_cmd_raster_resolution, "300"},
        {pcl_cmd_raster_height, std::to_string(box.last_row - box.first_row + 1)},
        {pcl_cmd_raster_width, std::to_string(box.last_column - box.first_column + 1)},
        {pcl_cmd_raster_start, "1"},
        {pcl_cmd_compression, "2"},
    };
    for (const Step& step : opening) {
        PclSlot slot = nullptr;
        send_pcl_command(slot, step.handler, step.value);
    }
    // The empty span sets the blank-row count back to 0, or rows counted in an earlier graphic
    // would be sent as a skip in this one.
    send_pcl_raster_row(0, {});
    const std::size_t count = static_cast<std::size_t>(box.last_column - box.first_column + 1);
    for (int row = box.first_row; row <= box.last_row; ++row)
        send_raster_row(row, std::span<const std::uint8_t>(raster->row(row) + box.first_column, count));
    const Step closing[] = {
        {pcl_cmd_raster_end, ""},
        {pcl_cmd_source_transparency, "0"},
        {pcl_cmd_logical_operation, std::to_string(saved_rop)},
    };
    for (const Step& step : closing) {
        PclSlot slot = nullptr;
        send_pcl_command(slot, step.handler, step.value);
    }
}

} // namespace

void pcl_page_end()
{
    // A blank page puts nothing out and counts no side, but the resets below still run.
    if (!page_blank) {
        // Duplex uses one side. Otherwise a whole sheet is used and the count ends even: 4 becomes
        // 6, and 5 becomes 8.
        if (state.duplex != 0)
            side_counter += 1;
        else
            side_counter += side_counter % 2 != 0 ? 3 : 2;
        if (output_mode().pcl5_output) {
            if (!raster_empty)
                send_drawn_area();
            lp_putc('\f');
        } else if (output_mode().xerox_output && raster_empty) {
            // Nothing was drawn into the raster: the page goes without it, so it is neither
            // made nor cleared.
            pcl_flush_text();
            if (XeroxOutput* xerox = xerox_output())
                xerox->page(state.orientation, geometry.height, geometry.width, nullptr);
            realize_pending = true;
        } else {
            // The clear, when due, has to come before the flush, which draws pending work into the
            // raster.
            PageRaster& raster = ensure_raster_page();
            flush_raster_page();
            if (output_mode().xerox_output) {
                pcl_flush_text();
                if (XeroxOutput* xerox = xerox_output())
                    xerox->page(state.orientation, raster.height, raster.width, raster_empty ? nullptr : &raster);
                realize_pending = true;
            } else
                raster_page_file_write(raster);
        }
        page_layout().sides_put_out = side_counter;
    }
    page_blank = true;
    raster_empty = true;
    page_layout().page_empty = 1;
    pcl_drawn_box_reset();
    pcl_home();
    // Only marks the buffer; the clearing waits until ensure_raster_page is next called.
    mark_raster_page_clear();
}

int raster_job_start()
{
    raster_page_files_job_start();
    raster_graphics_job_start();
    pcl_stream_reset();
    begin_pcl_job();
    return 1;
}

void pcl_model_reset()
{
    // Unlike pcl_reset this puts no page out: a page in progress is dropped, and the geometry
    // stays at its defaults until pcl_page_setup runs again.
    state = PclState {};
    geometry = PageGeometry {};
    cursor = PclCursor {};
    page_blank = true;
    raster_empty = true;
    side_counter = 0;
    realize_pending = true;
    page_layout_reset();
    page_raster_reset();
    raster_graphics_reset();
    pcl_stream_reset();
    xerox_text_record().clear();
    pcl_drawn_box_reset();
}
