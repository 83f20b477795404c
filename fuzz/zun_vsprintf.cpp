// zun_vsprintf with any format over a fixed list holding every kind of argument: numbers at
// their limits, texts, a null text, byte spans too short and long enough for the address
// conversions, a count target and a plain pointer. The first byte chooses whether a callback
// translates texts.
#include "base/formatter.h"

#include <array>
#include <climits>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string format(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::array<unsigned char, 2> two = {1, 2};
    const std::array<unsigned char, 4> four = {10, 0, 0, 255};
    const std::array<unsigned char, 6> six = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
    std::array<int, 3> counts = {-1, -1, -1};
    const double number = -1.5e300;
    const FormatArg args[] = {
        42,
        INT_MIN,
        -1,
        INT_MAX,
        4096,
        -4096,
        'x',
        number,
        "text",
        static_cast<const char*>(nullptr),
        std::string_view("view"),
        FormatArg::Bytes(two),
        FormatArg::Bytes(four),
        FormatArg::Bytes(six),
        &counts[1],
        static_cast<const void*>(&number),
    };
    const FormatTextCallback translate = [](std::string_view text) -> std::optional<std::string> {
        if (text.size() == 4 && text[0] == 'v')
            return std::nullopt;
        return std::string(text) + std::string(text);
    };
    std::string out;
    const int written
        = zun_vsprintf((data[0] & 1) ? translate : nullptr, out, format.c_str(), args);
    if (written < 0 || static_cast<std::size_t>(written) != out.size())
        __builtin_trap();
    if (counts[0] != -1 || counts[2] != -1 || counts[1] > written)
        __builtin_trap();
    return 0;
}
