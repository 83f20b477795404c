// Regular expressions: compiling any bytes, and matching what compiles against a text. The
// first byte gives the expression's length; the rest is the text (cut at 512 bytes, 64 with
// back references, whose search is bounded by a step limit rather than by the text).
#include "base/regexp.h"

#include "base/log.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        zun_logerr_redirect(std::fopen("/dev/null", "w"));
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    const std::size_t length = std::min<std::size_t>(data[0], size - 1);
    const std::string_view expression(reinterpret_cast<const char*>(data + 1), length);
    std::string_view text(reinterpret_cast<const char*>(data + 1 + length), size - 1 - length);
    bool back_references = false;
    for (std::size_t at = 0; at + 1 < expression.size(); ++at) {
        if (expression[at] == '\\') {
            back_references
                = back_references || (expression[at + 1] >= '1' && expression[at + 1] <= '9');
            ++at;
        }
    }
    text = text.substr(0, back_references ? 64 : 512);

    const auto compiled = compile_regexp(expression);
    const int tested = zun_test_re(text, expression);
    if (compiled) {
        if (compiled->program_size() > 2048)
            __builtin_trap();
        if (compiled->anchored() != (!expression.empty() && expression.front() == '^'))
            __builtin_trap();
        if (run_regexp(text, *compiled) != tested)
            __builtin_trap();
    } else if (tested != 1) {
        __builtin_trap();
    }

    const std::string converted = zun_setup_regexp(expression);
    if (converted.size() > 2 * expression.size() + 1)
        __builtin_trap();
    if (const auto wildcard = compile_regexp(converted))
        run_regexp(text, *wildcard);
    return 0;
}
