// Record readers: comma-separated (C), delimited (D) and fixed-length (R) records, one record
// a page, each cut into one line per field.
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_reader_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace stream_reader {

// Commas outside quotes become line feeds, and the quotes around a field are dropped. A doubled
// quote is tested before a single one, so it adds one quote character without opening or closing
// anything: a,"b,c",d gives the lines a / b,c / d, and "say ""hi""" gives say "hi".
std::string csv_fields_as_lines(std::string_view record)
{
    std::string text;
    text.reserve(record.size());
    bool quoted = false;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const char c = record[i];
        if (c == '"' && i + 1 < record.size() && record[i + 1] == '"') {
            text += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            text += '\n';
        } else {
            text += c;
        }
    }
    return text;
}

ErrorWord read_csv_record(KelForm& form, PageSlot slot, int& outcome)
{
    // The offset is kept before the read moves on; it becomes the page's start offset when a form
    // type matches.
    const long record_offset = form.read_position;
    auto line = read_stream_line(form.stream, record_line_limit);
    if (!line) {
        form.reader.end_of_data = true;
        std::fseek(form.stream, form.read_position, SEEK_SET);
        return kel_fail(ERR_END);
    }
    // Counted before the line end is stripped, so that the position stays equal to the bytes taken
    // from the stream.
    form.read_position += static_cast<long>(line->size());
    strip_line_end(*line);
    // The first record that is not blank becomes the header. It then equals itself below and gives
    // no page, as does a later repeat of it; outcome stays as the caller set it.
    if (form.header_names.empty())
        form.header_names = *line;
    if (*line == form.header_names)
        return 0;
    use_text_as_buffer(form, csv_fields_as_lines(*line));
    free_page(form, slot);
    if (!cut_buffer_into_page(form, slot))
        return 0;
    // The fields are cut the same way for every form type here, so one page is offered to each in
    // turn and the first match keeps it.
    for (FormType* form_type : candidates(form, 'C')) {
        if (ErrorWord error = match_page(form, slot, *form_type, record_offset, outcome))
            return error;
        if (outcome == 1)
            return 0;
    }
    free_page(form, slot);
    return 0;
}

// With separators given, each such character ends a field and quotes are plain text: "|;" cuts
// a|b;c into three lines. Without them the record is comma-separated with quotes. State 0 is
// outside quotes, 2 inside them, and 1 just after a quote read inside them, whose meaning the next
// character settles: another quote adds one, a comma ends the field. So "a,""b""",c gives a,"b" /
// c.
std::string delimited_fields_as_lines(std::string_view record, std::string_view separators)
{
    std::string text;
    text.reserve(record.size());
    if (!separators.empty()) {
        for (const char c : record)
            text += separators.find(c) != std::string_view::npos ? '\n' : c;
        return text;
    }
    int state = 0;
    bool quoted = false;
    for (const char c : record) {
        if (c == '"') {
            if (state == 0) {
                quoted = true;
                state = 2;
            } else if (state == 1) {
                text += '"';
                state = 2;
            } else if (quoted) {
                state = 1;
            } else {
                text += '"';
            }
        } else if (c == ',') {
            if (state == 0) {
                quoted = false;
                text += '\n';
            } else if (state == 1) {
                text += '\n';
                quoted = false;
                state = 0;
            } else if (!quoted) {
                text += '\n';
                state = 0;
            } else {
                text += ',';
            }
        } else {
            if (state == 0)
                quoted = false;
            else if (state == 1)
                state = 2;
            text += c;
        }
    }
    return text;
}

