// A table descriptor from the peer, as the database interface checks it before use: one it
// accepts must convert records between its two layouts and build its keys' file-set
// definition without reaching outside the record buffers sized by it.
#include "api/core/wire/dt_table_wire.h"
#include "base/log.h"
#include "dbs/stored_records.h"
#include "dbs/table_checks.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* quiet = [] {
        std::FILE* sink = std::fopen("/dev/null", "w");
        zun_logerr_redirect(sink);
        return sink;
    }();
    (void)quiet;
    std::size_t at = 0;
    PacketBuffer buffer;
    buffer.set_byte_source([&]() -> int { return at < size ? data[at++] : -1; });
    DtTableBlock received;
    if (kel_unpack_DT_TABLE(buffer, received) != 0 || descriptor_fault(*received))
        return 0;
    const DT_TABLE& table = *received;
    std::vector<char> caller(static_cast<std::size_t>(std::max(KelDTTABLE_SIZE(&table), 0)), 'c');
    std::vector<char> stored(static_cast<std::size_t>(std::max(table.total_length, 0)), 's');
    to_stored(table, caller, stored);
    to_caller(table, caller, stored);
    for (const DT_INDEX& index : table.indexes) {
        for (const DT_MEMBER& member : index.members) {
            if (member.offset < 0 || member.offset + member.length > table.total_length)
                __builtin_trap();
        }
    }
    return 0;
}
