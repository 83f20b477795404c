/*
 * Prints a CSV file as barcode pages by writing a form definition to a temporary file and drawing
 * the data through it. stripe_print_main checks the operands, loads the settings, opens the
 * printer and starts the job, then passes print_index_record one record in memory that names the
 * CSV file and the form. That function sets up the shared PageLayout, which the cell helpers also
 * change, draws with print_cold_page and moves on a cell. Drawing needs an open printer and a
 * started job; ending the job and closing the printer follow it.
 */
#include "spi/output/stripe/stripe_print.h"

#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/destination/queue_end_of_job.h"
#include "spi/output/pages/form_pages.h"
#include "spi/output/pages/page_record.h"
#include "spi/output/pcl/cold_print.h"
#include "spi/output/pcl/page_format.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"

#include "api/forms/definition/parse_hooks.h"
#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/stream/line0_record.h"

#include "api/core/services/setup_env.h"
#include "api/core/services/temp_name.h"
#include "api/core/services/temporary_copy.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/paths.h"
#include "platform/print/spooler.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace {

// Fields 1 to 11 of a record, one barcode each.
constexpr int index_fields = 11;
constexpr int field_columns = 80;

// The geometry of the index page, inches: barcodes stand 0.75 inch apart from 1 inch down;
// each text line sits 0.2 inch below its barcode and slightly further right.
constexpr double first_barcode_down = 1.0;
constexpr double first_text_down = 1.2;
// The eleventh barcode starts at 1.0 + 0.75 * 10 = 8.5 inches and its text at 8.7, still within
// the 11 inches of a letter page.
constexpr double field_spacing = 0.75;
constexpr double barcode_across = 0.719;
constexpr double text_across = 0.781;

bool has_flag(std::string_view flags, char flag)
{
    return flags.find(flag) != std::string_view::npos;
}

// Dots to 1/7200 inch, rounded up.
int dots_to_units(std::int64_t dots, int resolution)
{
    // Without a resolution there is nothing to divide by, and the length counts as 0.
    if (resolution <= 0)
        return 0;
    // Adding resolution - 1 before the division rounds up: 1 dot at 1000 per inch is 7.2 units and
    // gives (7200 + 999) / 1000 = 8. The sum is done in 64 bits and clamped before it becomes an
    // int.
    return static_cast<int>(
        std::clamp<std::int64_t>((dots * 7200 + resolution - 1) / resolution, INT32_MIN, INT32_MAX));
}

// Cell 0, 0 is how print_index_record knows that nothing is on the sheet yet.
void first_index_cell()
{
    page_layout().row_index = 0;
    page_layout().column_index = 0;
}

// The n-up cell moves on; a full grid puts the sheet out.
void advance_index_cell()
{
    PageLayout& layout = page_layout();
    // The bit is set just for this call. put_sheet_out clears it for the same call, and that makes
    // the difference between moving on a cell and ending the sheet.
    layout.lock_mask |= page_lock_nup_formfeed;
    next_cell_or_page();
    page_layout().lock_mask &= ~page_lock_nup_formfeed;
}

// The sheet as it stands is put out.
void put_sheet_out()
{
    PageLayout& layout = page_layout();
    const int mask = layout.lock_mask;
    layout.lock_mask = mask & ~page_lock_nup_formfeed;
    next_cell_or_page();
    // Restores the whole mask, including the bit cleared above if it was set.
    page_layout().lock_mask = mask;
}

// Writes no line end, and leaves the exit code and any clean-up to the caller.
void fail(const char* message)
{
    std::fprintf(stderr, "%s", message);
}

// A page record in memory: one M page of the CSV file through the form file.
SheafRecord index_page_record(const std::string& csv_file, const std::string& form_file)
{
    SheafRecord record;
    record.field[0] = "page";
    record.field[1] = "M";
    record.field[2] = csv_file;
    // Only "T" marks a data file as temporary. With "O" the user's CSV file stays, although the
    // job is printed with keep 0.
    record.field[3] = "O";
    record.field[4] = form_file;
    // Counts fields 0 to 8. Fields 5 to 8 stay empty, so there is no overlay, no flag and no form
    // path.
    record.count = 9;
    return record;
}

} // namespace

