/*
 * Prints sheaf files, each as one job to standard output or to a device. quire_print_main reads
 * the options and loads the settings, then runs print_sheaf over the files once per copy, or hands
 * over to transfer_file. print_sheaf reads the header, selects format, device and fonts, opens the
 * destination and then draws the cover and the pages with their background form. The steps share
 * the driver state and the records behind page_layout() and output_mode(), so a job first resets
 * what an earlier one left there. The first failed job ends the run.
 */
#include "spi/output/quire/quire_driver.h"

#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/fonts/font_list.h"
#include "spi/output/pages/caption_band.h"
#include "spi/output/pages/form_pages.h"
#include "spi/output/pages/page_record.h"
#include "spi/output/pcl/cold_print.h"
#include "spi/output/pcl/page_format.h"
#include "spi/output/raster/page_files.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/xerox/xerox_printer.h"
#include "spi/output/xerox/xerox_stream.h"

#include "api/core/services/setup_env.h"
#include "api/forms/definition/verify.h"
#include "base/env_overlay.h"
#include "base/files.h"
#include "base/log.h"
#include "base/profile.h"
#include "base/profile_folders.h"
#include "base/sheaf_reader.h"
#include "platform/print/spooler.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

constexpr const char* version = "4.93";
constexpr const char* release = "Aug 21 2015";
constexpr std::size_t max_output_location = 255;
constexpr std::size_t job_name_size = 256;

// The header settings of one sheaf job.
struct JobSettings {
    // Members with a text default keep it when the header has no such record; for the optional
    // ones absence itself decides what the job does.
    std::optional<std::string> format;
    std::string duplex {"panel"};
    std::string orientation {"auto"};
    std::string paperbin {"panel"};
    std::string papersize {"letter"};
    std::string papersource {"panel"};
    std::string scale {"none"};
    std::string statement_duplex {"panel"};
    std::string statement_papersource {"panel"};
    std::string statement_twosided {"auto"};
    std::string flyer_duplex {"panel"};
    std::string flyer_papersource {"panel"};
    std::string flyer_twosided {"auto"};
    std::string twosided {"auto"};
    // The whole record is kept, as the form is printed through print_page_record like a page.
    std::optional<SheafRecord> bgform;
    std::optional<std::string> lp_opts;
    // The name of the message file, empty when the header names none or the file holds no more
    // than one byte.
    std::string message;
    std::string user;
    std::optional<std::string> cover;
};

// What lasts from one sheaf of the run to the next.
struct DriverState {
    QuireRun run;
    std::string device; // kept from the last sheaf that named one
    std::string device_type;
    bool fonts_set_up = false;
    // The page area that a background form's print zone replaced, while the zone is in force.
    struct PageArea {
        int top = 0, left = 0, height = 0, width = 0;
    } saved_area;
};

DriverState& state()
{
    // One object serves the whole program. quire_run() hands out a reference into it, which stays
    // valid after quire_driver_reset because that assigns to the object instead of replacing it.
    static DriverState driver;
    return driver;
}

// The page area of the layout made the zone's, or put back.
void save_page_area()
{
    const PageLayout& layout = page_layout();
    state().saved_area = {layout.top_offset, layout.left_offset, layout.printable_height, layout.printable_width};
}

void restore_page_area()
{
    PageLayout& layout = page_layout();
    const auto& area = state().saved_area;
    layout.top_offset = area.top;
    layout.left_offset = area.left;
    layout.printable_height = area.height;
    layout.printable_width = area.width;
    // With the flag cleared, the next background form saves the page area afresh instead of
    // restoring this one again.
    layout.zone_flag = 0;
}

// Field 1 of the first record of that name, or nullopt.
std::optional<std::string> header_value(std::FILE* sheaf, std::string_view name)
{
    SheafRecord record;
    if (sheaf_first(name, record, sheaf) != 0)
        return std::nullopt;
    return record.field[1];
}

