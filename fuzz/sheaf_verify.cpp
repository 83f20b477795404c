// The sheaf verify line over any file: the check never passes a file whose first line is not
// a verify line, and once the writer has signed the file (the line written over whatever
// its first 21 bytes were), the check passes.
#include "api/forms/definition/verify.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::tmpfile();
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool tagged = text.substr(0, 7) == "verify:";
    if (KelSheafVerifyCheck(file) == 0 && !tagged)
        __builtin_trap();
    if (KelSheafVerifyAdd(file) != 0 || std::ftell(file) != 21)
        __builtin_trap();
    if (KelSheafVerifyCheck(file) != 0)
        __builtin_trap();
    std::fclose(file);
    return 0;
}
