// The page-record printer.
#include "spi/output/pages/page_record.h"

#include "api/core/services/errors.h"
#include "api/core/services/temporary_copy.h"
#include "base/log.h"
#include "base/paths.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/pages/auto_paper.h"
#include "spi/output/pages/caption_band.h"
#include "spi/output/pages/form_pages.h"
#include "spi/output/raster/image_placement.h"
#include "spi/output/pcl/page_format.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Prints one page record into the current cell of the sheet, or starts a job when given no record.
// print_page_record turns the record and the job options into a scale setting and a lock mask,
// makes the sheet breaks, sends the paper set-up, works out the cell's rectangle and calls the
// drawer for the type letter. Form pages take their overlay along; text and image pages get it
// from a second form call on top. The steps share the page layout and depend on their order, since
// breaks move the current cell and the set-up asks whether the sheet is still empty.
bool remove_directories = false;

// The fields of a page record as the printer reads them.
struct PageFields {
    std::string type; // letter, then the form page for M
    std::string data_file;
    std::string temporary; // "T": a temporary copy
    std::string form_file;
    std::string overlay; // made absolute
    std::string flags;
    std::string form_path;
};

// Flags are single letters or digits in any order, so "S1" is a statement on side 1.
bool has_flag(const PageFields& page, char flag) { return page.flags.find(flag) != std::string::npos; }

// A number as a scan of "%d" reads it at the text's position (blanks, a sign, digits),
// saturating; false when there is none.
bool scan_number(std::string_view text, std::size_t& at, int& value)
{
    std::size_t i = at;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return false;
    std::int64_t number = 0;
    // Capping at 2^31 in each round keeps the 64-bit product small however many digits follow, and
    // still lets -2147483648 through; the clamp below brings a positive 2^31 down to 2147483647.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        number = std::min<std::int64_t>(number * 10 + (text[i] - '0'), 1LL << 31);
    number = negative ? -number : number;
    value = static_cast<int>(std::clamp<std::int64_t>(number, INT32_MIN, INT32_MAX));
    // The position moves only on success, so a failed scan leaves both at and value untouched.
    at = i;
    return true;
}

// "<rows>x<columns>" at the text's position.
bool scan_grid(std::string_view text, int& rows, int& columns)
{
    std::size_t at = 0;
    int r = 0;
    int c = 0;
    if (!scan_number(text, at, r) || at >= text.size() || text[at] != 'x')
        return false;
    ++at;
    if (!scan_number(text, at, c))
        return false;
    // Written only once both numbers are read, so "2x" changes neither. Text after the second
    // number is ignored: "2x3abc" gives 2 rows and 3 columns.
    rows = r;
    columns = c;
    return true;
}

// Converts dots to 1/7200 inch, rounding up: 3300 dots at 600 per inch give 39600. The 64-bit
// product avoids overflow before the clamp, and a resolution of 0 or less gives 0 instead of a
// division by zero.
int units_of(std::int64_t dots, int resolution)
{
    if (resolution <= 0)
        return 0;
    return static_cast<int>(std::clamp<std::int64_t>((dots * 7200 + resolution - 1) / resolution, INT32_MIN, INT32_MAX));
}

void send_page_side(int side)
{
    static PclSlot slot;
    send_pcl_command(slot, pcl_cmd_page_side, std::to_string(side));
}

// Moves only the position in the grid; ending the page or choosing the side is up to the caller.
void first_cell()
{
    page_layout().row_index = 0;
    page_layout().column_index = 0;
}

bool at_first_cell()
{
    const PageLayout& layout = page_layout();
    return layout.row_index == 0 && layout.column_index == 0;
}

// An odd count means that a front is out and the next side would be its back.
bool odd_sides_put_out() { return pcl_side_counter() % 2 != 0; }

// Removes the folder of a deleted temporary file when it is empty and lies inside one of the
// temporary folders (never one of those folders itself).
void remove_temporary_folder(const std::string& file)
{
    // Either separator counts, whichever comes last. A name without one, or directly under "/",
    // has no folder to remove.
    const std::size_t cut = file.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0)
        return;
    const std::string folder = file.substr(0, cut);
    std::error_code error;
    // Resolving links and ".." first makes the test below compare real locations, so a link inside
    // a temporary folder that points elsewhere does not count as inside.
    const fs::path resolved = fs::canonical(folder, error);
    if (error || !fs::is_directory(resolved, error))
        return;
    bool inside = false;
    for (const std::string& root : temporary_folders()) {
        // A temporary folder that cannot be resolved is skipped, and the others are still tried.
        const fs::path base = fs::canonical(root, error);
        if (error)
            continue;
        // With base /tmp, /tmp/job1 gives "job1" and is inside, /tmp itself gives "." and /var/x
        // gives "../var/x", so neither of those is.
        const fs::path relative = resolved.lexically_relative(base);
        if (!relative.empty() && relative != "." && *relative.begin() != "..")
            inside = true;
    }
    if (!inside) {
        zun_logerr("%s is not below a temporary folder; it is not removed", folder.c_str());
        return;
    }
    // A folder that still holds other files stays. Errors go into the error code, so a failed
    // removal is ignored and does not stop the printing.
    if (fs::is_empty(resolved, error) && !error)
        fs::remove(resolved, error);
}

