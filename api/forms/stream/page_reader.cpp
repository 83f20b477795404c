#include "api/forms/stream/page_reader.h"

#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_identify.h"
#include "api/forms/stream/page_reader_internal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

using namespace stream_reader;

constexpr char escape = 27;

PageRecord* assemble_lines(KelForm& form, PageSlot slot, int max_lines,
    const std::optional<std::string>* line0, bool whole_buffer);

// Where the line from start ends in data[start, length): at a line feed, or (except in
// fixed records) at a form feed, which sets form_feed; length when neither comes. In fixed
// records a line feed that is the buffer's last byte ends nothing.
std::int32_t line_end(
    const char* data, std::int32_t start, std::int32_t length, bool records, bool& form_feed)
{
    const auto span = static_cast<std::size_t>(length - start);
    const char* from = data + start;
    const auto* newline = static_cast<const char*>(std::memchr(from, '\n', span));
    std::int32_t end = newline ? static_cast<std::int32_t>(newline - data) : length;
    if (records)
        return end == length - 1 ? length : end;
    const auto* page_end
        = static_cast<const char*>(std::memchr(from, '\f', static_cast<std::size_t>(end - start)));
    if (page_end) {
        form_feed = true;
        return static_cast<std::int32_t>(page_end - data);
    }
    return end;
}

void refill_line_buffer(KelForm& form)
{
    LineBuffer& old = form.line_buffer;
    const std::int32_t chunk = std::max<std::int32_t>(old.chunk_size, 1);
    const std::int32_t rest = old.data ? old.length - old.position : 0;
    LineBuffer fresh;
    fresh.chunk_size = chunk;
    fresh.data = std::make_unique<char[]>(static_cast<std::size_t>(chunk) + 1 + rest);
    if (rest > 0)
        std::memcpy(
            fresh.data.get(), old.data.get() + old.position, static_cast<std::size_t>(rest));
    std::size_t got = 0;
    if (form.stream)
        got = std::fread(fresh.data.get() + rest, 1, static_cast<std::size_t>(chunk), form.stream);
    if (got < static_cast<std::size_t>(chunk))
        form.reader.end_of_data = true;
    form.read_position += static_cast<long>(got);
    fresh.carried = rest;
    fresh.stream_bytes = static_cast<std::int32_t>(got);
    fresh.length = rest + static_cast<std::int32_t>(got);
    fresh.data[fresh.length] = '\0';
    retire_line_buffer(form);
    form.line_buffer = std::move(fresh);
}

bool is_blank_line(const char* line)
{
    for (; *line; ++line) {
        if (!std::isspace(static_cast<unsigned char>(*line)))
            return false;
    }
    return true;
}

// Job information pairs of a control record: "name=value" pieces ended by "|", else an
// escape, else "%"; the last piece counts only when a separator follows it. Names are map
// keys, texts that end at a NUL byte: a pair whose name is empty or holds a NUL is ignored.
void set_job_info_pairs(std::string_view line, RecordMap<std::string>& job_info)
{
    if (line.size() <= 10 || (line[2] != '%' && line[3] != '%'))
        return;
    const std::size_t bar = line.find('|');
    if (bar == std::string_view::npos)
        return;
    std::string_view rest = line.substr(bar + 1);
    while (rest.size() >= 3) {
        std::size_t separator = rest.find('|');
        if (separator == std::string_view::npos)
            separator = rest.find(escape);
        if (separator == std::string_view::npos)
            separator = rest.find('%');
        if (separator == std::string_view::npos)
            break;
        const std::string_view pair = rest.substr(0, separator);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && equals > 0
            && pair.substr(0, equals).find('\0') == std::string_view::npos)
            job_info.set(pair.substr(0, equals), std::string(pair.substr(equals + 1)));
        rest = rest.substr(separator + 1);
    }
}

// The inherited control record of a page in the slot.
std::optional<std::string> inherited_line0(KelForm& form, PageSlot slot)
{
    if (slot == PageSlot::next && form.current_page)
        return form.current_page->line0;
    if (slot == PageSlot::third && form.next_page)
        return form.next_page->line0;
    if (const char* record = KelGetDefaultLine0())
        return std::string(record);
    return std::nullopt;
}

// The page before the slot's, whose job information a new page starts from.
// Plain report text: pages identified by form type.

ErrorWord read_report(KelForm& form, PageSlot slot, int& outcome)
{
    if (!identify_page(form, slot, nullptr)) {
        outcome = 2;
        return 0;
    }
    if (!finish_page(form, slot))
        return kel_fail(ERR_MISSING_ARGUMENT);
    outcome = 1;
    return 0;
}

