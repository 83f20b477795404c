// Serial mode texts (from settings files) read and applied to a line record.
#include "platform/sys/serial_line.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto mode = sys::parse_serial_mode(text)) {
        termios line {};
        sys::apply_serial_mode(*mode, line);
    }
    return 0;
}