void read_header(std::FILE* sheaf, JobSettings& job)
{
    auto& driver = state();
    job.format = header_value(sheaf, "format");
    // The device and its type go to the driver state and not to the job, so a sheaf that names
    // none prints with those of an earlier sheaf.
    if (auto device = header_value(sheaf, "device"))
        driver.device = *device;
    if (auto device_type = header_value(sheaf, "devicetype"))
        driver.device_type = *device_type;
    const std::pair<const char*, std::string*> texts[] = {
        {"duplex", &job.duplex},
        {"orientation", &job.orientation},
        {"paperbin", &job.paperbin},
        {"papersize", &job.papersize},
        {"papersource", &job.papersource},
        {"scale", &job.scale},
        {"statement_duplex", &job.statement_duplex},
        {"statement_papersource", &job.statement_papersource},
        {"statement_twosided", &job.statement_twosided},
        {"flyer_duplex", &job.flyer_duplex},
        {"flyer_papersource", &job.flyer_papersource},
        {"flyer_twosided", &job.flyer_twosided},
        {"twosided", &job.twosided},
    };
    for (const auto& [name, value] : texts) {
        if (auto found = header_value(sheaf, name))
            *value = std::move(*found);
    }
    SheafRecord record;
    if (sheaf_first("bgform", record, sheaf) == 0)
        job.bgform = record;
    std::vector<std::string> captions;
    for (int end = sheaf_first("caption", record, sheaf); !end; end = sheaf_next("caption", record, sheaf))
        captions.push_back(record.field[1]);
    // Set even when the sheaf has no captions, so that an empty list replaces whatever was there.
    set_caption_lines(std::move(captions));
}

// A whole number after blanks, saturating; the default when there is none.
int read_number(std::string_view& text, int fallback)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    // Nothing is taken from the text when there is no number, not even the blanks or the sign;
    // set_output_format tells from the unchanged size that no number was read.
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
        return fallback;
    long long value = 0;
    // The value stops at INT_MAX + 1, one more than a positive result can be, so that its negation
    // still reaches INT_MIN. Further digits are consumed without any overflow.
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
        value = std::min<long long>(value * 10 + (text[at] - '0'), static_cast<long long>(INT_MAX) + 1);
    text.remove_prefix(at);
    if (negative)
        return static_cast<int>(std::max<long long>(-value, INT_MIN));
    return static_cast<int>(std::min<long long>(value, INT_MAX));
}

// The output format of the sheaf into the output-mode record.
void set_output_format(const std::optional<std::string>& format)
{
    OutputMode& mode = output_mode();
    // The record is rebuilt from its defaults so that no flag of the previous job survives. The
    // output location is set once per run and the stream is managed by print_sheaf, so both are
    // carried across.
    const std::string location = mode.output_location;
    XeroxStream* stream = mode.xerox_stream;
    mode = OutputMode {};
    mode.pcl5_output = false;
    mode.output_location = location;
    mode.xerox_stream = stream;
    if (!format)
        return;
    // Set for any format the header gives, even one that matches none of the cases below and so
    // turns no mode on.
    zun_putenv("OUTPUT_FORMAT=" + *format);
    const std::string_view value = *format;
    if (value == "pcl5") {
        mode.pcl5_output = true;
    } else if (value == "xerox") {
        mode.xerox_output = true;
    } else if (value.starts_with("jpeg")) {
        std::string_view rest = value.substr(4);
        mode.jpeg_quality = read_number(rest, 50);
        // A second number counts only after a first one was read. "jpeg75 150" gives quality 75
        // and resolution 150, "jpeg75" gives 75 and 100, and plain "jpeg" gives 50 and 100.
        mode.jpeg_resolution = rest.size() < value.size() - 4 ? read_number(rest, 100) : 100;
    } else if (value == "normal" || value == "fine") {
        mode.fax_mode = true;
        mode.paper_fax_mode = value == "normal" ? 1 : 2;
    }
}

