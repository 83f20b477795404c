// COLD text copy: the copy back end, the zone test of fixed and proportional texts, the
// copy of data lines and the clipboard road.
// The request headers come before any Qt header, whose keyword macros would read their
// field names as keywords.
#include "api/core/services/temp_name.h"

#include "client/viewer/cold/cold_copy.h"
#include "client/viewer/cold/cold_state.h"

#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_data_file.h"
#include "api/forms/render/form_render.h"
#include "api/forms/stream/line0_record.h"
#include "base/log.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/tasutil/file_helpers.h"
#include "client/lib/tasutil/login_state.h"
#include "client/viewer/display/page_state.h"
#include "platform/win/clipboard.h"
#include "platform/win/message.h"

#include <cmath>
#include <memory>
#include <new>

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Argument 0 is the command's name and its parameters start at 1; the index must lie within the
// argument array.
std::string_view word(const CFD& command, int index)
{
    return command.arguments[static_cast<std::size_t>(index)];
}

// The number sits in the upper 16 bits, so 0x00E60000 gives 230.
std::uint32_t error_number(ErrorWord error)
{
    return static_cast<std::uint32_t>(error) >> 16;
}

// Removes a file when it goes out of scope, unless told to keep it.
class RemovedFile {
public:
    // An empty path means there is nothing to remove, which is how a caller's own file is kept.
    explicit RemovedFile(std::string path)
        : path_(std::move(path))
    {
    }
    ~RemovedFile()
    {
        if (!path_.empty())
            std::remove(path_.c_str());
    }
    // A copy would remove the same path a second time, perhaps after the name had been used again.
    RemovedFile(const RemovedFile&) = delete;
    RemovedFile& operator=(const RemovedFile&) = delete;

private:
    std::string path_;
};

void write_character(ColdCopyContext& context, char c)
{
    // A run of 0 marks text at a new position, which begins on a new output line. The move and
    // itext commands set it back to 0; later texts then continue the same line.
    if (context.run == 0)
        std::fputc('\n', context.output);
    std::fputc(static_cast<unsigned char>(c), context.output);
    ++context.run;
}

// Decides character by character, by the centre of its cell. At 10 characters per unit and s.x = 1
// the centres are 1.05, 1.15, 1.25, so a zone with left 1 and width 0.2 takes the first two.
void place_fixed(ColdCopyContext& context, std::string_view text)
{
    ColdDrawState& s = cold_state();
    const double w = 1 / s.chars_per_unit;
    const double h = 1 / s.lines_per_unit;
    // s.y is taken as the lower edge of the line, so half a line height above it is the middle
    // that must fall in the zone.
    const double middle = s.y - h / 2;
    if (!(context.top <= middle && middle <= context.top + context.height))
        return;
    double centre = s.x + w / 2;
    for (const char c : text) {
        if (context.left <= centre && centre <= context.left + context.width)
            write_character(context, c);
        centre += w;
    }
    // The position moves past the whole text, including characters outside the zone, so that a
    // following text starts at its proper column.
    s.x += static_cast<double>(text.size()) * w;
}

