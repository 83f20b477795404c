// Every record and list object unpacker over any bytes from the peer. The first byte picks
// the type. What was read must pack and read back to the same wire bytes.
#include "api/core/wire/list_objects.h"
#include "api/core/wire/static_records.h"
#include "base/log.h"
#include "platform/net/descriptor.h"

#include <cstdint>
#include <cstdio>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using AllTypes
    = decltype(std::tuple_cat(std::declval<StaticRecordTypes>(), std::declval<ListObjectTypes>()));

// The wire bytes of a record, packed in file mode into a scratch file (no packet framing).
template <class Record> Bytes wire_of(const Record& record)
{
    std::FILE* scratch = std::tmpfile();
    if (!scratch)
        return {};
    const int fd = fileno(scratch);
    PacketBuffer buffer(fd, true);
    if (!WireRecord<Record>::pack(buffer, record) || !kel_send(buffer))
        __builtin_trap();
    Bytes wire;
    net::seek(fd, 0, net::SeekFrom::start);
    std::uint8_t chunk[4096];
    for (std::ptrdiff_t got; (got = net::read_some(fd, chunk)) > 0;)
        wire.insert(wire.end(), chunk, chunk + got);
    std::fclose(scratch);
    return wire;
}

template <class Record> Record read_from(const Bytes& bytes, bool& broken)
{
    std::size_t at = 0;
    PacketBuffer buffer;
    buffer.set_byte_source([&]() -> int { return at < bytes.size() ? bytes[at++] : -1; });
    Record record = WireRecord<Record>::unpack(buffer);
    broken = buffer.broken();
    return record;
}

template <class Record> void round_trip(const Bytes& input)
{
    bool broken = false;
    const Record first = read_from<Record>(input, broken);
    const Bytes wire = wire_of(first);
    const Record second = read_from<Record>(wire, broken);
    if (broken || wire_of(second) != wire)
        __builtin_trap();
}

template <std::size_t... I>
void dispatch(std::size_t index, const Bytes& input, std::index_sequence<I...>)
{
    ((index == I ? round_trip<std::tuple_element_t<I, AllTypes>>(input) : void()), ...);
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
    if (size == 0)
        return 0;
    constexpr std::size_t types = std::tuple_size_v<AllTypes>;
    dispatch(data[0] % types, Bytes(data + 1, data + size), std::make_index_sequence<types>());
    return 0;
}