void draw_cover(const JobSettings& job, const char* sheaf_path)
{
    // Needs job.cover to be set; both callers run only when it is.
    const std::string form = cover_form_path(*job.cover);
    std::optional<std::string_view> data;
    if (!job.message.empty())
        data = job.message;
    print_cold_page(std::nullopt, form, data, "", "C", job.user, sheaf_path, 0, 0, 0, 0, 0, nullptr, nullptr, 0,
        nullptr);
    next_cell_or_page();
}

// Fax formats: the cover once more over page file 1, now that its "count" field can give the
// number of page files the job wrote; its file name is not listed again. The counter and the
// listing go on afterwards as they were, so that later jobs of the run do not write over the
// page files of this one.
void draw_cover_again(const JobSettings& job, const char* sheaf_path)
{
    const int written = page_file_counter();
    const bool names_suppressed = page_file_names_suppressed();
    cold_print_context().fax_pages_before_cover = written;
    // Counting restarts at 0 so that the cover lands on page file 1 again. With 5 files written
    // and a cover of one file, the maximum below brings the counter back to 5.
    page_file_counter() = 0;
    page_file_names_suppressed() = true;
    draw_cover(job, sheaf_path);
    page_file_counter() = std::max(written, page_file_counter());
    page_file_names_suppressed() = names_suppressed;
}

// The sheet advance after a page: a full n-up grid puts the sheet out.
void advance_cell()
{
    PageLayout& layout = page_layout();
    // The mask is taken before the call and written back afterwards without the form feed bit, so
    // the bit is in force for this one advance only, and changes the call makes to the mask are
    // dropped.
    const int mask = layout.lock_mask;
    layout.lock_mask = mask | page_lock_nup_formfeed;
    next_cell_or_page();
    page_layout().lock_mask = mask & ~page_lock_nup_formfeed;
}

void print_background(const JobSettings& job)
{
    PageLayout& layout = page_layout();
    // A set flag means the zone of the previous sheet's form is still in force, and the saved area
    // is the whole page; saving now would overwrite it with the zone. Either way the form itself
    // is drawn on the whole page area.
    if (layout.zone_flag)
        restore_page_area();
    else
        save_page_area();
    // The 1 stands where pages pass keep. The same record is printed again on later sheets, so it
    // does not depend on whether this is the last pass.
    print_page_record(&*job.bgform, job.duplex, job.orientation, job.paperbin, job.papersize, job.papersource,
        "none", "", 1, job.user, 0);
    // A background form without a print zone leaves the pages the whole page area.
    if (!layout.zone_flag)
        return;
    layout.top_offset = layout.zone_top;
    layout.left_offset = layout.zone_left;
    layout.printable_height = layout.zone_height;
    layout.printable_width = layout.zone_width;
}

void print_pages(std::FILE* sheaf, const JobSettings& job, int keep)
{
    PageLayout& layout = page_layout();
    // A flag left from elsewhere would make the first restore put back an area that this job did
    // not save.
    layout.zone_flag = 0;
    SheafRecord record;
    for (int end = sheaf_first("page", record, sheaf); !end; end = sheaf_next("page", record, sheaf)) {
        const std::string& flags = record.field[6];
        // 'S' is tested first, so a page with both letters prints with the statement settings.
        // Pages with either letter use the whole page area and bring no background form with them;
        // their own duplex, source and two-sided settings replace the job's.
        if (flags.find('S') != std::string::npos) {
            if (layout.zone_flag)
                restore_page_area();
            print_page_record(&record, job.statement_duplex, "panel", job.paperbin, "panel",
                job.statement_papersource, "none", job.statement_twosided, keep, job.user, 0);
        } else if (flags.find('F') != std::string::npos) {
            if (layout.zone_flag)
                restore_page_area();
            print_page_record(&record, job.flyer_duplex, "auto", job.paperbin, "panel", job.flyer_papersource,
                "none", job.flyer_twosided, keep, job.user, 0);
        } else {
            // Only the first cell of a sheet draws the form, so with several pages to a sheet it
            // is printed once beneath them.
            if (job.bgform && layout.row_index == 0 && layout.column_index == 0)
                print_background(job);
            print_page_record(&record, job.duplex, job.orientation, job.paperbin, job.papersize, job.papersource,
                job.scale, job.twosided, keep, job.user, job.bgform ? 1 : 0);
        }
        advance_cell();
    }
    // The zone belongs to this job's sheets; the next job starts on the whole page area.
    if (layout.zone_flag)
        restore_page_area();
}

