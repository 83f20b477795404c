// The command table and the paper table.
#include "spi/output/raster/pcl_state.h"

#include "spi/output/destination/output_mode.h"
#include "spi/output/raster/raster_graphics.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

// Rows whose commands the form back end writes and the page rasteriser gives their effect;
// they change nothing in the state kept here yet.
#define PCL_EXPORTED_NO_EFFECT(name)                                                               \
    int name(std::string_view)                                                                     \
    {                                                                                              \
        static volatile int calls = 0;                                                             \
        calls = calls + 1;                                                                         \
        return 0;                                                                                  \
    }
// Each expansion writes a volatile counter of its own, so a linker that folds identical functions
// cannot merge the handlers. pcl_find_command tells rows apart by handler address and would spell
// merged handlers as whichever row comes first.
PCL_EXPORTED_NO_EFFECT(pcl_cmd_macro_control)
PCL_EXPORTED_NO_EFFECT(pcl_cmd_macro_id)
PCL_EXPORTED_NO_EFFECT(pcl_cmd_pattern_download)
PCL_EXPORTED_NO_EFFECT(pcl_cmd_color_model)
#undef PCL_EXPORTED_NO_EFFECT

namespace {

// Rows whose commands the form back end may write but that change nothing in the state kept
// here; each has its own handler so that it can be spelled.
#define PCL_NO_EFFECT(name)                                                                        \
    int name(std::string_view)                                                                     \
    {                                                                                              \
        static volatile int calls = 0;                                                             \
        calls = calls + 1;                                                                         \
        return 0;                                                                                  \
    }
PCL_NO_EFFECT(enter_hpgl_0)
PCL_NO_EFFECT(enter_hpgl_1)
PCL_NO_EFFECT(job_language)
PCL_NO_EFFECT(data_skipped)
PCL_NO_EFFECT(font_id_d)
PCL_NO_EFFECT(font_control_f)
PCL_NO_EFFECT(character_code_t)
PCL_NO_EFFECT(pattern_id_x)
PCL_NO_EFFECT(pattern_control_y)
PCL_NO_EFFECT(dither_h)
PCL_NO_EFFECT(dither_v)
#undef PCL_NO_EFFECT

constexpr PclHandler ign = pcl_cmd_ignored;
// Does as little as ign, but pcl_command_data recognises this handler and answers skipped, so the
// data bytes are accounted for.
constexpr PclHandler dat = data_skipped;

// A '?' parameter stands for any digit, a '?' terminator for any character. Searches take the
// first row that fits, so the order of rows counts, and they stop at the null handler of the last
// row.
constexpr PclCommand table[] = {
    {'%', '0', 'A', ign},
    {'%', '1', 'A', ign},
    {'%', '0', 'B', enter_hpgl_0},
    {'%', '1', 'B', enter_hpgl_1},
    {'%', '-', 'X', job_language},
    {'&', 'a', 'C', pcl_cmd_column_position},
    {'&', 'a', 'G', pcl_cmd_page_side},
    {'&', 'a', 'H', pcl_cmd_decipoint_x},
    {'&', 'a', 'L', pcl_cmd_left_margin},
    {'&', 'a', 'M', ign},
    {'&', 'a', 'P', pcl_cmd_print_direction},
    {'&', 'a', 'R', pcl_cmd_row_position},
    {'&', 'a', 'V', pcl_cmd_decipoint_y},
    {'&', 'b', 'F', ign},
    {'&', 'b', 'M', ign},
    {'&', 'c', 'T', ign},
    {'&', 'd', '@', ign},
    {'&', 'd', 'A', ign},
    {'&', 'd', 'D', ign},
    {'&', 'f', 'G', ign},
    {'&', 'f', 'F', ign},
    {'&', 'f', 'O', ign},
    {'&', 'f', 'W', ign},
    {'&', 'f', 'S', pcl_cmd_push_pop},
    {'&', 'f', 'X', pcl_cmd_macro_control},
    {'&', 'f', 'Y', pcl_cmd_macro_id},
    {'&', 'k', 'G', ign},
    {'&', 'k', 'H', pcl_cmd_hmi},
    {'&', 'k', 'S', ign},
    {'&', 'k', 'W', dat},
    {'&', 'l', 'A', pcl_cmd_page_size},
    {'&', 'l', 'C', pcl_cmd_vmi},
    {'&', 'l', 'D', pcl_cmd_lines_per_inch},
    {'&', 'l', 'E', pcl_cmd_top_margin},
    {'&', 'l', 'F', ign},
    {'&', 'l', 'G', pcl_cmd_output_bin},
    {'&', 'l', 'H', pcl_cmd_paper_source},
    {'&', 'l', 'L', ign},
    {'&', 'l', 'O', pcl_cmd_orientation},
    {'&', 'l', 'M', dat},
    {'&', 'l', 'P', ign},
    {'&', 'l', 'S', pcl_cmd_duplex},
    {'&', 'l', 'T', ign},
    {'&', 'l', 'U', ign},
    {'&', 'l', 'X', ign},
    {'&', 'l', 'Z', ign},
    {'&', 'n', 'W', dat},
    {'&', 'p', 'C', ign},
    {'&', 'p', 'I', ign},
    {'&', 'p', 'S', ign},
    {'&', 'p', 'X', dat},
    {'&', 'r', 'F', ign},
    {'&', 's', 'C', ign},
    {'&', 't', 'P', ign},
    {'&', 'u', 'D', pcl_cmd_unit_of_measure},
    {'(', '?', '?', pcl_cmd_symbol_set},
    {'(', '?', 'X', pcl_cmd_font_id},
    {'(', 'f', 'W', dat},
    {'(', 's', 'B', pcl_cmd_stroke_weight},
    {'(', 's', 'H', pcl_cmd_pitch},
    {'(', 's', 'P', pcl_cmd_spacing},
    {'(', 's', 'S', pcl_cmd_style},
    {'(', 's', 'T', pcl_cmd_typeface},
    {'(', 's', 'V', pcl_cmd_height},
    {'(', 's', 'W', dat},
    {')', '?', '?', ign},
    {')', 's', 'B', ign},
    {')', 's', 'H', ign},
    {')', 's', 'P', ign},
    {')', 's', 'S', ign},
    {')', 's', 'T', ign},
    {')', 's', 'V', ign},
    {')', 's', 'W', dat},
    {'*', 'b', 'M', pcl_cmd_compression},
    {'*', 'b', 'V', dat},
    {'*', 'b', 'W', pcl_cmd_raster_row},
    {'*', 'b', 'Y', pcl_cmd_raster_skip},
    {'*', 'c', 'A', pcl_cmd_rect_width},
    {'*', 'c', 'B', pcl_cmd_rect_height},
    {'*', 'c', 'D', font_id_d},
    {'*', 'c', 'E', ign},
    {'*', 'c', 'F', font_control_f},
    {'*', 'c', 'G', pcl_cmd_area_fill},
    {'*', 'c', 'H', pcl_cmd_rect_width_decipoints},
    {'*', 'c', 'K', ign},
    {'*', 'c', 'L', ign},
    {'*', 'c', 'P', pcl_cmd_fill_rect},
    {'*', 'c', 'Q', ign},
    {'*', 'c', 'R', ign},
    {'*', 'c', 'S', ign},
    {'*', 'c', 'T', character_code_t},
    {'*', 'c', 'V', pcl_cmd_rect_height_decipoints},
    {'*', 'c', 'W', pcl_cmd_pattern_download},
    {'*', 'c', 'X', pattern_id_x},
    {'*', 'c', 'Y', pattern_control_y},
    {'*', 'g', 'W', dat},
    {'*', 'i', 'W', dat},
    {'*', 'l', 'O', pcl_cmd_logical_operation},
    {'*', 'l', 'R', ign},
    {'*', 'l', 'W', dat},
    {'*', 'm', 'W', dat},
    {'*', 'o', 'M', dat},
    {'*', 'o', 'W', dat},
    {'*', 'p', 'P', ign},
    {'*', 'p', 'R', ign},
    {'*', 'p', 'X', pcl_cmd_cursor_x},
    {'*', 'p', 'Y', pcl_cmd_cursor_y},
    {'*', 'r', 'A', pcl_cmd_raster_start},
    {'*', 'r', 'B', pcl_cmd_raster_end},
    {'*', 'r', 'C', pcl_cmd_raster_end},
    {'*', 'r', 'F', pcl_cmd_raster_presentation},
    {'*', 'r', 'S', pcl_cmd_raster_width},
    {'*', 'r', 'T', pcl_cmd_raster_height},
    {'*', 'r', 'U', pcl_cmd_color_model},
    {'*', 's', 'I', ign},
    {'*', 's', 'M', ign},
    {'*', 's', 'T', ign},
    {'*', 's', 'U', ign},
    {'*', 's', 'X', ign},
    {'*', 't', 'H', dither_h},
    {'*', 't', 'I', ign},
    {'*', 't', 'J', ign},
    {'*', 't', 'R', pcl_cmd_raster_resolution},
    {'*', 't', 'V', dither_v},
    {'*', 'v', 'A', pcl_cmd_component_a},
    {'*', 'v', 'B', pcl_cmd_component_b},
    {'*', 'v', 'C', pcl_cmd_component_c},
    {'*', 'v', 'I', pcl_cmd_assign_color},
    {'*', 'v', 'N', pcl_cmd_source_transparency},
    {'*', 'v', 'O', pcl_cmd_pattern_transparency},
    {'*', 'v', 'S', pcl_cmd_foreground},
    {'*', 'v', 'T', pcl_cmd_pattern_type},
    {'*', 'v', 'W', pcl_cmd_image_config},
    {0, 0, 0, nullptr},
};
// The extra row is the terminator; adding or removing a row means changing pcl_command_count too.
static_assert(sizeof(table) / sizeof(table[0]) == pcl_command_count + 1);

bool digit(char c) { return c >= '0' && c <= '9'; }

// ---- paper table ----

struct PrinterPaper {
    // Portrait dots at 300 per inch. logical_width is width less left on both sides: 2550 - 2 * 75
    // = 2400. The left value also picks the landscape inset in build_paper_table.
    int code, width, height, logical_width, left;
};
constexpr PrinterPaper printer_papers[] = {
    {2, 2550, 3300, 2400, 75}, {3, 2550, 4200, 2400, 75}, {1, 2175, 3150, 2025, 75},
    {6, 3300, 5100, 3150, 75}, {26, 2480, 3507, 2338, 71}, {81, 1237, 2850, 1087, 75},
    {80, 1162, 2250, 1012, 75}, {91, 1913, 2704, 1771, 71}, {90, 1299, 2598, 1157, 71},
    {100, 2079, 2953, 1937, 71}, {101, 3300, 5100, 3150, 75},
};
// The three arrays run in parallel, and the loops in build_paper_table count their 7 entries by
// hand. Fine heights are twice the normal ones: 196 rows per inch against 98.
constexpr int fax_codes[] = {2, 3, 1, 6, 26, 100, 101};
constexpr int fax_normal_heights[] = {1078, 1372, 1029, 1666, 1146, 965, 1666};
constexpr int fax_fine_heights[] = {2156, 2744, 2058, 3332, 2292, 1930, 3332};

std::vector<PaperRecord> build_paper_table()
{
    // Rows are filled by position, so a change in the order of PaperRecord's fields has to be
    // followed here. No two rows share mode, code and orientation, which lets paper_lookup stop at
    // its first match.
    std::vector<PaperRecord> rows;
    for (int landscape = 0; landscape < 2; ++landscape) {
        // Code 0 is the row for custom sizes: it carries just the resolution, and paper_lookup
        // works out the dimensions from the size value.
        rows.push_back({0, 0, landscape, 0, 0, 0, 0, 0, 0, 0, 0, 300, 300});
        for (const auto& p : printer_papers) {
            if (landscape == 0)
                rows.push_back({0, p.code, 0, p.width, p.height, p.logical_width, p.height, p.left, 0, 50, 150, 300, 300});
            else {
                // The landscape inset is 59 dots at each end where the portrait one is 71,
                // otherwise 60: code 26 gets 3507 - 118 = 3389 logical dots, code 2 gets 3300 -
                // 120 = 3180.
                const bool metric = p.left == 71;
                rows.push_back({0, p.code, 1, p.height, p.width, p.height - (metric ? 118 : 120), p.width,
                    metric ? 59 : 60, 0, 50, 150, 300, 300});
            }
        }
    }
    // Mode 1 is normal, mode 2 fine. Both have 1728 dots across at 204 per inch, 51 of them kept
    // free on each side: 1728 - 102 = 1626.
    for (int mode = 1; mode <= 2; ++mode) {
        const int* heights = mode == 1 ? fax_normal_heights : fax_fine_heights;
        const int y = mode == 1 ? 98 : 196;
        rows.push_back({mode, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 204, y});
        for (int i = 0; i < 7; ++i)
            rows.push_back({mode, fax_codes[i], 0, 1728, heights[i], 1626, heights[i], 51, 0, 0, 0, 204, y});
        // Fax dots are not square, so a turned page swaps the resolutions along with the sizes.
        rows.push_back({mode, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, y, 204});
        for (int i = 0; i < 7; ++i)
            rows.push_back({mode, fax_codes[i], 1, heights[i], 1728, heights[i], 1626, 0, 51, 0, 0, y, 204});
    }
    return rows;
}

// A decimal number at the start of the text (after blanks and a plus sign), as a scan of
// "%lf" reads it; nullopt when there is none.
std::optional<double> leading_number(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    // from_chars takes a minus sign but refuses a plus.
    if (at < text.size() && text[at] == '+')
        ++at;
    double value = 0;
    const char* first = text.data() + at;
    // Reading stops at the first character that does not fit, so "11)" gives 11.
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (end == first)
        return std::nullopt;
    // value is left untouched on a range error, so 1e999 would read as 0; the huge number returned
    // instead is clamped by the caller.
    if (error == std::errc::result_out_of_range)
        return *first == '-' ? -1e308 : 1e308;
    return value;
}

int truncate_scaled(int value, int numerator, int denominator)
{
    // Double keeps the product from overflowing an int, and the quotient is cut toward zero: 2480
    // * 200 / 300 gives 1653.
    return pcl_saturate(static_cast<double>(value) * numerator / denominator);
}

} // namespace

