// The form command dispatch, fields, report lines, copyright and the MICR line.
#include "spi/output/pcl/cold_print.h"

#include "api/core/services/errors.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_data_file.h"
#include "api/forms/render/text_metrics.h"
#include "api/forms/stream/line0_record.h"
#include "base/log.h"
#include "base/micr_line.h"
#include "base/sheaf_reader.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/fonts/raster_fonts.h"
#include "spi/output/pcl/page_format.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/image_placement.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/xerox/xerox_stream.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

ColdPrintContext context;
// A formfeed command only sets this flag. The advance happens when the next command arrives, so a
// form feed at the very end of a form does not by itself move on to another page.
bool formfeed_pending = false;

// Bit tested in a command's flags. Commands without it still reach dispatch on a back side that is
// left out, so the settings they make stay in force for the next front side.
constexpr std::uint32_t drawing_command = 0x40000;

// A text that is one decimal number and nothing else.
bool is_number(std::string_view text)
{
    // Only blanks are trimmed; a tab on either side makes the text fail the test.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // from_chars takes a leading minus but no plus, so a single plus is dropped first: "+12" is a
    // number, "++12" is not.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text: "12pt" parses as 12 but stops at the p, so
    // it is no number.
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

ErrorWord end_of_selected_page(int line) { return KelErr("spi/output/cold", line, {}, 230); }

// The job prints one side of each sheet: a form that turns to a back side by its own duplex
// command has its back sides left out.
bool one_sided_job()
{
    const int mode = page_layout().two_sided_mode;
    if (mode == 1)
        return true;
    // Mode 0 leaves the choice to the output: a fax counts as one-sided, and otherwise a
    // configured duplex of 0 does. Modes other than 0 and 1 are taken as two-sided.
    return mode == 0 && (output_mode().fax_mode || printer_cfg_duplex() == 0);
}

// With duplex on, side counters 1, 3 and 5 are back sides and 0, 2 and 4 are fronts; with duplex 0
// no side counts as a back side.
bool on_unopened_back_side(const KelForm& form)
{
    // The form engine keeps no record of a side begun as a back side, so every back side
    // here is one the form turned to.
    return form.render.drawing.duplex != 0 && form.render.counters.side_counter % 2 != 0;
}

// Holds a command's data file for the length of a scope. The file may be removed when the object
// goes, so path must not be used after that. Copying is deleted because two copies would both
// remove the same file.
struct DataFile {
    std::string path;
    bool temporary = false;
    bool ok = false;
    DataFile(KelForm* form, const CFD* command)
    {
        // KelFormDataFile fills path and temporary through its parameters and returns 0 on
        // success; callers test ok before they use path.
        ok = KelFormDataFile(form, command, path, temporary) == 0;
    }
    ~DataFile()
    {
        // Also runs when ok is false, so a temporary file that was named before the failure is
        // removed too.
        if (temporary && !path.empty())
            std::remove(path.c_str());
    }
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;
};

// Turns a size argument into scaled inches. With zero_is_one a size of 0 counts as 1 before
// scaling, so at scale 0.5 it gives 0.5; otherwise 0 stays 0, which asks for the image's own size.
double image_size(std::string_view text, double scale, bool zero_is_one)
{
    double value = form_number(text);
    if (zero_is_one && value == 0)
        value = 1.0;
    return value * scale;
}

// The command as its form line writes it: name(argument, argument, ...).
std::string command_line_text(const CFD& command)
{
    std::string text(command.arguments[0]);
    text += '(';
    // argument_count includes the name in arguments[0], so the list starts at 1: a count of 3
    // prints as name(x, y).
    for (int i = 1; i < command.argument_count; ++i) {
        if (i > 1)
            text += ", ";
        text += command.arguments[static_cast<std::size_t>(i)];
    }
    return text + ')';
}

void image_command(KelForm* form, const CFD* command, std::string_view name)
{
    DataFile data(form, command);
    if (!data.ok)
        return;
    const FormTransform& t = form_transform();
    const auto& a = command->arguments;
    // The factor that fits the page into its cell and the form's own scale command both apply: a
    // fit of 0.5 and a form scale of 2 leave the size unchanged.
    const double scale_v = t.fit_scale_v * t.form_scale_v;
    const double scale_h = t.fit_scale_h * t.form_scale_h;
    // Relative image names are resolved beside the file that holds the command, which for an
    // included form differs from the main form. If source_file is empty or has no slash, directory
    // stays empty and a relative name is used as it stands.
    const std::string_view source = command->source_file;
    const std::size_t slash = source.find_last_of("/\\");
    const std::string_view directory = slash == std::string_view::npos ? std::string_view() : source.substr(0, slash);
    // A form image below $OMRA/rozireru must stay there: its file is locked and its cache
    // written beside it.
    if (const std::string file = form_image_path(data.path, directory); form_image_leaves_its_folder(file)) {
        // The test above looks at the path as form_image_path resolves it, the same way the
        // draw_form_* functions do. The message names the main form when the command has no source
        // file of its own.
        zun_logerr("Form image %s leaves its folder through \"..\"; not placed. Form %s: %s", file.c_str(),
            std::string(source.empty() ? std::string_view(form->form_file_name) : source).c_str(),
            command_line_text(*command).c_str());
        return;
    }
    // Argument 2 is a resolution for bitmap but a height for the others, with the width in
    // argument 3. Only png turns a zero size into 1 inch. The last branch is tiff, since dispatch
    // lets just these four names through.
    if (name == "bitmap")
        draw_form_bitmap(data.path, directory, form_number(a[2]));
    else if (name == "png")
        draw_form_png(data.path, directory, image_size(a[2], scale_v, true), image_size(a[3], scale_h, true), a[4]);
    else if (name == "jpeg")
        draw_form_jpeg(
            data.path, directory, 0, image_size(a[2], scale_v, false), image_size(a[3], scale_h, false), a[4]);
    else
        draw_form_tiff(data.path, directory, image_size(a[2], scale_v, false), image_size(a[3], scale_h, false), a[4]);
}

// The match is exact, including case. False tells dispatch that the name is no colour, and it then
// tries the text as a shade.
bool set_named_color(std::string_view name)
{
    struct Named {
        std::string_view name;
        int r, g, b;
    };
    static constexpr Named colours[] = {{"white", 255, 255, 255}, {"black", 0, 0, 0}, {"red", 255, 0, 0},
        {"green", 0, 255, 0}, {"blue", 0, 0, 255}, {"yellow", 255, 255, 0}, {"cyan", 0, 255, 255},
        {"magenta", 255, 0, 255}};
    for (const Named& c : colours)
        if (c.name == name) {
            set_color(c.r, c.g, c.b, false);
            return true;
        }
    return false;
}

int colour_component(std::string_view text)
{
    return pcl_saturate(form_number(text));
}

// True as soon as either offset is non-zero. dispatch then ignores orientation, papersize and
// print, so a form placed with an offset leaves the page format of its surroundings alone.
bool includes_offset()
{
    const FormTransform& t = form_transform();
    return t.include_v != 0 || t.include_h != 0;
}

void print_command(KelForm* form, const CFD* command)
{
    DataFile data(form, command);
    if (!data.ok)
        return;
    // Declared after data, so it is destroyed first: the file is closed before DataFile removes a
    // temporary one.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> text(std::fopen(data.path.c_str(), "rb"), &std::fclose);
    if (!text)
        return;
    print_data_lines(text.get(), pcl_value_int(command->arguments[1]), pcl_value_int(command->arguments[2]));
}

// Compares the name in a[0] with the known commands in turn and hands on the arguments. In
// image-only mode box, field, penstroke, print and text draw nothing. Every path returns 0, so
// ending the render is left to cold_print_cb.
int dispatch(KelForm* form, const CFD* command)
{
    const auto& a = command->arguments;
    const std::string_view name = a[0];
    const bool image_only = page_layout().image_only != 0;
    FormTransform& t = form_transform();
    if (name == "adjust") {
        t.adjust_v = form_number(a[1]);
        t.adjust_h = form_number(a[2]);
    } else if (name == "angle")
        set_text_angle(form_number(a[1]));
    else if (name == "bezier")
        add_bezier(form_number(a[1]), form_number(a[2]), form_number(a[3]), form_number(a[4]), form_number(a[5]), form_number(a[6]));
    else if (name == "bitmap" || name == "jpeg" || name == "png" || name == "tiff")
        image_command(form, command, name);
    else if (name == "box") {
        if (image_only)
            return 0;
        // A count above 5 means that a fifth argument is present after the name. Any value of it
        // other than "outline" is taken as a fill.
        if (command->argument_count > 5 && a[5] != "outline")
            draw_box_fill(a[1], a[2], a[3], a[4], a[5]);
        else
            draw_box_outline(a[1], a[2], a[3], a[4]);
    } else if (name == "color") {
        // Three numbers are colour components, so color(255, 0, 0) and color(red) set the same
        // colour. What is neither goes to set_shade, which takes texts such as "100%".
        if (command->argument_count == 4 && is_number(a[1]) && is_number(a[2]) && is_number(a[3]))
            set_color(colour_component(a[1]), colour_component(a[2]), colour_component(a[3]), false);
        else if (!set_named_color(a[1]))
            set_shade(a[1]);
    } else if (name == "copyright")
        print_copyright(a[1]);
    else if (name == "cpi")
        set_pitch(form_number(a[1]));
    else if (name == "down")
        form_down(form_number(a[1]));
    else if (name == "duplex")
        set_duplex(a[1]);
    else if (name == "field") {
        if (!image_only)
            print_field(a[1], form_number(a[2]), a[3]);
    } else if (name == "formfeed") {
        // The whiteouts belong to the page now ending, so they are drawn at once, while the
        // advance waits in formfeed_pending.
        draw_whiteouts();
        formfeed_pending = true;
    } else if (name == "horizontal")
        set_text_halign(a[1]);
    else if (name == "includeoffset") {
        // Setting both values back to 0 lets orientation, papersize and print take effect again.
        t.include_v = form_number(a[1]);
        t.include_h = form_number(a[2]);
    } else if (name == "lpi")
        set_line_spacing(form_number(a[1]));
    else if (name == "line")
        draw_polyline(form_number(a[1]), form_number(a[2]));
    else if (name == "macro_call")
        call_macro(a[1]);
    else if (name == "macro_start")
        start_macro(a[1]);
    else if (name == "macro_end")
        end_macro();
    else if (name == "micr")
        draw_micr_line(a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], form);
    else if (name == "move")
        form_move(a[1], a[2]);
    else if (name == "orientation") {
        if (!includes_offset())
            set_orientation(a[1]);
    } else if (name == "papersize") {
        if (!includes_offset())
            set_paper_size(a[1]);
    } else if (name == "papersource")
        set_paper_source(a[1], form);
    else if (name == "paperbin")
        set_paper_bin(a[1]);
    else if (name == "pattern")
        define_pattern(a[1], a[2], a[3]);
    else if (name == "pcl") {
        pcl_page_prologue();
        emit_chars(a[1]);
    } else if (name == "penstroke") {
        if (image_only)
            return 0;
        // Inline stroke data is fetched through DataFile, whose scope keeps a temporary file in
        // place until draw_penstroke has returned.
        if (command->inline_length > 0) {
            DataFile data(form, command);
            if (data.ok)
                draw_penstroke(data.path, form_number(a[2]), "");
        } else {
            // A named file lies beside the form file that holds the command.
            std::string_view holder = command->source_file.empty() ? std::string_view(form->form_file_name)
                                                                   : command->source_file;
            const std::size_t slash = holder.find_last_of("/\\");
            // With the holder "forms/a/x.frm" the directory passed is "forms/a"; without a slash
            // it is empty.
            draw_penstroke(a[1], form_number(a[2]), slash == std::string_view::npos ? "" : holder.substr(0, slash));
        }
    } else if (name == "point") {
        // Coordinates are taken in pairs. A count of 6, the name and five numbers, adds two points
        // and leaves the odd fifth number out.
        for (int i = 1; i + 1 < command->argument_count; i += 2)
            add_point(form_number(a[static_cast<std::size_t>(i)]), form_number(a[static_cast<std::size_t>(i) + 1]));
    } else if (name == "polygon")
        draw_polygon(a[1], form_number(a[2]), a[3], a[4], a[5]);
    else if (name == "print") {
        if (form->stream && !image_only && !includes_offset())
            print_command(form, command);
    } else if (name == "print_zone")
        set_print_zone(form_number(a[1]), form_number(a[2]), form_number(a[3]), form_number(a[4]));
    else if (name == "size")
        set_point_size(form_number(a[1]));
    else if (name == "scale") {
        // Replaces the form's earlier scale rather than multiplying it. The fit scale is kept
        // apart, and the code that draws multiplies the two.
        t.form_scale_v = form_number(a[1]);
        t.form_scale_h = form_number(a[2]);
    } else if (name == "style")
        set_style(a[1]);
    else if (name == "symbolset")
        set_symbol_set(a[1]);
    else if (name == "typeface")
        set_typeface(a[1], a[2], a[3], context.form_group);
    else if (name == "text") {
        if (!image_only)
            draw_text(a[1], "");
    } else if (name == "vertical")
        set_text_valign(a[1]);
    else if (name == "weight")
        set_weight(a[1]);
    else if (name == "xerox_djde" && output_mode().xerox_output) {
        // The copy gives barr_djde_text a terminated string, which a string_view does not promise.
        // A command without an argument passes null instead.
        const std::string text(a[1]);
        barr_djde_text(output_mode().xerox_stream, command->argument_count > 1 ? text.c_str() : nullptr);
    }
    // Every other command (anchor, itext, outline, ...) is not drawn here.
    return 0;
}

} // namespace