// Ends a job whose destination or stream failed: nothing more is written to it.
int abandon_job(std::FILE* sheaf)
{
    // The return value is always 1, so that print_sheaf can pass it straight on as its own
    // failure.
    lp_reset();
    sheaf_close(sheaf);
    return 1;
}

bool settings_loaded(const std::string& file)
{
    // Both steps must succeed: the environment is set up from the file, and the file must also
    // yield at least one section name.
    if (KelSetupWinEnv(file) != 0)
        return false;
    std::string sections;
    return KelGetPrivateProfileSectionNames(sections, 4096, file.c_str(), ini_level::common) != 0;
}

int transfer_file(const QuireRun& run)
{
    if (run.operands.empty() || run.operands.size() > 2) {
        std::fputs(quire_usage().c_str(), stderr);
        return 1;
    }
    const std::string& input = run.operands[0];
    // With one operand the first and the last are the same, so the input's own path serves as its
    // name; a second operand gives another name.
    const std::string& name = run.operands.back();
    XeroxStream* stream = barr_open("-", 256);
    if (!stream)
        return 1;
    if (run.binary)
        barr_file_binary(input.c_str(), name, 0, 1, stream);
    else
        barr_file_text(input.c_str(), name, 0, 1, run.number_lines ? 1 : 0, stream);
    barr_close(stream);
    return 0;
}

} // namespace

std::string cover_form_path(const std::string& name)
{
    // Names that start with a slash or backslash, or have a colon as second character as in
    // C:\cover, are taken as complete paths. Others are looked up below ROZIRERU or, when that is
    // not defined, below OMRA.
    const bool rooted = (!name.empty() && (name[0] == '\\' || name[0] == '/')) || (name.size() > 1 && name[1] == ':');
    if (rooted)
        return name;
    const std::string root = zun_getenv("ROZIRERU").value_or(zun_getenv("OMRA").value_or(""));
    return root + "/coldform/g_form/faxcover/" + name;
}

QuireRun& quire_run()
{
    return state().run;
}

int parse_copies(std::string_view text)
{
    // Characters after the number are ignored, so "3x" gives 3; a text without a number gives 0.
    return read_number(text, 0);
}

// Fills run in place: options that are not given keep the value run already had, and those read
// before a bad one stay set when this returns false. The operands are replaced only on success.
bool parse_quire_options(const std::vector<std::string>& arguments, QuireRun& run)
{
    std::size_t index = 0;
    for (; index < arguments.size(); ++index) {
        const std::string& word = arguments[index];
        // "--" is skipped and ends the options, so that later words may start with a dash. A lone
        // "-" or a word without a dash also ends them but stays as the first operand.
        if (word == "--") {
            ++index;
            break;
        }
        if (word.size() < 2 || word[0] != '-')
            break;
        for (std::size_t at = 1; at < word.size(); ++at) {
            const char letter = word[at];
            if (letter == 'c' || letter == 'i' || letter == 'l' || letter == 's') {
                // The value is the rest of the word or, if nothing is left, the next word. Letters
                // can be joined before it: "-pc3" sets -p and 3 copies, the same as "-p -c 3". The
                // letter loop ends here because the value has used up the word.
                std::string value = word.substr(at + 1);
                if (value.empty()) {
                    if (++index >= arguments.size())
                        return false;
                    value = arguments[index];
                }
                if (letter == 'c')
                    run.copies = parse_copies(value);
                else if (letter == 'i')
                    run.settings_file = value;
                else if (letter == 'l')
                    run.output_location = value;
                else
                    run.font_server = value;
                break;
            }
            switch (letter) {
            case 'b':
                // Of -b and -t the later one decides, as each sets the binary flag its own way. -n
                // starts a transfer too but leaves that flag alone.
                run.transfer = run.binary = true;
                break;
            case 't':
                run.transfer = true;
                run.binary = false;
                break;
            case 'n':
                run.transfer = run.number_lines = true;
                break;
            case 'd':
                run.remove_directories = true;
                break;
            case 'p':
                run.send_to_device = true;
                break;
            default:
                return false;
            }
        }
    }
    run.operands.assign(arguments.begin() + static_cast<std::ptrdiff_t>(index), arguments.end());
    return true;
}

