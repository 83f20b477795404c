// Page format, page cells and macros.
#include "spi/output/pcl/page_format.h"

#include "api/forms/model/lookup_tables.h"
#include "base/log.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/xerox/xerox_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

// Sets the paper format, walks the n-up cells of a sheet and defines and calls macros. A setter
// turns a name into a code and sends it when it differs from the tracked state or when its change
// bit asks for it. Locked settings are not sent; a locked orientation or paper size goes to
// compute_fit_scale instead, which scales the form into the cell while the sheet stays as it is.
// set_paper_size has to come before set_orientation, because it sets the flag here that swaps
// portrait and landscape.
bool orientation_inverted = false;
// 2 is the code that set_paper_size gives for letter, and orientation 0 is portrait. Both are kept
// between calls, since size and orientation reach compute_fit_scale in separate commands.
int fit_size = 2;
int fit_orientation = 0;
bool text_page = false;

bool all_digits(std::string_view text)
{
    // An empty name is no number, so it is never passed on as a code.
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A name followed by a number ("tray3", "bin5"): the number, else nullopt.
std::optional<std::string> numbered(std::string_view name, std::string_view prefix)
{
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix
        && all_digits(name.substr(prefix.size())))
        return std::string(name.substr(prefix.size()));
    return std::nullopt;
}

bool locked(int bit) { return (page_layout().lock_mask & bit) != 0; }

void top_margin_zero_on_text_page()
{
    // In PCL a change of page size or orientation puts the top margin back to its default, so a
    // text page has to set it to 0 again each time.
    if (text_page) {
        static PclSlot slot;
        send_pcl_command(slot, pcl_cmd_top_margin, "0");
    }
}

// Dots at a resolution to 1/7200 inch, rounded up; 0 for no resolution.
int dots_to_units(double dots, int resolution)
{
    if (resolution <= 0)
        return 0;
    // 2550 dots at 300 per inch give 61200 units. The saturation keeps a large product within int.
    return pcl_saturate(std::ceil(dots * 7200.0 / resolution));
}

} // namespace

// Hands out a reference, so callers switch the text page mode on and off through it.
bool& pcl_text_page() { return text_page; }

void set_orientation(std::string_view name)
{
    const std::string chosen = printer_cfg_subst("orientation", name);
    // Every name other than "portrait" counts as landscape.
    int code = chosen == "portrait" ? 0 : 1;
    // A custom 11.00x8.50 or 14.00x8.50 sheet is handled as letter or legal lying on its side, so
    // portrait on it needs code 1 and landscape code 0.
    if (orientation_inverted)
        code = 1 - code;
    const std::string value = std::to_string(code);
    if (locked(page_lock_orientation)) {
        compute_fit_scale(std::nullopt, value);
        return;
    }
    PclState& state = pcl_state();
    // The change bit forces the command out even when the tracked orientation already matches. It
    // is cleared below whether or not anything was sent.
    if (code != state.orientation || (state.change & pcl_change_orientation)) {
        static PclSlot slot;
        send_pcl_command(slot, pcl_cmd_orientation, value);
    }
    state.change &= ~pcl_change_orientation;
    top_margin_zero_on_text_page();
}

void set_paper_size(std::string_view name)
{
    std::string chosen = printer_cfg_subst("papersize", name);
    // The flag is set or cleared on every call, so a normal size also ends the swap that an
    // earlier custom size began.
    if (chosen == "CUSTOM(11.00x8.50)" || chosen == "CUSTOM(14.00x8.50)") {
        chosen = chosen == "CUSTOM(11.00x8.50)" ? "letter" : "legal";
        orientation_inverted = true;
    } else
        orientation_inverted = false;
    // The standard names are tried first. A Xerox stream then takes any other name unchanged.
    // Otherwise "custom" or a name with a parenthesis becomes 101, a name that starts with a digit
    // is used as it stands, and the rest fall back to 2, the code for letter.
    std::string code;
    if (chosen == "executive")
        code = "1";
    else if (chosen == "letter")
        code = "2";
    else if (chosen == "legal")
        code = "3";
    else if (chosen == "ledger")
        code = "6";
    else if (chosen == "a4")
        code = "26";
    else if (chosen == "b5")
        code = "100";
    else if (output_mode().xerox_output)
        code = chosen;
    else if (chosen == "custom" || chosen.find('(') != std::string::npos)
        code = "101";
    else if (chosen.empty() || chosen[0] < '0' || chosen[0] > '9')
        code = "2";
    else
        code = chosen;
    if (locked(page_lock_paper_size)) {
        compute_fit_scale(code, std::nullopt);
        return;
    }
    PclState& state = pcl_state();
    if (paper_size_value(code) != state.paper_size || (state.change & pcl_change_page_size)) {
        static PclSlot slot;
        send_pcl_command(slot, pcl_cmd_page_size, code);
    }
    state.change &= ~pcl_change_page_size;
    top_margin_zero_on_text_page();
}

