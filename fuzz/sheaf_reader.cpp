// The sheaf reader over any file: the first byte picks the record name, the rest is the
// file. Every record read must be exactly what a line-by-line reading of the file gives for
// a line that begins with the name (so the rest of an overlong line never comes back as a
// record), within the line and field limits; a quoted value must come back whole.
#include "base/sheaf_reader.h"

#include "base/log.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::FILE* memory_file(std::string& contents)
{
    if (contents.empty())
        return std::tmpfile();
    return fmemopen(contents.data(), contents.size(), "rb");
}

// The records of the file as the reader must give them, from a plain split into lines.
std::vector<std::vector<std::string>> expected_records(std::string_view file, std::string_view name)
{
    std::vector<std::vector<std::string>> records;
    while (!file.empty()) {
        const auto newline = file.find('\n');
        const auto length = newline == std::string_view::npos ? file.size() : newline + 1;
        std::string_view line = file.substr(0, std::min<std::size_t>(length, sheaf_max_line));
        file.remove_prefix(length);
        line = line.substr(0, std::min(line.find('\0'), line.size()));
        if (line.size() <= name.size() || line.substr(0, name.size()) != name
            || line[name.size()] != ':')
            continue;
        std::vector<std::string> fields;
        for (std::size_t start = 0; fields.size() < sheaf_max_fields;) {
            const auto colon = line.find(':', start);
            std::string field(
                line.substr(start, colon == std::string_view::npos ? colon : colon - start));
            std::replace(field.begin(), field.end(), '|', ':');
            fields.push_back(field);
            if (colon == std::string_view::npos)
                break;
            start = colon + 1;
        }
        std::string& last = fields.back();
        if (!last.empty() && last.back() == '\n')
            last.pop_back();
        if (!last.empty() && last.back() == '\r')
            last.pop_back();
        records.push_back(fields);
    }
    return records;
}

void check_record(const SheafRecord& record, const std::vector<std::string>& expected)
{
    if (record.count != static_cast<int>(expected.size()))
        __builtin_trap();
    for (std::size_t i = 0; i < record.field.size(); ++i) {
        if (record.field[i] != (i < expected.size() ? expected[i] : std::string()))
            __builtin_trap();
    }
}

void check_quote_round_trip(std::string_view value)
{
    value = value.substr(0, sheaf_max_line - 5);
    if (value.find_first_of(std::string_view("|\n\0", 3)) != std::string_view::npos
        || (!value.empty() && value.back() == '\r'))
        return;
    std::string line = "page:" + sheaf_quote(value) + "\n";
    std::FILE* stream = memory_file(line);
    SheafRecord record;
    if (sheaf_first("page", record, stream) != 0 || record.count != 2 || record.field[1] != value)
        __builtin_trap();
    sheaf_close(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* const quiet = [] {
        std::FILE* sink = std::fopen("/dev/null", "w");
        zun_logerr_redirect(sink);
        return sink;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    static const std::string_view names[] = {"page", "", "verify", "caption"};
    const std::string_view name = names[data[0] % 4];
    std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto expected = expected_records(file, name);

    std::FILE* stream = memory_file(file);
    if (!stream)
        return 0;
    SheafRecord record;
    std::size_t read = 0;
    for (int end = sheaf_first(name, record, stream); !end;
         end = sheaf_next(name, record, stream)) {
        if (read == expected.size())
            __builtin_trap();
        check_record(record, expected[read++]);
    }
    if (read != expected.size() || record.count != 0)
        __builtin_trap();
    sheaf_close(stream);

    check_quote_round_trip(file);
    return 0;
}