// Measured on the screen context of the active page window's graphics view, in a font a
// hundred times the point size so that the widths keep their fractions.
void place_proportional(ColdCopyContext& context, std::string_view text)
{
    ColdDrawState& s = cold_state();
    const PageState* page = active_page_state();
    if (!page || !page->graphics_view)
        return;
    const win::HWND view = page->graphics_view;
    const win::HDC dc = win::GetDC(view);
    if (!dc)
        return;
    // A negative height asks for the character height rather than the cell height. The clamp holds
    // the product to 1,000,000 either way, well inside an int.
    const int height = -100 * std::clamp(device_pixels(s.point_size), -10000, 10000);
    const win::HFONT font = win::CreateFont(height, 0, 0, 0, 400, 0, 0, 0,
        static_cast<win::DWORD>(cold_font_settings().char_set), 0, 0, 2, 0, s.typeface);
    if (!font) {
        win::ReleaseDC(view, dc);
        return;
    }
    const win::HFONT previous = win::SelectObject(dc, font);
    const double size = win::GetDeviceCaps(dc, win::HORZSIZE);
    // HORZSIZE is in millimetres, and 2540 is 25.4 times the hundredfold font. A screen of 1920
    // pixels over 508 mm gives 9600, so an extent of 960 is a tenth of an inch. A size of 0 gives
    // 0 and skips the text.
    const double per_inch = size > 0 ? win::GetDeviceCaps(dc, win::HORZRES) * 2540.0 / size : 0;
    if (per_inch > 0 && context.top <= s.y && s.y <= context.top + context.height) {
        double x = s.x;
        for (const char c : text) {
            win::SIZE extent {};
            if (!win::GetTextExtentPoint32(dc, std::string_view(&c, 1), &extent))
                extent = win::SIZE {};
            // Here the left edge of the character decides, whereas fixed text goes by the centre
            // of the cell.
            if (context.left <= x && x <= context.left + context.width)
                write_character(context, c);
            x += extent.cx / per_inch;
        }
        s.x = x;
    }
    // The font can be deleted only once it is no longer selected, and the context must be released
    // with the window it came from.
    win::SelectObject(dc, previous);
    win::DeleteObject(font);
    win::ReleaseDC(view, dc);
}

void place_text(ColdCopyContext& context, std::string_view text)
{
    const ColdDrawState& s = cold_state();
    // Both densities are divisors in the fixed placement, so a zero in either one stops the text
    // here.
    if (text.empty() || s.chars_per_unit == 0 || s.lines_per_unit == 0)
        return;
    if (cold_fixed_spacing())
        place_fixed(context, text);
    else
        place_proportional(context, text);
}

// Writes the part of lines first to last that falls in the zone. An empty path or a range outside
// the zone still counts as success; only a file that cannot be opened gives false.
bool copy_data_lines(ColdCopyContext& context, std::string_view path, long first, long last)
{
    if (path.empty())
        return true;
    const std::string file_path(path);
    FilePtr file(std::fopen(file_path.c_str(), "rb"), &std::fclose);
    if (!file) {
        zun_logerr("Can't open data file [%s] to read.", file_path.c_str());
        return false;
    }
    ColdDrawState& s = cold_state();
    if (line0_init(file.get())) {
        // A density of 0 in the record leaves the value set by earlier form commands in force.
        if (const double lpi = line0_lpi(); lpi != 0)
            s.lines_per_unit = lpi;
        if (const double cpi = line0_cpi(); cpi != 0)
            cold_set_chars_per_unit(cpi);
    }
    // Read only now, because the record just examined may have changed both densities.
    const double lpu = s.lines_per_unit;
    const double cpu = s.chars_per_unit;
    // Zone values from callers may be huge or not numbers: the conversions saturate.
    const long first_line = std::max<long>(first, device_pixels((context.top - s.y) * lpu + static_cast<double>(first) + 1));
    const long last_line = std::min<long>(last, device_pixels((context.top - s.y + context.height) * lpu + static_cast<double>(first)));
    // Columns count from 1; the lower bound keeps first_column - 1 from going negative before it
    // becomes an unsigned offset.
    const long first_column = std::max<long>(1, device_pixels((context.left - s.x) * cpu + 2));
    const long last_column = device_pixels((context.left - s.x + context.width) * cpu + 1);
    if (last_line < first || first_line > last)
        return true;
    std::string line;
    // Lines vary in length, so the ones before the range have to be read and skipped rather than
    // jumped over.
    for (long number = 1; number <= last_line && cold_read_data_line(file.get(), line); ++number) {
        if (number < first || number < first_line)
            continue;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // Written as "%.*s" writes: up to a NUL byte.
        line.resize(std::min(line.size(), line.find('\0')));
        const auto from = static_cast<std::size_t>(first_column - 1);
        // A line too short to reach the zone leaves this empty and still gets its line feed, so
        // the rows of the copy stay in step with the page.
        std::string_view columns;
        if (from < line.size() && last_column >= first_column)
            columns = std::string_view(line).substr(from, static_cast<std::size_t>(last_column - first_column + 1));
        std::fwrite(columns.data(), 1, columns.size(), context.output);
        std::fputc('\n', context.output);
    }
    return true;
}