std::string quire_usage()
{
    std::string text = "\nquire_print [<options>] <sheaf filename> [<sheaf filename>...]\n\n";
    text += "        Version " + std::string(version) + ", Release " + release + "\n\n";
    text += "Translates a sheaf full of pages into PCL5 and PJL printer escape sequences and sends\n"
            "them to standard out.\n\n"
            "    Options:  -b                Binary file transfer\n"
            "              -c <copies>       Number of copies\n"
            "              -i <ini_file>     Windows .INI configuration file\n"
            "              -l <out location> When the output are files, write to this directory\n"
            "              -n                Number lines for text file transfer\n"
            "              -p                Send directly to printer (removes sheaf files)\n"
            "              -s <fontserver>   Font server name\n"
            "              -t                Text file\n";
    return text;
}

int print_sheaf(const char* path, int keep)
{
    auto& driver = state();
    JobSettings job;
    PageLayout& layout = page_layout();
    // The layout outlives a job, so captions, scaling and the n-up grid of the previous sheaf are
    // cleared before this one is read.
    layout.caption_line_count = 0;
    layout.scale_mode = 0;
    layout.rows = layout.columns = 1;
    // The modes are off already while the sheaf is opened and verified; the header's format is
    // applied once it has been read.
    set_output_format(std::nullopt);

    std::FILE* sheaf = sheaf_open(path);
    if (!sheaf) {
        zun_logerr("Can't open sheaf file %s", path);
        return 1;
    }
    if (KelSheafVerifyCheck(sheaf) != 0) {
        zun_logerr("Can't verify sheaf file %s", path);
        sheaf_close(sheaf);
        return 1;
    }
    read_header(sheaf, job);
    set_output_format(job.format);
    // Comes after read_header, which may have changed the device, and before the font list and the
    // printer are opened.
    printer_cfg_use_device(driver.device, driver.device_type);
    // The font list is opened with the first sheaf that gets this far and shared by the later
    // ones; the flag lives in the driver state for that reason.
    if (!driver.fonts_set_up) {
        open_font_list(driver.run.font_server);
        driver.fonts_set_up = true;
    }

    job.lp_opts = header_value(sheaf, "lp_opts");
    std::string options = "-o raw";
    if (job.lp_opts)
        options += " " + *job.lp_opts;
    const std::string destination = driver.run.send_to_device ? driver.device : "-";
    std::string job_name;
    // The result is kept because the job name has to be settled before lp_start_job: the call may
    // fill it in, and an empty one becomes "quire_print". The test below stops at the first step
    // that fails, so no job is started on a printer that did not open.
    const bool opened = lp_open_printer(destination, options, job_name, job_name_size) != 0;
    if (job_name.empty())
        job_name = "quire_print";
    if (!opened || !lp_start_job(job_name) || !lp_start_page()) {
        zun_logerr("Can't open printer device %s", driver.device.c_str());
        return abandon_job(sheaf);
    }

    XeroxStream* stream = nullptr;
    if (output_mode().xerox_output) {
        stream = barr_open(nullptr, 256);
        if (!stream) {
            std::fputs("error in barr_open()\n", stderr);
            return abandon_job(sheaf);
        }
        // The stream has to be in place, with its opening records written, before the cover and
        // the pages are drawn.
        output_mode().xerox_stream = stream;
        set_xerox_output(&xerox_stream_output());
        barr_start_jdl(stream, zun_getenv("KELJDL").value_or("META"), "DFLT", 1);
        barr_blank_record(stream);
    }

    if (auto message = header_value(sheaf, "message"); message && getfilesize(*message) > 1)
        job.message = *message;
    job.user = header_value(sheaf, "user").value_or("");
    print_page_record(nullptr, {}, {}, {}, {}, {}, {}, {}, 0, {}, 0);
    job.cover = header_value(sheaf, "cover");
    if (job.cover)
        draw_cover(job, path);

    print_pages(sheaf, job, keep);
    // A sheaf without pages does not pass through advance_cell, so the bit is cleared here as
    // well; the closing advance runs without it.
    page_layout().lock_mask &= ~page_lock_nup_formfeed;
    next_cell_or_page();
    set_caption_lines({});
    // Has to wait until the pages and the closing advance are done, since the number of page files
    // is final only then.
    if (job.cover && output_mode().fax_mode)
        draw_cover_again(job, path);

    if (stream) {
        barr_close(stream);
        // set_output_format carries the stream pointer over to the next job, so a closed stream
        // must be taken out of the record here.
        output_mode().xerox_stream = nullptr;
        set_xerox_output(nullptr);
    }
    lp_end_page();
    send_job_lines(0);
    // A job that the destination could not end (written, converted or handed to its queue)
    // was not printed: the run fails and -p keeps the sheaf files.
    const bool ended = lp_close_printer() != 0;
    sheaf_close(sheaf);
    return ended ? 0 : 1;
}