const PclCommand* pcl_command_table() { return table; }

const PclCommand* pcl_find_command(PclHandler handler)
{
    // A handler used in several rows yields the first: pcl_cmd_raster_end gives the 'B' row, never
    // the 'C' one.
    for (const PclCommand* row = table; row->handler; ++row)
        if (row->handler == handler)
            return row;
    return nullptr;
}

// ESC(8U arrives as '(', '8', 'U' and lands on the symbol set row, whose parameter takes a digit
// and whose terminator is open. Null means no row fits.
const PclCommand* pcl_match_command(char group, char parameter, char terminator)
{
    for (const PclCommand* row = table; row->handler; ++row) {
        if (row->group != group)
            continue;
        if (row->parameter == '?' ? !digit(parameter) : row->parameter != parameter)
            continue;
        if (row->terminator != '?' && row->terminator != terminator)
            continue;
        return row;
    }
    return nullptr;
}

// Goes by handler, not by row: a new command with data bytes needs a case here or data_skipped as
// its handler, or the answer is none.
PclData pcl_command_data(const PclCommand& command)
{
    if (command.handler == pcl_cmd_raster_row)
        return PclData::raster_row;
    if (command.handler == pcl_cmd_image_config)
        return PclData::image_config;
    // A pattern download carries its pattern bytes; the model keeps none of them.
    if (command.handler == data_skipped || command.handler == pcl_cmd_pattern_download)
        return PclData::skipped;
    return PclData::none;
}

