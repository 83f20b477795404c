/*
 * Formats and parses the text parts of the replication log and its index, names the next log file
 * and removes old ones. read_log_entry supplies the file's size and the first bytes at an offset,
 * and parse_log_entry judges the entry from these alone, without reading the body. A reader moves
 * through a log by passing each entry's next_offset to the next call. The parsers work as chains
 * of take functions, each of which cuts what it matched off the front of the text.
 */
#include "api/core/services/replication_files.h"

#include "platform/sys/unique_fd.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The longest header line a reader looks at: the fixed parts, two numbers and two names.
constexpr std::size_t longest_header = 1024;

bool take(std::string_view& text, std::string_view expected)
{
    if (!text.starts_with(expected))
        return false;
    text.remove_prefix(expected.size());
    return true;
}

// from_chars accepts no leading spaces or plus sign, so callers skip padding first. A number too
// large for the type fails, and text is then left as it was.
template <class Number> bool take_number(std::string_view& text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end == text.data())
        return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// There is no escape for a quote: the first one after the opening ends the value. When the closing
// quote is missing, the opening one is already cut off, so callers give up on the line.
bool take_quoted(std::string_view& text, std::string& value)
{
    if (!take(text, "\""))
        return false;
    const std::size_t quote = text.find('"');
    if (quote == std::string_view::npos)
        return false;
    value.assign(text.substr(0, quote));
    text.remove_prefix(quote + 1);
    return true;
}

} // namespace

std::string log_record_header(std::int64_t body_length, int process_id, std::string_view set,
    int request, std::string_view name)
{
    char line[longest_header];
    // The length is padded to 10 places, so a header first written with 0 keeps its size when the
    // real length, up to 10 digits, replaces it. The names are printed with explicit sizes because
    // views need not end in a NUL.
    std::snprintf(line, sizeof line, "log(%10ld,%d,\"%.*s\",%d,\"%.*s\")\n",
        static_cast<long>(body_length), process_id, static_cast<int>(set.size()), set.data(),
        request, static_cast<int>(name.size()), name.data());
    return line;
}

std::string log_end_of_file_mark(std::string_view next_path)
{
    return "eof(\"" + std::string(next_path) + "\")\n";
}

LogIndex parse_log_index(std::string_view text)
{
    LogIndex index;
    const std::size_t first_end = text.find('\n');
    // Without a line feed the whole text is the path, and the offset stays 0.
    std::string_view path = text.substr(0, first_end);
    if (!path.empty() && path.back() == '\r')
        path.remove_suffix(1);
    index.path = std::string(path);
    if (first_end != std::string_view::npos) {
        std::string_view rest = text.substr(first_end + 1);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        std::int64_t offset = 0;
        if (take_number(rest, offset))
            index.offset = offset;
    }
    return index;
}

std::string format_log_index(const LogIndex& index)
{
    return index.path + "\n" + std::to_string(index.offset) + "\n";
}

std::string next_log_path(std::string_view path)
{
    // Without a separator npos + 1 wraps to 0, the start of the path. The dot must lie in the file
    // name: "logs.d/bin" has its dot at 4, before the name at 7, and becomes "logs.d/bin.1".
    const std::size_t name_start = path.find_last_of("/\\") + 1;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < name_start)
        return std::string(path) + ".1";
    // An extension that is no number leaves 0, so "bin.log" is followed by "bin.1".
    long number = 0;
    std::from_chars(path.data() + dot + 1, path.data() + path.size(), number);
    return std::string(path.substr(0, dot)) + "." + std::to_string(number + 1);
}

