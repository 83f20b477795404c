/*
 * Reads a printer's settings file once, on demand, and answers questions about it from module
 * state; it also sends the file's start and end lines around a job. The device names and the
 * output mode must be in place before the first getter, since that call finds the file, parses it
 * and marks the settings loaded. The paper table lives beside the settings, not in them, so
 * reset_printer_cfg leaves it alone. The job-line state tells whether start lines have gone out
 * without their end lines, and it too survives that reset.
 */
#include "spi/output/destination/printer_config.h"

#include "base/paths.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/output_mode.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace {

// A file names papers by text while callers ask by code; the row ties the two together. The prefix
// is compared without regard to case.
struct PaperRow {
    int pcl_code;
    const char* name_prefix;
    int available;
};

constexpr std::array<PaperRow, 5> default_papers {{
    {2, "let", 1},
    {1, "e", 1},
    {3, "leg", 1},
    {26, "a4", 1},
    {100, "b5", 1},
}};

// The paper rows are a working copy of the defaults, changed by avail lines and restored only by
// printer_cfg_module_reset.
struct ConfigModule {
    PrinterConfig config;
    std::array<PaperRow, 5> papers = default_papers;
    std::string device;
    std::string device_type;
};

ConfigModule& config_module()
{
    static ConfigModule m;
    return m;
}

// ASCII letters only, so matching does not depend on the locale.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_text(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool begins_with(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && same_text(text.substr(0, prefix.size()), prefix);
}

// Copies first because atoi needs a terminated string. Text without leading digits, including an
// absent field, gives 0.
int number_of(std::string_view text)
{
    return std::atoi(std::string(text).c_str());
}

// Splits a file into its lines: the line end removed, a line longer than the limit kept as
// its first printer_cfg_max_line characters with the rest skipped.
class LineReader {
public:
    explicit LineReader(std::string_view text)
        : text_(text)
    {
    }
    // The returned view points into the text given to the constructor, which has to outlive it.
    std::optional<std::string_view> next()
    {
        if (at_ >= text_.size())
            return std::nullopt;
        std::size_t end = text_.find('\n', at_);
        if (end == std::string_view::npos)
            end = text_.size();
        std::string_view line = text_.substr(at_, end - at_);
        // May land one past the end of the text; the test at the top then ends the reading. A
        // final line feed therefore yields no extra empty line.
        at_ = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > printer_cfg_max_line)
            line = line.substr(0, printer_cfg_max_line);
        return line;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// The fields of a line after its key, separated by colons.
std::string_view field(std::string_view fields, int index)
{
    // Drops one field per round: index 1 of "a:b:c" gives "b". Too high an index gives an empty
    // view, so callers see a missing field as an empty one.
    for (int i = 0; i < index; ++i) {
        const std::size_t colon = fields.find(':');
        if (colon == std::string_view::npos)
            return {};
        fields.remove_prefix(colon + 1);
    }
    return fields.substr(0, fields.find(':'));
}

// Backslash and three digits stand for the byte of that octal code.
std::string decode_reset(std::string_view text)
{
    std::string reset;
    for (std::size_t i = 0; i < text.size() && reset.size() < printer_cfg_max_line; ++i) {
        const auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
        if (text[i] == '\\' && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            // "\033E" gives 0 * 64 + 3 * 8 + 3 = 27, the escape character, followed by "E". The
            // remainder below keeps larger codes in one byte: "\777" is 511 and becomes 255.
            const int code = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
            reset += static_cast<char>(code % 256);
            i += 3;
            continue;
        }
        reset += text[i];
    }
    return reset;
}

// The lines of a job or eoj entry: the rest of its line, and while a line ends with a
// backslash, the next file line too.
std::vector<std::string> continued_lines(std::string_view first, LineReader& reader)
{
    std::vector<std::string> lines;
    std::string_view line = first;
    while (true) {
        if (line.empty() || line.back() != '\\') {
            lines.emplace_back(line);
            return lines;
        }
        // The backslash itself is dropped. "job:A\" followed by "B" gives the two lines "A" and
        // "B"; a backslash on the file's last line just ends the list.
        lines.emplace_back(line.substr(0, line.size() - 1));
        const auto next = reader.next();
        if (!next)
            return lines;
        line = *next;
    }
}

std::optional<std::string> read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// SETTINGS wins over OMRA, and an empty variable counts as unset. In the chosen folder the file of
// the device itself comes before the one for its type; without either, the defaults stay.
std::optional<std::string> find_config_text()
{
    const ConfigModule& m = config_module();
    const char* settings = std::getenv("SETTINGS");
    const char* omra = std::getenv("OMRA");
    std::string base;
    if (settings && *settings)
        base = join_path(native_path(settings), "P");
    else if (omra && *omra)
        base = join_path(join_path(native_path(omra), "settings"), "P");
    else
        return std::nullopt;
    if (auto text = read_whole_file(join_path(base, printer_cfg_safe_name(m.device) + ".cfg")))
        return text;
    return read_whole_file(join_path(join_path(base, "type"), printer_cfg_safe_name(m.device_type) + ".cfg"));
}

} // namespace