// The characters a row leaves open must come with the value. pcl_cmd_cursor_x with "100" gives
// ESC*p100X, while pcl_cmd_symbol_set with "8U" gives ESC(8U, because both its open characters are
// in the value.
std::string pcl_spell(const PclCommand& command, std::string_view value)
{
    std::string out {'\033', command.group};
    if (command.parameter != '?')
        out += command.parameter;
    out += value;
    if (command.terminator != '?')
        out += command.terminator;
    return out;
}

const std::vector<PaperRecord>& pcl_paper_table()
{
    // Built at the first call; the reference stays valid for the run.
    static const std::vector<PaperRecord> rows = build_paper_table();
    return rows;
}

// Sizes from 65536 up are custom ones packed by paper_size_value: width in the upper 16 bits,
// height in the lower, in hundredths of an inch. Smaller ones are codes, looked up among the rows
// of the current fax mode; a code it lacks, such as 81 in a fax mode, gives nullopt.
std::optional<PaperRecord> paper_lookup(int size, int orientation)
{
    const std::vector<PaperRecord>& rows = pcl_paper_table();
    const OutputMode& mode = output_mode();
    const bool custom = size >= 65536;
    const int code = custom ? 0 : size;
    const int landscape = orientation & 1;
    for (const PaperRecord& row : rows) {
        if (row.fax_mode != mode.paper_fax_mode || row.size_code != code || row.landscape != landscape)
            continue;
        // A copy, so that the changes below never reach the shared table.
        PaperRecord record = row;
        // 850 by 1100 hundredths at 300 per inch becomes 2550 by 3300 dots. A plain size 0 also
        // comes here and ends with zero dimensions, which pcl_page_setup refuses.
        if (code == 0) {
            const double w = (static_cast<unsigned>(size) >> 16) / 100.0;
            const double h = (static_cast<unsigned>(size) & 0xffffU) / 100.0;
            if (landscape == 0) {
                record.physical_width = record.logical_width = pcl_saturate(w * record.x_resolution);
                record.physical_height = record.logical_height = pcl_saturate(h * record.y_resolution);
            } else {
                record.physical_width = record.logical_width = pcl_saturate(h * record.y_resolution);
                record.physical_height = record.logical_height = pcl_saturate(w * record.x_resolution);
            }
        }
        // JPEG pages use their own resolution and the whole sheet: the logical size becomes the
        // physical one and the margins 0. At 150 dots per inch, 2550 by 3300 becomes 1275 by 1650.
        if (mode.jpeg_quality != 0) {
            const int dpi = mode.jpeg_resolution;
            record.x_resolution = truncate_scaled(record.x_resolution, dpi, 300);
            record.y_resolution = truncate_scaled(record.y_resolution, dpi, 300);
            record.physical_width = record.logical_width = truncate_scaled(record.physical_width, dpi, 300);
            record.physical_height = record.logical_height = truncate_scaled(record.physical_height, dpi, 300);
            record.left_offset = record.top_offset = record.first_margin = record.second_margin = 0;
        }
        return record;
    }
    return std::nullopt;
}