ErrorWord run_reader(KelForm& form, PageSlot slot, int& outcome)
{
    switch (form.page_type) {
    case 'C':
        return read_csv_record(form, slot, outcome);
    case 'D':
        return read_delimited_record(form, slot, outcome);
    case 'R':
        return read_fixed_record(form, slot, outcome);
    case 'V':
    case 'F':
        return read_positioned_page(form, slot, form.page_type, outcome);
    case 'E':
        return read_embedded(form, slot, outcome);
    default:
        return read_report(form, slot, outcome);
    }
}

// Whether the page starts a new document: its form type's document condition holds, or, for
// a form type without one, the page opens a run of pages of that form type.
void mark_document_start(KelForm& form, PageSlot slot, PageRecord& page)
{
    FormType* form_type = page.form_type;
    if (!form_type)
        return;
    if (!form_type->document_condition.empty()) {
        if (page_condition_holds(form, slot, form_type->document_condition)
            || form_type->run->run_counter == 1)
            page.flags |= page_flag_new_document;
        return;
    }
    if (++form_type->run->run_counter == 1)
        page.flags |= page_flag_new_document;
}

} // namespace

namespace stream_reader {

std::int32_t record_chunk_size(std::int32_t record_length)
{
    const std::int64_t size = std::int64_t {std::max(record_length, 0)} + record_chunk_extra;
    return static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX - 1));
}

bool stream_at_end(const KelForm& form)
{
    if (!form.stream)
        return true;
    return form.reader.end_of_data && form.line_buffer.position >= form.line_buffer.length;
}

// Moves the current line buffer to the old-buffer queue: earlier pages may point into it.
// A buffer nothing was cut from is freed instead.
void retire_line_buffer(KelForm& form)
{
    LineBuffer& buffer = form.line_buffer;
    if (buffer.data && buffer.position > 0)
        form.old_line_buffers.push_back(std::move(buffer));
    buffer.data.reset();
    buffer.length = 0;
    buffer.position = 0;
    buffer.carried = 0;
    buffer.stream_bytes = 0;
}

// Makes text the line buffer's content (record and positioned readers build a page's text
// themselves).
void use_text_as_buffer(KelForm& form, std::string_view text)
{
    const std::int32_t chunk = form.line_buffer.chunk_size;
    retire_line_buffer(form);
    LineBuffer& buffer = form.line_buffer;
    buffer.data = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buffer.data.get(), text.data(), text.size());
    buffer.data[text.size()] = '\0';
    buffer.length = static_cast<std::int32_t>(text.size());
    buffer.chunk_size = chunk;
}

// Reads more of the stream behind the unread rest of the buffer.
const PageRecord* page_before(KelForm& form, PageSlot slot)
{
    if (slot == PageSlot::next)
        return form.current_page.get();
    if (slot == PageSlot::third)
        return form.next_page.get();
    return nullptr;
}

long bytes_left_in_stream(std::FILE* stream)
{
    if (!stream)
        return 0;
    const long here = std::ftell(stream);
    if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0)
        return 0;
    const long end = std::ftell(stream);
    std::fseek(stream, here, SEEK_SET);
    return end > here ? end - here : 0;
}

// One line of at most limit - 1 bytes, as fgets reads it; nullopt at the end of the stream.
std::optional<std::string> read_stream_line(std::FILE* stream, int limit)
{
    if (!stream)
        return std::nullopt;
    std::string line;
    line.resize(static_cast<std::size_t>(limit));
    if (!std::fgets(line.data(), limit, stream))
        return std::nullopt;
    // fgets stops at a line feed; NUL bytes inside the line are kept up to it.
    const char* start = line.data();
    const void* newline = std::memchr(start, '\n', static_cast<std::size_t>(limit - 1));
    std::size_t length
        = newline ? static_cast<const char*>(newline) - start + 1 : std::strlen(start);
    line.resize(length);
    return line;
}

void strip_line_end(std::string& line)
{
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

// Form types in name order that a reader of the letter tries.
std::vector<FormType*> candidates(KelForm& form, char letter)
{
    std::vector<FormType*> found;
    for (FormType& form_type : form.form_types) {
        if (form_type_candidate_for(form, form_type, letter))
            found.push_back(&form_type);
    }
    return found;
}

// Cuts the line buffer into the slot's page (new), with the end-of-data flag set so that no
// more of the stream is read.
PageRecord* cut_buffer_into_page(KelForm& form, PageSlot slot)
{
    const bool end_of_data = form.reader.end_of_data;
    form.reader.end_of_data = true;
    PageRecord* page = assemble_lines(form, slot, 0, nullptr, true);
    form.reader.end_of_data = end_of_data;
    // What a dropped blank page left is not the start of another page.
    form.line_buffer.position = form.line_buffer.length;
    return page;
}

// Gives the page each candidate in turn; the first that matches keeps it. 1 for a match, 0
// for none (the page is freed then).
ErrorWord match_page(
    KelForm& form, PageSlot slot, FormType& form_type, long start_offset, int& outcome)
{
    PageRecord* page = page_slot(form, slot).get();
    if (!page)
        return 0;
    page->form_type = &form_type;
    if (!form_type_matches(form, slot, form_type)) {
        page->form_type = nullptr;
        return 0;
    }
    page->start_offset = start_offset;
    if (!finish_page(form, slot))
        return kel_fail(ERR_MISSING_ARGUMENT);
    outcome = 1;
    return 0;
}

} // namespace stream_reader

