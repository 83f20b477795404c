// The user-table descriptor reader over any bytes from the peer. A descriptor that is taken
// must lie within its block, pack back to wire bytes that read back to the same bytes, and
// refresh itself in place.
#include "api/core/wire/dt_table_wire.h"
#include "base/log.h"
#include "platform/net/descriptor.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Packs the table through a scratch file, since the buffer sends to a descriptor, and returns what
// arrived there.
Bytes wire_of(const DT_TABLE& table)
{
    std::FILE* scratch = std::tmpfile();
    if (!scratch)
        return {};
    const int fd = fileno(scratch);
    {
        // The inner block ends this buffer's life before the descriptor is read back and closed.
        PacketBuffer buffer(fd, true);
        if (!kel_pack_DT_TABLE(buffer, table) || !kel_send(buffer))
            __builtin_trap();
    }
    Bytes wire;
    // Sending left the descriptor's offset at the end of the data, so without this seek the loop
    // below would read nothing.
    net::seek(fd, 0, net::SeekFrom::start);
    std::uint8_t chunk[4096];
    for (std::ptrdiff_t got; (got = net::read_some(fd, chunk)) > 0;)
        wire.insert(wire.end(), chunk, chunk + got);
    std::fclose(scratch);
    return wire;
}

void read_into(const Bytes& bytes, auto& target, ErrorWord& error)
{
    std::size_t at = 0;
    PacketBuffer buffer;
    // Bytes come back as 0 to 255, so a 0xFF byte gives 255 and stays distinct from the -1 that
    // marks the end.
    buffer.set_byte_source([&]() -> int { return at < bytes.size() ? bytes[at++] : -1; });
    error = kel_unpack_DT_TABLE(buffer, target);
}

// An empty range passes wherever it points; any other must start and end within the block, and may
// end exactly at its end.
bool inside(const DtTableBlock& block, const void* pointer, std::size_t bytes)
{
    const auto* begin = block.bytes().data();
    const auto* at = static_cast<const std::byte*>(pointer);
    return bytes == 0 || (at >= begin && at + bytes <= begin + block.bytes().size());
}

void check_inside(const DtTableBlock& block)
{
    const DT_TABLE& t = *block;
    bool ok = inside(block, t.columns.data(), t.columns.size_bytes())
        && inside(block, t.indexes.data(), t.indexes.size_bytes())
        && inside(block, t.key_list.data(), t.key_list.size_bytes())
        && inside(block, t.rules.data(), t.rules.size_bytes());
    // Once a check has failed, ok short-circuits the rest, so entries of a span outside the block
    // are not dereferenced.
    for (const auto* entries : {&t.indexes, &t.key_list}) {
        for (const DT_INDEX& entry : *entries)
            ok = ok && inside(block, entry.members.data(), entry.members.size_bytes())
                && inside(block, entry.text, 1);
    }
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* quiet = [] {
        std::FILE* sink = std::fopen("/dev/null", "w");
        zun_logerr_redirect(sink);
        return sink;
    }();
    (void)quiet;
    const Bytes input(data, data + size);
    DtTableBlock first;
    ErrorWord error = 0;
    read_into(input, first, error);
    if (error != 0)
        return 0;
    check_inside(first);
    const Bytes wire = wire_of(*first);
    DtTableBlock second;
    read_into(wire, second, error);
    // Compares the two packed forms, not the input, which may be encoded differently from what the
    // packer writes.
    if (error != 0 || wire_of(*second) != wire)
        __builtin_trap();
    // Here the target is the table already filled by the first read, not a fresh block.
    read_into(wire, *first, error);
    if (error != 0)
        __builtin_trap();
    return 0;
}
