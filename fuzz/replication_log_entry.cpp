// The replication log reader over any bytes: every entry it accepts lies within the data,
// and walking entry by entry always moves forward or stops.
#include "api/core/services/replication_files.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto total = static_cast<std::int64_t>(size);
    std::int64_t offset = 0;
    while (offset < total) {
        const LogEntry entry
            = parse_log_entry(bytes.substr(static_cast<std::size_t>(offset)), offset, total);
        if (entry.next_offset > total || entry.body_offset > entry.next_offset)
            __builtin_trap();
        if (entry.kind == LogEntryKind::record
            && entry.next_offset - entry.body_offset != entry.body_length)
            __builtin_trap();
        if (entry.next_offset <= offset)
            break;
        offset = entry.next_offset;
    }
    parse_log_index(bytes);
    return 0;
}