std::unique_ptr<PageRecord>& page_slot(KelForm& form, PageSlot slot)
{
    switch (slot) {
    case PageSlot::next:
        return form.next_page;
    case PageSlot::third:
        return form.third_page;
    default:
        return form.current_page;
    }
}

bool data_stream_ended(const KelForm& form)
{
    return stream_at_end(form);
}

void free_page(KelForm& form, PageSlot slot)
{
    page_slot(form, slot).reset();
}

ErrorWord read_page(KelForm& form, PageSlot slot)
{
    // Where the current page's data ends: the first byte not yet cut into a page.
    form.end_page_offset
        = form.read_position - (form.line_buffer.length - form.line_buffer.position);
    bool skipped = false;
    for (;;) {
        if (stream_at_end(form)) {
            if (!skipped)
                form.end_page_offset = -1;
            return kel_fail(ERR_END);
        }
        int outcome = 0;
        const long position_before = form.read_position;
        const char* buffer_before = form.line_buffer.data.get();
        const std::int32_t buffer_position_before = form.line_buffer.position;
        if (ErrorWord error = run_reader(form, slot, outcome))
            return error;
        // A reader that neither made a page nor moved on would be asked again forever.
        if (outcome != 1 && form.read_position == position_before
            && form.line_buffer.data.get() == buffer_before
            && form.line_buffer.position == buffer_position_before) {
            form.reader.end_of_data = true;
            form.line_buffer.position = form.line_buffer.length;
        }
        if (outcome == 2)
            skipped = true;
        if (outcome != 1)
            continue;
        PageRecord& page = *page_slot(form, slot);
        if (!skipped)
            form.end_page_offset = -1;
        for (FormType& form_type : form.form_types) {
            if (&form_type != page.form_type)
                form_type.run->run_counter = 0;
        }
        if (!(page.flags & page_flag_one_instance))
            mark_document_start(form, slot, page);
        return 0;
    }
}

char* read_line(KelForm& form)
{
    LineBuffer& buffer = form.line_buffer;
    if (!buffer.data) {
        buffer.data = std::make_unique<char[]>(static_cast<std::size_t>(buffer.chunk_size) + 1);
        buffer.length = 0;
        buffer.position = 0;
    }
    const bool records = form.page_type == 'R';
    for (;;) {
        char* data = buffer.data.get();
        const std::int32_t length = buffer.length;
        const std::int32_t end
            = line_end(data, buffer.position, length, records, form.reader.form_feed);
        if (end < length) {
            char* line = data + buffer.position;
            data[end] = '\0';
            std::int32_t next = end + 1;
            while (next < length && data[next] == '\r')
                ++next;
            buffer.position = next;
            overstrike_merge(line);
            return line;
        }
        if (!form.reader.end_of_data) {
            refill_line_buffer(form);
            continue;
        }
        if (buffer.position >= length)
            return nullptr;
        char* line = data + buffer.position;
        data[length] = '\0';
        buffer.position = length;
        if (!records)
            overstrike_merge(line);
        return line;
    }
}

void give_back_last_line(KelForm& form, PageRecord& page)
{
    if (page.lines.empty())
        return;
    char* line = page.lines.back();
    page.lines.pop_back();
    LineBuffer* buffer = &form.line_buffer;
    // The line may lie in an earlier buffer: undo the refills made since.
    while (buffer->data
        && !(line >= buffer->data.get() && line < buffer->data.get() + buffer->length + 1)) {
        if (form.old_line_buffers.empty())
            return;
        const std::int32_t carried = buffer->carried;
        form.read_position -= buffer->stream_bytes;
        if (form.stream)
            std::fseek(form.stream, form.read_position, SEEK_SET);
        LineBuffer previous = std::move(form.old_line_buffers.back());
        form.old_line_buffers.pop_back();
        previous.position = previous.length - carried;
        form.line_buffer = std::move(previous);
        form.reader.end_of_data = false;
        buffer = &form.line_buffer;
    }
    if (!buffer->data)
        return;
    char* data = buffer->data.get();
    const std::int32_t start = static_cast<std::int32_t>(line - data);
    std::int32_t terminator = buffer->position - 1;
    while (terminator > start && data[terminator] == '\r')
        --terminator;
    if (buffer->position >= buffer->length && data[terminator] != '\0')
        terminator = buffer->length; // the unterminated last line of the data
    // Bytes the overstrike merge freed become carriage returns again, so that the line reads
    // back the same.
    for (std::int32_t at = start + static_cast<std::int32_t>(std::strlen(line)); at < terminator;
         ++at)
        data[at] = '\r';
    if (terminator < buffer->length)
        data[terminator] = form.reader.form_feed ? '\f' : '\n';
    form.reader.form_feed = false;
    buffer->position = start;
}