void write_barcode_form(std::FILE* stream)
{
    std::fprintf(stream, "formtype(\"Form_Type1\", )\n");
    std::fprintf(stream, "datatype(\"D\", 0, 10.000, 6.000, 0.000, 0.000, \"\", , )\n");
    for (int n = 1; n <= index_fields; ++n)
        std::fprintf(stream,
            "datafield(\"DATAFIELD%d\", \"Line\", \"%d\", \"Column\", \"0\", \"Lines\", \"1\", \"Columns\", \"%d\", "
            "\"C\", \"\")\n",
            n, n - 1, field_columns);
    std::fprintf(stream, "ply(\"Form_Type1#Ply1\", , 0, 0, 0,\"condition_each\")\n");
    std::fprintf(stream, "papersize(\"%s\")\n", "letter");
    std::fprintf(stream, "orientation(\"%s\")\n", "portrait");
    std::fprintf(stream, "duplex(\"%s\")\n", "no");
    std::fprintf(stream, "papersource(\"%s\")\n", "");
    std::fprintf(stream, "paperbin(\"%s\")\n", "");
    std::fprintf(stream, "typeface(\"%s\")\n", "courier");
    std::fprintf(stream, "cpi(%2.3lf)\n", 12.0);
    std::fprintf(stream, "weight(\"%s\")\n", "bold");
    std::fprintf(stream, "style(\"%s\")\n", "regular");
    std::fprintf(stream, "horizontal(\"%s\")\n", "left");
    std::fprintf(stream, "vertical(\"%s\")\n", "baseline");
    std::fprintf(stream, "sep(0.000)\n");
    for (int n = 1; n <= index_fields; ++n) {
        const int i = n - 1;
        // A blank field leaves its place on the page empty and the later ones do not move up,
        // because the position depends on n alone.
        std::fprintf(stream, "if(trim(DATAFIELD%d)<>\"\")\n", n);
        std::fprintf(stream, "  color(0, 0, 0)\n");
        // The distance down comes first, then across. Field 3 gets move(2.500, 0.719) for the
        // barcode and move(2.700, 0.781) for its text.
        std::fprintf(stream, "  move(%2.3lf, %2.3lf)\n", first_barcode_down + field_spacing * i, barcode_across);
        std::fprintf(stream, "  barcode(\"%s\", trim(upper(DATAFIELD%d)), \"%s\")\n", "Code 128", n,
            "0.010 0.000 0.25 0.25");
        std::fprintf(stream, "  move(%2.3lf, %2.3lf)\n", first_text_down + field_spacing * i, text_across);
        std::fprintf(stream, "  text(trim(upper(DATAFIELD%d)))\n", n);
        std::fprintf(stream, "endif()\n");
    }
}

// Each call fills one cell of the grid, and the row and column reached are kept in PageLayout for
// the next call. The first call of a job therefore needs first_index_cell before it. The return
// value does not tell whether the drawing worked.
int print_index_record(const SheafRecord* record, std::string_view orientation, std::string_view scale,
    std::string_view two_sided, int keep, std::string_view user, ErrorWord status)
{
    if (!record)
        return 1;
    PageLayout& layout = page_layout();

    // 1. The fields and the scale text.
    const std::string& type = record->field[1];
    const std::string& data_file = record->field[2];
    const std::string& temporary = record->field[3];
    const std::string& form_file = record->field[4];
    const std::string overlay = record->field[5].empty() ? std::string() : make_fullpath(record->field[5]);
    const std::string& flags = record->field[6];
    const std::string& form_path = record->field[7];
    const ScaleSetting setting = parse_scale(scale);
    const bool statement = has_flag(flags, 'S');

    // 2. A new sheet for a binding break, a statement or a change of placement.
    const bool first_cell = layout.row_index == 0 && layout.column_index == 0;
    // PageLayout still holds the placement of the previous record here; step 5 replaces it, so the
    // comparison must come first.
    const bool placement_changed
        = setting.mode != layout.scale_mode || setting.rows != layout.rows || setting.columns != layout.columns;
    // At the first cell the sheet is still empty, and putting it out would give a blank page.
    if (!first_cell && (has_flag(flags, 'B') || statement || placement_changed)) {
        put_sheet_out();
        first_index_cell();
    }

    // 3. Two-sided and image-only modes.
    layout.two_sided_mode = two_sided == "front" ? 1 : two_sided == "both" ? 2 : two_sided == "binding" ? 3 : 0;
    layout.image_only = has_flag(flags, 'I') ? 1 : 0;

    // 4. What the form page may still change: with "auto" everything.
    int mask = 63;
    // The order matters: a statement locks just these two settings whatever the scale, and a scale
    // mode other than 0 keeps the full mask even when the orientation is "auto".
    if (statement)
        mask = page_lock_duplex | page_lock_paper_source;
    else if (setting.mode != 0)
        mask = 63;
    else if (orientation == "auto")
        mask = 0;

    // 5. Placement mode, grid and page scale.
    layout.scale_mode = setting.mode;
    layout.rows = setting.rows;
    layout.columns = setting.columns;
    reset_form_transform();
    // The fitted scale is worked out when the form may not change the orientation or the paper
    // size; if it may change both, the page keeps scale 1.
    if (mask & (page_lock_orientation | page_lock_paper_size)) {
        compute_fit_scale("2", "0");
        layout.page_scale_y = form_transform().fit_scale_v;
        layout.page_scale_x = form_transform().fit_scale_h;
    } else {
        layout.page_scale_x = layout.page_scale_y = 1.0;
    }

    // 6. The placement rectangle.
    int v = 0;
    int h = 0;
    int height = 0;
    int width = 0;
    if (setting.mode != 0) {
        height = dots_to_units(layout.printable_height / setting.rows, layout.vertical_resolution);
        width = dots_to_units(layout.printable_width / setting.columns, layout.horizontal_resolution);
        // The product is taken in double, so it cannot overflow an int before pcl_saturate limits
        // it. With cells 39600 units high (5.5 inches), row 1 starts at 39600 plus the top offset.
        v = pcl_saturate(static_cast<double>(layout.row_index) * height + layout.top_offset);
        h = pcl_saturate(static_cast<double>(layout.column_index) * width + layout.left_offset);
    } else {
        // Without a scale mode the page gets the whole printable area, and v and h stay 0.
        height = dots_to_units(layout.printable_height, layout.vertical_resolution);
        width = dots_to_units(layout.printable_width, layout.horizontal_resolution);
    }

    // 7. Only mapped form pages are drawn.
    if (!type.empty() && type[0] == 'M') {
        // An empty name is passed on as no data file, not as a file with an empty name.
        const std::optional<std::string_view> data
            = data_file.empty() ? std::nullopt : std::optional<std::string_view>(data_file);
        print_cold_page(form_path, form_file, data, overlay, type, user, std::nullopt, mask, v, h, height, width,
            &layout.page_scale_y, &layout.page_scale_x, status, nullptr);
    }

    // 8. The cell always moves on.
    advance_index_cell();

    // 9. Temporary files after the last pass; their folders stay.
    if (!keep) {
        // An empty name and "-" name no file that could be deleted.
        if (temporary == "T" && !data_file.empty() && data_file != "-")
            delete_temporary_copy(data_file);
        if (!overlay.empty())
            delete_temporary_copy(overlay);
    }
    return 0;
}