ColdPrintContext& cold_print_context() { return context; }

// The order of the tests matters. Commands on pages before the selected one return before the
// pending form feed is looked at, and the advance comes before the back-side test and dispatch, so
// that the command meets the new page.
int cold_print_cb(KelForm* form, const CFD* command)
{
    // A null form or command is the reset call between renders. It leaves context as it is, so
    // values filled in for the coming render survive.
    if (!form || !command) {
        formfeed_pending = false;
        set_text_form(nullptr);
        return 0;
    }
    set_text_form(form); // its "WINDOWS FONT" table names the faces of raster text
    // With page_selection 3, commands on pages 1 and 2 are passed over, those on page 3 are drawn,
    // and the first one on page 4 ends the render with 230.
    if (context.page_selection != 0) {
        const int page = form->render.counters.page_in_document;
        if (page < context.page_selection)
            return 0;
        if (page > context.page_selection)
            return static_cast<int>(end_of_selected_page(700));
    }
    const std::string_view name = command->arguments[0];
    // Under the n-up lock a form feed that comes while another is still pending is dropped, so two
    // in a row advance one cell, not two. Without the lock each of them advances.
    if ((page_layout().lock_mask & page_lock_nup_formfeed) && formfeed_pending && name == "formfeed")
        return 0;
    if (formfeed_pending) {
        next_cell_or_page();
        formfeed_pending = false;
    }
    // Without a page selection just this command is left out and the render goes on to later front
    // sides. If the selected page is itself such a back side, its first drawing command ends the
    // render.
    if ((command->flags & drawing_command) && on_unopened_back_side(*form) && one_sided_job()) {
        if (context.page_selection != 0)
            return static_cast<int>(end_of_selected_page(732));
        return 0;
    }
    return dispatch(form, command);
}

