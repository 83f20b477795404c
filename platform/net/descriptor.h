// Plain reads, writes and positioning on a descriptor: the raw-block file mode of the packet
// layer writes and reads files through the same descriptor-based calls as its sockets.
// Failures are reported by return values, with errno telling why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace net {

// One read of at most target.size() bytes: the count read, 0 at end of file, -1 on an error.
std::ptrdiff_t read_some(int fd, std::span<std::uint8_t> target);
// Writes every byte (a regular file may take them in several writes). Returns bytes.size(),
// or -1 on an error.
std::ptrdiff_t write_all(int fd, std::span<const std::uint8_t> bytes);

enum class SeekFrom { start, current, end };
// Moves the file position; returns the new position, or -1 on an error.
std::int64_t seek(int fd, std::int64_t offset, SeekFrom from);

} // namespace net
