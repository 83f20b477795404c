// The form back end's printer commands.
#include "spi/output/pcl/pcl_backend.h"

#include "api/forms/model/form_filename.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/render/text_metrics.h"
#include "api/forms/stream/line0_record.h"
#include "base/log.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/fonts/raster_fonts.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/xerox_output.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Shared placement state: form_move and form_down keep the current position here, and the pitch,
// spacing and size setters read its scales. Callers outside get the same object through
// form_transform().
FormTransform transform;
// Set by begin_pcl_job and consumed by the next pcl_page_prologue, so a job that sends no command
// writes no job start.
bool job_start_pending = false;
// Requests the default font, spacing and colour before the next command; a job start raises it as
// well as a transform reset.
bool page_defaults_pending = false;
PclRgb last_color {-1, -1, -1};
// The name as the caller gave it, before printer substitution, so that set_typeface can run the
// substitution again for a new font.
std::string remembered_symbol_set;


// A number as printf's "%.<precision>f" writes it in the C locale; nullopt for inf and nan.
std::optional<std::string> fixed(double value, int precision)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // The largest finite double has 309 digits before the point, so sign, point and the few
    // decimals asked for here fit well within the buffer.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (error != std::errc())
        return std::nullopt;
    return std::string(buffer, end);
}

double number_of(std::string_view text)
{
    // The leading decimal number of a form text; a missing or unreadable text reads as 0.
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    return pcl_value_real(text.substr(at));
}

// Tells which handlers also run locally while PCL5 is sent, so that the model follows the printer.
// For a command not listed, the caller must update PclState itself, as set_shade and the image
// configuration in set_color do.
bool run_in_pcl_output(PclHandler handler)
{
    static const PclHandler mirrored[] = {pcl_cmd_top_margin, pcl_cmd_orientation, pcl_cmd_logical_operation,
        pcl_cmd_page_size, pcl_cmd_paper_source, pcl_cmd_output_bin, pcl_cmd_vmi, pcl_cmd_duplex,
        pcl_cmd_page_side, pcl_cmd_symbol_set, pcl_cmd_typeface, pcl_cmd_spacing, pcl_cmd_style,
        pcl_cmd_stroke_weight, pcl_cmd_height, pcl_cmd_pitch, pcl_cmd_hmi, pcl_cmd_component_a,
        pcl_cmd_component_b, pcl_cmd_component_c, pcl_cmd_assign_color, pcl_cmd_foreground,
        pcl_cmd_unit_of_measure, pcl_cmd_cursor_y, pcl_cmd_cursor_x, pcl_cmd_reset};
    for (const PclHandler known : mirrored)
        if (known == handler)
            return true;
    return false;
}

std::string int_text(int value) { return std::to_string(value); }

// Computes value * multiplier / divisor, mostly to convert 1/7200 inch to printer units: 1800 *
// 300 / 7200 gives 75. The integer path cuts the fraction off toward zero, and a divisor of 0
// gives 0.
int sat_mul_div(std::int64_t value, std::int64_t multiplier, std::int64_t divisor)
{
    if (divisor == 0)
        return 0;
    const double exact = static_cast<double>(value) * static_cast<double>(multiplier);
    // The limit lies just under the int64 maximum of about 9.22e18, so the integer product cannot
    // overflow; larger products are divided as doubles.
    if (std::fabs(exact) < 9.0e18)
        return pcl_saturate(static_cast<double>(value * multiplier / divisor));
    return pcl_saturate(exact / static_cast<double>(divisor));
}

} // namespace

bool pcl_output() { return output_mode().pcl5_output; }

double form_number(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    return pcl_value_real(text.substr(at));
}

FormTransform& form_transform() { return transform; }

// Turns a form position in inches into a page position in 1/7200 inch. The form scale applies to
// the position alone, the fit scale also to the adjust and include offsets, and the cell origin is
// not scaled. With cell_v 3600, adjust 0.25, form scale 1 and fit scale 0.5, 1 inch gives 3600 +
// 0.75 * 7200 * 0.5 = 6300.
int form_absolute_v(double inches)
{
    const FormTransform& t = transform;
    return pcl_saturate(t.cell_v + (inches * t.form_scale_v - t.adjust_v + t.include_v) * 7200 * t.fit_scale_v);
}

