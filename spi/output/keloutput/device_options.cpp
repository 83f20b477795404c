/*
 * Loads the printer's and the fax device's options from the server and keeps them as codes for the
 * jobs. Each option is one request: read_option fetches the text, and flag, choose, option_number
 * or another small converter turns it into the stored value. Both sets live in one static object
 * that print_opts and fax_opts give out by reference, so a change made through them is seen by
 * later jobs until the next load or reset. The init calls must come before a job reads the sets,
 * since the accessors load nothing themselves.
 */
#include "spi/output/keloutput/device_options.h"

#include "spi/output/keloutput/output_library.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/services/device_local.h"
#include "api/core/wire/static_records.h"
#include "base/env_overlay.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <span>
#include <string_view>

namespace {

// Option values arrive in a buffer of 256 characters.
constexpr std::size_t option_value_limit = 255;
constexpr std::size_t document_id_width = 14;

struct OptionSets {
    PrintOpts print;
    FaxOpts fax;
};

OptionSets& option_sets()
{
    static OptionSets sets;
    return sets;
}

struct Choice {
    std::string_view text;
    int code;
};

// The option's value, empty when the read fails; logged under the tag.
std::string read_option(char device_class, const char* name, const char* tag)
{
    std::string option = name;
    std::string value;
    // The request takes the addresses of the two strings, which is why the name is copied into
    // one. A failed read drops whatever the value holds, and the converters then see an empty
    // text.
    if (api_send(keloutput_server(), SvrGetOption, {device_class, &option, &value}) != 0)
        value.clear();
    // A value of 300 characters is cut to 255, one less than the buffer, which leaves room for a
    // terminator.
    if (value.size() > option_value_limit)
        value.resize(option_value_limit);
    // load_fax_opts passes no tag, so its values are not logged.
    if (tag)
        keloutput_log("KelGetValue(%s) [%s]", tag, value.c_str());
    return value;
}

int flag(std::string_view value)
{
    // Only a lone asterisk sets a flag; "* " or "yes" gives 0.
    return value == "*" ? 1 : 0;
}

// The code of the first choice the value equals; the last code otherwise.
int choose(std::string_view value, std::span<const Choice> choices, int otherwise)
{
    // The whole text must match, case included: for duplex, "Long Edge" gives 1, while "long edge"
    // and an empty text give the fallback 0.
    for (const Choice& choice : choices)
        if (value == choice.text)
            return choice.code;
    return otherwise;
}

constexpr Choice break_choices[] = {{"Folder", 1}, {"Document", 2}};
constexpr Choice duplex_choices[] = {{"Long Edge", 1}, {"Short Edge", 2}};
constexpr Choice orientation_choices[] = {{"Portrait", 4}, {"Landscape", 3}};
constexpr Choice format_choices[] = {{"None", 0}, {"Resize to Fit Tile", 2}, {"Stretch to Fill Tile", 3}};
constexpr Choice bin_choices[] = {{"Standard", 1}, {"Bin 1", 2}, {"Bin 2", 3}, {"Bin 3", 4}};
constexpr Choice size_choices[] = {{"Executive - 7.25 x 10.5 in", 0x400000}, {"Legal - 8.5 x 14 in", 0x20000},
    {"A4 - 210 x 297 mm", 16}, {"B5 - 176 x 250 mm", 8192}};
constexpr Choice source_choices[] = {{"Upper Tray", 6}, {"Lower Tray", 7}, {"Manual Input", 8}, {"Tray 1", 1},
    {"Tray 2", 2}, {"Tray 3", 3}, {"Tray 4", 4}, {"Tray 5", 5}};
constexpr Choice two_sided_choices[] = {
    {"Front side only", 0}, {"Both and retain binding", 1}, {"Both but ignore binding", 2}};

// The last argument is the code for an empty, unread or unlisted text. It is not always 0:
// scale_mode then gives 1, which differs from the 0 of "None", paper_size gives 0x10000 and
// two_sided gives 3.
int break_rule(std::string_view v) { return choose(v, break_choices, 0); }
int duplex(std::string_view v) { return choose(v, duplex_choices, 0); }
int orientation(std::string_view v) { return choose(v, orientation_choices, 0); }
int scale_mode(std::string_view v) { return choose(v, format_choices, 1); }
int paper_bin(std::string_view v) { return choose(v, bin_choices, 0); }
int paper_size(std::string_view v) { return choose(v, size_choices, 0x10000); }
int paper_source(std::string_view v) { return choose(v, source_choices, 0); }
int two_sided(std::string_view v) { return choose(v, two_sided_choices, 3); }

// The two signature choices need only begin the value.
int page_filter(std::string_view v)
{
    if (v == "Form pages only")
        return 1;
    if (v == "Signature pages only")
        return 2;
    // Text after the prefix is ignored here, while the two choices above must match to the last
    // character. A value that fits none of the four gives 0.
    if (v.starts_with("Signature pages unless incomplete"))
        return 3;
    if (v.starts_with("Signature pages unless none"))
        return 4;
    return 0;
}

std::string document_id(std::string value)
{
    // A longer id is cut to its first 14 characters; a shorter one stays as it is, without
    // padding.
    if (value.size() > document_id_width)
        value.resize(document_id_width);
    return value;
}

bool local_value(char device_class, bool log)
{
    ErrorWord error = 0;
    const bool local = device_is_local(keloutput_server(), device_class, &error);
    if (log)
        keloutput_log("KelGetValue(Local), ierr[%d]", static_cast<int>(error));
    return local;
}

// Overwrites the option fields one request at a time. A failed read gives that field its fallback
// and does not stop the rest, so no error reaches the caller. print_option_names lists the same
// options in the same order and has to change along with this.
void load_print_opts(PrintOpts& o)
{
    const char c = 'P';
    o.annotations = flag(read_option(c, "Annotation", "Annotation"));
    o.break_rule = break_rule(read_option(c, "Break Tiling By", "BreakTilingBy"));
    o.copies = option_number(read_option(c, "Copies", "Copies"));
    o.duplex = duplex(read_option(c, "Duplex", "Duplex"));
    o.orientation = orientation(read_option(c, "Orientation", "Orientation"));
    o.page_filter = page_filter(read_option(c, "Page Filter", "PageFilter"));
    o.scale_mode = scale_mode(read_option(c, "Page Format", "PageFormat"));
    o.paper_bin = paper_bin(read_option(c, "Paper Bin", "PaperBin"));
    o.paper_size = paper_size(read_option(c, "Paper Size", "PaperSize"));
    o.paper_source = paper_source(read_option(c, "Paper Source", "PaperSource"));
    o.tile_columns = option_number(read_option(c, "Tiled Columns", "TiledColumns"));
    o.tile_rows = option_number(read_option(c, "Tiled Rows", "TiledRows"));
    o.two_sided = two_sided(read_option(c, "Two-sided Forms", "TwoSidedForms"));
    o.statement_duplex = duplex(read_option(c, "Statement Duplex", "StatementDuplex"));
    o.statement_paper_source = paper_source(read_option(c, "Statement Paper Source", "StatementPaperSource"));
    o.statement_two_sided = two_sided(read_option(c, "Statement Two-sided Forms", "StatementTwoSidedForms"));
    o.statement_print = flag(read_option(c, "Statement Print", "PrintStatement"));
    o.flyer_duplex = duplex(read_option(c, "Flyer Duplex", "FlyerDuplex"));
    o.flyer_paper_source = paper_source(read_option(c, "Flyer Paper Source", "FlyerPaperSource"));
    o.flyer_two_sided = two_sided(read_option(c, "Flyer Two-sided Forms", "FlyerTwoSidedForms"));
    o.flyer_docid = document_id(read_option(c, "Flyer Document ID", "FlyerDocId"));
    o.flyer_docseq = option_number(read_option(c, "Flyer Document Seq", "FlyerDocSeq"));
    o.caption = flag(read_option(c, "Caption", "Caption"));

    // These two come from the environment, not from the server. A WAITFORSHEAF of 0 together with
    // a SHEAFTOFILE name still ends as 1.
    o.wait_for_sheaf = option_number(zun_getenv("WAITFORSHEAF").value_or(""));
    o.send_to_file = zun_getenv("SHEAFTOFILE").value_or("");
    // Output sent to a file is complete only once the renderer has ended.
    if (!o.send_to_file.empty())
        o.wait_for_sheaf = 1;
    keloutput_log("printopts.waitforsheaf [%d]", o.wait_for_sheaf);
    keloutput_log("printopts.sendtofile [%s]", o.send_to_file.c_str());
}

void load_fax_opts(FaxOpts& o)
{
    const char c = 'F';
    o.annotations = flag(read_option(c, "Annotation", nullptr));
    o.break_rule = break_rule(read_option(c, "Break Tiling By", nullptr));
    o.cover_form = option_number(read_option(c, "Cover Sheet", nullptr));
    o.orientation = orientation(read_option(c, "Orientation", nullptr));
    o.page_filter = page_filter(read_option(c, "Page Filter", nullptr));
    o.scale_mode = scale_mode(read_option(c, "Page Format", nullptr));
    o.paper_size = paper_size(read_option(c, "Paper Size", nullptr));
    o.statement_print = flag(read_option(c, "Statement Print", nullptr));
    o.priority = option_number(read_option(c, "Priority", nullptr));
    o.retry_count = option_number(read_option(c, "Retry Count", nullptr));
    o.retry_interval = option_number(read_option(c, "Retry Interval", nullptr));
    o.save = flag(read_option(c, "Save", nullptr));
    o.send_time = read_option(c, "Send Time", nullptr);
    o.tile_columns = option_number(read_option(c, "Tiled Columns", nullptr));
    o.tile_rows = option_number(read_option(c, "Tiled Rows", nullptr));
    o.two_sided = two_sided(read_option(c, "Two-sided Forms", nullptr));
    o.statement_two_sided = two_sided(read_option(c, "Statement Two-sided Forms", nullptr));
    o.flyer_two_sided = two_sided(read_option(c, "Flyer Two-sided Forms", nullptr));
    o.flyer_docid = document_id(read_option(c, "Flyer Document ID", nullptr));
    o.flyer_docseq = option_number(read_option(c, "Flyer Document Seq", nullptr));
    o.caption = flag(read_option(c, "Caption", nullptr));

    std::string device;
    if (api_send(keloutput_server(), SvrGetDevice, {'F', &device}) != 0)
        device.clear();
    // Cuts the host at the first '!': "north!fax1" becomes "fax1", and a name without the mark is
    // kept whole. After a failed read the name is empty.
    const std::size_t bang = device.find('!');
    o.device_name = bang == std::string::npos ? device : device.substr(bang + 1);
}

bool begins_win2000(std::string_view text)
{
    constexpr std::string_view mark = "win2000";
    if (text.size() < mark.size())
        return false;
    // The mark is lower case, so only the text is lowered; the cast keeps tolower from getting a
    // negative value for a byte above 127. "WIN2000 Server" passes, while "Win200" is already
    // refused by its length.
    for (std::size_t i = 0; i < mark.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != mark[i])
            return false;
    return true;
}

} // namespace

