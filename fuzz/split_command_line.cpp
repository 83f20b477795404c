// Command-line splitting over any text, and quoting of every word it gives back: a quoted
// word must split to itself.
#include "platform/sys/command_line.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto words = sys::split_command_line(text);
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto again = sys::split_command_line("p " + sys::quote_argument(words[i]));
        if (again.size() != 2 || again[1] != words[i])
            __builtin_trap();
    }
    sys::command_argv(text);
    return 0;
}