int form_absolute_h(double inches)
{
    const FormTransform& t = transform;
    return pcl_saturate(t.cell_h + (inches * t.form_scale_h - t.adjust_h + t.include_h) * 7200 * t.fit_scale_h);
}

int form_length_v(double inches)
{
    return pcl_saturate(inches * transform.fit_scale_v * transform.form_scale_v * 7200);
}

int form_length_h(double inches)
{
    return pcl_saturate(inches * transform.fit_scale_h * transform.form_scale_h * 7200);
}

void reset_form_transform()
{
    // The cell origin, the fit scale and the current position survive this reset. The defaults are
    // requested again because pitch and line spacing are sent already scaled and depend on the
    // form scale put back here.
    transform.adjust_v = transform.adjust_h = 0.0;
    transform.form_scale_v = transform.form_scale_h = 1.0;
    transform.include_v = transform.include_h = 0.0;
    page_defaults_pending = true;
}

void begin_pcl_job()
{
    job_start_pending = true;
    pcl_reset();
}

int send_pcl_reset()
{
    // A pending job start and page defaults have to go out ahead of the ESC E, not after it.
    pcl_page_prologue();
    pcl_reset();
    if (pcl_output()) {
        lp_putc('\033');
        lp_putc('E');
    }
    return 0;
}

// Without PCL5 output the handler simply runs on the local model; with it, the command is spelled
// out as bytes and the handler runs too if it is a mirrored one. Returns 1 only when bytes were
// written. The slot caches the command lookup, so one slot must always be used with the same
// handler.
int send_pcl_command(PclSlot& slot, PclHandler handler, std::string_view value)
{
    if (!handler)
        return 0;
    pcl_page_prologue();
    if (!pcl_output()) {
        handler(value);
        return 0;
    }
    if (handler == pcl_cmd_reset)
        return send_pcl_reset();
    if (run_in_pcl_output(handler))
        handler(value);
    // A failed lookup leaves the slot empty, so the next call searches again; a mirrored handler
    // has already changed the local state by then.
    if (!slot) {
        slot = pcl_find_command(handler);
        if (!slot) {
            zun_logerr_write("could not find function\n");
            return 0;
        }
    }
    const std::string bytes = pcl_spell(*slot, value);
    for (const char c : bytes)
        lp_putc(static_cast<unsigned char>(c));
    return 1;
}

void pcl_page_prologue()
{
    if (job_start_pending) {
        // Cleared before anything is sent, because the commands below enter this prologue again
        // and would otherwise recurse without end.
        job_start_pending = false;
        if (pcl_output()) {
            // The configured reset string goes ahead of the job lines and the unit of measure, so
            // that it cannot undo them.
            const std::string reset = printer_cfg_reset_string();
            if (!reset.empty())
                lp_write(reset.data(), reset.size());
        }
        send_job_lines(1);
        // The unit has to be set before the page defaults, whose first command is a cursor move
        // counted in these units.
        const int resolution = printer_cfg_resolution();
        if (resolution == 0)
            zun_logerr("unit of measure 0 not sent");
        else {
            static PclSlot slot;
            send_pcl_command(slot, pcl_cmd_unit_of_measure, int_text(resolution));
        }
        page_defaults_pending = true;
    }
    if (page_defaults_pending) {
        // Cleared first for the same reason as the job flag: each setter below calls the prologue
        // itself.
        page_defaults_pending = false;
        form_move("0", "0");
        // The typeface precedes symbol set and pitch because both look up printer substitutions
        // under the font name it stores.
        set_typeface("courier", "", "");
        set_symbol_set("Roman-8");
        set_weight("medium");
        set_style("regular");
        set_pitch(10);
        set_line_spacing(6);
        set_color(0, 0, 0, false);
        if (line0_exists()) {
            if (const auto face = line0_typeface())
                set_typeface(*face, "", "");
            if (const auto weight = line0_weight())
                set_weight(*weight);
            if (const auto style = line0_style())
                set_style(*style);
            if (const double cpi = line0_cpi(); cpi != 0)
                set_pitch(cpi);
            if (const double lpi = line0_lpi(); lpi != 0)
                set_line_spacing(lpi);
        }
    }
}

// ---- positioning ----

