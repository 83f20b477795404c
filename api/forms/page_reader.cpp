/*
 * Cuts a data stream into pages and finds the form type of each. read_page loops over run_reader,
 * which picks a reader by the form's page type letter; the reader answers through outcome: 0 to go
 * on reading, 1 for a matched page in the slot, 2 for text passed over without a match. Record and
 * positioned readers rewrite their input as plain lines, install it as the line buffer and let
 * assemble_page cut it like report text. Page lines are pointers into line buffers, so a buffer
 * that lines were cut from is queued, not freed, when a new one replaces it.
 */
#include "api/forms/page_reader.h"

#include "api/core/c_number_text.h"
#include "api/forms/command_parser.h"
#include "api/forms/expression_services.h"
#include "api/forms/form_evaluate.h"
#include "api/forms/kel_form.h"
#include "api/forms/page_identify.h"
#include "api/forms/page_navigation.h"
#include "api/forms/stream_commands.h"
#include "base/log.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

constexpr char escape = 27;
// Both limits are fgets buffer sizes, so one call yields at most one byte less; a longer line
// arrives in pieces.
constexpr int record_line_limit = 50000;
constexpr int command_line_limit = 8192;
constexpr std::int32_t record_chunk_extra = 257;
constexpr long record_resync_bytes = 1024;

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

bool stream_at_end(const KelForm& form)
{
    if (!form.stream)
        return true;
    // end_of_data only says that the last read came up short. Bytes may still wait in the buffer,
    // so the stream counts as ended only when those are cut as well.
    return form.reader.end_of_data && form.line_buffer.position >= form.line_buffer.length;
}

// Moves the current line buffer to the old-buffer queue: earlier pages may point into it.
// A buffer nothing was cut from is freed instead.
void retire_line_buffer(KelForm& form)
{
    LineBuffer& buffer = form.line_buffer;
    // A position above 0 means that lines were handed out, and pages may hold pointers to them.
    // Moving the buffer into the queue keeps its bytes at the same address.
    if (buffer.data && buffer.position > 0)
        form.old_line_buffers.push_back(std::move(buffer));
    // Resets the members both after a move and after a drop, so that stream_at_end and the next
    // reader see an empty buffer.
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
    // The chunk size belongs to the form's reading, not to this text, so it is carried over to the
    // new buffer.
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
void refill_line_buffer(KelForm& form)
{
    LineBuffer& old = form.line_buffer;
    const std::int32_t chunk = std::max<std::int32_t>(old.chunk_size, 1);
    // With length 100, position 90 and a chunk of 50, rest is 10: the ten unread bytes go to the
    // front, up to 50 new ones follow, and one more byte holds the terminator. A line broken by
    // the chunk's end thus becomes whole again.
    const std::int32_t rest = old.data ? old.length - old.position : 0;
    LineBuffer fresh;
    fresh.chunk_size = chunk;
    fresh.data = std::make_unique<char[]>(static_cast<std::size_t>(chunk) + 1 + rest);
    if (rest > 0)
        std::memcpy(fresh.data.get(), old.data.get() + old.position, static_cast<std::size_t>(rest));
    std::size_t got = 0;
    if (form.stream)
        got = std::fread(fresh.data.get() + rest, 1, static_cast<std::size_t>(chunk), form.stream);
    // A short read marks the end. When the stream's size is an exact multiple of the chunk, the
    // end shows only at the next refill, which gets 0 bytes.
    if (got < static_cast<std::size_t>(chunk))
        form.reader.end_of_data = true;
    form.read_position += static_cast<long>(got);
    // give_back_last_line needs both numbers to undo this refill: carried tells where the older
    // buffer stood, stream_bytes how far to move the stream back.
    fresh.carried = rest;
    fresh.stream_bytes = static_cast<std::int32_t>(got);
    fresh.length = rest + static_cast<std::int32_t>(got);
    fresh.data[fresh.length] = '\0';
    // Must come after the copy of the unread rest, because a buffer nothing was cut from is freed
    // here.
    retire_line_buffer(form);
    form.line_buffer = std::move(fresh);
}

bool is_blank_line(const char* line)
{
    for (; *line; ++line) {
        // The cast matters: isspace is undefined for negative char values, which bytes above 127
        // give where char is signed.
        if (!std::isspace(static_cast<unsigned char>(*line)))
            return false;
    }
    return true;
}

// Job information pairs of a control record: "name=value" pieces ended by "|", else an
// escape, else "%"; the last piece counts only when a separator follows it.
void set_job_info_pairs(std::string_view line, RecordMap<std::string>& job_info)
{
    // The length test comes first, so that the two index reads stay inside the line.
    if (line.size() <= 10 || (line[2] != '%' && line[3] != '%'))
        return;
    const std::size_t bar = line.find('|');
    if (bar == std::string_view::npos)
        return;
    std::string_view rest = line.substr(bar + 1);
    while (rest.size() >= 3) {
        // A bar anywhere in the rest wins over an earlier escape or percent sign: "a=1%b=2|" is
        // one pair, a with the value "1%b=2". From "n=v|m=w" only n is stored, since no separator
        // follows m=w.
        std::size_t separator = rest.find('|');
        if (separator == std::string_view::npos)
            separator = rest.find(escape);
        if (separator == std::string_view::npos)
            separator = rest.find('%');
        if (separator == std::string_view::npos)
            break;
        const std::string_view pair = rest.substr(0, separator);
        const std::size_t equals = pair.find('=');
        // The first equals sign splits the pair, so "k=a=b" stores "a=b" under k. Pieces without a
        // name are passed over, and a repeated name keeps its last value.
        if (equals != std::string_view::npos && equals > 0)
            job_info.set(pair.substr(0, equals), std::string(pair.substr(equals + 1)));
        rest = rest.substr(separator + 1);
    }
}

// The inherited control record of a page in the slot.
std::optional<std::string> inherited_line0(KelForm& form, PageSlot slot)
{
    // When a page precedes the slot, its record is taken even if it has none; the default applies
    // only where no page precedes.
    if (slot == PageSlot::next && form.current_page)
        return form.current_page->line0;
    if (slot == PageSlot::third && form.next_page)
        return form.next_page->line0;
    if (const char* record = KelGetDefaultLine0())
        return std::string(record);
    return std::nullopt;
}

// The page before the slot's, whose job information a new page starts from.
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
    // The stream's position is restored before returning. A stream that cannot tell its position
    // or seek to its end reports 0 bytes left, so callers refuse any positive count.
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
    // Fills the buffer with zeros, so the search below finds no stale line feed behind what fgets
    // wrote.
    line.resize(static_cast<std::size_t>(limit));
    if (!std::fgets(line.data(), limit, stream))
        return std::nullopt;
    // fgets stops at a line feed; NUL bytes inside the line are kept up to it.
    const char* start = line.data();
    const void* newline = std::memchr(start, '\n', static_cast<std::size_t>(limit - 1));
    // The line feed is counted, so "ab\n" has length 3 and callers can add the size to
    // read_position. Without a line feed, at the limit or on the last line, the text runs to the
    // terminator.
    std::size_t length = newline ? static_cast<const char*>(newline) - start + 1 : std::strlen(start);
    line.resize(length);
    return line;
}

