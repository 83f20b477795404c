/*
 * Finds the records of one name in a colon-separated text file and splits each into fields; it
 * also prepares values for such a file. Reading goes line by line from the stream's current
 * position: overlong lines are cut, lines of other names skipped, and the first match fills the
 * caller's record. The position in the stream is the only state between calls, so a loop starts
 * with sheaf_first and goes on with sheaf_next.
 */
#include "base/sheaf_reader.h"

#include "base/line_piece.h"
#include "base/log.h"

#include <algorithm>

namespace {

constexpr int logged_name_length = 40;

void clear(SheafRecord& record)
{
    record.count = 0;
    for (auto& field : record.field)
        field.clear();
}

// Reads past the rest of a line whose first piece filled the line limit. Line ends alone
// are not worth a word (a line of exactly the limit plus CR LF); anything else is logged,
// because read as a line of its own it could pass for a record.
void drop_continuation(std::FILE* stream, std::string_view first_piece)
{
    bool has_text = false;
    for (;;) {
        const int c = std::getc(stream);
        if (c == EOF || c == '\n')
            break;
        if (c != '\r')
            has_text = true;
    }
    if (!has_text)
        return;
    const std::string_view line = up_to_nul(first_piece);
    // Without a colon find gives npos, which min reduces to the line's size, so the whole line
    // counts as the name.
    const auto name = line.substr(0, std::min(line.find(':'), line.size()));
    zun_logerr("sheaf line longer than %d characters (record \"%.*s\"): the rest of the line is "
               "dropped",
        sheaf_max_line, static_cast<int>(std::min<std::size_t>(name.size(), logged_name_length)),
        name.data());
}

void split_into(std::string_view line, SheafRecord& record)
{
    clear(record);
    std::size_t start = 0;
    for (;;) {
        const auto colon = line.find(':', start);
        const auto end = colon == std::string_view::npos ? line.size() : colon;
        // Reached with a full record only after a colon behind the sixteenth field, so exactly
        // sixteen fields pass without a log entry.
        if (record.count == sheaf_max_fields) {
            const auto name = record.field[0].substr(0, logged_name_length);
            zun_logerr("sheaf record \"%s\" has more than %d fields: the rest is dropped",
                name.c_str(), sheaf_max_fields);
            break;
        }
        std::string& field = record.field[static_cast<std::size_t>(record.count++)];
        field.assign(line.substr(start, end - start));
        // Done after the split, because a restored ':' would otherwise separate fields:
        // "page:a|b:2" gives "page", "a:b" and "2".
        std::replace(field.begin(), field.end(), '|', ':');
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    // At least one field has been stored by now, even for an empty line, so count - 1 is a valid
    // index.
    std::string& last = record.field[static_cast<std::size_t>(record.count - 1)];
    if (!last.empty() && last.back() == '\n')
        last.pop_back();
    if (!last.empty() && last.back() == '\r')
        last.pop_back();
}

bool is_record_of(std::string_view line, std::string_view name)
{
    // The size test comes first so that the index is in range; the colon keeps "page" from
    // matching "pages:1".
    return line.size() > name.size() && line.compare(0, name.size(), name) == 0
        && line[name.size()] == ':';
}

} // namespace

std::FILE* sheaf_open(const char* path)
{
    if (!path)
        return nullptr;
    return std::fopen(path, "rb");
}

int sheaf_close(std::FILE* stream)
{
    if (!stream)
        return EOF;
    return std::fclose(stream);
}

int sheaf_first(std::string_view name, SheafRecord& record, std::FILE* stream)
{
    if (stream)
        std::rewind(stream);
    return sheaf_next(name, record, stream);
}

int sheaf_next(std::string_view name, SheafRecord& record, std::FILE* stream)
{
    for (;;) {
        const auto piece = read_line_piece(stream, sheaf_max_line);
        if (!piece) {
            clear(record);
            return 1;
        }
        // A full piece without a line feed means the line may go on. The rest is consumed before
        // the name is tested, so that skipped records leave no remainder behind either.
        if (piece->back() != '\n' && piece->size() == static_cast<std::size_t>(sheaf_max_line))
            drop_continuation(stream, *piece);
        const std::string_view line = up_to_nul(*piece);
        if (!is_record_of(line, name))
            continue;
        split_into(line, record);
        return 0;
    }
}

std::string sheaf_quote(std::string_view value)
{
    // Cutting first is enough, as each replacement swaps one character for one.
    std::string quoted(value.substr(0, sheaf_max_line));
    std::replace(quoted.begin(), quoted.end(), ':', '|');
    return quoted;
}

std::string sheaf_text(std::string_view text)
{
    std::string value = sheaf_quote(text);
    std::replace(value.begin(), value.end(), '\r', ' ');
    std::replace(value.begin(), value.end(), '\n', ' ');
    return value;
}