void pcl_position(int v, int h, bool v_relative, bool h_relative)
{
    // Takes 1/7200 inch and sends printer units. Absolute positions are first shifted by the top
    // reserve or the logical left edge, because the printer counts from its logical page: h 7200
    // with logical_left 1800 at 300 units per inch gives 5400 * 300 / 7200 = 225.
    const PclState& state = pcl_state();
    const PageGeometry& page = pcl_geometry();
    auto text = [&](int value, bool relative, int offset) {
        if (relative) {
            const int n = sat_mul_div(value, state.units_per_inch, 7200);
            // PCL reads an unsigned number as an absolute position, hence the explicit plus: 1800
            // at 300 units per inch becomes +75.
            return value >= 0 ? "+" + int_text(n) : int_text(n);
        }
        const int n = sat_mul_div(static_cast<std::int64_t>(value) - offset, state.units_per_inch, 7200);
        // An absolute position left of or above the logical page is held at 0, since PCL would
        // take a minus sign as a relative move.
        return n < 0 ? std::string("0") : int_text(n);
    };
    const std::string vt = text(v, v_relative, page.top_reserve);
    const std::string ht = text(h, h_relative, page.logical_left);
    static PclSlot slot_y;
    static PclSlot slot_x;
    send_pcl_command(slot_y, pcl_cmd_cursor_y, vt);
    send_pcl_command(slot_x, pcl_cmd_cursor_x, ht);
}

void form_move(std::string_view v, std::string_view h)
{
    pcl_page_prologue();
    // A trailing R marks a relative move, separately for each axis. Such a move does not touch
    // current_v or current_h, so a later form_down still counts from the last absolute position.
    const bool v_relative = !v.empty() && v.back() == 'R';
    const bool h_relative = !h.empty() && h.back() == 'R';
    int vv = 0;
    int hh = 0;
    if (v_relative)
        vv = form_length_v(number_of(v));
    else
        vv = transform.current_v = form_absolute_v(number_of(v));
    if (h_relative)
        hh = form_length_h(number_of(h));
    else
        hh = transform.current_h = form_absolute_h(number_of(h));
    pcl_position(vv, hh, v_relative, h_relative);
}

void form_down(double lines)
{
    pcl_page_prologue();
    // Adds whole or fractional lines to the stored position and sends it as an absolute move,
    // which also brings the cursor back to the last absolute column.
    transform.current_v = pcl_saturate(transform.current_v + lines * pcl_state().vmi);
    pcl_position(transform.current_v, transform.current_h, false, false);
}

// ---- fonts ----

void set_pitch(double cpi)
{
    pcl_page_prologue();
    // Shrinking the page means more characters per inch: 10 cpi at scale 0.5 is sent as a pitch of
    // 20.00. A scale of 0 is divided by here already, but fixed() refuses the infinite result and
    // the check below returns.
    const double scale = transform.form_scale_h * transform.fit_scale_h;
    const auto pitch = fixed(cpi / scale, 2);
    const auto cpi_text = fixed(cpi, 2);
    if (cpi == 0 || scale == 0 || !pitch || !cpi_text) {
        zun_logerr("pitch not changed: %g characters per inch at scale %g", cpi, scale);
        return;
    }
    static PclSlot pitch_slot;
    send_pcl_command(pitch_slot, pcl_cmd_pitch, *pitch);
    // The printer configuration may replace the cpi for a font, which affects only the character
    // advance, not the pitch already sent.
    const std::string key = "cpi-" + pcl_state().font_name;
    const double c = pcl_value_real(printer_cfg_subst(key, *cpi_text));
    // The advance is in 1/120 inch: 120 * 0.5 / 10 gives 6.00. If the substituted cpi reads as 0,
    // only the pitch has been changed.
    const auto hmi = fixed(120 * scale / c, 2);
    if (c == 0 || !hmi) {
        zun_logerr("character spacing not changed: %g characters per inch", c);
        return;
    }
    static PclSlot hmi_slot;
    send_pcl_command(hmi_slot, pcl_cmd_hmi, *hmi);
}

