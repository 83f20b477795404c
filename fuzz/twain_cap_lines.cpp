// Values of capability lines of any content: a line either is skipped or loads into a
// one-value container whose own line loads back into the very same container.
#include "client/viewer/scan/twain_cap_lines.h"
#include "platform/sys/movable_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::byte> bytes_of(TW_HANDLE handle)
{
    const auto* bytes = static_cast<const std::byte*>(sys::GlobalLock(handle));
    std::vector<std::byte> copy(bytes, bytes + sys::GlobalSize(handle));
    sys::GlobalUnlock(handle);
    sys::GlobalFree(handle);
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 260));
    TW_HANDLE first = twain_cap_line_container(line);
    if (!first)
        return 0;
    const auto written = twain_cap_line_value(TWON_ONEVALUE, first);
    const auto first_bytes = bytes_of(first);
    if (!written)
        std::abort();
    TW_HANDLE second = twain_cap_line_container(*written);
    if (!second)
        std::abort();
    if (bytes_of(second) != first_bytes)
        std::abort();
    return 0;
}
