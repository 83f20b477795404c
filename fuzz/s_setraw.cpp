// Display texts read into raw values through any picture, and the values shown again. The first
// bytes choose the type, the width and where the text ends and the picture begins. Nothing may
// be written outside the raw value, and a shown value never exceeds the picture's limit except
// through a date's month names.
#include "api/core/services/field_convert.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const int type = data[0] % 14;
    const int width = static_cast<std::int8_t>(data[1]);
    const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t cut = data[2] % (rest.size() + 1);
    const std::string_view text = rest.substr(0, cut);
    const std::string_view picture = rest.substr(cut);

    // The value's bytes sit between guards that must stay as they are.
    std::array<std::byte, 48> buffer {};
    buffer.fill(std::byte {0xA5});
    const std::span<std::byte> raw = std::span(buffer).subspan(8, 32);
    for (auto& b : raw)
        b = std::byte {0};

    (void)s_setraw(text, picture, raw, width, type);
    std::string shown;
    (void)s_getraw(shown, picture, raw, width, type);
    if (type != COLUMN_DATE && shown.size() > 80)
        __builtin_trap();
    (void)KelGetSimple(raw, type, width);
    KelSetSimple(text, raw, type, width);
    for (std::size_t i = 0; i < 8; ++i) {
        if (buffer[i] != std::byte {0xA5} || buffer[40 + i] != std::byte {0xA5})
            __builtin_trap();
    }
    return 0;
}