void set_line_spacing(double lpi)
{
    pcl_page_prologue();
    // The line advance is in 1/48 inch, so 6 lines per inch give 8.00 at full size and 4.00 at
    // scale 0.5.
    const auto vmi = fixed(48 * transform.form_scale_v * transform.fit_scale_v / lpi, 2);
    if (lpi == 0 || !vmi || transform.form_scale_v * transform.fit_scale_v == 0) {
        zun_logerr("line spacing not changed: %g lines per inch", lpi);
        return;
    }
    static PclSlot slot;
    send_pcl_command(slot, pcl_cmd_vmi, *vmi);
}

void set_point_size(double points)
{
    pcl_page_prologue();
    const auto height = fixed(points * transform.fit_scale_v * transform.form_scale_v, 6);
    if (points == 0 || !height || transform.fit_scale_v * transform.form_scale_v == 0) {
        zun_logerr("point size not changed: %g points", points);
        return;
    }
    static PclSlot slot;
    send_pcl_command(slot, pcl_cmd_height, *height);
    // A fixed-pitch font gets its size through its pitch: 12 points give 10 cpi. The unscaled size
    // is passed on because set_pitch applies the scale itself.
    if (pcl_state().spacing == 0)
        set_pitch(120 / points);
}

void set_style(std::string_view name)
{
    pcl_page_prologue();
    static PclSlot slot;
    // Every name other than "regular" selects style 1.
    send_pcl_command(slot, pcl_cmd_style, name == "regular" ? "0" : "1");
}

void set_weight(std::string_view name)
{
    pcl_page_prologue();
    static PclSlot slot;
    // A name other than "bold" or "medium" leaves the weight unchanged.
    if (name == "bold")
        send_pcl_command(slot, pcl_cmd_stroke_weight, "3");
    else if (name == "medium")
        send_pcl_command(slot, pcl_cmd_stroke_weight, "0");
}

void set_symbol_set(std::optional<std::string_view> name)
{
    pcl_page_prologue();
    // Called without a name, it repeats the remembered one, which may be substituted differently
    // now that the font has changed.
    if (name)
        remembered_symbol_set = std::string(*name);
    // The font's own substitution runs first, and its result is what the general one then sees.
    std::string chosen = printer_cfg_subst("symbolset-" + pcl_state().font_name, remembered_symbol_set);
    chosen = printer_cfg_subst("symbolset", chosen);
    std::string id;
    if (chosen == "Roman-8")
        id = "8U";
    else if (chosen == "ISO 8859/1 Latin 1")
        id = "0N";
    else if (chosen == "Windows 3.1 Latin 1")
        id = "19U";
    else if (chosen.size() == 2 || chosen.size() == 3)
        id = chosen;
    else
        id = "8U";
    static PclSlot slot;
    send_pcl_command(slot, pcl_cmd_symbol_set, id);
}

void set_typeface(std::string_view name, std::string_view spacing, std::string_view font_file,
    std::string_view form_group)
{
    pcl_page_prologue();
    const std::string face = printer_cfg_subst("typeface", name);
    // When the printer configuration swaps the face, the spacing and font file given for the
    // requested face no longer apply.
    if (face != name) {
        spacing = {};
        font_file = {};
    }
    // An unknown or empty face keeps 3, the courier number. F or P followed by digits gives the
    // number directly, so P4148 selects 4148 and, unless a spacing is given, proportional spacing.
    int number = 3;
    if (!font_file.empty())
        number = 0;
    else if (face == "line")
        number = 0;
    else if (face == "courier")
        number = 3;
    else if (face == "helvtica" || face == "helvetica")
        number = 4;
    else if (face == "times")
        number = 4101;
    else if (face == "univers")
        number = 4148;
    else if (!face.empty() && (face[0] == 'F' || face[0] == 'P'))
        number = pcl_value_int(std::string_view(face).substr(1));
    int space = 0;
    if (spacing == "fixed")
        space = 0;
    else if (spacing == "proportional")
        space = 1;
    else if (face == "helvtica" || face == "helvetica" || face == "times" || face == "univers"
        || (!face.empty() && face[0] == 'P'))
        space = 1;
    // The names must be stored before set_symbol_set runs at the end, since it looks up its
    // substitution by font_name.
    PclState& state = pcl_state();
    state.font_name = face.substr(0, 39);
    state.font_file = font_file.empty() ? std::string() : KelFormFilename(form_group, font_file).substr(0, 255);
    static PclSlot typeface_slot;
    static PclSlot spacing_slot;
    send_pcl_command(typeface_slot, pcl_cmd_typeface, int_text(number));
    send_pcl_command(spacing_slot, pcl_cmd_spacing, int_text(space));
    set_symbol_set(std::nullopt);
}

