// Form pages and text pages.
#include "spi/output/pages/form_pages.h"

#include "api/forms/render/form_render.h"
#include "api/forms/stream/line0_record.h"
#include "base/log.h"
#include "base/sheaf_reader.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/fonts/raster_fonts.h"
#include "spi/output/pages/auto_paper.h"
#include "spi/output/pcl/cold_print.h"
#include "spi/output/pcl/page_format.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/whiteout.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Draws one page into the current cell, either report data through a form or a plain text file
// byte by byte. print_cold_page fills the shared cold print context, form transform and page
// layout, opens the sheaf and data files, then takes the form through open, read, seek and render.
// print_text_page sets up a Courier font, lets a line0 record in the text override it, and goes to
// the next cell after 66 lines or at a form feed. Both store the cell position in the transform
// first, and after drawing hand back its fit scales and clear the lock mask.
struct InputCloser {
    void operator()(std::FILE* file) const
    {
        if (file && file != stdin)
            std::fclose(file);
    }
};
using InputHandle = std::unique_ptr<std::FILE, InputCloser>;

// unique_ptr calls its deleter for a non-null pointer only, so a failed sheaf_open never reaches
// sheaf_close.
struct SheafCloser {
    void operator()(std::FILE* file) const { sheaf_close(file); }
};

// The form page after the type letter ("M3" → 3); 0 for all pages.
int page_selection_of(std::string_view page_type)
{
    // Stopping once page exceeds 100000000 keeps the next step inside int: the largest result is
    // 100000000 * 10 + 9. Text without a digit after the letter, such as "C", gives 0.
    int page = 0;
    for (std::size_t at = 1; at < page_type.size() && page_type[at] >= '0' && page_type[at] <= '9'; ++at) {
        if (page > 100000000)
            break;
        page = page * 10 + (page_type[at] - '0');
    }
    return page;
}

// Data file names travel in sheaf fields, where ':' is written as '|': a bar as the second
// character is the drive colon.
std::string data_file_name(std::string_view name)
{
    std::string file(name);
    // "C|/data/x" becomes "C:/data/x"; a bar at another position stays as it is.
    if (file.size() >= 2 && file[1] == '|')
        file[1] = ':';
    return file;
}

void report_render_error(ErrorWord error)
{
    const ErrorPlace place = KelErrLoc();
    std::fprintf(stderr, "Error 0x%06X, line %d in file %s.  %s\n%s\n", error, place.line, place.file.c_str(),
        place.text.c_str(), KelErrStr(error).c_str());
}

constexpr int text_page_lines = 66;

} // namespace

// A return of 1 means that the files opened, not that the form was drawn without error. When a
// file fails to open, fit_v and fit_h keep the caller's values. A lock_mask of 0 draws under the
// mask already in the layout, but that mask too is cleared at the end.
int print_cold_page(std::optional<std::string_view> form_group, std::string_view form_name,
    std::optional<std::string_view> data_file, std::string_view overlay, std::string_view page_type,
    std::string_view user, std::optional<std::string_view> sheaf_file, int lock_mask, int cell_v, int cell_h, int,
    int, double* fit_v, double* fit_h, ErrorWord status, PreFormCallback pre_form)
{
    ColdPrintContext& context = cold_print_context();
    context.form_group = form_group ? std::string(*form_group) : std::string();
    context.page_selection = page_selection_of(page_type);
    FormTransform& transform = form_transform();
    transform.cell_v = cell_v;
    transform.cell_h = cell_h;
    if (fit_v)
        transform.fit_scale_v = *fit_v;
    if (fit_h)
        transform.fit_scale_h = *fit_h;
    PageLayout& layout = page_layout();
    if (lock_mask != 0)
        layout.lock_mask = lock_mask;
    // Every way out leaves the mask clear and no sheaf or group behind for the next page.
    auto finish = [&] {
        layout.lock_mask = 0;
        context.sheaf = nullptr;
        context.form_group.clear();
    };

    // Locals are destroyed in reverse order, so the form, declared later, is freed before the data
    // file and the sheaf are closed. Keep these declarations in this order.
    std::unique_ptr<std::FILE, SheafCloser> sheaf;
    if (sheaf_file) {
        const std::string path(*sheaf_file);
        sheaf.reset(sheaf_open(path.c_str()));
        if (!sheaf) {
            zun_logerr("Unable to open sheaf file [%s]\n", path.c_str());
            finish();
            return 0;
        }
    }
    context.sheaf = sheaf.get();

    InputHandle data;
    if (data_file) {
        const std::string name = data_file_name(*data_file);
        // Standard input shares the handle type with opened files; InputCloser leaves it open, so
        // a later page can still read it.
        if (name == "-")
            data.reset(stdin);
        else
            data.reset(std::fopen(name.c_str(), "rb"));
        if (!data) {
            zun_logerr("Unable to open data file [%s]\n", name.c_str());
            finish();
            return 0;
        }
    }

    reset_form_transform();
    if (line0_init(data.get()))
        whiteout_clear();
    cold_print_cb(nullptr, nullptr);

    KelForm* opened = nullptr;
    ErrorWord error = KelFormOpen(&opened);
    const KelFormPtr form(opened);
    const std::string user_text(user);
    const char page_letter = page_type.empty() ? '\0' : page_type[0];
    const char mode = output_mode().fax_mode ? 'F' : 'P';
    // Each step runs only while error is still 0, so the first failure skips the rest and is the
    // one reported.
    if (!error)
        error = KelFormPreFormCallback(form.get(), pre_form);
    if (!error)
        error = KelFormRead(form.get(), context.form_group, form_name);
    if (!error)
        error = KelFormReadAnnotation(form.get(), overlay);
    if (!error)
        error = KelFormSeek(form.get(), data.get(), 0);
    if (!error)
        error = KelFormRender(form.get(), page_letter, mode, status, user_text.c_str(), &cold_print_cb);
    set_text_form(nullptr); // the form is freed below
    // Error number 230 ends the page without a message.
    if (error && KelErrNo(error) != 230)
        report_render_error(error);

    if (fit_v)
        *fit_v = transform.fit_scale_v;
    if (fit_h)
        *fit_h = transform.fit_scale_h;
    finish();
    return 1;
}

