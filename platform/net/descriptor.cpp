/*
 * Thin wrappers over read, write and lseek. Reads and writes interrupted by a signal are tried
 * again rather than reported. A read may come back short, so a caller that needs a full block has
 * to repeat it.
 */
#include "platform/net/descriptor.h"

#include <cerrno>
#include <unistd.h>

namespace net {

std::ptrdiff_t read_some(int fd, std::span<std::uint8_t> target)
{
    for (;;) {
        const ssize_t moved = ::read(fd, target.data(), target.size());
        if (moved >= 0 || errno != EINTR)
            return moved;
    }
}

std::ptrdiff_t write_all(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t moved = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            // Earlier rounds may already have written part of the bytes; -1 does not tell how
            // many.
            return -1;
        }
        written += static_cast<std::size_t>(moved);
    }
    return static_cast<std::ptrdiff_t>(written);
}

std::int64_t seek(int fd, std::int64_t offset, SeekFrom from)
{
    const int whence = from == SeekFrom::start ? SEEK_SET
        : from == SeekFrom::current            ? SEEK_CUR
                                               : SEEK_END;
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}

} // namespace net
