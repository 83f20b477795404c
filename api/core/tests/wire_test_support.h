// Shared by the wire-type, transfer and user-table tests: the bytes that packing functions
// put on the wire (packed in file mode into a scratch file, so no packet framing and no size
// limit), and a buffer that reads given bytes.
#pragma once

#include "api/core/wire/packet_buffer.h"
#include "packet_test_support.h"
#include "platform/net/descriptor.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

template <class Pack> Bytes wire_of(Pack pack)
{
    std::FILE* scratch = std::tmpfile();
    if (!scratch)
        return {};
    const int fd = fileno(scratch);
    {
        PacketBuffer buffer(fd, true);
        pack(buffer);
        EXPECT_EQ(kel_send(buffer), 1);
    }
    Bytes wire;
    net::seek(fd, 0, net::SeekFrom::start);
    std::uint8_t chunk[4096];
    for (std::ptrdiff_t got; (got = net::read_some(fd, chunk)) > 0;)
        wire.insert(wire.end(), chunk, chunk + got);
    std::fclose(scratch);
    return wire;
}

// A buffer reading the bytes; what is left unread can be asked for.
class Incoming {
public:
    explicit Incoming(Bytes bytes)
        : bytes_(std::make_shared<Bytes>(std::move(bytes)))
        , next_(std::make_shared<std::size_t>(0))
    {
        buffer.set_byte_source([bytes = bytes_, next = next_]() -> int {
            if (*next >= bytes->size())
                return -1;
            return (*bytes)[(*next)++];
        });
    }
    std::size_t unread() const { return bytes_->size() - *next_; }

private:
    std::shared_ptr<Bytes> bytes_;
    std::shared_ptr<std::size_t> next_;

public:
    PacketBuffer buffer;
};

inline Bytes be32(std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
        static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

inline Bytes be16(std::int16_t value)
{
    const auto bits = static_cast<std::uint16_t>(value);
    return {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

// A str item.
inline Bytes str_item(std::string_view text)
{
    return be32(static_cast<std::int32_t>(text.size())) + text_bytes(text);
}
