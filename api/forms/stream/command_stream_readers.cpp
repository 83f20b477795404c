// Command-stream readers: positioned text (V, "itext" placed by inches), formatted text (F,
// "move" and "text") and embedded print data (E, blocks of report text and data-group lines
// behind "print_data" and "data" commands, with job information). Stream lines are outside
// data: they are evaluated without access to the environment, files or the server.
#include "api/core/services/c_number_text.h"
#include "api/forms/definition/command_parser.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/definition/form_evaluate.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_identify.h"
#include "api/forms/stream/page_reader_internal.h"
#include "api/forms/definition/stream_commands.h"
#include "base/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace stream_reader {

namespace {

struct ReaderModuleState {
    // Job information of an embedded print-data stream waiting for its next page; one for
    // the whole process.
    std::optional<RecordMap<std::string>> pending_job_info;
};

ReaderModuleState& module_state()
{
    static ReaderModuleState state;
    return state;
}

// A record reader's chunk: the record length and a little more.
} // namespace

struct PlacedText {
    double down = 0;
    double across = 0;
    std::string text;
};

// What one run of commands leaves behind, kept apart from any form type so that the same texts can
// be laid out anew for each candidate. Without content no page is made of it.
struct PositionedPage {
    std::map<std::string, PlacedText> texts;
    RecordMap<std::string> job_info;
    bool content = false;
    long image_command_offset = 0;
    long image_data_offset = 0;
    std::int32_t image_data_length = 0;
};

void place_text(PositionedPage& page, double down, double across, std::string text)
{
    char key[96];
    // The map's text order serves as the page order: blank padding sorts "  2.5000" before "
    // 10.0000". Subtracting across from 1000 puts the rightmost text of a height first, as 5
    // inches gives 995 and 1 inch gives 999. Two texts at the same spot to four decimals share a
    // key, and the later replaces the earlier.
    std::snprintf(key, sizeof key, "%8.4lf %8.4lf", down, 1000 - across);
    page.texts[key] = PlacedText {down, across, std::move(text)};
    page.content = true;
}

// Turns the placed texts into rows of characters by the form type's offsets and pitches. Rows only
// move forward, which works because the map is sorted by height.
std::string lay_out_texts(const PositionedPage& page, const FormType& form_type)
{
    std::string text;
    std::size_t line_start = 0;
    long row = 0;
    for (const auto& [key, placed] : page.texts) {
        // With a top offset of 0.5 and 6 lines per inch, a text 2.5 inches down lands in row 12,
        // counted from 0. Positions above or left of the offsets go to row or column 0.
        const long wanted_row = std::max(
            0L, static_cast<long>((placed.down - form_type.top_offset) * form_type.lines_per_inch));
        const long column = std::max(0L,
            static_cast<long>(
                (placed.across - form_type.left_offset) * form_type.characters_per_inch));
        // Page coordinates far outside any sheet are clamped rather than padded out.
        const long row_limit = 10000;
        const long column_limit = 4096;
        const long target = std::min(wanted_row, row_limit);
        while (row < target) {
            text += '\n';
            line_start = text.size();
            ++row;
        }
        const std::size_t at
            = line_start + static_cast<std::size_t>(std::min(column, column_limit));
        if (text.size() < at)
            text.append(at - text.size(), ' ');
        // Overwrites what stands at the column instead of pushing it aside, so a text further
        // right keeps its column when a text to its left is filled in afterwards. Only the part
        // beyond the row's present end makes it longer.
        const std::size_t overlap = std::min(placed.text.size(), text.size() - at);
        text.replace(at, overlap, placed.text);
    }
    return text;
}

// Lines that are empty or hold just blanks and tabs count as comments too.
bool is_comment_line(std::string_view line)
{
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return true;
    line.remove_prefix(start);
    return line.front() == '#' || line.front() == '\'' || line.starts_with("comment(");
}

// Passes the stream over a command's inline bytes; a count beyond the stream's end is an
// error rather than a jump past it.
ErrorWord skip_inline_bytes(KelForm& form, const CFD& command)
{
    if (command.inline_length > 0) {
        const long left = bytes_left_in_stream(form.stream);
        if (command.inline_length > left) {
            // Moving to the end and marking the data as used up keeps a later read from taking the
            // middle of the inline bytes for command lines.
            std::fseek(form.stream, 0, SEEK_END);
            form.read_position = std::ftell(form.stream);
            form.reader.end_of_data = true;
            return kel_fail(ERR_END, "inline data runs past the end of the data stream");
        }
        std::fseek(form.stream, command.inline_length, SEEK_CUR);
    }
    // The stream's own position replaces the running sum, so the two agree before the next line is
    // read.
    form.read_position = std::ftell(form.stream);
    return 0;
}