PageRecord* assemble_page(
    KelForm& form, PageSlot slot, int max_lines, const std::optional<std::string>* line0)
{
    return assemble_lines(form, slot, max_lines, line0, false);
}

namespace {

// Page assembly; with whole_buffer, form feeds end lines but not the page (the text of one
// record or positioned page is one page whatever bytes it holds).
PageRecord* assemble_lines(KelForm& form, PageSlot slot, int max_lines,
    const std::optional<std::string>* line0, bool whole_buffer)
{
    std::unique_ptr<PageRecord>& record = page_slot(form, slot);
    const bool existed = record != nullptr;
    if (existed) {
        PageRecord& page = *record;
        page.instances.clear();
        page.sections.clear();
        page.variables.clear();
        if (!page.image_file.empty())
            std::remove(page.image_file.c_str());
        page.image_file.clear();
        page.image_data_length = 0;
        page.image_data_offset = 0;
        page.flags = page_flag_new;
        page.number = form.reader.page_counter;
    } else {
        if (form.page_type != 'V' && stream_at_end(form))
            return nullptr;
        record = std::make_unique<PageRecord>();
        PageRecord& page = *record;
        page.number = ++form.reader.page_counter;
        page.start_offset
            = form.read_position - (form.line_buffer.length - form.line_buffer.position);
        page.flags = page_flag_new;
        page.line0 = line0 ? *line0 : inherited_line0(form, slot);
    }
    PageRecord& page = *record;
    bool own_line0 = false;
    while ((whole_buffer || !form.reader.form_feed) && !stream_at_end(form)) {
        if (max_lines > 0 && static_cast<int>(page.lines.size()) >= max_lines)
            break;
        char* line = read_line(form);
        if (!line)
            break;
        if (whole_buffer)
            form.reader.form_feed = false;
        if (page.lines.empty() && !own_line0 && line[0] == escape && line[1] == '%') {
            page.line0 = std::string(line);
            RecordMap<std::string> job_info = page.job_info;
            set_job_info_pairs(line, job_info);
            page.job_info = std::move(job_info);
            own_line0 = true;
            continue;
        }
        if (page.lines.empty() && !existed && !own_line0 && page.line0) {
            RecordMap<std::string> job_info;
            set_job_info_pairs(*page.line0, job_info);
            page.job_info = std::move(job_info);
        }
        page.lines.push_back(line);
    }
    if (!existed && form.page_type != 'R' && form.page_type != 'V'
        && std::all_of(page.lines.begin(), page.lines.end(), is_blank_line)) {
        record.reset();
        return nullptr;
    }
    return &page;
}

} // namespace

void read_line0_job_info(std::string_view line0, RecordMap<std::string>& job_info)
{
    set_job_info_pairs(line0, job_info);
}

void overstrike_merge(char* line)
{
    if (!line)
        return;
    char* first_return = std::strchr(line, '\r');
    if (!first_return)
        return;
    const std::size_t old_end = std::strlen(line);
    std::size_t end = static_cast<std::size_t>(first_return - line);
    std::size_t segment = end + 1;
    while (segment <= old_end) {
        std::size_t at = 0;
        std::size_t i = segment;
        for (; i < old_end && line[i] != '\r'; ++i, ++at) {
            const char below = at < end ? line[at] : ' ';
            if (at >= end || below == ' ' || below == '_')
                line[at] = line[i];
        }
        // Only bytes before the segment can be written over, so reading stays ahead of writing.
        end = std::max(end, at);
        segment = i + 1;
    }
    line[end] = '\0';
    for (std::size_t i = end + 1; i < old_end; ++i)
        line[i] = '\r';
}

bool form_type_candidate_for(const KelForm&, const FormType& form_type, char letter)
{
    return form_type.type_letter == letter;
}

void page_reader_reset()
{
    forget_pending_job_info();
}
