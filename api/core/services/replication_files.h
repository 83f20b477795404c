// The replication log's files, as both its writer (api/core/services/replication_log.h) and the
// replication slave that replays it see them. The folder named by CABINET_PATH holds the
// index "log-bin.index" (two text lines: the path of the current log file and an offset in
// it) and the log files "bin.1", "bin.2" ... . A log file is a sequence of
//   records:  log(<body length, 10 places>,<process id>,"<set>",<request>,"<name>")\n<body>
//   marks:    dropcache()\n   and, where the log moved on to a new file, eof("<path>")\n
// A record's header is written with length 0 before its body and rewritten after it, so a
// reader meets a length of 0, or a body running past the end of the file, while a record is
// still being written: such a record is not complete yet.
//
//   LogEntry entry = read_log_entry(log_path, offset);
//   if (entry.kind == LogEntryKind::record) replay(entry), offset = entry.next_offset;
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

inline constexpr std::string_view log_index_name = "log-bin.index";
// A log file that grows beyond this many bytes is left for a new one.
inline constexpr std::int64_t log_file_limit = 1073741824;
// Files of a log's family older than this many whole days are removed.
inline constexpr int log_keep_days = 7;

// "log(%10ld,%d,\"%s\",%d,\"%s\")\n"
std::string log_record_header(std::int64_t body_length, int process_id, std::string_view set,
    int request, std::string_view name);
std::string log_end_of_file_mark(std::string_view next_path);
inline constexpr std::string_view log_drop_cache_mark = "dropcache()\n";

struct LogIndex {
    std::string path; // empty: "bin.1" in the cabinet folder
    std::int64_t offset = 0;
    bool operator==(const LogIndex&) const = default;
};
// The index's first line (a CR at its end cut) and the number on its second.
LogIndex parse_log_index(std::string_view text);
std::string format_log_index(const LogIndex& index);

// The log file after this one: the number after the last '.' of the file name plus one
// ("bin.1" gives "bin.2"); a name without a '.' gets ".1".
std::string next_log_path(std::string_view path);

// Removes the regular files in the log's folder whose names are the log file's name with
// any extension (its name with "*" for one without) and whose last change is more than
// log_keep_days whole days before now. Returns how many were removed.
int purge_old_logs(std::string_view log_path, std::time_t now);

enum class LogEntryKind {
    record, // a complete record
    drop_cache, // a dropcache() mark
    end_of_file, // an eof() mark: the log goes on in next_path
    incomplete, // a record still being written, or a line not yet ended: read again later
    end, // nothing follows yet
    bad, // bytes that are neither a record nor a mark
};

struct LogEntry {
    LogEntryKind kind = LogEntryKind::end;
    std::int64_t body_length = 0;
    int process_id = 0;
    std::string set;
    int request = 0;
    std::string name;
    std::string next_path; // of an eof() mark
    // Where the body begins (after a mark: the next entry), and where the next entry begins;
    // both the entry's own offset while it is incomplete, at the end or bad without a line.
    std::int64_t body_offset = 0;
    std::int64_t next_offset = 0;
};

// Reads the entry at offset from head, the file's bytes from offset on (at least its first
// line, up to a header line's longest length), in a file of file_size bytes.
LogEntry parse_log_entry(std::string_view head, std::int64_t offset, std::int64_t file_size);
// The entry at offset of the log file; end when the file cannot be read there.
LogEntry read_log_entry(const std::string& path, std::int64_t offset);
