// The print program's command line over any words (the input's NUL-separated pieces): a
// command it takes names a printer and exactly one of the words as its file and prints 1 to
// 999 copies; anything else is refused with a reason.
#include "outside/lp/lp_arguments.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    const LpParse parsed = parse_lp_command(words);
    if (!parsed.error.empty())
        return 0;
    const LpCommand& c = parsed.command;
    if (c.printer.empty() || c.copies < 1 || c.copies > 999)
        __builtin_trap();
    if (std::find(words.begin(), words.end(), c.file) == words.end())
        __builtin_trap();
    if (c.file.size() >= 2 && c.file[0] == '-')
        __builtin_trap(); // an option is never taken for the file
    return 0;
}