// Only records the names. Settings already loaded stay in force until reset_printer_cfg makes the
// next getter read again.
void printer_cfg_use_device(std::string_view device, std::string_view device_type)
{
    config_module().device = std::string(device);
    config_module().device_type = std::string(device_type);
}

// Separators and dots become '_' as well, so the result cannot lead out of the settings folder:
// "lj-4.1" becomes "lj_4_1". Different names can end up the same.
std::string printer_cfg_safe_name(std::string_view name)
{
    std::string safe(name.substr(0, std::min<std::size_t>(name.size(), 255)));
    for (char& c : safe) {
        const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit)
            c = '_';
    }
    return safe;
}

// Keys are compared without regard to case, and lines with no colon or an unknown key are skipped.
// For a repeated reset, resolution, duplex or color the last line counts, for job and eoj the
// first. The paper rows change in the module, not in the config passed in.
void read_printer_cfg_text(std::string_view text, PrinterConfig& config)
{
    auto& papers = config_module().papers;
    bool job_seen = false;
    bool eoj_seen = false;
    LineReader reader(text);
    while (const auto line = reader.next()) {
        const std::size_t colon = line->find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view key = line->substr(0, colon);
        const std::string_view fields = line->substr(colon + 1);
        if (same_text(key, "subst")) {
            // Inserted at the front so that the lookup, which takes the first match, finds the
            // latest line for a key and value.
            config.substitutions.insert(config.substitutions.begin(),
                PrinterSubstitution {std::string(field(fields, 0)), std::string(field(fields, 1)),
                    std::string(field(fields, 2))});
        } else if (same_text(key, "non-QMV")) {
            // Accepted for older files; it changes nothing.
        } else if (same_text(key, "reset")) {
            // The field ends at the next colon, so a colon in the reset string has to be written
            // as "\072" (7 * 8 + 2 = 58).
            config.reset_string = decode_reset(field(fields, 0));
        } else if (same_text(key, "resolution")) {
            config.resolution = number_of(field(fields, 0));
        } else if (same_text(key, "duplex")) {
            config.duplex = number_of(field(fields, 0));
        } else if (same_text(key, "color")) {
            config.color = number_of(field(fields, 0));
        } else if (same_text(key, "avail")) {
            // The field may be any beginning of "Paper Size", such as "paper". "avail:Paper:A4:0"
            // then sets the a4 row to 0.
            if (!begins_with("Paper Size", field(fields, 0)))
                continue;
            const std::string_view name = field(fields, 1);
            const int flag = number_of(field(fields, 2));
            for (PaperRow& row : papers)
                if (begins_with(name, row.name_prefix))
                    row.available = flag;
        } else if (same_text(key, "job")) {
            // Read even when the entry is a repeat, since its continuation lines must be taken off
            // the reader or they would be parsed as entries.
            auto lines = continued_lines(fields, reader);
            if (!job_seen)
                config.job_lines = std::move(lines);
            job_seen = true;
        } else if (same_text(key, "eoj")) {
            auto lines = continued_lines(fields, reader);
            if (!eoj_seen)
                config.end_of_job_lines = std::move(lines);
            eoj_seen = true;
        }
    }
}