void delete_page_files(const PageFields& page)
{
    // A data file of "-" is standard input and has nothing to delete. The folder is tried only
    // after the file itself was deleted and when the directory switch is on.
    if (page.temporary == "T" && !page.data_file.empty() && page.data_file != "-") {
        if (delete_temporary_copy(page.data_file) && remove_directories)
            remove_temporary_folder(page.data_file);
    }
    if (!page.overlay.empty())
        delete_temporary_copy(page.overlay);
}

// Orientation, paper size, then source, bin and duplex.
void send_page_setup(const PaperChoice& paper, std::string_view source, std::string_view bin,
    std::string_view duplex)
{
    set_orientation(paper.orientation);
    set_paper_size(paper.paper_size);
    set_paper_source(source, nullptr);
    set_paper_bin(bin);
    set_duplex(duplex);
}

} // namespace

// Puts an error number in the upper 16 bits for the form renderer, or returns 0 for a normal page.
// A wins over D when both flags are set. D outside fax mode gives 281 << 16, or 0x01190000.
ErrorWord page_render_status(std::string_view flags)
{
    if (flags.find('A') != std::string_view::npos)
        return static_cast<ErrorWord>(ERR_NO_SIGNATURE) << 16;
    if (flags.find('D') != std::string_view::npos)
        return static_cast<ErrorWord>(output_mode().fax_mode ? 282 : 281) << 16;
    return 0;
}

// Reads a mode word, a grid, or a word followed by a grid: "shrink" is mode 1, "stretch2x1" is
// mode 3 with 2 rows and 1 column, and "2x2" alone is mode 2. Text that fits none of these, such
// as "shrinkfoo", gives the same default setting as "none".
ScaleSetting parse_scale(std::string_view scale)
{
    ScaleSetting setting;
    if (scale == "none")
        return setting;
    static constexpr std::pair<std::string_view, int> modes[] = {{"shrink", 1}, {"resize", 2}, {"stretch", 3}};
    bool matched = false;
    for (const auto& [word, mode] : modes) {
        if (scale == word) {
            setting.mode = mode;
            matched = true;
            break;
        }
        // The grid must follow the word directly. If it cannot be read, the loop goes on and the
        // setting stays unchanged.
        if (scale.starts_with(word) && scan_grid(scale.substr(word.size()), setting.rows, setting.columns)) {
            setting.mode = mode;
            matched = true;
            break;
        }
    }
    if (!matched && scan_grid(scale, setting.rows, setting.columns)) {
        setting.mode = 2;
        matched = true;
    }
    if (!matched)
        return ScaleSetting {};
    // A grid without cells would divide the page by zero.
    if (setting.rows <= 0 || setting.columns <= 0) {
        // The view need not end in a null character, hence the explicit length. Only the count
        // that is 0 or less is raised: "0x3" becomes 1 x 3.
        zun_logerr("scale %.*s: a grid of %d x %d cells counts as %d x %d", static_cast<int>(scale.size()),
            scale.data(), setting.rows, setting.columns, setting.rows <= 0 ? 1 : setting.rows,
            setting.columns <= 0 ? 1 : setting.columns);
        if (setting.rows <= 0)
            setting.rows = 1;
        if (setting.columns <= 0)
            setting.columns = 1;
    }
    return setting;
}

// The first matching case wins: a statement or flyer comes before the paper source, and the source
// before the orientation. With a scale mode other than 0, "panel" and "auto" have no effect and
// the full mask of 63 stays.
int page_lock_mask(bool statement_or_flyer, int scale_mode, std::string_view paper_source,
    std::string_view orientation, bool background)
{
    int mask = 63;
    if (statement_or_flyer)
        mask = page_lock_duplex | page_lock_paper_source;
    else if (scale_mode == 0 && paper_source == "panel")
        mask = 0;
    else if (scale_mode == 0 && orientation == "auto")
        mask = page_lock_paper_source;
    // Added last, so a background page locks the paper size whatever case was chosen above.
    if (background)
        mask |= page_lock_paper_size;
    return mask;
}