// The file is opened before the lock mask and the text-page flag are set, so the early return for
// a missing file has neither to undo.
int print_text_page(std::string_view text_file, int lock_mask, int cell_v, int cell_h, int, int, double* fit_v,
    double* fit_h)
{
    FormTransform& transform = form_transform();
    transform.cell_v = cell_v;
    transform.cell_h = cell_h;
    PageLayout& layout = page_layout();
    const std::string path(text_file);
    // The line0 record that may open the file decides the orientation, and with it the font
    // figures, before anything is set up.
    const InputHandle text(std::fopen(path.c_str(), "rb"));
    if (!text) {
        zun_logerr("can't open %s\n", path.c_str());
        return 0;
    }
    const PaperChoice paper = measure_text_page(text_file, 1, 1, layout.scale_mode);
    const bool has_line0 = line0_init(text.get()) != 0;

    if (lock_mask != 0)
        layout.lock_mask = lock_mask;
    pcl_text_page() = true;
    set_paper_size(paper.paper_size);
    set_orientation(paper.orientation);
    set_typeface("courier", "", "");
    set_symbol_set("Roman-8");
    set_weight("medium");
    set_style("regular");
    std::string_view orientation = paper.orientation;
    // The record's orientation overrides the measured one here just to pick the figures below; it
    // is sent to the printer further down, with the record's other values.
    if (has_line0 && line0_orientation())
        orientation = *line0_orientation();
    const bool landscape = orientation == "landscape";
    // Each point size is 120 / pitch: 120 / 12.58 = 9.539 and 120 / 10.64 = 11.278. Change the
    // size and the pitch together.
    set_point_size(landscape ? 9.538950715421304 : 11.278195488721805);
    set_pitch(landscape ? 12.58 : 10.64);
    // In lines per inch, so 66 lines take 66 / 8.8 = 7.5 inches in landscape and 66 / 6.6 = 10
    // inches in portrait.
    set_line_spacing(landscape ? 8.8 : 6.6);
    char top[16];
    // form_move takes its positions as text; rounding gives "0.599" in landscape and "0.617" in
    // portrait.
    std::snprintf(top, sizeof top, "%5.3lf", landscape ? 0.5993640699523053 : 0.6174812030075187);
    set_color(0, 0, 0, false);

    // Comes after the defaults so that a value in the record wins; a value it lacks, or a cpi or
    // lpi of 0, leaves the default in force.
    if (has_line0) {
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
        if (const auto size = line0_papersize())
            set_paper_size(*size);
        if (const auto named = line0_orientation())
            set_orientation(*named);
    }

    form_move(top, "0.25");
    int line = 1;
    const bool pcl_output = output_mode().pcl5_output;
    for (int c; (c = std::fgetc(text.get())) != EOF;) {
        if (c == '\n') {
            form_down(1);
            // The 66th newline raises line to 67 and starts the next cell at once, without waiting
            // for more text.
            if (++line > text_page_lines) {
                next_cell_or_page();
                form_move(top, "0.25");
                line = 1;
            }
        } else if (c == '\f') {
            next_cell_or_page();
            form_move(top, "0.25");
            line = 1;
        } else if (c == '\r')
            form_down(0);
        else {
            // Reached only by bytes other than newline, form feed and carriage return, so text
            // made of those alone does not mark the page as used.
            pcl_page_blank() = false;
            layout.page_empty = 0;
            // Bytes go out raw, so that PCL escapes inside the text act.
            if (pcl_output)
                lp_putc(c);
            else
                pcl_print_char(c);
        }
    }
    // Both are shared state and must not carry over to the next page, which may be a form.
    layout.lock_mask = 0;
    pcl_text_page() = false;
    if (fit_v)
        *fit_v = transform.fit_scale_v;
    if (fit_h)
        *fit_h = transform.fit_scale_h;
    return 1;
}
