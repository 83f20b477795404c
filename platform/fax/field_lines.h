// The ':'-separated list files of the fax service (queue/queue.txt, log/sent.txt,
// inbound/inbound.txt): one record per line ended by LF, a fixed number of fields, field 0
// the job id in decimal. The last field keeps any further ':'. Each file is appended to or
// rewritten as a whole and at once, only under the fax folder's mutex that guards it.
#pragma once

#include "platform/fax/fax_folder.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fax {

// Splits a line (without its LF) into fields.size() fields; missing ones stay empty.
void split_fields(std::string_view line, std::span<std::string> fields);
std::string join_fields(std::span<const std::string> fields);
// A decimal number with an optional '+' or '-'; fallback for anything else.
int field_number(std::string_view text, int fallback = 0);

template <std::size_t Count> struct FieldLine {
    std::array<std::string, Count> field;

    std::optional<int> id() const { return parse_job_id(field[0]); }
    int number(std::size_t index, int fallback = 0) const { return field_number(field[index], fallback); }
    std::string text() const { return join_fields(field); }
    static FieldLine parse(std::string_view line)
    {
        FieldLine parsed;
        split_fields(line, parsed.field);
        return parsed;
    }
};

// The lines of a list file without their line ends (a CR before the LF goes too); empty
// when the file does not exist; nullopt when it exists and cannot be read.
std::optional<std::vector<std::string>> read_lines(const std::string& path);
// Writes the lines, each followed by LF, as the file's new contents at once.
bool write_lines(const std::string& path, const std::vector<std::string>& lines);
// The whole text of a list file, for readers that walk long lists without a string per
// line; empty when the file does not exist; nullopt when it exists and cannot be read.
std::optional<std::string> read_list(const std::string& path);
// The text as the file's new contents at once.
bool write_list(const std::string& path, std::string_view text);
// Adds one line (and its LF) to the end of the file in one write, making the file and its
// folder when missing.
bool append_line(const std::string& path, std::string_view line);

// The index of the first line whose field 0 is the job id; nullopt when there is none.
std::optional<std::size_t> find_line(const std::vector<std::string>& lines, int id);

} // namespace fax