// Returns 1 for the job start without a record and 0 for a page record, including a back side that
// is skipped.
int print_page_record(const SheafRecord* record, std::string_view duplex, std::string_view orientation,
    std::string_view paper_bin, std::string_view paper_size, std::string_view paper_source,
    std::string_view scale, std::string_view two_sided, int keep, std::string_view user, int background)
{
    PageLayout& layout = page_layout();
    if (!record) {
        reset_printer_cfg();
        raster_job_start();
        first_cell();
        return 1;
    }

    // 1. The fields; the caption values become the page environment.
    PageFields page {record->field[1], record->field[2], record->field[3], record->field[4], {}, record->field[6],
        record->field[7]};
    if (!record->field[5].empty())
        page.overlay = make_fullpath(record->field[5]);
    page_environment() = record->field[8];
    const char letter = page.type.empty() ? '\0' : page.type[0];
    const bool statement = has_flag(page, 'S');
    const bool statement_or_flyer = statement || has_flag(page, 'F');

    // 2, 3. Scale and caption band.
    ScaleSetting setting = parse_scale(scale);
    // The count is cleared below for a statement, a flyer or a page without caption values. The
    // saved value is put back at the end, so that the next record starts from the sheaf's own
    // count.
    const int remembered_captions = layout.caption_line_count;
    if (statement_or_flyer || record->field[8].empty())
        layout.caption_line_count = 0;
    // Only a scaled page gets a cell rectangle with room for the caption band, so "none" turns
    // into shrink when there are captions or a background.
    if (setting.mode == 0 && (layout.caption_line_count != 0 || background))
        setting.mode = 1;

    // 4. Two-sided mode, side, image-only mode and binding break.
    layout.two_sided_mode = two_sided == "front" ? 1 : two_sided == "both" ? 2 : two_sided == "binding" ? 3 : 0;
    // If a record carries both flags, side 1 wins.
    const int side = has_flag(page, '1') ? 1 : has_flag(page, '2') ? 2 : 0;
    layout.image_only = has_flag(page, 'I') ? 1 : 0;
    layout.binding_break = has_flag(page, 'B') ? 1 : 0;

    // 5. What a form page may still change.
    const int mask = page_lock_mask(statement_or_flyer, setting.mode, paper_source, orientation, background != 0);

    // 6. A back side in front-only printing is not printed.
    if (!(side == 2 && layout.two_sided_mode == 1)) {
        // 7. Sheet breaks.
        if (!background) {
            // A binding break has to begin on a front, so side 1 is asked for when a cell is in
            // use or an odd number of sides is out.
            if (statement_or_flyer && layout.binding_break && (!at_first_cell() || odd_sides_put_out())) {
                send_page_side(1);
                first_cell();
            }
            // A statement or flyer does not share its side with earlier cells: if any are used,
            // that page ends first.
            if (statement_or_flyer && !at_first_cell()) {
                pcl_page_end();
                first_cell();
            }
            if (layout.binding_break && (!at_first_cell() || odd_sides_put_out())) {
                send_page_side(1);
                first_cell();
            }
            if (layout.binding_break)
                restart_job_lines();
        }

        // 8. Placement mode and page scale.
        layout.scale_mode = setting.mode;
        layout.rows = setting.rows;
        layout.columns = setting.columns;
        reset_form_transform();
        // The fit scale is worked out here only when the mask holds the orientation or the paper
        // size; otherwise the page starts from a scale of 1.0. The mode and the grid are stored in
        // the layout and the transform is reset before this.
        if (mask & (page_lock_orientation | page_lock_paper_size)) {
            compute_fit_scale("2", "0");
            layout.page_scale_y = form_transform().fit_scale_v;
            layout.page_scale_x = form_transform().fit_scale_h;
        } else
            layout.page_scale_x = layout.page_scale_y = 1.0;

        // 9. Page set-up.
        const bool empty_sheet = layout.page_empty != 0;
        // Applies to statements, not flyers, and sends neither orientation nor paper size.
        if (statement) {
            set_paper_source(paper_source, nullptr);
            set_duplex(duplex);
            set_paper_bin(paper_bin);
        } else if (orientation != "auto") {
            // On an empty sheet the options are set one by one; once something is drawn, they go
            // through raster_page_options instead.
            if (empty_sheet) {
                set_orientation(orientation);
                set_paper_size(paper_size);
                set_paper_source(paper_source, nullptr);
                set_paper_bin(paper_bin);
                set_duplex(duplex);
            } else
                raster_page_options(orientation, paper_size, paper_source, paper_bin, duplex);
        } else if (empty_sheet) {
            const bool form_page = letter == 'C' || letter == 'F' || letter == 'M';
            if (letter == 'A')
                send_page_setup(measure_text_page(page.data_file, setting.rows, setting.columns, setting.mode),
                    paper_source, paper_bin, duplex);
            else if (letter == 'J')
                send_page_setup(measure_jpeg_page(page.data_file, setting.rows, setting.columns, setting.mode),
                    paper_source, paper_bin, duplex);
            else if (letter == 'T')
                send_page_setup(measure_tiff_page(page.data_file, setting.rows, setting.columns, setting.mode),
                    paper_source, paper_bin, duplex);
            else if (form_page && setting.mode != 0)
                send_page_setup(measure_form_page(page.form_path, page.form_file, page.data_file, page.type, user,
                                    setting.rows, setting.columns, setting.mode),
                    paper_source, paper_bin, duplex);
            else if (form_page && pcl_state().duplex == 0) {
                // An unscaled form page sends no orientation or paper size here, as the form may
                // still set them under its lock mask.
                set_paper_source(paper_source, nullptr);
                set_paper_bin(paper_bin);
                set_duplex(duplex);
            }
        }

        // 10. Two-sided alignment.
        if (setting.rows == 1 && setting.columns == 1 && pcl_state().duplex != 0
            && (layout.two_sided_mode == 0 || layout.two_sided_mode == 3) && !output_mode().fax_mode
            && printer_cfg_duplex() != 0) {
            const bool odd = odd_sides_put_out();
            // With 3 sides out, a page flagged for side 1 would land on a back, and with 2 out,
            // one flagged for side 2 would land on a front. An empty page is moved by a side
            // command, a used one by ending it.
            if ((side == 1 && odd) || (side == 2 && !odd)) {
                if (layout.page_empty != 0)
                    send_page_side(side);
                else
                    pcl_page_end();
                first_cell();
            }
        }

        // 11. The placement rectangle.
        int v = 0;
        int h = 0;
        int height = 0;
        int width = 0;
        if (setting.mode != 0) {
            // Each cell gets an equal share of the printable area. With 2 rows, 6400 printable
            // dots and 600 dots per inch, a cell is 3200 dots or 38400 units high, and row 1
            // starts at 38400 plus the top offset.
            height = units_of(layout.printable_height / setting.rows, layout.vertical_resolution);
            width = units_of(layout.printable_width / setting.columns, layout.horizontal_resolution);
            v = pcl_saturate(static_cast<double>(layout.row_index) * height + layout.top_offset);
            h = pcl_saturate(static_cast<double>(layout.column_index) * width + layout.left_offset);
            // Taken off after v is computed, so the band shortens the drawing area from below and
            // the cells keep their positions.
            if (layout.caption_line_count != 0)
                height -= caption_band_height();
        } else {
            height = units_of(layout.printable_height, layout.vertical_resolution);
            width = units_of(layout.printable_width, layout.horizontal_resolution);
        }

        // 12. The page by its type letter, its caption band and overlay.
        const std::optional<std::string_view> data
            = page.data_file.empty() ? std::nullopt : std::optional<std::string_view>(page.data_file);
        // These refer to the layout itself, so the scale a drawer hands back is stored there and
        // is also what the overlay call starts from.
        double& scale_v = layout.page_scale_y;
        double& scale_h = layout.page_scale_x;
        // Cleared for a letter without a drawer, so that such a page gets no caption band.
        bool drawn = true;
        if (letter == 'A')
            print_text_page(page.data_file, mask, v, h, height, width, &scale_v, &scale_h);
        else if (letter == 'C' || letter == 'F' || letter == 'M')
            print_cold_page(page.form_path, page.form_file, data, page.overlay, page.type, user, std::nullopt, mask, v,
                h, height, width, &scale_v, &scale_h, page_render_status(page.flags), nullptr);
        else if (letter == 'J')
            place_jpeg(page.data_file, 0, v, h, height, width, scale_v, scale_h, std::nullopt);
        else if (letter == 'T')
            place_tiff(page.data_file, v, h, height, width, scale_v, scale_h, std::nullopt);
        else
            drawn = false;
        if (drawn && layout.caption_line_count != 0)
            draw_caption_band();
        // The overlay is drawn from the page's own corner: an image placed above the
        // printable area's top stands at its top instead.
        if ((letter == 'A' || letter == 'J' || letter == 'T') && !page.overlay.empty())
            print_cold_page(std::nullopt, page.overlay, std::nullopt, "", "C", user, std::nullopt, 0,
                letter == 'A' ? v : std::max(v, pcl_geometry().top_reserve), h, height, width, &scale_v, &scale_h, 0,
                nullptr);
    }

    // 13, 14. The page's temporary files after the last pass; the caption count back.
    if (!keep)
        delete_page_files(page);
    layout.caption_line_count = remembered_captions;
    return 0;
}

// Returned by reference, so that the caller can switch on the removal of emptied temporary
// folders.
bool& page_record_remove_directories() { return remove_directories; }

void page_record_reset()
{
    remove_directories = false;
    caption_band_reset();
}