// ---- text ----

void set_text_halign(std::string_view name)
{
    PclState& state = pcl_state();
    // The codes feed the label origin in draw_text; 0 means left and also stands for any unknown
    // name.
    state.halign = name == "center" ? 1 : name == "right" ? 2 : 0;
    state.change |= pcl_change_alignment;
}

void set_text_valign(std::string_view name)
{
    PclState& state = pcl_state();
    state.valign = name == "center" ? 1 : name == "top" ? 2 : name == "bottom" ? 3 : 0;
    state.change |= pcl_change_alignment;
}

void set_text_angle(double degrees)
{
    PclState& state = pcl_state();
    // Direction is held as cosine and sine times 1024, so 90 degrees gives 0 and 1024. Zero and
    // non-finite angles get exactly 1024 and 0, the pair pcl_realize_font tests for upright text.
    if (degrees == 0 || !std::isfinite(degrees)) {
        state.direction_cos = 1024;
        state.direction_sin = 0;
    } else {
        const double radians = degrees * 3.14159265359 / 180;
        state.direction_cos = pcl_saturate(std::cos(radians) * 1024);
        state.direction_sin = pcl_saturate(std::sin(radians) * 1024);
    }
    state.change |= pcl_change_direction;
    pcl_font_realize_pending() = true;
}

void emit_char(int byte)
{
    if (!pcl_output()) {
        pcl_print_char(byte);
        return;
    }
    // Blanks and control codes do not count as drawing, so a page holding only those stays marked
    // as empty.
    if ((byte & 0xff) > ' ') {
        pcl_page_blank() = false;
        page_layout().page_empty = 0;
    }
    lp_putc(byte & 0xff);
}

void emit_chars(std::string_view bytes)
{
    if (!pcl_output()) {
        for (const char c : bytes)
            pcl_print_char(static_cast<unsigned char>(c));
        return;
    }
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) > ' ') {
            pcl_page_blank() = false;
            page_layout().page_empty = 0;
            break;
        }
    if (!bytes.empty())
        lp_write(bytes.data(), bytes.size());
}

void emit_text_char(int byte)
{
    if (pcl_output()) {
        if ((byte & 0xff) > ' ') {
            pcl_page_blank() = false;
            page_layout().page_empty = 0;
        }
        // The font file has to be settled before the byte is routed: printer fonts get the raw
        // byte, while a font file is drawn through pcl_print_char.
        pcl_realize_font();
        if (pcl_state().font_file.empty()) {
            lp_putc(byte & 0xff);
            return;
        }
    }
    pcl_print_char(byte);
}

void hpgl_frame_setup()
{
    PclState& state = pcl_state();
    // Needed only once per raised frame bit, which is cleared at the end.
    if ((state.change & pcl_change_frame) == 0)
        return;
    const PageGeometry& page = pcl_geometry();
    // The cursor is pushed with ESC&f0S and popped with ESC&f1S, because anchoring the picture
    // frame at 0,0 moves it.
    emit_chars("\033&f0S\033*c32767X\033*c32767Y\033*p0Y\033*p0X\033*c0T\033&f1S");
    // The scale makes one HP-GL/2 user unit 1/300 inch, as 1016 plotter units per inch / 300 =
    // 3.387; the negative y factor lets y grow downward as in PCL. The reserves become the origin,
    // so 1800 at 300 dots per inch gives 75.
    const int x0 = sat_mul_div(page.logical_left, page.x_resolution, 7200);
    const int y0 = sat_mul_div(page.top_reserve, page.y_resolution, 7200);
    emit_chars("\033%1BSP1SC" + int_text(x0) + "," + *fixed(3.3866666666666667, 3) + "," + int_text(y0) + ","
        + *fixed(-3.3866666666666667, 3) + ",2TR1RO0IR0,100,0,100\033%1A");
    state.change &= ~pcl_change_frame;
}