// Reads command lines up to "formfeed" (or the end of the stream) into the page.
ErrorWord read_positioned_commands(KelForm& form, PageSlot slot, char letter, PositionedPage& page)
{
    // A page starts with the job information of the page before it; its own "jobinfo" commands
    // then add to or replace single entries.
    if (const PageRecord* before = page_before(form, slot))
        page.job_info = before->job_info;
    double down = 0;
    double across = 0;
    for (;;) {
        // Taken before the line is read, so that an image's command offset points at the command
        // and not behind it.
        const long line_offset = form.read_position;
        auto line = read_stream_line(form.stream, command_line_limit);
        if (!line) {
            form.reader.end_of_data = true;
            return 0;
        }
        form.read_position += static_cast<long>(line->size());
        if (is_comment_line(*line))
            continue;
        CFD command;
        // A line that does not parse is passed over and does not fail the page.
        if (KelParseCFD(*line, command) != 0)
            continue;
        const std::string_view name = command.arguments[0];
        if (name == "formfeed")
            return 0;
        CommandValues values;
        // Only commands whose arguments may hold expressions here are evaluated. "move" is not
        // among them, so its coordinates are read as the plain numbers in the line.
        const bool evaluated = name == "jobinfo" || name == "signature_data" || name == "verify"
            || (letter == 'V' && name == "itext") || (letter == 'F' && name == "text");
        if (evaluated) {
            ScopedExpressionAccess outside_data(ExpressionAccess::none);
            if (ErrorWord error = KelEvalCFD(&form, command, values))
                return error;
        }
        if (name == "jobinfo" && command.argument_count >= 3) {
            page.job_info.set(command.arguments[1], std::string(command.arguments[2]));
        } else if (name == "svg") {
            page.content = true;
        } else if (letter == 'V' && name == "itext" && command.argument_count >= 4) {
            place_text(page, leading_double(command.arguments[1]),
                leading_double(command.arguments[2]), std::string(command.arguments[3]));
        } else if (letter == 'F' && name == "move" && command.argument_count >= 3) {
            // The position stays in force for the "text" commands that follow, until the next
            // "move".
            down = leading_double(command.arguments[1]);
            across = leading_double(command.arguments[2]);
        } else if (letter == 'F' && name == "text" && command.argument_count >= 2) {
            place_text(page, down, across, std::string(command.arguments[1]));
        } else if (name == "tiff" || name == "png" || name == "jpeg") {
            // Only the place and length of the image are noted, and a later image on the page
            // replaces them. The bytes themselves are skipped below.
            page.image_command_offset = line_offset;
            page.image_data_offset = form.read_position;
            page.image_data_length = command.inline_length;
            page.content = true;
        } else if (name == "signature_data" && letter == 'V') {
            if (command.inline_length > 0 && command.argument_count >= 2) {
                // The read position is now just behind the command line, where the signature's
                // bytes begin; it has to be noted before they are skipped.
                form.signature_data.push_back(
                    SignatureData {command.inline_length, form.read_position,
                        std::string(command.argument_count >= 3 ? command.arguments[2] : "")});
            }
        } else if (name == "verify" && letter == 'V') {
            if (ErrorWord error = SpecialCFD(&form, command, false))
                return error;
        }
        // Runs for every parsed command except "formfeed", so that inline bytes are not read as
        // command lines.
        if (ErrorWord error = skip_inline_bytes(form, command))
            return error;
    }
}

// Reads one page of commands and tries the form types in order until one matches. Outcome is 1 for
// a match and 2 when none fits; it is left as it was when the commands held no content.
ErrorWord read_positioned_page(KelForm& form, PageSlot slot, char letter, int& outcome)
{
    const long start_offset = form.read_position;
    PositionedPage page;
    if (ErrorWord error = read_positioned_commands(form, slot, letter, page))
        return error;
    if (!page.content)
        return 0;
    for (FormType& form_type : form.form_types) {
        // A form type without letter and name also takes V pages.
        const bool fits = form_type.type_letter == letter
            || (letter == 'V' && form_type.type_letter == 0 && form_type.name.empty());
        if (!fits)
            continue;
        // The layout is done again for each form type because offsets and pitches differ, and the
        // page cut in the attempt before is freed before the new one is made.
        use_text_as_buffer(form, lay_out_texts(page, form_type));
        form.line_buffer.chunk_size = form.line_buffer.length;
        free_page(form, slot);
        PageRecord* record = cut_buffer_into_page(form, slot);
        if (!record)
            continue;
        record->job_info = page.job_info;
        if (ErrorWord error = match_page(form, slot, form_type, start_offset, outcome))
            return error;
        if (outcome == 1) {
            record->image_command_offset = page.image_command_offset;
            if (letter == 'V') {
                record->image_data_offset = page.image_data_offset;
                record->image_data_length = page.image_data_length;
                form.inline_file.drop();
                form.inline_file.stream_offset = 0;
            }
            return 0;
        }
    }
    // Removes the page left by the last attempt that did not match.
    free_page(form, slot);
    outcome = 2;
    return 0;
}

