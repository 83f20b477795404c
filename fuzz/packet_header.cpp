// kel_unpack_hdr over any bytes from the peer, with the trace on: the texts stay within their
// fields whatever lengths the peer announces.
#include "api/core/wire/message_header.h"
#include "base/log.h"

#include <cstdint>
#include <cstdio>
#include <sstream>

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
    std::ostringstream trace;
    buffer.set_trace(&trace);
    const MessageHeader header = kel_unpack_hdr(buffer);
    if (header.file.view().size() > 15 || header.text.view().size() > 255)
        __builtin_trap();
    return 0;
}