void set_paper_source(std::string_view name, KelForm* form)
{
    // A locked source has no bearing on the fit scale, so the command is dropped altogether,
    // unlike a locked size or orientation.
    if (locked(page_lock_paper_source))
        return;
    const std::string chosen = printer_cfg_subst("papersource", name);
    std::optional<std::string> code;
    if (output_mode().xerox_output) {
        // The feed that the form's "XEROX PAPERSOURCE" table gives the name goes to the
        // Xerox stream; without one the stream names the feed by the code.
        barr_set_feed(KelCfsTableEntryGet(form, "XEROX PAPERSOURCE", chosen));
        static const std::array<std::pair<std::string_view, std::string_view>, 7> xerox {{{"panel", "1"},
            {"upper", "2"}, {"lower", "3"}, {"tray1", "4"}, {"tray2", "5"}, {"tray3", "6"}, {"tray4", "7"}}};
        // A name outside the table is kept as the code; a listed one is replaced, so "tray1"
        // becomes 4.
        code = chosen;
        for (const auto& [feed, number] : xerox)
            if (chosen == feed)
                code = std::string(number);
    } else if (chosen == "upper")
        code = "1";
    else if (chosen == "manual")
        code = "2";
    else if (chosen == "manualenvelope")
        code = "3";
    else if (chosen == "lower")
        code = "4";
    else if (chosen == "envelope")
        code = "6";
    else if (all_digits(chosen))
        code = chosen;
    else
        code = numbered(chosen, "tray");
    // A name without a code, such as "tray" with no number, changes nothing and leaves the change
    // bit as it was.
    if (!code)
        return;
    PclState& state = pcl_state();
    if (pcl_value_int(*code) != state.paper_source || (state.change & pcl_change_paper_source)) {
        static PclSlot slot;
        send_pcl_command(slot, pcl_cmd_paper_source, *code);
    }
    state.change &= ~pcl_change_paper_source;
}

void set_paper_bin(std::string_view name)
{
    if (locked(page_lock_output_bin))
        return;
    const std::string chosen = printer_cfg_subst("paperbin", name);
    std::optional<std::string> code;
    if (chosen == "upper" || chosen == "standard")
        code = "1";
    else if (chosen == "lower")
        code = "2";
    else if (chosen == "bin")
        code = "101";
    else if (chosen == "tray")
        code = "102";
    else if (chosen == "export")
        code = "103";
    else if (all_digits(chosen))
        code = chosen;
    else
        code = numbered(chosen, "bin"); // "panel", "both" and other names: nothing
    if (!code)
        return;
    PclState& state = pcl_state();
    if (pcl_value_int(*code) != state.output_bin || (state.change & pcl_change_output_bin)) {
        static PclSlot slot;
        send_pcl_command(slot, pcl_cmd_output_bin, *code);
    }
    state.change &= ~pcl_change_output_bin;
}

void set_duplex(std::string_view name)
{
    if (locked(page_lock_duplex))
        return;
    PclState& state = pcl_state();
    std::string_view mode = name;
    // "yes" is resolved by the tracked orientation, short edge for landscape and long edge for
    // portrait, so the orientation has to be set first, as raster_page_options does.
    if (mode == "yes")
        mode = (state.orientation & 1) ? "short" : "long";
    int code = -1;
    if (mode == "long")
        code = 1;
    else if (mode == "short")
        code = 2;
    else if (mode == "reverse_long")
        code = 3;
    else if (mode == "reverse_short")
        code = 4;
    else if (mode == "no")
        code = 0;
    // An unknown name leaves -1 and is ignored. Repeating a duplex mode that is already on returns
    // before the change bit is looked at, while "no" is sent again when that bit is set.
    if (code < 0 || (code != 0 && code == state.duplex))
        return;
    if ((state.change & pcl_change_duplex) || code != state.duplex) {
        static PclSlot slot;
        send_pcl_command(slot, pcl_cmd_duplex, std::to_string(code));
    }
    state.change &= ~pcl_change_duplex;
}

