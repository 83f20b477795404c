// The form-file scrambler over any bytes: letters stay letters of the same case, every other
// byte stays as it is, and unscrambling gives the text back.
#include "api/forms/definition/verify.h"

#include <cstdint>
#include <string>

namespace {

bool is_upper(unsigned char c)
{
    return c >= 'A' && c <= 'Z';
}

bool is_lower(unsigned char c)
{
    return c >= 'a' && c <= 'z';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string plain(reinterpret_cast<const char*>(data), size);
    std::string text = plain;
    KelFormEncrypt(text);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char before = plain[i];
        const unsigned char after = text[i];
        if (is_upper(before)       ? !is_upper(after)
                : is_lower(before) ? !is_lower(after)
                                   : after != before)
            __builtin_trap();
    }
    KelFormDecrypt(text);
    if (text != plain)
        __builtin_trap();
    return 0;
}