void move_to(const CFD& command)
{
    ColdDrawState& s = cold_state();
    const std::string_view ya = word(command, 1);
    const std::string_view xa = word(command, 2);
    const double y = arg_double(ya) * s.vertical_unit;
    const double x = arg_double(xa) * s.horizontal_unit;
    // An R or r anywhere in the argument makes it an offset from the current position. With a unit
    // of 0.5, "2R" adds 1, while "2" with adjust 0.25 and include 3 sets 1 - 0.25 + 3 = 3.75.
    const auto relative = [](std::string_view text) { return text.find_first_of("Rr") != std::string_view::npos; };
    s.y = relative(ya) ? s.y + y : y - s.adjust_y + s.include_y;
    s.x = relative(xa) ? s.x + x : x - s.adjust_x + s.include_x;
    // The down command returns to this column.
    s.line_start_x = s.x;
}

void print_lines(KelForm* form, const CFD& command, ColdCopyContext& context)
{
    std::string path;
    bool temporary = false;
    if (KelFormDataFile(form, &command, path, temporary) != 0) {
        if (temporary && !path.empty())
            std::remove(path.c_str());
        // From here the path may become the page's own data file, so the flag must be cleared or
        // the removal at the end would delete that file.
        temporary = false;
        path.clear();
        const char type = cold_state().page_type;
        // For other page types the path stays empty and copy_data_lines writes nothing.
        if (type == 'C' || type == 'M')
            path = context.data_path;
    }
    copy_data_lines(context, path, arg_int(word(command, 1)), arg_int(word(command, 2)));
    if (temporary)
        std::remove(path.c_str());
}