// Reads a custom size such as "A(8.5x11)", which needs at least one character before the bracket:
// 850 * 65536 + 1100 = 55706700. Text of another form, or with a number that cannot be read, is
// taken as a plain integer, 0 when it has no leading digits.
int paper_size_value(std::string_view text)
{
    const std::size_t open = text.find('(');
    if (open != std::string_view::npos && open > 0) {
        std::string_view rest = text.substr(open + 1);
        const std::size_t x = rest.find('x');
        if (x != std::string_view::npos) {
            const std::string_view width = rest.substr(0, x);
            const std::string_view height = rest.substr(x + 1);
            const auto w100 = leading_number(width);
            const auto h100 = leading_number(height);
            if (w100 && h100) {
                const double w = *w100 * 100;
                const double h = *h100 * 100;
                // The limits keep the packed value inside an int: 32767 * 65536 + 65535 is exactly
                // its maximum. from_chars also accepts "nan", for which both comparisons are false
                // and which must not reach the integer cast, where it would be undefined.
                const std::int64_t wide = w >= 32767 ? 32767 : w <= 0 || std::isnan(w) ? 0 : static_cast<std::int64_t>(w);
                const std::int64_t high = h >= 65535 ? 65535 : h <= 0 || std::isnan(h) ? 0 : static_cast<std::int64_t>(h);
                return static_cast<int>(wide * 65536 | high);
            }
        }
    }
    return pcl_value_int(text);
}