// Gives the job information being gathered for the next page. On first use it starts as a copy of
// that of the page before the slot, or empty without one, and later "jobinfo" lines add to the
// same set until a page is identified.
RecordMap<std::string>& pending_job_info(KelForm& form, PageSlot slot)
{
    auto& pending = module_state().pending_job_info;
    if (!pending) {
        if (const PageRecord* before = page_before(form, slot))
            pending = before->job_info;
        else
            pending.emplace();
    }
    return *pending;
}

// The lines of a data block as a data-group page referring to the page before the slot.
ErrorWord make_data_group_page(
    KelForm& form, PageSlot slot, DataGroup& group, long block_offset, int& outcome)
{
    // The current slot has no page before it to refer to, so a data group there ends in the error
    // below.
    PageRecord* reference = nullptr;
    if (slot == PageSlot::next)
        reference = form.current_page.get();
    else if (slot == PageSlot::third)
        reference = form.next_page.get();
    if (!reference)
        return kel_fail(ERR_MISSING_ARGUMENT);

    auto page = std::make_unique<PageRecord>();
    page->number = reference->number;
    page->flags = page_flag_one_instance;
    page->start_offset = block_offset;
    page->line0 = reference->line0;
    page->form_type = reference->form_type;
    page->instances.set("", &group);
    page->image_data_length = form.inline_file.length;
    page->image_data_offset = form.inline_file.stream_offset;
    form.inline_file.drop();
    form.inline_file.stream_offset = 0;
    auto& pending = module_state().pending_job_info;
    // The pending set is copied and not cleared, so the next page identified from report text
    // still receives it.
    page->job_info = pending ? *pending : reference->job_info;

    LineBuffer& buffer = form.line_buffer;
    char* data = buffer.data.get();
    // The block's last byte gives way to the closing zero, so "A\nB\n" gives the lines "A" and "B"
    // with no empty one after them.
    if (buffer.length > 0)
        data[buffer.length - 1] = '\0';
    std::int32_t at = 0;
    while (at < buffer.length) {
        char* line = data + at;
        std::int32_t end = at;
        while (end < buffer.length && data[end] != '\n' && data[end] != '\f' && data[end] != '\0')
            ++end;
        const bool last = end >= buffer.length || data[end] == '\0';
        // The index can equal the length, which fits because the buffer was allocated one byte
        // longer than the block.
        data[std::min(end, buffer.length)] = '\0';
        at = end + 1;
        // Carriage returns behind a line end are dropped, or they would open the next line.
        while (at < buffer.length && data[at] == '\r')
            ++at;
        overstrike_merge(line);
        page->lines.push_back(line);
        if (last)
            break;
    }
    // Marks the block as used up, so that the next call reads a new command line instead of taking
    // these lines for report text.
    buffer.position = buffer.length;
    page_slot(form, slot) = std::move(page);
    outcome = 1;
    return 0;
}

ErrorWord read_print_data_block(KelForm& form, std::int32_t count)
{
    const long left = bytes_left_in_stream(form.stream);
    // The count comes from the stream, so it is compared with the bytes that are left before
    // memory of that size is requested.
    if (count > left) {
        zun_logerr("Data stream block of %d bytes at offset %ld runs past the end (%ld left)",
            count, form.read_position, left);
        form.reader.end_of_data = true;
        return kel_fail(ERR_END, "data block runs past the end of the data stream");
    }
    retire_line_buffer(form);
    LineBuffer& buffer = form.line_buffer;
    buffer.chunk_size = count;
    buffer.data = std::make_unique<char[]>(static_cast<std::size_t>(count) + 1);
    const std::size_t got
        = std::fread(buffer.data.get(), 1, static_cast<std::size_t>(count), form.stream);
    // A short read is not an error here: the bytes that came are kept and the end of data is
    // noted.
    if (got < static_cast<std::size_t>(count))
        form.reader.end_of_data = true;
    buffer.length = static_cast<std::int32_t>(got);
    buffer.data[buffer.length] = '\0';
    form.read_position += static_cast<long>(got);
    return 0;
}

