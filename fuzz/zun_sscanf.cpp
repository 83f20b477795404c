// zun_sscanf with any format and input (split at the first NUL byte: format, then input)
// into targets of every kind, fewer than a long format asks for.
#include "base/formatter.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = std::min(bytes.find('\0'), bytes.size());
    const std::string format(bytes.substr(0, split));
    const std::string input(bytes.substr(std::min(split + 1, bytes.size())));

    char c = 0;
    short s = 0;
    unsigned short us = 0;
    int i = 0;
    unsigned u = 0;
    long l = 0;
    float f = 0;
    double d = 0;
    std::string text;
    std::string more;
    const int read = zun_sscanf(
        input.c_str(), format.c_str(), &text, &i, &c, &d, &s, &u, &us, &f, &l, &more, &i, &text);
    if (read < 0
        || static_cast<std::size_t>(read)
            > static_cast<std::size_t>(std::count(format.begin(), format.end(), '%')))
        __builtin_trap();
    return 0;
}