void draw_text(std::string_view text, std::string_view)
{
    pcl_page_prologue();
    PclState& state = pcl_state();
    // Plain PCL text cannot be partly shaded, turned or aligned, so a printer font that needs any
    // of these goes out as an HP-GL/2 label.
    const bool label = pcl_output() && state.font_file.empty()
        && ((state.shade != 0 && state.shade != 100) || state.direction_sin != 0 || state.halign != 0
            || state.valign != 0);
    if (label && state.valign == 3) {
        // Bottom alignment raises the cursor by a quarter of the character height. For a fixed
        // font the height follows from the pitch: 12 cpi is pitch 600, so h is 120 * 600 / 7200 *
        // 100 = 1000 and the move about 10 units.
        const double h = state.spacing == 1 ? state.height
                                             : (state.font_name == "GnuMICR" ? 96.0 : 120.0) * state.pitch / 7200 * 100;
        static PclSlot slot;
        send_pcl_command(slot, pcl_cmd_cursor_y, "-" + int_text(pcl_saturate(0.25 * h * 300 / 7200)));
    }
    if (label) {
        hpgl_frame_setup();
        std::string block = "\033%1B";
        if (printer_cfg_color())
            block += "SP" + int_text(state.foreground);
        const int bits = state.change;
        std::string attributes;
        if (bits & pcl_change_symbol_set)
            attributes += ",1," + int_text(state.symbol_set);
        if (bits & pcl_change_spacing)
            attributes += ",2," + int_text(state.spacing);
        // Proportional fonts are chosen by height in points (1200 gives 12.00), fixed ones by
        // characters per inch (pitch 720 gives 10.00).
        if (state.spacing == 1) {
            if (bits & pcl_change_height)
                attributes += ",4," + fixed(state.height * 72.0 / 7200, 2).value_or("0.00");
        } else if ((bits & pcl_change_pitch) && state.pitch != 0)
            attributes += ",3," + fixed(7200.0 / state.pitch, 2).value_or("0.00");
        if (bits & pcl_change_style)
            attributes += ",5," + int_text(state.style);
        if (bits & pcl_change_weight)
            attributes += ",6," + int_text(state.stroke_weight);
        if (bits & pcl_change_typeface)
            attributes += ",7," + int_text(state.typeface);
        if (bits & pcl_change_typeface) {
            const std::string number = int_text(state.typeface);
            const std::string bitmap = printer_cfg_subst("bitmap_typeface", number);
            block += "SB" + (bitmap == number ? std::string("0") : bitmap);
        }
        // Each pair starts with a comma and the first one is dropped, so ",2,1,5,0" becomes
        // "SD2,1,5,0".
        if (!attributes.empty())
            block += "SD" + attributes.substr(1);
        if (bits & pcl_change_shade)
            block += "FT10," + int_text(state.shade) + "CF2,0";
        if (bits & pcl_change_alignment) {
            // HP-GL/2 label origins run 1 to 3 for left, 4 to 6 for centre and 7 to 9 for right,
            // each from bottom to top. Centre both ways is 3 * 1 + 2 = 5; right and top is 9.
            const int v = state.valign == 3 || state.valign == 0 ? 1 : state.valign == 1 ? 2 : 3;
            block += "LO" + int_text(3 * state.halign + v);
        }
        if (bits & pcl_change_direction)
            block += "DR" + int_text(state.direction_cos) + "," + int_text(state.direction_sin);
        block += "LB";
        // The attributes are now in the block, so the next label repeats only what changes after
        // this point.
        state.change &= ~0x3ff;
        emit_chars(block);
    }
    pcl_align_text(text);
    if (!label && pcl_output() && state.font_file.empty()) {
        // Printer fonts in PCL5 output: the text goes out in runs, each "\\n" as CR LF.
        std::size_t at = 0;
        // The loop also runs with at equal to the length: a text ending in the newline pair gets
        // its CR LF, then an empty run ends the loop.
        while (at <= text.size()) {
            const std::size_t stop = std::min(text.find("\\n", at), text.size());
            const std::string_view run = text.substr(at, stop - at);
            for (const char c : run)
                if (static_cast<unsigned char>(c) > ' ') {
                    pcl_page_blank() = false;
                    page_layout().page_empty = 0;
                    break;
                }
            if (!run.empty()) {
                pcl_realize_font();
                lp_write(run.data(), run.size());
            }
            if (stop == text.size())
                break;
            lp_write("\r\n", 2);
            at = stop + 2;
        }
        return;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            emit_char('\r');
            emit_char('\n');
            ++i;
        } else if (label && text[i] == '\003') {
            // An ETX would end the label and make the rest HP-GL/2 instructions.
        } else
            emit_text_char(static_cast<unsigned char>(text[i]));
    }
    // ETX closes the label, and ESC%1A returns to PCL with the cursor at the pen position, so what
    // follows continues from the label's end.
    if (label)
        emit_chars("\003\033%1A");
}