int purge_old_logs(std::string_view log_path, std::time_t now)
{
    const std::size_t name_start = log_path.find_last_of("/\\") + 1;
    const std::string folder = name_start == 0 ? "." : std::string(log_path.substr(0, name_start));
    const std::string_view name = log_path.substr(name_start);
    const std::size_t dot = name.rfind('.');
    // "bin.1" stands for the family "bin.*", "bin" for "bin*".
    const std::string family(dot == std::string_view::npos ? name : name.substr(0, dot + 1));

    int removed = 0;
    std::error_code error;
    // increment sets error anew, so trouble with one entry only skips that entry, while a folder
    // that cannot be opened or read further ends the loop.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!entry->is_regular_file(error)
            || !entry->path().filename().string().starts_with(family))
            continue;
        const auto changed = entry->last_write_time(error);
        if (error)
            continue;
        // File times have their own clock and must be converted before they can be compared with
        // now.
        const std::time_t changed_at
            = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(changed));
        // The division drops part days: a file changed 7 days and 23 hours ago counts as 7 and
        // stays; it goes once 8 full days have passed.
        if ((now - changed_at) / 86400 > log_keep_days && fs::remove(entry->path(), error))
            ++removed;
    }
    return removed;
}

// The kind starts as end, becomes bad once a whole line is there, and changes again only when the
// line matches completely. A bad line therefore still has next_offset behind it, and a reader can
// step over it.
LogEntry parse_log_entry(std::string_view head, std::int64_t offset, std::int64_t file_size)
{
    LogEntry entry;
    entry.body_offset = offset;
    entry.next_offset = offset;
    if (head.empty() || offset >= file_size)
        return entry;
    const std::size_t line_end = head.find('\n');
    if (line_end == std::string_view::npos) {
        // A line end may still arrive after a short head, but 1024 bytes without one are longer
        // than a header may be.
        entry.kind = head.size() >= longest_header ? LogEntryKind::bad : LogEntryKind::incomplete;
        return entry;
    }
    std::string_view line = head.substr(0, line_end);
    const std::int64_t after_line = offset + static_cast<std::int64_t>(line_end) + 1;
    entry.body_offset = after_line;
    entry.next_offset = after_line;
    entry.kind = LogEntryKind::bad;

    if (line == "dropcache()") {
        entry.kind = LogEntryKind::drop_cache;
        return entry;
    }
    if (take(line, "eof(")) {
        std::string path;
        if (take_quoted(line, path) && line == ")") {
            entry.kind = LogEntryKind::end_of_file;
            entry.next_path = std::move(path);
        }
        return entry;
    }
    if (!take(line, "log("))
        return entry;
    // Skips the padding that the 10-place length field puts before shorter numbers.
    while (line.starts_with(' '))
        line.remove_prefix(1);
    std::int64_t length = 0;
    int process_id = 0;
    int request = 0;
    if (!take_number(line, length) || !take(line, ",") || !take_number(line, process_id)
        || !take(line, ",") || !take_quoted(line, entry.set) || !take(line, ",")
        || !take_number(line, request) || !take(line, ",") || !take_quoted(line, entry.name)
        || line != ")" || length < 0)
        return entry;
    entry.body_length = length;
    entry.process_id = process_id;
    entry.request = request;
    // A length of 0 is the mark of a record whose body is being written; a body past the end
    // of the file is still arriving.
    if (length == 0 || length > file_size - after_line) {
        // Both offsets go back to the entry's start, so that the next read sees the header again
        // with its final length.
        entry.kind = LogEntryKind::incomplete;
        entry.body_offset = offset;
        entry.next_offset = offset;
        return entry;
    }
    // For a 28-byte header line with length 12 at offset 100, the body begins at 128 and the next
    // entry at 140. In a file of 135 bytes only 7 body bytes would be there, and the entry would
    // have been incomplete.
    entry.kind = LogEntryKind::record;
    entry.next_offset = after_line + length;
    return entry;
}

LogEntry read_log_entry(const std::string& path, std::int64_t offset)
{
    // The file is opened anew on each call and its size taken before its bytes. If it grows in
    // between, a record may look incomplete and be read again, but is not taken as complete too
    // early.
    sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat info { };
    if (!file || ::fstat(file.get(), &info) != 0 || offset < 0) {
        LogEntry entry;
        entry.body_offset = entry.next_offset = offset;
        return entry;
    }
    std::string head(longest_header, '\0');
    const ssize_t got = ::pread(file.get(), head.data(), head.size(), static_cast<off_t>(offset));
    // A failed read leaves an empty head, which parses as end.
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return parse_log_entry(head, offset, static_cast<std::int64_t>(info.st_size));
}