ErrorWord read_delimited_record(KelForm& form, PageSlot slot, int& outcome)
{
    const long record_offset = form.read_position;
    auto line = read_stream_line(form.stream, record_line_limit);
    if (!line) {
        form.reader.end_of_data = true;
        std::fseek(form.stream, form.read_position, SEEK_SET);
        return kel_fail(ERR_END);
    }
    form.read_position += static_cast<long>(line->size());
    strip_line_end(*line);
    for (FormType* form_type : candidates(form, 'D')) {
        // Length and separators belong to the form type, so the chunk size is set and the record
        // cut afresh for each candidate.
        form.line_buffer.chunk_size = record_chunk_size(form_type->length);
        use_text_as_buffer(form, delimited_fields_as_lines(*line, form_type->separators));
        free_page(form, slot);
        if (!cut_buffer_into_page(form, slot))
            continue;
        if (ErrorWord error = match_page(form, slot, *form_type, record_offset, outcome))
            return error;
        if (outcome == 1)
            return 0;
    }
    free_page(form, slot);
    return 0;
}

// The offsets are decimal numbers parted by blanks, counted from the start of the record; each
// starts a new line. "3 5" cuts ABCDEFG into ABC / DE / FG. The list ends at the first thing that
// is not a number.
std::string fixed_fields_as_lines(std::string_view record, std::string_view offsets)
{
    std::string text;
    text.reserve(record.size() + 16);
    // strtol needs a terminating NUL, which a string_view does not promise.
    const std::string list(offsets);
    const char* cursor = list.c_str();
    long previous = 0;
    const long length = static_cast<long>(record.size());
    for (;;) {
        char* end = nullptr;
        const long offset = std::strtol(cursor, &end, 10);
        if (end == cursor)
            break;
        cursor = end;
        // Fields cannot run backwards: a smaller offset than the last is passed over, while an
        // equal one gives an empty line.
        if (offset < 0 || offset < previous)
            continue;
        // An offset beyond the record is held to its end, so previous never exceeds the length and
        // the substr calls cannot throw.
        const long cut = std::min(offset, length);
        text.append(record.substr(
            static_cast<std::size_t>(previous), static_cast<std::size_t>(cut - previous)));
        text += '\n';
        previous = cut;
    }
    text.append(record.substr(static_cast<std::size_t>(previous)));
    return text;
}

ErrorWord read_fixed_record(KelForm& form, PageSlot slot, int& outcome)
{
    const long record_offset = form.read_position;
    std::fseek(form.stream, record_offset, SEEK_SET);
    const long left = bytes_left_in_stream(form.stream);
    // Skipping over records no form type takes must still end at the end of the data.
    if (left <= 0) {
        form.reader.end_of_data = true;
        return kel_fail(ERR_END);
    }
    for (FormType* form_type : candidates(form, 'R')) {
        if (form_type->length <= 0)
            continue;
        const auto length = static_cast<std::size_t>(form_type->length);
        form.line_buffer.chunk_size = record_chunk_size(form_type->length);
        std::fseek(form.stream, record_offset, SEEK_SET);
        // Checked before the buffer is made, so that a large length in a form type takes no more
        // memory than the stream has bytes.
        if (static_cast<long>(length) > left) {
            form.reader.end_of_data = true;
            return kel_fail(ERR_END);
        }
        std::string record(length, '\0');
        if (std::fread(record.data(), 1, length, form.stream) < length) {
            form.reader.end_of_data = true;
            return kel_fail(ERR_END);
        }
        use_text_as_buffer(form, fixed_fields_as_lines(record, form_type->separators));
        free_page(form, slot);
        if (cut_buffer_into_page(form, slot)) {
            if (ErrorWord error = match_page(form, slot, *form_type, record_offset, outcome))
                return error;
            if (outcome == 1) {
                // The position moves by the length of the form type that matched: a record at 400
                // with length 80 leaves it at 480.
                form.read_position = record_offset + static_cast<long>(length);
                return 0;
            }
        }
        std::fseek(form.stream, record_offset, SEEK_SET);
    }
    free_page(form, slot);
    // With no match there is no record length to step by, so the search goes on a fixed distance
    // ahead: from 400 to 1424.
    form.read_position = record_offset + record_resync_bytes;
    std::fseek(form.stream, form.read_position, SEEK_SET);
    return 0;
}

} // namespace stream_reader
