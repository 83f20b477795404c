// The command parser and the form-text reader over any bytes: every word stays inside the
// text, a command has 1 to 16 words, and reading moves forward to the end of the text or stops
// at an error with its inline bytes inside the text.
#include "api/forms/definition/command_parser.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool inside(std::string_view part, const char* begin, const char* end)
{
    return part.empty() || (part.data() >= begin && part.data() + part.size() <= end);
}

void check_words(const CFD& command, const char* begin, const char* end)
{
    if (command.argument_count < 1 || command.argument_count > command_max_words)
        __builtin_trap();
    for (int i = 0; i < command_max_words; ++i) {
        if (!inside(command.arguments[i], begin, end))
            __builtin_trap();
        if (i >= command.argument_count && !command.arguments[i].empty())
            __builtin_trap();
    }
    if (command.inline_length < 0 || !inside(command.inline_data, begin, end))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* input_end = input.data() + input.size();

    CFD command;
    std::size_t consumed = 0;
    KelParseCFD(input, command, &consumed);
    if (consumed > input.size())
        __builtin_trap();
    check_words(command, input.data(), input_end);

    std::string text = input;
    char* cursor = text.data();
    char* const end = text.data() + text.size();
    for (int line = 1; cursor < end && *cursor != '\0'; ++line) {
        char* const before = cursor;
        if (KelReadCFD(cursor, command, end, "fuzz", line) != 0)
            break;
        if (cursor <= before || cursor > end)
            __builtin_trap();
        check_words(command, text.data(), end);
    }
    return 0;
}