// ---- fields, report lines, copyright ----

void print_field(std::string_view name, double width, std::string_view mode)
{
    if (!context.sheaf)
        return;
    std::string value;
    SheafRecord record;
    if (name == "count") {
        // With a wincover record the count is the number of fax pages written before the cover.
        // Otherwise the page records are counted and 1 is added, so four records give 5.
        if (sheaf_first("wincover", record, context.sheaf) == 0)
            value = std::to_string(context.fax_pages_before_cover);
        else {
            int pages = 0;
            // sheaf_first and sheaf_next return 0 as long as they find a record; the first
            // non-zero result ends the count.
            for (int end = sheaf_first("page", record, context.sheaf); !end;
                 end = sheaf_next("page", record, context.sheaf))
                ++pages;
            value = std::to_string(pages + 1);
        }
    } else if (sheaf_first(name, record, context.sheaf) == 0)
        value = record.field[1];
    // A name not found in the sheaf leaves value empty, and the code goes on with that instead of
    // returning.
    pcl_page_prologue();
    if (width != 0) {
        const std::string wrapped = KelTextWrap(width, mode, value);
        // The wrapped text carries its own line moves: LF goes down one line, while CR asks for a
        // move of 0 lines. Other characters go to the printer in PCL output and to the printer
        // model otherwise.
        for (const char c : wrapped) {
            if (c == '\n')
                form_down(1);
            else if (c == '\r')
                form_down(0);
            else if (pcl_output())
                lp_putc(static_cast<unsigned char>(c));
            else
                pcl_print_char(static_cast<unsigned char>(c));
            // Line moves mark the page as used too, so a field that wraps to nothing but line
            // breaks still counts as content.
            pcl_page_blank() = false;
            page_layout().page_empty = 0;
        }
        return;
    }
    // Without a width only the first line of the value is printed: "Room 4\nEast" gives "Room 4".
    for (const char c : value) {
        if (c == '\r' || c == '\n')
            break;
        emit_text_char(static_cast<unsigned char>(c));
    }
}