void strip_line_end(std::string& line)
{
    // The feed has to go first to uncover the return. One of each is removed at most: "ab\r\r\n"
    // becomes "ab\r".
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

// Form types in name order that a reader of the letter tries.
std::vector<FormType*> candidates(KelForm& form, char letter)
{
    // The pointers stay valid while the list is used, since a RecordMap never moves its records.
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
    // With the flag set, read_line returns the unterminated last line instead of refilling, which
    // would mix bytes of the following record into this page. The old value is put back because
    // the stream itself may go on.
    form.reader.end_of_data = true;
    PageRecord* page = assemble_page(form, slot, 0, nullptr);
    form.reader.end_of_data = end_of_data;
    return page;
}

// Gives the page each candidate in turn; the first that matches keeps it. 1 for a match, 0
// for none (the page is freed then).
ErrorWord match_page(KelForm& form, PageSlot slot, FormType& form_type, long start_offset,
    int& outcome)
{
    // Tries the one given form type on the page in the slot. A mismatch is no error: outcome stays
    // as it was, form_type returns to null, and the caller frees the page or cuts it anew for the
    // next candidate.
    PageRecord* page = page_slot(form, slot).get();
    if (!page)
        return 0;
    page->form_type = &form_type;
    if (!form_type_matches(form, slot, form_type)) {
        page->form_type = nullptr;
        return 0;
    }
    // Replaces the offset that assemble_page derived from the rewritten text, whose length can
    // differ from that of the record in the stream.
    page->start_offset = start_offset;
    if (!finish_page(form, slot))
        return kel_fail(ERR_MISSING_ARGUMENT);
    outcome = 1;
    return 0;
}

// ---- C: comma-separated records ----

std::string csv_fields_as_lines(std::string_view record)
{
    std::string text;
    text.reserve(record.size());
    bool quoted = false;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const char c = record[i];
        // The doubled quote is tested before the single one, which would otherwise switch quoting
        // off and on again and lose the character. The record a,"b,c",d""e becomes the three lines
        // a then b,c then d"e.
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
    const long record_offset = form.read_position;
    auto line = read_stream_line(form.stream, record_line_limit);
    if (!line) {
        form.reader.end_of_data = true;
        // Seeking also clears the stream's end-of-file mark, and it leaves the stream right behind
        // the last line that was read.
        std::fseek(form.stream, form.read_position, SEEK_SET);
        return kel_fail(ERR_END);
    }
    form.read_position += static_cast<long>(line->size());
    strip_line_end(*line);
    // The first line that is not empty becomes the header. The comparison below then passes over
    // that line itself and every later copy of it, for example where exports were joined; outcome
    // stays 0, so read_page simply asks for the next record.
    if (form.header_names.empty())
        form.header_names = *line;
    if (*line == form.header_names)
        return 0;
    use_text_as_buffer(form, csv_fields_as_lines(*line));
    // The slot is emptied first because assemble_page extends a page it finds there instead of
    // starting a new one.
    free_page(form, slot);
    if (!cut_buffer_into_page(form, slot))
        return 0;
    // The split into fields does not depend on the form type, so one cut page serves all
    // candidates here, unlike in the delimited and fixed-length readers.
    for (FormType* form_type : candidates(form, 'C')) {
        if (ErrorWord error = match_page(form, slot, *form_type, record_offset, outcome))
            return error;
        if (outcome == 1)
            return 0;
    }
    free_page(form, slot);
    return 0;
}

// ---- D: delimited records ----

std::string delimited_fields_as_lines(std::string_view record, std::string_view separators)
{
    std::string text;
    text.reserve(record.size());
    // With separators given, each of their characters ends a field and quotes are plain text: ";|"
    // splits a;b|c into three lines.
    if (!separators.empty()) {
        for (const char c : record)
            text += separators.find(c) != std::string_view::npos ? '\n' : c;
        return text;
    }
    // State 0 is outside quotes, 2 inside them, and 1 just behind a quote that either closes the
    // field or is the first of a pair. The record "a""b,c",d goes 2, 1, 2 over its first quotes,
    // keeps the comma while in state 2, reaches 1 at the closing quote and 0 at the next comma,
    // giving a"b,c and d. An empty quoted field gives an empty line.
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
            // A plain character right behind a closing quote goes back to the quoted state, so
            // "a"b,c stays one field, ab,c.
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
        // Set before the text is installed, since use_text_as_buffer passes the current chunk size
        // on to the new buffer.
        form.line_buffer.chunk_size = std::max(form_type->length, 0) + record_chunk_extra;
        // Each candidate has its own separators, so the record is split and cut afresh for each. A
        // split that leaves only blank lines rules out just that candidate.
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

// ---- R: fixed-length records ----

std::string fixed_fields_as_lines(std::string_view record, std::string_view offsets)
{
    std::string text;
    text.reserve(record.size() + 16);
    // strtol needs terminated text, which a string_view does not promise.
    const std::string list(offsets);
    const char* cursor = list.c_str();
    long previous = 0;
    const long length = static_cast<long>(record.size());
    for (;;) {
        char* end = nullptr;
        // Cuts at "3 5" turn ABCDEFGH into ABC, DE and FGH. White space between the numbers is
        // skipped by strtol; the first thing that is not a number ends the list.
        const long offset = std::strtol(cursor, &end, 10);
        if (end == cursor)
            break;
        cursor = end;
        // An offset that would step back is ignored, which keeps the piece lengths from going
        // negative.
        if (offset < 0 || offset < previous)
            continue;
        // Offsets behind the record's end are clamped. They still add a line each, possibly an
        // empty one, so the count of lines follows the offset list even for a short record.
        const long cut = std::min(offset, length);
        text.append(record.substr(static_cast<std::size_t>(previous),
            static_cast<std::size_t>(cut - previous)));
        text += '\n';
        previous = cut;
    }
    text.append(record.substr(static_cast<std::size_t>(previous)));
    return text;
}

ErrorWord read_fixed_record(KelForm& form, PageSlot slot, int& outcome)
{
    const long record_offset = form.read_position;
    for (FormType* form_type : candidates(form, 'R')) {
        // The form type's length says how many bytes to read, so without a positive one there is
        // no record to try.
        if (form_type->length <= 0)
            continue;
        const auto length = static_cast<std::size_t>(form_type->length);
        form.line_buffer.chunk_size = form_type->length + record_chunk_extra;
        // Each candidate reads its own length from the same start; the one before it has moved the
        // stream on.
        std::fseek(form.stream, record_offset, SEEK_SET);
        std::string record(length, '\0');
        // The length is held against the bytes left before reading. A remainder shorter than the
        // record ends the data.
        if (static_cast<long>(length) > bytes_left_in_stream(form.stream)
            || std::fread(record.data(), 1, length, form.stream) < length) {
            form.reader.end_of_data = true;
            return kel_fail(ERR_END);
        }
        use_text_as_buffer(form, fixed_fields_as_lines(record, form_type->separators));
        free_page(form, slot);
        if (cut_buffer_into_page(form, slot)) {
            if (ErrorWord error = match_page(form, slot, *form_type, record_offset, outcome))
                return error;
            if (outcome == 1) {
                // read_position moves only on a match, by the matching form type's length: a
                // record of 80 bytes at 200 sets it to 280.
                form.read_position = record_offset + static_cast<long>(length);
                return 0;
            }
        }
        std::fseek(form.stream, record_offset, SEEK_SET);
    }
    free_page(form, slot);
    // No candidate matched, so the search goes on a fixed step further: from offset 2048 at 3072.
    form.read_position = record_offset + record_resync_bytes;
    std::fseek(form.stream, form.read_position, SEEK_SET);
    return 0;
}

// ---- V and F: positioned and formatted text ----

struct PlacedText {
    // Inches from the top and from the left edge; lay_out_texts multiplies them by lines and
    // characters per inch.
    double down = 0;
    double across = 0;
    std::string text;
};

struct PositionedPage {
    std::map<std::string, PlacedText> texts;
    RecordMap<std::string> job_info;
    // Set by text and by image or svg commands. A page where it stays false is not made into a
    // record.
    bool content = false;
    long image_command_offset = 0;
    long image_data_offset = 0;
    std::int32_t image_data_length = 0;
};

void place_text(PositionedPage& page, double down, double across, std::string text)
{
    char key[96];
    // The map's text order becomes the layout order: top to bottom and, at equal height, right to
    // left, because across is subtracted from 1000. Across 2 gives 998.0000 and across 5 gives
    // 995.0000, so the text at 5 comes first. The fixed width makes text order agree with number
    // order for values from 0 up to 1000. A second text at the same place replaces the first.
    std::snprintf(key, sizeof key, "%8.4lf %8.4lf", down, 1000 - across);
    page.texts[key] = PlacedText {down, across, std::move(text)};
    page.content = true;
}

std::string lay_out_texts(const PositionedPage& page, const FormType& form_type)
{
    std::string text;
    std::size_t line_start = 0;
    long row = 0;
    for (const auto& [key, placed] : page.texts) {
        // With a top offset of 0.5 and 6 lines per inch, a text 1.5 inches down lands on row (1.5
        // - 0.5) * 6 = 6, counted from 0. Fractions are cut off, and positions above or left of
        // the offsets go to row or column 0.
        const long wanted_row = std::max(
            0L, static_cast<long>((placed.down - form_type.top_offset) * form_type.lines_per_inch));
        const long column = std::max(0L,
            static_cast<long>((placed.across - form_type.left_offset) * form_type.characters_per_inch));
        // Page coordinates far outside any sheet are clamped rather than padded out.
        const long row_limit = 10000;
        const long column_limit = 4096;
        const long target = std::min(wanted_row, row_limit);
        // Rows are only ever added at the end, which works because the texts come sorted by
        // height. The current row is thus the tail of the text, starting at line_start.
        while (row < target) {
            text += '\n';
            line_start = text.size();
            ++row;
        }
        const std::size_t at = line_start + static_cast<std::size_t>(std::min(column, column_limit));
        if (text.size() < at)
            text.append(at - text.size(), ' ');
        // Characters already at this place are overwritten and the rest extends the row: four
        // characters at column 8 of a row of ten replace two and append two. As the left neighbour
        // is laid down later, it wins where two texts of equal height collide.
        const std::size_t overlap = std::min(placed.text.size(), text.size() - at);
        text.replace(at, overlap, placed.text);
    }
    return text;
}

bool is_comment_line(std::string_view line)
{
    const std::size_t start = line.find_first_not_of(" \t");
    // Empty lines and lines of blanks and tabs count as comments. A bare line feed does not, and
    // goes on to the command parser.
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
        // fseek accepts a target behind the end without complaint, hence the comparison first.
        const long left = bytes_left_in_stream(form.stream);
        if (command.inline_length > left) {
            std::fseek(form.stream, 0, SEEK_END);
            form.read_position = std::ftell(form.stream);
            form.reader.end_of_data = true;
            return kel_fail(ERR_END, "inline data runs past the end of the data stream");
        }
        std::fseek(form.stream, command.inline_length, SEEK_CUR);
    }
    // Taken from the stream instead of added up, so that bytes a command handler may have read are
    // counted too.
    form.read_position = std::ftell(form.stream);
    return 0;
}

// Reads command lines up to "formfeed" (or the end of the stream) into the page.
ErrorWord read_positioned_commands(
    KelForm& form, PageSlot slot, char letter, PositionedPage& page)
{
    // The page starts with a copy of the job information of the page before; jobinfo commands then
    // add to it or replace single values.
    if (const PageRecord* before = page_before(form, slot))
        page.job_info = before->job_info;
    double down = 0;
    double across = 0;
    for (;;) {
        const long line_offset = form.read_position;
        auto line = read_stream_line(form.stream, command_line_limit);
        if (!line) {
            // The stream's end closes a page just as "formfeed" does, so the last page needs no
            // "formfeed" of its own.
            form.reader.end_of_data = true;
            return 0;
        }
        form.read_position += static_cast<long>(line->size());
        if (is_comment_line(*line))
            continue;
        CFD command;
        if (KelParseCFD(*line, command) != 0)
            continue;
        const std::string_view name = command.arguments[0];
        if (name == "formfeed")
            return 0;
        CommandValues values;
        // Only commands whose arguments are used as values are evaluated. The others, "move" and
        // the image commands among them, are taken as written.
        const bool evaluated = name == "jobinfo" || name == "signature_data" || name == "verify"
            || (letter == 'V' && name == "itext") || (letter == 'F' && name == "text");
        if (evaluated) {
            // These expressions come out of the data stream, so they run with access set to none;
            // the guard lasts for this block only.
            ScopedExpressionAccess outside_data(ExpressionAccess::none);
            if (ErrorWord error = KelEvalCFD(&form, command, values))
                return error;
        }
        // arguments[0] is the command's name and is included in the count, so a name and a value
        // make three.
        if (name == "jobinfo" && command.argument_count >= 3) {
            page.job_info.set(command.arguments[1], std::string(command.arguments[2]));
        } else if (name == "svg") {
            page.content = true;
        } else if (letter == 'V' && name == "itext" && command.argument_count >= 4) {
            place_text(page, leading_double(command.arguments[1]),
                leading_double(command.arguments[2]), std::string(command.arguments[3]));
        } else if (letter == 'F' && name == "move" && command.argument_count >= 3) {
            // The position holds until the next "move". Two texts without a "move" between them
            // share a map key, and the later one replaces the earlier.
            down = leading_double(command.arguments[1]);
            across = leading_double(command.arguments[2]);
        } else if (letter == 'F' && name == "text" && command.argument_count >= 2) {
            place_text(page, down, across, std::string(command.arguments[1]));
        } else if (name == "tiff" || name == "png" || name == "jpeg") {
            // The stream still stands behind the command line, so read_position is the first byte
            // of the image. With several images on a page the last one is kept.
            page.image_command_offset = line_offset;
            page.image_data_offset = form.read_position;
            page.image_data_length = command.inline_length;
            page.content = true;
        } else if (name == "signature_data" && letter == 'V') {
            if (command.inline_length > 0 && command.argument_count >= 2) {
                form.signature_data.push_back(SignatureData {command.inline_length,
                    form.read_position,
                    std::string(command.argument_count >= 3 ? command.arguments[2] : "")});
            }
        } else if (name == "verify" && letter == 'V') {
            if (ErrorWord error = SpecialCFD(&form, command, false))
                return error;
        }
        // The inline bytes have to be passed before the next line is read, or binary data would be
        // parsed as commands.
        if (ErrorWord error = skip_inline_bytes(form, command))
            return error;
    }
}

ErrorWord read_positioned_page(KelForm& form, PageSlot slot, char letter, int& outcome)
{
    const long start_offset = form.read_position;
    PositionedPage page;
    if (ErrorWord error = read_positioned_commands(form, slot, letter, page))
        return error;
    // A page without text or image, such as the one between two "formfeed" commands in a row, is
    // passed over with outcome 0.
    if (!page.content)
        return 0;
    for (FormType& form_type : form.form_types) {
        // For V, a form type with neither letter nor name is tried as well.
        const bool fits = form_type.type_letter == letter
            || (letter == 'V' && form_type.type_letter == 0 && form_type.name.empty());
        if (!fits)
            continue;
        // Offsets and pitch differ by form type, so the same texts are laid out anew for each
        // candidate.
        use_text_as_buffer(form, lay_out_texts(page, form_type));
        form.line_buffer.chunk_size = form.line_buffer.length;
        free_page(form, slot);
        PageRecord* record = cut_buffer_into_page(form, slot);
        if (!record)
            continue;
        // Has to stand between the two calls: cutting creates a new record, and the match test may
        // already need the job information.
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
    free_page(form, slot);
    outcome = 2;
    return 0;
}

// ---- E: embedded print data ----

RecordMap<std::string>& pending_job_info(KelForm& form, PageSlot slot)
{
    auto& pending = module_state().pending_job_info;
    // The first command after a finished page starts the set from the preceding page's values. It
    // then collects jobinfo commands until a print-data page takes it over.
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
    PageRecord* reference = nullptr;
    if (slot == PageSlot::next)
        reference = form.current_page.get();
    else if (slot == PageSlot::third)
        reference = form.next_page.get();
    if (!reference)
        return kel_fail(ERR_MISSING_ARGUMENT);

    auto page = std::make_unique<PageRecord>();
    // The page repeats the number, control record and form type of its reference, so the page
    // counter does not move. The one-instance flag makes read_page skip the document-start test
    // for it.
    page->number = reference->number;
    page->flags = page_flag_one_instance;
    page->start_offset = block_offset;
    page->line0 = reference->line0;
    page->form_type = reference->form_type;
    // The index only points at the group; the form type goes on owning it.
    page->instances.set("", &group);
    page->image_data_length = form.inline_file.length;
    page->image_data_offset = form.inline_file.stream_offset;
    form.inline_file.drop();
    form.inline_file.stream_offset = 0;
    auto& pending = module_state().pending_job_info;
    // Copied, not used up: the pending values still wait for the next page of print data.
    page->job_info = pending ? *pending : reference->job_info;

    LineBuffer& buffer = form.line_buffer;
    char* data = buffer.data.get();
    // The block's last byte is taken as its terminator: "a\nb\n" gives the lines a and b.
    if (buffer.length > 0)
        data[buffer.length - 1] = '\0';
    std::int32_t at = 0;
    while (at < buffer.length) {
        char* line = data + at;
        std::int32_t end = at;
        while (end < buffer.length && data[end] != '\n' && data[end] != '\f' && data[end] != '\0')
            ++end;
        // A NUL byte ends the page's lines wherever it stands, while a form feed here only
        // separates lines.
        const bool last = end >= buffer.length || data[end] == '\0';
        data[std::min(end, buffer.length)] = '\0';
        at = end + 1;
        while (at < buffer.length && data[at] == '\r')
            ++at;
        overstrike_merge(line);
        page->lines.push_back(line);
        if (last)
            break;
    }
    // Marks the block as used, so read_embedded goes on with the next command. A position above 0
    // also makes retire_line_buffer queue the buffer instead of freeing it under these lines.
    buffer.position = buffer.length;
    page_slot(form, slot) = std::move(page);
    outcome = 1;
    return 0;
}

ErrorWord read_print_data_block(KelForm& form, std::int32_t count)
{
    // Checked before the allocation, so a count larger than the stream never asks for that much
    // memory.
    const long left = bytes_left_in_stream(form.stream);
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
    const std::size_t got = std::fread(buffer.data.get(), 1, static_cast<std::size_t>(count), form.stream);
    if (got < static_cast<std::size_t>(count))
        form.reader.end_of_data = true;
    buffer.length = static_cast<std::int32_t>(got);
    buffer.data[buffer.length] = '\0';
    form.read_position += static_cast<long>(got);
    return 0;
}

ErrorWord read_embedded(KelForm& form, PageSlot slot, int& outcome)
{
    // A block can hold several pages. While bytes of it are left, no command is read and the next
    // page is cut from the same buffer.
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
            // A job information command named "type" opens a new set. The clearing comes before
            // the store below, so the type itself is the first value in it.
            if (command.argument_count >= 2 && command.arguments[1] == "type")
                pending.clear();
            if (command.argument_count >= 3)
                pending.set(command.arguments[1], std::string(command.arguments[2]));
            return 0;
        }
        if (name == "data" || name == "print_data") {
            const std::int32_t count = command.inline_length;
            if (count <= 0 || (name == "data" && command.argument_count != 4))
                return kel_fail(ERR_END);
            if (ErrorWord error = read_print_data_block(form, count))
                return error;
            const std::string_view group_name
                = name == "data" ? command.arguments[3] : std::string_view();
            if (!group_name.empty() && form.current_page) {
                FormType* form_type = form.current_page->form_type;
                DataGroup* group = form_type ? form_type->data_groups.get(group_name) : nullptr;
                if (!group)
                    return kel_fail(ERR_MISSING_ARGUMENT);
                // The page's offset is the first byte behind the command line, which is where the
                // block starts.
                return make_data_group_page(form, slot, *group, line_offset + static_cast<long>(line->size()), outcome);
            }
            // The first page cut from this block takes this offset, so its range includes the
            // command line. The value -1 means that no block waits for its first page.
            form.reader.pending_start_offset = line_offset;
        } else {
            if (ErrorWord error = SpecialCFD(&form, command, false))
                return error;
            form.read_position = std::ftell(form.stream);
        }
    }

    // Noted before identify_page uses up the buffer. It separates text that matched nothing, which
    // counts as skipped, from a command that brought no text.
    const bool had_text = form.line_buffer.position < form.line_buffer.length;
    const bool end_of_data = form.reader.end_of_data;
    // Keeps the page inside this block: without the flag, read_line would refill from the stream
    // and take the commands behind the block for page text.
    form.reader.end_of_data = true;
    auto& pending = module_state().pending_job_info;
    const int identified = identify_page(form, slot, pending ? &*pending : nullptr);
    form.reader.end_of_data = end_of_data;
    if (!identified) {
        outcome = had_text ? 2 : 0;
        return 0;
    }
    // Only a matched page uses up the pending job information; after a mismatch it stays for the
    // next one.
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

// ---- plain report text ----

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
    // For pages of the types A, A, B, A the counter reads 1, 2, 1, 1, because read_page sets the
    // counters of the other types to 0. The first, third and fourth page therefore start
    // documents.
    if (++form_type->run->run_counter == 1)
        page.flags |= page_flag_new_document;
}

} // namespace

