// The part of a shown text file that the display prints for a selection: the first eight
// bytes are the selection's start and end positions (little-endian, as the text view counts
// them), the rest the file. The copy never holds a carriage return, starts with the blanks
// of the first line's column and holds no more of the file than the file has.
#include "client/viewer/commands/display_commands.h"

#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::memcpy(&start, data, 4);
    std::memcpy(&end, data + 4, 4);
    const std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);
    const std::string copy = text_selection_copy(text, start, end);
    if (copy.find('\r') != std::string::npos)
        __builtin_trap();
    const std::size_t blanks = copy.find_first_not_of(' ');
    const std::size_t body = copy.size() - (blanks == std::string::npos ? copy.size() : blanks);
    if (body > text.size())
        __builtin_trap();
    if (start >= end && body != 0)
        __builtin_trap();
    return 0;
}
