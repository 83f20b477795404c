// Packet reassembly over any byte stream from a peer socket: the stream is written to one end
// of a socket pair and read back through kel_receive and kel_unpack in pieces of varied
// sizes (the first byte picks the pattern), then as items. The buffer never reads or
// writes outside its frame, and a failure always leaves it broken.
#include "api/core/wire/message_header.h"
#include "api/core/wire/packet_items.h"
#include "base/log.h"
#include "platform/net/socket.h"

#include <array>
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
    // The whole stream must fit into the socket's buffer, since nothing reads while it is
    // written.
    if (size == 0 || size > 65536)
        return 0;
    net::SocketPair pair = net::socket_pair();
    if (!pair.first)
        return 0;
    if (net::send_all(pair.second.fd(), std::span(data + 1, size - 1)) < 0)
        return 0;
    pair.second.close();

    static constexpr std::array<std::array<std::size_t, 4>, 4> patterns = {{
        {1, 3, 4, 300},
        {1024, 1, 1023, 2},
        {1500, 7, 2048, 5},
        {4, 4, 4, 4},
    }};
    PacketBuffer buffer(pair.first.fd());
    const auto& pattern = patterns[data[0] % patterns.size()];
    std::vector<std::uint8_t> target(2048);
    for (int step = 0; step < 200; ++step) {
        if (data[0] & 0x10) {
            // As items: a header, then texts and blocks whose lengths the stream chooses.
            kel_unpack_hdr(buffer);
            kel_unpack_malloc(buffer);
            DataBlock block;
            kel_unpack_kel_data_t(buffer, block);
            FixedText<16> text;
            kel_unpack_str(buffer, text);
        } else {
            const std::size_t count = pattern[static_cast<std::size_t>(step) % pattern.size()];
            const int read = kel_unpack(buffer, target.data(), count);
            if (!read && !buffer.broken())
                __builtin_trap();
        }
        if (buffer.position() < 0 || buffer.position() > buffer.length() || buffer.length() > 1024)
            __builtin_trap();
        if (buffer.broken())
            break;
    }
    return 0;
}