std::unique_ptr<PageRecord>& page_slot(KelForm& form, PageSlot slot)
{
    // Returns the owning pointer by reference, so callers can fill or empty the slot itself.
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
    // Destroying the record also removes its image file. The line buffers are untouched, since
    // other pages may have lines there.
    page_slot(form, slot).reset();
}

ErrorWord read_page(KelForm& form, PageSlot slot)
{
    // Where the current page's data ends: the first byte not yet cut into a page.
    form.end_page_offset
        = form.read_position - (form.line_buffer.length - form.line_buffer.position);
    bool skipped = false;
    for (;;) {
        // end_page_offset keeps its value only if unmatched text was passed over before the next
        // page or the end; otherwise it becomes -1.
        if (stream_at_end(form)) {
            if (!skipped)
                form.end_page_offset = -1;
            return kel_fail(ERR_END);
        }
        int outcome = 0;
        if (ErrorWord error = run_reader(form, slot, outcome))
            return error;
        if (outcome == 2)
            skipped = true;
        if (outcome != 1)
            continue;
        PageRecord& page = *page_slot(form, slot);
        if (!skipped)
            form.end_page_offset = -1;
        // Ends the runs of all other form types. A data-group page carries its reference's form
        // type, so it does not break that type's run.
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
        // Fetched anew on each turn, because a refill replaces the buffer and moves the unread
        // bytes to its front.
        char* data = buffer.data.get();
        const std::int32_t length = buffer.length;
        std::int32_t end = buffer.position;
        for (; end < length; ++end) {
            const char c = data[end];
            if (c == '\n') {
                // In a fixed-length record a line feed in the very last byte is kept as data, and
                // so is a form feed anywhere.
                if (records && end == length - 1)
                    continue;
                break;
            }
            if (c == '\f' && !records) {
                // The flag outlives this call: assemble_page stops at it after adding the line.
                form.reader.form_feed = true;
                break;
            }
        }
        if (end < length) {
            char* line = data + buffer.position;
            // The line is terminated in place, so the separator is lost; give_back_last_line has
            // to rebuild it.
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
        // Writes to the spare byte that each line buffer is allocated with behind its length.
        data[length] = '\0';
        buffer.position = length;
        if (!records)
            overstrike_merge(line);
        return line;
    }
}

void give_back_last_line(KelForm& form, PageRecord& page)
{
    // Works from the end backwards: the line given back must be the last one cut, because the read
    // position returns to its start.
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
        // Undoes refill_line_buffer. In the example there, 50 stream bytes are handed back and the
        // older buffer's position becomes 100 - 10 = 90. The end flag is cleared, as those bytes
        // are unread again.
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
    // The position may lie behind carriage returns that read_line skipped, so the search steps
    // back over them to the line's terminator.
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
    // Puts back the separator that read_line overwrote. The form feed flag goes with it, since the
    // page's end is unread again; lines given back after this one get a line feed.
    if (terminator < buffer->length)
        data[terminator] = form.reader.form_feed ? '\f' : '\n';
    form.reader.form_feed = false;
    buffer->position = start;
}

PageRecord* assemble_page(
    KelForm& form, PageSlot slot, int max_lines, const std::optional<std::string>* line0)
{
    std::unique_ptr<PageRecord>& record = page_slot(form, slot);
    // A page already in the slot is extended: its lines, control record and job information stay,
    // while everything found by an earlier match attempt is dropped.
    const bool existed = record != nullptr;
    if (existed) {
        PageRecord& page = *record;
        page.instances.clear();
        page.sections.clear();
        page.variables.clear();
        // Deleted before the name is cleared, as the destructor would no longer know the file.
        if (!page.image_file.empty())
            std::remove(page.image_file.c_str());
        page.image_file.clear();
        page.image_data_length = 0;
        page.image_data_offset = 0;
        page.flags = page_flag_new;
        page.number = form.reader.page_counter;
    } else {
        // A V page may consist of an image alone, so its record is made even when the text is
        // empty.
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
    while (!form.reader.form_feed && !stream_at_end(form)) {
        // The limit counts lines the page already has: with 60 present and a limit of 66, six more
        // are read. A limit of 0 means none.
        if (max_lines > 0 && static_cast<int>(page.lines.size()) >= max_lines)
            break;
        char* line = read_line(form);
        if (!line)
            break;
        // A control record in front of the text becomes line0 and is not one of the page's lines.
        // A second one would be taken as text.
        if (page.lines.empty() && !own_line0 && line[0] == escape && line[1] == '%') {
            page.line0 = std::string(line);
            RecordMap<std::string> job_info = page.job_info;
            set_job_info_pairs(line, job_info);
            page.job_info = std::move(job_info);
            own_line0 = true;
            continue;
        }
        // A new page without a control record of its own draws its job information from the
        // inherited one, once, before its first line.
        if (page.lines.empty() && !existed && !own_line0 && page.line0) {
            RecordMap<std::string> job_info;
            set_job_info_pairs(*page.line0, job_info);
            page.job_info = std::move(job_info);
        }
        page.lines.push_back(line);
    }
    // A new page of blank lines is dropped, and so is one without lines, because all_of holds for
    // an empty list. Its text and page number are used up nevertheless. R and V pages are kept.
    if (!existed && form.page_type != 'R' && form.page_type != 'V'
        && std::all_of(page.lines.begin(), page.lines.end(), is_blank_line)) {
        record.reset();
        return nullptr;
    }
    return &page;
}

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
            // Each segment is printed over the line from its first column. Spaces and underscores
            // take the new character, others stay: "A_C" with "XYZ" over it gives "AYC". Columns
            // behind the current end are appended, so "AB" under "XXCD" gives "ABCD".
            const char below = at < end ? line[at] : ' ';
            if (at >= end || below == ' ' || below == '_')
                line[at] = line[i];
        }
        // Only bytes before the segment can be written over, so reading stays ahead of writing.
        end = std::max(end, at);
        segment = i + 1;
    }
    line[end] = '\0';
    // Fills the freed tail, so no remains of the overprinted text stay between the new end and the
    // old one.
    for (std::size_t i = end + 1; i < old_end; ++i)
        line[i] = '\r';
}

bool form_type_candidate_for(const KelForm&, const FormType& form_type, char letter)
{
    return form_type.type_letter == letter;
}

void page_reader_reset()
{
    // Drops pending job information, which would otherwise pass into the next stream read by the
    // process.
    module_state() = ReaderModuleState {};
}