// Applies the page settings with pending font work put aside. The low ten change bits and the
// realize flag are cleared first and put back at the end, so the page commands neither act on font
// changes nor lose them.
void raster_page_options(std::string_view orientation, std::string_view paper_size,
    std::string_view paper_source, std::string_view output_bin, std::string_view duplex)
{
    PclState& state = pcl_state();
    const int font_bits = state.change & 0x3ff;
    const bool realize = pcl_font_realize_pending();
    state.change &= ~0x3ff;
    pcl_font_realize_pending() = false;
    set_orientation(orientation);
    set_paper_size(paper_size);
    set_paper_source(paper_source, nullptr);
    set_paper_bin(output_bin);
    set_duplex(duplex);
    // Replaces only the font bits, so the page bits stay as the setters left them.
    pcl_state().change = (pcl_state().change & ~0x3ff) | font_bits;
    pcl_font_realize_pending() = realize;
}

int caption_band_height()
{
    const PageLayout& layout = page_layout();
    if (layout.rows <= 0)
        return 0;
    // Each caption line takes 1000 units, shared out over the rows: 3 lines on 2 rows give 1500
    // per cell. The multiplication is done in long long so that it cannot overflow int.
    return static_cast<int>(1000LL * layout.caption_line_count / layout.rows);
}

int cell_height()
{
    const PageLayout& layout = page_layout();
    if (layout.rows <= 0)
        return 0;
    // Divides before converting, so rounding up happens once: 3150 dots in 2 rows at 300 per inch
    // give 37800 units.
    return dots_to_units(static_cast<double>(layout.printable_height) / layout.rows, layout.vertical_resolution);
}

int cell_width()
{
    const PageLayout& layout = page_layout();
    if (layout.columns <= 0)
        return 0;
    return dots_to_units(static_cast<double>(layout.printable_width) / layout.columns, layout.horizontal_resolution);
}

void compute_fit_scale(std::optional<std::string_view> size, std::optional<std::string_view> orientation)
{
    // An absent argument keeps the value from the last call, so either one can change alone.
    if (size)
        fit_size = paper_size_value(*size);
    if (orientation)
        fit_orientation = pcl_value_int(*orientation);
    // For a size and orientation without a record the scales stay as they were, though the new
    // values are remembered for the next call.
    const auto record = paper_lookup(fit_size, fit_orientation);
    if (!record)
        return;
    const PageLayout& layout = page_layout();
    double cell_v = cell_height();
    const double cell_h = cell_width();
    // The captions take their room from the height of the cell only.
    if (layout.caption_line_count != 0)
        cell_v -= caption_band_height();
    const double paper_v = dots_to_units(record->physical_height, record->y_resolution);
    const double paper_h = dots_to_units(record->physical_width, record->x_resolution);
    // Refuses zero sizes before they are divided by; the earlier scales stay in force.
    if (paper_v <= 0 || paper_h <= 0 || cell_v <= 0 || cell_h <= 0) {
        zun_logerr("fit scale not changed: a page of %g x %g units into a cell of %g x %g", paper_v, paper_h,
            cell_v, cell_h);
        return;
    }
    // Without stretching, the axis with the smaller ratio decides. A page of 79200 x 61200 in a
    // cell of 39600 x 61200 has ratios 0.5 and 1, so the width shrinks to 30600 and both factors
    // become 0.5.
    double target_v = cell_v;
    double target_h = cell_h;
    if (layout.scale_mode == 3) {
        // stretch: the cell in both axes
    } else if (layout.scale_mode == 1 && paper_v < cell_v && paper_h < cell_h) {
        // Mode 1 does not enlarge: a page smaller than the cell in both axes keeps its size, with
        // factors of 1.
        target_v = paper_v;
        target_h = paper_h;
    } else if (cell_v / paper_v < cell_h / paper_h)
        target_h = std::trunc(paper_h * (cell_v / paper_v));
    else
        target_v = std::trunc(paper_v * (cell_h / paper_h));
    FormTransform& t = form_transform();
    t.fit_scale_v = target_v / paper_v;
    t.fit_scale_h = target_h / paper_h;
}

void next_cell_or_page()
{
    PageLayout& layout = page_layout();
    // Without the n-up lock each advance ends the page. With it the cells fill row by row: on a 2
    // by 2 sheet three advances move through the cells, and the fourth ends the page and returns
    // to the first.
    if (!locked(page_lock_nup_formfeed))
        pcl_page_end();
    else if (++layout.column_index >= layout.columns) {
        layout.column_index = 0;
        if (++layout.row_index >= layout.rows) {
            layout.row_index = 0;
            pcl_page_end();
        }
    }
    FormTransform& t = form_transform();
    if (layout.scale_mode != 0) {
        // A cell's origin is its index times the cell size plus the layout's offset: row 1 with
        // cells 37800 high and an offset of 300 starts at 38100.
        t.cell_v = pcl_saturate(static_cast<double>(layout.row_index) * cell_height() + layout.top_offset);
        t.cell_h = pcl_saturate(static_cast<double>(layout.column_index) * cell_width() + layout.left_offset);
    } else
        t.cell_v = t.cell_h = 0;
}