// Does one step per call. While text is left in the line buffer it cuts the next page from it;
// otherwise it reads one command line first. Comments, lines that do not parse and "jobinfo"
// return 0 with outcome untouched.
ErrorWord read_embedded(KelForm& form, PageSlot slot, int& outcome)
{
    if (form.line_buffer.position >= form.line_buffer.length) {
        const long line_offset = form.read_position;
        auto line = read_stream_line(form.stream, command_line_limit);
        if (!line) {
            form.reader.end_of_data = true;
            return kel_fail(ERR_END);
        }
        form.read_position += static_cast<long>(line->size());
        if (is_comment_line(*line))
            return 0;
        CFD command;
        if (KelParseCFD(*line, command) != 0)
            return 0;
        CommandValues values;
        {
            ScopedExpressionAccess outside_data(ExpressionAccess::none);
            if (ErrorWord error = KelEvalCFD(&form, command, values))
                return error;
        }
        RecordMap<std::string>& pending = pending_job_info(form, slot);
        const std::string_view name = command.arguments[0];
        if (name == "jobinfo") {
            // A "type" entry opens a new set: what was gathered or inherited is dropped before the
            // entry itself is stored.
            if (command.argument_count >= 2 && command.arguments[1] == "type")
                pending.clear();
            if (command.argument_count >= 3)
                pending.set(command.arguments[1], std::string(command.arguments[2]));
            return 0;
        }
        if (name == "data" || name == "print_data") {
            const std::int32_t count = command.inline_length;
            // The argument count includes the command name, so "data" must have three arguments
            // behind it, the last naming the data group.
            if (count <= 0 || (name == "data" && command.argument_count != 4))
                return kel_fail(ERR_END);
            if (ErrorWord error = read_print_data_block(form, count))
                return error;
            const std::string_view group_name
                = name == "data" ? command.arguments[3] : std::string_view();
            // With a group name and a current page the block becomes a data-group page at once. In
            // other cases it is treated as report text and goes on to be identified below.
            if (!group_name.empty() && form.current_page) {
                FormType* form_type = form.current_page->form_type;
                DataGroup* group = form_type ? form_type->data_groups.get(group_name) : nullptr;
                if (!group)
                    return kel_fail(ERR_MISSING_ARGUMENT);
                // The offset passed is that of the block's first byte, directly behind the command
                // line.
                return make_data_group_page(
                    form, slot, *group, line_offset + static_cast<long>(line->size()), outcome);
            }
            // Remembered until a page is identified. Only the first page of the block then gets
            // this offset and the new-document flag, since the value goes back to -1 there.
            form.reader.pending_start_offset = line_offset;
        } else {
            if (ErrorWord error = SpecialCFD(&form, command, false))
                return error;
            form.read_position = std::ftell(form.stream);
        }
    }

    // Has to be noted before identify_page, which may use up the text. It separates outcome 2,
    // text that matched nothing, from 0, no text at all.
    const bool had_text = form.line_buffer.position < form.line_buffer.length;
    const bool end_of_data = form.reader.end_of_data;
    // What follows the block in the stream is commands, not more report text, so the block is
    // presented as the end of the data. The real flag is put back right after.
    form.reader.end_of_data = true;
    auto& pending = module_state().pending_job_info;
    const int identified = identify_page(form, slot, pending ? &*pending : nullptr);
    form.reader.end_of_data = end_of_data;
    if (!identified) {
        outcome = had_text ? 2 : 0;
        return 0;
    }
    // The page has its job information now; the next page starts again from a copy of the page
    // before it.
    pending.reset();
    PageRecord& page = *page_slot(form, slot);
    if (form.reader.pending_start_offset != -1) {
        page.start_offset = form.reader.pending_start_offset;
        page.flags |= page_flag_new_document;
        form.reader.pending_start_offset = -1;
    }
    if (!finish_page(form, slot))
        return kel_fail(ERR_MISSING_ARGUMENT);
    outcome = 1;
    return 0;
}

// The set belongs to the process and not to a form, so without this call job information left by
// one stream would reach the pages of the next.
void forget_pending_job_info()
{
    module_state() = ReaderModuleState {};
}

} // namespace stream_reader