// ---- colour ----

void set_color(int red, int green, int blue, bool force)
{
    last_color = {red, green, blue};
    pcl_page_prologue();
    PclState& state = pcl_state();
    if (pcl_output() && printer_cfg_color()) {
        static PclSlot config, a, b, c, i, s, rop;
        const std::array<unsigned char, 6> colour_config {2, 1, 8, 8, 8, 8};
        if (force || state.image_config[0] != 2 || state.image_config[1] != 1 || state.image_config[2] != 8) {
            send_pcl_command(config, pcl_cmd_image_config, "6");
            lp_write(colour_config.data(), colour_config.size());
            // Stored by hand because this command is not among the mirrored handlers.
            state.image_config = colour_config; // the printer now holds this configuration
            // Entry 0 becomes white and entry 1 black. The palette has just been rebuilt, so the
            // requested colour must then be sent even if it matches the old entry.
            send_pcl_command(a, pcl_cmd_component_a, "255");
            send_pcl_command(b, pcl_cmd_component_b, "255");
            send_pcl_command(c, pcl_cmd_component_c, "255");
            send_pcl_command(i, pcl_cmd_assign_color, "0");
            send_pcl_command(a, pcl_cmd_component_a, "0");
            send_pcl_command(b, pcl_cmd_component_b, "0");
            send_pcl_command(c, pcl_cmd_component_c, "0");
            send_pcl_command(i, pcl_cmd_assign_color, "1");
            send_pcl_command(s, pcl_cmd_foreground, "1");
            force = true;
        }
        const std::size_t fg = static_cast<std::size_t>(std::clamp(state.foreground, 0, 255));
        const PclRgb held = state.palette[fg];
        // Nothing is sent when the current foreground entry already holds this colour.
        if (!force && held.red == red && held.green == green && held.blue == blue)
            return;
        if (state.rop != 252)
            send_pcl_command(rop, pcl_cmd_logical_operation, "252");
        send_pcl_command(a, pcl_cmd_component_a, int_text(red));
        send_pcl_command(b, pcl_cmd_component_b, int_text(green));
        send_pcl_command(c, pcl_cmd_component_c, int_text(blue));
        // A new colour goes into the next palette entry and leaves 0 and 1 as white and black:
        // foreground 1 leads to 2, 254 to 255, and 255 wraps to 2.
        const int index = state.foreground < 2 || state.foreground > 254 ? 2 : state.foreground + 1;
        send_pcl_command(i, pcl_cmd_assign_color, int_text(index));
        send_pcl_command(s, pcl_cmd_foreground, int_text(index));
        return;
    }
    // Without colour the brightness becomes a shade, where 100 is black: pure red weighs 29.9,
    // rounds to 30 and gives 70%.
    const int p = 100
        - pcl_saturate(red * 29.9 / 255 + green * 58.7 / 255 + blue * 11.4 / 255 + 0.5);
    set_shade(int_text(p) + "%");
}

void set_shade(std::string_view text)
{
    static PclSlot transparency, pattern;
    const bool white = text == "0%";
    send_pcl_command(transparency, pcl_cmd_pattern_transparency, white ? "1" : "0");
    send_pcl_command(pattern, pcl_cmd_pattern_type, white ? "1" : "0");
    PclState& state = pcl_state();
    // A text without a percent sign counts as 50.
    state.shade = !text.empty() && text.back() == '%' ? pcl_value_int(text) : 50;
    // The drawing value runs the other way, from 255 at 0% to 0 at 100%; 70% gives 255 - 178 = 77.
    state.drawing_value = pcl_saturate(255 - static_cast<double>(static_cast<std::int64_t>(state.shade) * 255 / 100));
    state.change |= pcl_change_shade;
}