int read_text_line(std::FILE* text, std::string& line)
{
    line.clear();
    for (;;) {
        // Kept as an int so that EOF stays distinct from a byte of value 255.
        const int c = std::fgetc(text);
        if (c == EOF || c == '\n' || c == '\f')
            return c;
        line += static_cast<char>(c);
        // The rest of an overlong line stays in the file and is read as the next one: 1500
        // characters come back as 1023 and then 477, and print_data_lines counts them as two
        // lines.
        if (line.size() >= 1023)
            return '\n';
    }
}

void print_data_lines(std::FILE* text, int first, int last)
{
    pcl_page_prologue();
    // The record's settings go through the same setters as form commands. An absent value, or 0
    // for cpi and lpi, keeps the current setting. Nothing restores the old font afterwards, so it
    // also applies to later commands.
    if (line0_init(text)) {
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
    std::string line;
    for (int number = 1;; ++number) {
        const int end = read_text_line(text, line);
        // EOF with text in line is a last line without a line end and is still printed; EOF with
        // an empty line is no line at all.
        if (end == EOF && line.empty())
            break;
        if (last != 0 && number > last)
            break;
        if (number >= first) {
            // read_text_line keeps a CR before the LF, so the CR has to end the printed text here.
            for (const char c : line) {
                if (c == '\r' || c == '\n')
                    break;
                emit_text_char(static_cast<unsigned char>(c));
            }
            form_down(1);
        }
        // A form feed ends the printing, so text after the first one in the file is not reached.
        if (end == EOF || end == '\f')
            break;
    }
}

void print_copyright(std::string_view text)
{
    if (!pcl_output())
        return;
    pcl_page_prologue();
    hpgl_frame_setup();
    // ESC%1B switches the printer to HP-GL/2 and ESC%1A back to PCL. CO with a quoted string is a
    // comment there, so the text travels in the data stream without leaving a mark on the page.
    std::string block = "\033%1BCO\"";
    for (const char c : text)
        if (c != '"') // a quote would end the comment and make the rest instructions
            block += c;
    block += "\"\033%1A";
    emit_chars(block);
}

// ---- MICR line ----

int draw_micr_line(std::string_view vertical, std::string_view horizontal, std::string_view amount,
    std::string_view e_field, std::string_view transit, std::string_view on_us, std::string_view dollar,
    std::string_view layout, std::string_view excluded_modes, std::string_view options, KelForm* form)
{
    const char mode = form ? form->mode : 0;
    // excluded_modes is a set of single letters: with "AB" a form in mode B gets no line. Without
    // a form the mode is 0 and the line is drawn whatever the set holds.
    if (!excluded_modes.empty() && mode != 0 && excluded_modes.find(mode) != std::string_view::npos)
        return 1;
    MicrLine micr;
    const std::string layout_text(layout.substr(0, micr_max_text));
    // Must run before the assignments below, which put the command's own arguments over what the
    // layout gave.
    MICR_DecodeFormat_E13B(layout_text.empty() ? nullptr : layout_text.c_str(), &micr);
    micr.vertical = form_number(vertical);
    micr.horizontal = form_number(horizontal);
    // An empty argument keeps the value from the layout; a longer one is cut to micr_max_text
    // characters.
    auto copy = [](std::string& field, std::string_view text) {
        if (!text.empty())
            field = std::string(text.substr(0, micr_max_text));
    };
    copy(micr.amount, amount);
    copy(micr.e_field, e_field);
    copy(micr.transit, transit);
    copy(micr.on_us, on_us);
    copy(micr.dollar, dollar);
    // The printer configuration may put another string in place of "ABCD ", and the line is then
    // built with that one.
    const std::string symbols = printer_cfg_subst("micr", "ABCD ");
    // A line that cannot be built becomes empty text, and the debugging grid can still be drawn.
    const std::string line = MICR_BuildLine_E13B(&micr, symbols.c_str()).value_or("");

    // The pitch has to be set before the character width is worked out below from state.pitch.
    // These font and alignment settings stay in force after the return.
    set_weight("medium");
    set_text_halign("left");
    set_text_valign("baseline");
    set_pitch(8);
    const double right_margin = micr.layout_inches[1];
    const double baseline = micr.layout_inches[2];
    const double band = micr.layout_inches[3];
    const double lift = micr.layout_inches[5];
    const double char_offset = micr.layout_inches[6];
    const PageGeometry& page = pcl_geometry();
    const PclState& state = pcl_state();
    auto inches = [](int dots, int resolution) {
        // Rounds up to whole 1/7200 inch: 3300 dots at 300 per inch give 79200 units, or 11
        // inches. A resolution of 0 gives 0 instead of a division by zero.
        return resolution > 0 ? std::ceil(static_cast<double>(dots) * 7200 / resolution) / 7200 : 0.0;
    };
    const double page_height = inches(page.height, page.y_resolution);
    const double page_width = inches(page.width, page.x_resolution);
    FormTransform& t = form_transform();
    // Width of one character in inches. A state.pitch of 900 gives 0.125 at scale 1; a pitch of 0
    // gives 0.
    const double w = state.pitch != 0 ? t.fit_scale_h * t.form_scale_h / (7200.0 / state.pitch) : 0;
    // The baseline is measured up from the bottom edge: on an 11 inch page a baseline of 0.25 with
    // no lift or adjustment lies 10.75 inches down.
    const double v = page_height - (baseline + lift) + micr.vertical;
    // The line is set flush right by its length. On a page 8.5 inches wide, 64 characters of 0.125
    // inch and a margin of 0.25 start at 8.5 - 8.25 = 0.25, so a longer line moves its start left,
    // not its end.
    const double h = page_width + char_offset - (static_cast<double>(line.size()) * w + right_margin) + micr.horizontal;
    // The new position is stored in the shared transform and not put back, so the command leaves
    // the current position changed.
    t.current_v = form_absolute_v(v);
    t.current_h = form_absolute_h(h);
    pcl_position(t.current_v, t.current_h, false, false);
    draw_text(line, "");

    if (options.find("debug") == std::string_view::npos)
        return 1;
    pcl_page_blank() = false;
    page_layout().page_empty = 0;
    static PclSlot fill_slot;
    send_pcl_command(fill_slot, pcl_cmd_area_fill, "100");
    constexpr double step = 0.125;
    const double left_offset = page.logical_left / 7200.0;
    // Whole steps of 1/8 inch that fit between the left offset and the right margin: 8.5 - 0.25 -
    // 0.25 = 8 inches make 64.
    const double positions = std::trunc((page_width - left_offset - right_margin + micr.horizontal) / step);
    // Written as a negated range so that a NaN is refused too. The range also bounds the
    // conversion to int and the number of rectangles and labels.
    if (!(positions >= 0 && positions <= 1000)) {
        zun_logerr("MICR grid not drawn: %g positions", positions);
        return 1;
    }
    const int n = static_cast<int>(positions);
    const double top = page_height - (baseline + band) + micr.vertical;
    // The grid is anchored at the right margin, like the characters, so the fraction lost by the
    // truncation is left over on the left side.
    const double left = page_width - (n * step + right_margin) + micr.horizontal;
    constexpr int bar = 24;
    const int rule_width = form_length_h(n * step);
    fill_rect(form_absolute_v(top), form_absolute_h(left), bar, rule_width, "s100");
    fill_rect(form_absolute_v(top + band), form_absolute_h(left), bar, rule_width, "s100");
    // n positions need n + 1 upright bars, hence the <=.
    for (int i = 0; i <= n; ++i)
        fill_rect(form_absolute_v(top), form_absolute_h(left + i * step), form_length_v(band), bar, "s100");
    for (int i = 0; i < n; ++i) {
        // Positions are numbered from the right: with 64 of them the leftmost is 64 and the
        // rightmost is 1.
        const int label = n - i;
        const double across = left + i * step + char_offset;
        t.current_v = form_absolute_v(top - 0.02);
        t.current_h = form_absolute_h(across);
        pcl_position(t.current_v, t.current_h, false, false);
        draw_text(std::to_string(label % 10), "");
        // Only the units digit stands directly above the band. Position 41 shows 1, while position
        // 40 shows 0 with a 4 set 0.14 inch higher.
        if (label % 10 == 0) {
            t.current_v = form_absolute_v(top - 0.02 - 0.14);
            pcl_position(t.current_v, t.current_h, false, false);
            draw_text(std::to_string(label / 10), "");
        }
    }
    return 1;
}

// Goes further than the null call of cold_print_cb, as it also puts context back to its defaults.
// The sheaf pointer is dropped without being closed, so whoever opened the sheaf must still close
// it.
void cold_print_reset()
{
    context = ColdPrintContext {};
    formfeed_pending = false;
    set_text_form(nullptr);
}