int quire_print_main(const std::vector<std::string>& arguments)
{
    auto& driver = state();
    QuireRun& run = driver.run;
    if (!parse_quire_options(arguments, run)) {
        zun_logerr_write(quire_usage());
        return 1;
    }
    // Settings that cannot be loaded are fatal only if OMRA is not in the environment either.
    if (!settings_loaded(run.settings_file) && !zun_getenv("OMRA")) {
        zun_logerr_write("Error reading KELSVR.INI.\nOMRA not defined under [Environment].\n");
        return 1;
    }
    // Tested before the operand check below because transfer_file has its own rule of one or two
    // operands and prints its own usage.
    if (run.transfer)
        return transfer_file(run);
    if (run.operands.empty()) {
        zun_logerr_write(quire_usage());
        return 1;
    }

    win::UsePrinterCatalogue();
    page_record_remove_directories() = run.remove_directories;
    // The limit of 255 characters applies before one closing separator is dropped, so "out/" is
    // stored as "out".
    std::string location = run.output_location.substr(0, std::min(run.output_location.size(), max_output_location));
    if (!location.empty() && (location.back() == '\\' || location.back() == '/'))
        location.pop_back();
    output_mode().output_location = location;

    // Counts down so that the last pass is number 1 and is the one printed with keep 0: three
    // copies pass keep as 1, 1, 0. The copies come out as whole sets, all operands once per pass.
    for (int pass = run.copies; pass >= 1; --pass) {
        for (const std::string& operand : run.operands) {
            if (print_sheaf(operand.c_str(), pass != 1 ? 1 : 0) != 0)
                return 1;
        }
    }
    // Reached only when all jobs succeeded; the files are needed until then, as each pass opens
    // them again. A file that cannot be removed does not fail the run.
    if (run.send_to_device) {
        for (const std::string& operand : run.operands) {
            std::error_code ignored;
            std::filesystem::remove(operand, ignored);
        }
    }
    close_font_list();
    return 0;
}

void quire_driver_reset()
{
    close_font_list();
    // Clears the font flag along with the run's options and the remembered device, so the next
    // sheaf opens the font list anew.
    state() = DriverState {};
}
