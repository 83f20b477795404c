/*
 * Turns '|'-separated text lines into records laid out by the open tables' column definitions. The
 * header pass stores each column's field number in the table itself and the data pass has no other
 * source for it, so ImportReadHeaders comes first and ImportReadOne then goes on along the same
 * stream from where it stopped. Both passes cut lines and fields in the same way and pass over
 * lines whose first field names no open table.
 */
#include "api/core/services/import_reader.h"

#include "api/core/services/field_convert.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One line without its line end. A line longer than the limit keeps its first characters:
// the rest is never read as a line of its own, where a value could pose as a record.
std::optional<std::string> read_line(std::FILE* stream)
{
    std::string line;
    bool any = false;
    for (int c; (c = std::fgetc(stream)) != EOF;) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < import_line_limit)
            line.push_back(static_cast<char>(c));
    }
    // An empty line has set any at its line feed and comes back as empty text, not as the end.
    if (!any)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The views point into the caller's line, which must outlive them. There is at least one field
// even for an empty line, so callers may take front() unchecked; "A||B" gives "A", "" and "B".
std::vector<std::string_view> split_fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t bar = line.find('|');
        fields.push_back(line.substr(0, bar));
        if (bar == std::string_view::npos)
            return fields;
        line.remove_prefix(bar + 1);
    }
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x))
            == std::tolower(static_cast<unsigned char>(y));
    });
}

bool is_octal(char c)
{
    return c >= '0' && c <= '7';
}

// Runs after the split, so \174 (1*64 + 7*8 + 4 = 124, a '|') can carry a bar inside a value. A
// backslash without three octal digits after it stays as it is, and \777 (511) is masked to 255.
std::string unescape(std::string_view field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1])
            && is_octal(field[i + 2]) && is_octal(field[i + 3])) {
            const int value
                = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            text.push_back(static_cast<char>(value & 0xFF));
            i += 3;
            continue;
        }
        text.push_back(field[i]);
    }
    return text;
}

} // namespace

int ImportReadHeaders(std::FILE* stream)
{
    std::rewind(stream);
    std::vector<const DT_TABLE*> named;
    for (;;) {
        const long start = std::ftell(stream);
        const auto line = read_line(stream);
        if (!line)
            return 1;
        const std::vector<std::string_view> fields = split_fields(*line);
        DT_TABLE* table = find_open_table(fields.front());
        if (!table)
            continue;
        if (std::find(named.begin(), named.end(), table) != named.end()) {
            // The repeated name marks the first data line; going back to its start lets
            // ImportReadOne read it as a record.
            std::fseek(stream, start, SEEK_SET);
            return 1;
        }
        named.push_back(table);
        // Positions of an earlier import must not remain. Field numbers start at 1, so a column
        // left at 0 is filled by no field.
        for (DT_COLUMN& column : table->columns)
            column.import_position = 0;
        for (std::size_t position = 1; position < fields.size(); ++position) {
            for (DT_COLUMN& column : table->columns) {
                if (equal_ignoring_case(column.name.view(), fields[position]))
                    column.import_position = static_cast<std::int16_t>(position);
            }
        }
    }
}

DT_TABLE* ImportReadOne(std::span<std::byte> record, std::FILE* stream)
{
    for (;;) {
        const auto line = read_line(stream);
        if (!line)
            return nullptr;
        const std::vector<std::string_view> fields = split_fields(*line);
        DT_TABLE* table = find_open_table(fields.front());
        if (!table)
            continue;
        // The whole record, padding included, so that nothing of the previous line stays
        // in a column this line does not fill.
        const std::size_t used = std::max<std::size_t>(
            static_cast<std::size_t>(std::max(table->total_length, 0)), table->record_size);
        std::fill_n(record.begin(), std::min(used, record.size()), std::byte {0});
        for (std::size_t position = 1; position < fields.size(); ++position) {
            for (const DT_COLUMN& column : table->columns) {
                // A line keeps at most 1023 characters, hence at most 1024 fields, so the position
                // fits in 16 bits.
                if (column.import_position != static_cast<std::int16_t>(position))
                    continue;
                // A column that does not lie wholly inside the caller's record is passed over.
                if (column.offset < 0 || column.length <= 0
                    || static_cast<std::size_t>(column.offset)
                            + static_cast<std::size_t>(column.length)
                        > record.size())
                    continue;
                KelSetSimple(unescape(fields[position]),
                    record.subspan(static_cast<std::size_t>(column.offset),
                        static_cast<std::size_t>(column.length)),
                    column.type, column.length);
            }
        }
        return table;
    }
}