void set_print_zone(double v, double h, double height, double width)
{
    PageLayout& layout = page_layout();
    layout.zone_top = pcl_saturate(v * 7200);
    layout.zone_left = pcl_saturate(h * 7200);
    // The zone's position is kept in 1/7200 inch but its size in dots of the layout's resolution:
    // at 300 per inch, one inch is 7200 in zone_top and 300 in zone_height.
    layout.zone_height = pcl_saturate(height * layout.vertical_resolution);
    layout.zone_width = pcl_saturate(width * layout.horizontal_resolution);
    layout.zone_flag = 1;
}

void start_macro(std::string_view id)
{
    pcl_reset();
    static PclSlot id_slot, control_slot, margin_slot;
    // The id must go out before the control command, which acts on the macro last named. Control 0
    // starts the definition, so what is sent after it is recorded.
    send_pcl_command(id_slot, pcl_cmd_macro_id, std::to_string(pcl_value_int(id)));
    send_pcl_command(control_slot, pcl_cmd_macro_control, "0");
    send_pcl_command(margin_slot, pcl_cmd_top_margin, "0");
    // Sent inside the definition, so the macro begins with a known font and shade instead of
    // whatever is in force when it is called.
    set_typeface("courier", "", "");
    set_symbol_set("Roman-8");
    set_weight("medium");
    set_style("regular");
    set_pitch(10);
    set_line_spacing(6);
    set_shade("100%");
    pcl_page_blank() = false;
    page_layout().page_empty = 0;
}

void end_macro()
{
    // The whiteouts have to come before control 1, which ends the definition, or they would not be
    // part of the macro.
    draw_whiteouts();
    static PclSlot slot;
    send_pcl_command(slot, pcl_cmd_macro_control, "1");
    // Control 10 makes the macro permanent, so that it outlasts a printer reset.
    send_pcl_command(slot, pcl_cmd_macro_control, "10");
}

void call_macro(std::string_view id)
{
    PclState& state = pcl_state();
    const bool colour = output_mode().pcl5_output && printer_cfg_color();
    PclRgb remembered {};
    if (colour) {
        // Copied before the palette is rewritten below. The clamp keeps the index within entries 0
        // to 255.
        remembered = state.palette[static_cast<std::size_t>(std::clamp(state.foreground, 0, 255))];
        static PclSlot config, a, b, c, i, model, s, transparency, rop;
        const std::array<unsigned char, 6> plain {0, 1, 8, 8, 8, 8};
        // The 6 announces the six bytes that must follow at once. The copy in state keeps the
        // tracked configuration equal to what the printer was sent.
        send_pcl_command(config, pcl_cmd_image_config, "6");
        lp_write(plain.data(), plain.size());
        state.image_config = plain;
        // The three components are loaded first and the assign command then stores them under an
        // index, so the order within each group matters: index 0 becomes white and index 1 black.
        send_pcl_command(a, pcl_cmd_component_a, "255");
        send_pcl_command(b, pcl_cmd_component_b, "255");
        send_pcl_command(c, pcl_cmd_component_c, "255");
        send_pcl_command(i, pcl_cmd_assign_color, "0");
        send_pcl_command(a, pcl_cmd_component_a, "0");
        send_pcl_command(b, pcl_cmd_component_b, "0");
        send_pcl_command(c, pcl_cmd_component_c, "0");
        send_pcl_command(i, pcl_cmd_assign_color, "1");
        send_pcl_command(model, pcl_cmd_color_model, "1");
        send_pcl_command(s, pcl_cmd_foreground, "1");
        send_pcl_command(transparency, pcl_cmd_pattern_transparency, "0");
        send_pcl_command(rop, pcl_cmd_logical_operation, "204");
    }
    static PclSlot id_slot, control_slot;
    send_pcl_command(id_slot, pcl_cmd_macro_id, std::to_string(pcl_value_int(id)));
    // Control 3 calls the macro, after which the printer puts back the environment it had before
    // the call.
    send_pcl_command(control_slot, pcl_cmd_macro_control, "3");
    // The commands above replaced the palette and the foreground, so the remembered colour is set
    // again for what follows.
    if (colour)
        set_color(remembered.red, remembered.green, remembered.blue, true);
}

// Puts this file's static values back to their initial state; the scales already stored in the
// form transform are not touched.
void page_format_reset()
{
    orientation_inverted = false;
    fit_size = 2;
    fit_orientation = 0;
    text_page = false;
}