std::span<const char* const> print_option_names()
{
    static constexpr const char* names[] = {"Annotation", "Break Tiling By", "Copies", "Duplex", "Orientation",
        "Page Filter", "Page Format", "Paper Bin", "Paper Size", "Paper Source", "Tiled Columns", "Tiled Rows",
        "Two-sided Forms", "Statement Duplex", "Statement Paper Source", "Statement Two-sided Forms",
        "Statement Print", "Flyer Duplex", "Flyer Paper Source", "Flyer Two-sided Forms", "Flyer Document ID",
        "Flyer Document Seq", "Caption"};
    return names;
}

int option_number(std::string_view text)
{
    // from_chars takes a minus sign but neither leading blanks nor a plus sign, so both are
    // removed first.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // Text after the digits is ignored: " +12 pages" gives 12 and "-3" gives -3, while "abc" and
    // 99999999999, which is too large for an int, give 0.
    return error == std::errc() ? value : 0;
}

bool SpiIsLocalPrinter()
{
    return local_value('P', true);
}

bool SpiIsLocalFax()
{
    return local_value('F', false);
}

void SpiInitLocalPrinter(const IResource* printer, const char* name, const char* type)
{
    keloutput_log("In SpiInitLocalPrinter");
    if (!SpiIsLocalPrinter()) {
        keloutput_log("SpiIsLocalPrinter returns 0");
        return;
    }
    PrintOpts& o = option_sets().print;
    o.printer = printer ? *printer : IResource {};
    o.printer_name = name ? name : "";
    o.printer_type = type ? type : "";
    keloutput_log("printer [%s] typr[%s]", o.printer_name.c_str(), o.printer_type.c_str());
    load_print_opts(o);
}

void SpiInitLocalFax()
{
    // SpiFaxPageList reads fax_opts() without loading it, so this has to run first.
    load_fax_opts(option_sets().fax);
}

bool SpiIsWin2000Fax()
{
    if (SpiIsLocalFax())
        return true;
    std::string device;
    // The device's full name, host included, is the row's key here, unlike the shortened name that
    // load_fax_opts keeps. If either read fails, the answer is false.
    if (api_send(keloutput_server(), SvrGetDevice, {'F', &device}) != 0)
        return false;
    abva_t row;
    row.abva_class = "RESOURCE_F";
    row.abva_key = device;
    if (api_send(keloutput_server(), SvrRecRead, {setup_table, &row, WireSlot()}) != 0)
        return false;
    return begins_win2000(row.abva_value2.view());
}

PrintOpts& print_opts()
{
    return option_sets().print;
}

FaxOpts& fax_opts()
{
    return option_sets().fax;
}

void device_options_reset()
{
    // Assigns into the same object, so references handed out earlier stay valid and now read the
    // default values.
    option_sets() = OptionSets {};
}
