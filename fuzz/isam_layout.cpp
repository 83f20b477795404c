// The layout a store keeps about itself, read back from any bytes: what is accepted must
// describe a usable file set and come back unchanged when written and read again.
#include "platform/isam/layout.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto layout = isam::decode_layout(bytes);
    if (!layout)
        return 0;
    const std::string again = isam::encode_layout(*layout);
    const auto reread = isam::decode_layout(again);
    if (!reread || isam::encode_layout(*reread) != again || !isam::same_keys(*layout, *reread))
        __builtin_trap();
    return 0;
}
