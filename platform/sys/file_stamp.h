// What tells a reader that a file changed since it last read it: the identity, size and
// times of the file, from one stat call. A file replaced by a rename gets a new identity;
// one rewritten in place gets new times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sys {

struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0; // nanoseconds since the epoch
    std::int64_t changed_ns = 0; // status change, which no ordinary writer can set back
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file that path names (a link is followed); nullopt when there is
// none or path names something else.
std::optional<FileStamp> file_stamp(const std::string& path);

// The wall clock in nanoseconds since the epoch, the clock that file times come from.
std::int64_t wall_clock_ns();

} // namespace sys
