// The line0 record reader over any file start: a record is kept only when the file begins
// with ESC '%', the stream then stands right behind it (else where it was), and every
// accessor answers within its word list.
#include "api/forms/stream/line0_record.h"

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::tmpfile();
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fseek(file, 0, SEEK_SET);
    const int held = line0_init(file);
    const auto record = line0_get();
    if (held != (record ? 1 : 0) || held != line0_exists())
        __builtin_trap();
    if (held) {
        if (record->size() > 511 || (*record)[0] != 27 || (*record)[1] != '%')
            __builtin_trap();
        if (std::ftell(file) != static_cast<long>(record->size()))
            __builtin_trap();
    } else if (std::ftell(file) != 0) {
        __builtin_trap();
    }
    static_cast<void>(line0_cpi() + line0_lpi());
    for (const auto& word :
        {line0_orientation(), line0_papersize(), line0_typeface(), line0_weight(), line0_style()}) {
        if (word && (!held || word->empty()))
            __builtin_trap();
    }
    std::fclose(file);
    return 0;
}