void load_printer_cfg()
{
    PrinterConfig& config = config_module().config;
    if (config.loaded)
        return;
    // Set before the file is read so that a duplex line in it overrides this default.
    config.duplex = output_mode().xerox_output ? 1 : 0;
    if (const auto text = find_config_text())
        read_printer_cfg_text(*text, config);
    // Set even when no file was found, so the search is made once and not at every getter.
    config.loaded = true;
}

void reset_printer_cfg()
{
    PrinterConfig& config = config_module().config;
    // The state outlives the settings: a job whose start lines were sent still gets end lines,
    // from the settings loaded next.
    const int state = config.job_lines_state;
    config = PrinterConfig {};
    config.job_lines_state = state;
}

int printer_cfg_duplex()
{
    load_printer_cfg();
    return config_module().config.duplex;
}

int printer_cfg_color()
{
    load_printer_cfg();
    return config_module().config.color;
}

std::string printer_cfg_reset_string()
{
    load_printer_cfg();
    return config_module().config.reset_string;
}

int printer_cfg_resolution()
{
    load_printer_cfg();
    return config_module().config.resolution;
}

// Key and value must match exactly, letter case included, unlike the keys of the file. Without a
// match the value comes back unchanged.
std::string printer_cfg_subst(std::string_view key, std::string_view value)
{
    load_printer_cfg();
    for (const PrinterSubstitution& substitution : config_module().config.substitutions)
        if (substitution.key == key && substitution.value == value)
            return substitution.replacement;
    return std::string(value);
}

// Reads the rows as they stand and does not load the settings; a code outside the table counts as
// not available.
int paper_available(int pcl_code)
{
    for (const PaperRow& row : config_module().papers)
        if (row.pcl_code == pcl_code)
            return row.available;
    return 0;
}

// Other output modes get no lines, and that counts as success. Empty lines are left out, and the
// first failed write stops the rest.
int write_job_lines(const std::vector<std::string>& lines)
{
    if (!output_mode().pcl5_output)
        return 1;
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        const std::string text = line + "\r\n";
        if (!lp_write(text.data(), text.size()))
            return 0;
    }
    return 1;
}

// 1 sends the start lines, 0 the end lines, and the state keeps either from going out twice in a
// row. When no end lines are configured the state stays 1, and a further start sends nothing until
// restart_job_lines.
int send_job_lines(int start)
{
    load_printer_cfg();
    PrinterConfig& config = config_module().config;
    if (start == 1) {
        if (config.job_lines_state == 0 && !config.job_lines.empty()) {
            write_job_lines(config.job_lines);
            config.job_lines_state = 1;
        }
    } else if (start == 0) {
        if (config.job_lines_state == 1 && !config.end_of_job_lines.empty()) {
            write_job_lines(config.end_of_job_lines);
            config.job_lines_state = 0;
        }
    }
    return 1;
}

int restart_job_lines()
{
    load_printer_cfg();
    PrinterConfig& config = config_module().config;
    // Closes an open job first. The state drops to 0 even without end lines, so that the block
    // below can send the start lines again.
    if (config.job_lines_state == 1) {
        if (!config.end_of_job_lines.empty())
            write_job_lines(config.end_of_job_lines);
        config.job_lines_state = 0;
    }
    if (config.job_lines_state == 0 && !config.job_lines.empty()) {
        write_job_lines(config.job_lines);
        config.job_lines_state = 1;
    }
    return 1;
}

// Does not load anything; the reference shows later loads and resets too.
const PrinterConfig& printer_cfg()
{
    return config_module().config;
}

// Goes further than reset_printer_cfg: the paper rows, the device names and the job-line state
// return to their initial values too.
void printer_cfg_module_reset()
{
    config_module() = ConfigModule {};
}