// The whole data file as clipboard text: the printer set-up record left out, carriage
// returns dropped and every line ended by a carriage return and a line feed.
std::optional<std::string> clipboard_text(win::HWND window, std::string_view path, int& result)
{
    // result is what the caller should answer when no text comes back: 1 for nothing to copy, 0
    // for failure. An empty path gives 0, and a read error number 3 counts as nothing to copy.
    result = 0;
    if (path.empty())
        return std::nullopt;
    std::optional<std::string> text;
    const std::string file(path);
    if (const ErrorWord error = IuFileToDesc(text, file.c_str())) {
        result = error_number(error) == 3 ? 1 : 0;
        return std::nullopt;
    }
    result = 1;
    if (!text)
        return std::nullopt;
    std::string_view body(*text);
    if (body.size() >= 2 && body[0] == '\x1b' && body[1] == '%') {
        const std::size_t end = body.find('\n');
        // Without a line feed the set-up record is the whole file, so there is no text, yet result
        // stays 1.
        if (end == std::string_view::npos)
            return std::nullopt;
        body.remove_prefix(end + 1);
    }
    std::string out;
    try {
        // Each line feed can grow by one carriage return, so reserving for that here keeps the
        // later push_backs from allocating outside the try block. For "a\r\nb\n" it reserves 5 + 1
        // + 2 = 8 and 6 are used.
        const auto feeds = static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
        out.reserve(body.size() + 1 + feeds);
    } catch (const std::bad_alloc&) {
        TasPromptErr(window, "NO_MEMORY");
        result = 0;
        return std::nullopt;
    } catch (const std::length_error&) {
        TasPromptErr(window, "NO_MEMORY");
        result = 0;
        return std::nullopt;
    }
    for (const char c : body) {
        // Dropping every carriage return and adding one before each line feed gives the same
        // result for files with either line ending.
        if (c == '\r')
            continue;
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

int copy_file_to_clipboard(win::HWND window, std::string_view path)
{
    int result = 0;
    const std::optional<std::string> text = clipboard_text(window, path, result);
    // Leaving before the clipboard is opened keeps its present contents when there is nothing to
    // put there.
    if (!text)
        return result;
    if (!win::OpenClipboard(window))
        return 0;
    win::EmptyClipboard();
    const bool set = win::SetClipboardText(*text);
    // Closed even when setting the text failed, since an open clipboard is barred to other
    // windows.
    win::CloseClipboard();
    return set ? 1 : 0;
}

// A page copied whole into the caller's file: the same text the clipboard would get.
int copy_file_to_output(win::HWND window, std::string_view path, std::string_view output)
{
    int result = 0;
    const std::optional<std::string> text = clipboard_text(window, path, result);
    const std::string name(output);
    // Opened even when there is no text, so the caller then finds an empty file instead of old
    // contents.
    FilePtr file(std::fopen(name.c_str(), "wb"), &std::fclose);
    if (!file) {
        zun_logerr("Can't open temp file [%s] to write.\n", name.c_str());
        return 0;
    }
    if (text && std::fwrite(text->data(), 1, text->size(), file.get()) != text->size())
        return 0;
    // Buffered bytes may reach the disk only at the close, so its result counts too. release()
    // keeps the pointer from closing the file a second time.
    return std::fclose(file.release()) == 0 ? result : 0;
}

} // namespace

// Called by the renderer for the form's commands, it moves a position through the shared drawing
// state and writes only text that falls in the zone. Commands it does not know are passed over,
// and the answer is 0 in every case.
int cold_copy_cb(KelForm* form, const CFD* command)
{
    if (!form || !command)
        return 0;
    // The context is attached only while TasColdCopyData renders, so without it there is nowhere
    // to write.
    auto* context = static_cast<ColdCopyContext*>(KelFormGetUserData(form));
    if (!context || !context->output)
        return 0;
    ColdDrawState& s = cold_state();
    const std::string_view name = word(*command, 0);
    if (name == "adjust") {
        s.adjust_y = arg_double(word(*command, 1));
        s.adjust_x = arg_double(word(*command, 2));
    } else if (name == "includeoffset") {
        s.include_y = arg_double(word(*command, 1));
        s.include_x = arg_double(word(*command, 2));
    } else if (name == "down") {
        s.x = s.line_start_x;
        // The argument counts lines: at 6 lines per unit, 3 moves down by 0.5.
        s.y += arg_double(word(*command, 1)) / s.lines_per_unit;
    } else if (name == "scale") {
        s.vertical_unit = arg_double(word(*command, 1));
        s.horizontal_unit = arg_double(word(*command, 2));
    } else if (name == "size") {
        cold_cmd_size(word(*command, 1));
    } else if (name == "symbolset") {
        s.symbol_set = std::string(word(*command, 1).substr(0, 7));
    } else if (name == "typeface") {
        cold_cmd_typeface(word(*command, 1), word(*command, 2), word(*command, 3));
    } else if (name == "horizontal") {
        cold_cmd_horizontal(word(*command, 1));
    } else if (name == "vertical") {
        cold_cmd_vertical(word(*command, 1));
    } else if (name == "cpi") {
        cold_cmd_cpi(word(*command, 1));
    } else if (name == "lpi") {
        // This uses the vertical unit in force now; a later scale command does not recompute the
        // density.
        s.lines_per_unit = arg_double(word(*command, 1)) / s.vertical_unit;
    } else if (name == "move") {
        move_to(*command);
        context->run = 0;
    } else if (name == "itext") {
        // Unlike move, itext takes its position as absolute and does not look for an R.
        s.y = arg_double(word(*command, 1)) * s.vertical_unit - s.adjust_y + s.include_y;
        s.x = arg_double(word(*command, 2)) * s.horizontal_unit - s.adjust_x + s.include_x;
        s.line_start_x = s.x;
        context->run = 0;
        place_text(*context, word(*command, 3));
    } else if (name == "text") {
        // With proportional spacing only itext produces output.
        if (cold_fixed_spacing())
            place_text(*context, word(*command, 1));
    } else if (name == "print") {
        print_lines(form, *command, *context);
    }
    return 0;
}

// Without a zone or a form the data file is copied whole; otherwise the form is rendered with
// cold_copy_cb, which collects the text of the zone in a file. That file is either the caller's or
// a temporary one that then goes to the clipboard. The answer is 1 for success and 0 for failure.
int TasColdCopyData(win::HWND window, std::string_view group, std::string_view name,
    std::string_view data_path, double top, double left, double width, double height,
    char page_type, std::optional<std::string_view> output_path, ErrorWord status)
{
    ColdCopyContext context;
    context.data_path = std::string(data_path);
    context.top = top;
    context.left = left;
    context.width = width;
    context.height = height;
    ColdDrawState& s = cold_state();
    s.page_type = page_type;
    // A width or height of exactly 0 asks for the whole page. Only page type F may go on to
    // rendering with an empty name.
    if (width == 0 || height == 0 || (name.empty() && page_type != 'F')) {
        if (output_path)
            return copy_file_to_output(window, data_path, *output_path);
        return copy_file_to_clipboard(window, data_path);
    }
    cold_state_reset();
    if (!TasColdCheckForm(group, name))
        return 0;
    KelForm* form = cold_open_form();

    std::string output;
    if (output_path) {
        output = std::string(*output_path);
    } else if (const ErrorWord error = KelTemp(output, "ccd")) {
        TasErr(window, "cold", __LINE__, nullptr, error);
        return 0;
    }
    // The temporary file goes on every path; a caller's file stays.
    RemovedFile temporary(output_path ? std::string() : output);
    // Declared after the object that removes the file, so on an early return it is closed first;
    // Windows does not normally remove a file that is still open.
    FilePtr out(std::fopen(output.c_str(), "wb"), &std::fclose);
    if (!out) {
        zun_logerr("Can't open temp file [%s] to write.\n", output.c_str());
        return 0;
    }
    // The pointer stays null when there is no data path or the file cannot be opened, and the seek
    // is then made with null.
    FilePtr data(nullptr, &std::fclose);
    if (!data_path.empty())
        data.reset(std::fopen(context.data_path.c_str(), "rb"));

    context.output = out.get();
    s.form_group = std::string(group);
    s.font_files.clear();
    // The context lives on this stack frame, so the form must not keep the pointer after the
    // rendering; it is cleared below whether or not an error came up.
    KelFormSetUserData(form, &context);
    ErrorWord error = KelFormSeek(form, data.get(), 0);
    if (error == 0) {
        const std::string user = IloginGetUser();
        error = KelFormRender(form, page_type, cold_mode_letter(), status, user.c_str(), cold_copy_cb);
    }
    KelFormSetUserData(form, nullptr);
    cold_remove_font_files();
    // Error 230 passes without a message. After any error the function still goes on, so the text
    // gathered up to then is delivered.
    if (error != 0 && error_number(error) != 230)
        TasErr(win::GetActiveWindow(), "cold", __LINE__, nullptr, error);
    data.reset();
    context.output = nullptr;
    // The output must be closed before the clipboard copy reads it back by name, or text still in
    // the buffer would be missing.
    const bool written = std::fclose(out.release()) == 0;
    if (output_path)
        return written ? 1 : 0;
    return written ? copy_file_to_clipboard(window, output) : 0;
}

// An empty output_path selects the clipboard and any other text names the file to write. The
// string itself is not changed, and the status passed on is 0.
int cold_copy_forward(win::HWND window, const std::string& group, const std::string& name,
    const std::string& data_path, double top, double left, double width, double height,
    int page_type, std::string& output_path)
{
    std::optional<std::string_view> output;
    if (!output_path.empty())
        output = output_path;
    return TasColdCopyData(window, group, name, data_path, top, left, width, height,
        static_cast<char>(page_type), output, 0);
}