int stripe_print_main(const std::vector<std::string>& arguments)
{
    const std::string program = arguments.empty() ? std::string("stripe_print") : arguments[0];
    if (arguments.size() != 3) {
        std::fprintf(stderr, "Usage: %s csv_file printer\n", program.c_str());
        return 1;
    }
    const std::string& csv_file = arguments[1];
    const std::string& printer = arguments[2];
    // A case-sensitive search of the whole path: /data/REPORT.CSV is refused, while
    // csvdata/records.txt passes because of its folder.
    if (csv_file.find("csv") == std::string::npos) {
        std::fprintf(stderr, "datafile [%s] not csv file\n", csv_file.c_str());
        return 1;
    }
    // Unlike quire_print, a settings file that cannot be loaded ends the run even when OMRA
    // is set: the printer's queue and configuration would come from the wrong place.
    if (KelSetupWinEnv("kelsvr.ini") != 0 || !zun_getenv("OMRA")) {
        zun_logerr_write("Error reading KELSVR.INI.\nOMRA not defined under [Environment].\n");
        return 1;
    }

    win::UsePrinterCatalogue();
    printer_cfg_use_device(printer, "LS");
    output_mode_reset();
    PageLayout& layout = page_layout();
    // A plain start for the placement that print_index_record compares with its own scale setting.
    layout.scale_mode = 0;
    layout.rows = layout.columns = 1;

    std::string no_job_name;
    // The job is started only once the printer is open, and it bears the CSV path as its name.
    if (!lp_open_printer(printer, "-o raw", no_job_name, 0) || !lp_start_job(csv_file)) {
        fail("stripe_print(): Unable to setup printer.");
        return 1;
    }

    std::string form_file;
    if (KelTemp(form_file, "barcode") != 0) {
        fail("stripe_print(): Unable to create temp file.");
        lp_reset();
        return 1;
    }
    std::FILE* form = std::fopen(form_file.c_str(), "w");
    if (!form) {
        fail("stripe_print(): Unable to open report file.");
        lp_reset();
        return 1;
    }
    write_barcode_form(form);
    // Closing writes out what is still buffered, so a full disk may show up only here. The form
    // must also be complete on disk before it is read by name.
    if (std::fclose(form) != 0) {
        fail("stripe_print(): Unable to open report file.");
        std::remove(form_file.c_str());
        lp_reset();
        return 1;
    }

    const SheafRecord record = index_page_record(csv_file, form_file);
    raster_job_start();
    reset_printer_cfg();
    raster_job_start();
    first_index_cell();
    print_index_record(&record, "auto", "none", "both", 0, "", 0);

    // Both calls are made before either result is tested, so the printer is closed and the form
    // file removed even when ending the job fails.
    const int ended = lp_end_job();
    const int closed = lp_close_printer();
    std::remove(form_file.c_str());
    if (!ended || !closed) {
        fail("stripe_print(): Unable to close printer file.");
        return 1;
    }
    return 0;
}

// These modules keep their state for the life of the process, so a second run in the same process
// needs this call first.
void stripe_print_reset()
{
    lp_reset();
    output_mode_reset();
    printer_cfg_module_reset();
    pcl_model_reset();
    pcl_backend_reset();
    page_format_reset();
    vectors_reset();
    cold_print_reset();
    line0_reset();
    expression_reset();
    expression_services_reset();
    parse_hooks_reset();
}
