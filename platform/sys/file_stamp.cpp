/*
 * Takes a file's identity, size and times from one stat call and reads the realtime clock, both
 * through the same nanosecond conversion, so the two can be compared directly.
 */
#include "platform/sys/file_stamp.h"

#include <sys/stat.h>
#include <time.h>

namespace sys {

namespace {

std::int64_t nanoseconds(const timespec& time)
{
    // Widened before multiplying, so the product is 64 bits; 2 s and 5 ns become 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

std::optional<FileStamp> file_stamp(const std::string& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileStamp {
        .device = static_cast<std::uint64_t>(status.st_dev),
        .inode = static_cast<std::uint64_t>(status.st_ino),
        .size = static_cast<std::int64_t>(status.st_size),
        .modified_ns = nanoseconds(status.st_mtim),
        .changed_ns = nanoseconds(status.st_ctim),
    };
}

std::int64_t wall_clock_ns()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

} // namespace sys