PclRgb last_requested_color() { return last_color; }

void pcl_realize_font()
{
    if (!pcl_font_realize_pending())
        return;
    pcl_font_realize_pending() = false;
    PclState& state = pcl_state();
    const OutputMode& mode = output_mode();
    // A Xerox printer font is tried only for upright text without a font file.
    if (mode.xerox_output && state.direction_cos == 1024 && state.direction_sin == 0 && state.font_file.empty()) {
        XeroxFontRequest request;
        request.orientation = state.orientation & 1;
        request.typeface = state.font_name;
        request.points = font_nominal_size(state) * 72.0 / 7200;
        request.spacing = state.spacing;
        request.bold = state.stroke_weight >= 1;
        request.italic = state.style != 0;
        XeroxFontChoice choice;
        XeroxOutput* xerox = xerox_output();
        const int found = xerox ? xerox->find_font(text_form(), request, choice) : -1;
        if (found == -1)
            return; // the printer font stays as it was
        // Only a result of 0 takes the printer font; apart from the -1 above, other results fall
        // through and mark the font as not a printer one.
        if (found == 0) {
            state.xerox_font = choice.font;
            state.xerox_char_width = choice.offset1;
            state.xerox_metric = choice.offset2;
            return;
        }
    }
    state.xerox_font = -1;
    if (!state.font_file.empty())
        add_font_file(state.font_file);
    else if (mode.pcl5_output)
        return; // the printer has the font
    const PageGeometry& page = pcl_geometry();
    const int resolution = std::max(page.x_resolution, page.y_resolution);
    // The dot size is in 1/7200 inch, taken from the finer axis: 300 dots per inch give 24.
    if (resolution > 0)
        set_glyph_dot_size(7200 / resolution);
}

void pcl_align_text(std::string_view text)
{
    pcl_realize_font();
    PclState& state = pcl_state();
    const OutputMode& mode = output_mode();
    // Left-aligned text needs no shift, and PCL5 printer fonts are aligned by the label origin
    // instead.
    if ((mode.pcl5_output && state.font_file.empty()) || (state.halign != 1 && state.halign != 2))
        return;
    PclCursor& cursor = pcl_cursor();
    if (mode.xerox_output && state.xerox_font != -1) {
        // Printer fonts: the text's width at 300 dots per inch in the form engine's metrics
        // of the form's own text settings (no form is being evaluated here, so the metrics of
        // "the evaluated form" would be empty or another form's), scaled by the printer
        // font's character width to its nominal size.
        KelForm* form = text_form();
        const FontExtents& extents = form ? font_extents_for(form->render.text, 300) : KelGetExtents(300);
        std::int64_t w = KelTextWidth(extents, text);
        if (state.halign == 1)
            w /= 2;
        const PageGeometry& page = pcl_geometry();
        // Scales the measured width by the printer font's character width over its nominal size in
        // dots. A width of 300 dots, character width 25 and size 1200 at 300 dots per inch (50
        // dots) give 300 * 25 / 50 = 150 dots, or 3600 units to the left.
        const double size_dots = static_cast<double>(font_nominal_size(state)) * page.y_resolution / 7200;
        if (size_dots <= 0 || page.x_resolution <= 0)
            return;
        const double units = static_cast<double>(w) * state.xerox_char_width / size_dots * 7200;
        cursor.x = pcl_saturate(cursor.x - std::ceil(units / page.x_resolution));
        return;
    }
    std::int64_t w = font_text_width(text_form(), text, state);
    if (state.halign == 1)
        w /= 2;
    // Steps back along the text direction by the full width for right and half for centre; y is
    // added because it grows downward. At 90 degrees a shift of 1440 moves y by 1440 and leaves x
    // alone.
    cursor.y = pcl_saturate(static_cast<double>(cursor.y + w * state.direction_sin / 1024));
    cursor.x = pcl_saturate(static_cast<double>(cursor.x - w * state.direction_cos / 1024));
}

void pcl_backend_reset()
{
    // The static command slots inside the functions keep their lookups across this reset.
    transform = FormTransform {};
    job_start_pending = false;
    page_defaults_pending = false;
    last_color = {-1, -1, -1};
    remembered_symbol_set.clear();
}
