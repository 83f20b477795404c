// The original-file container of a type N page as a server hands it over: entries of a
// form-language line and the bytes it announces. A found entry's bytes always lie inside
// the container, and the file name taken from it never leaves the chosen folder.
#include "client/lib/tasutil/native_file.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const NativeSearch search = find_native_entry(input);
    if (search.status != 0)
        return 0;
    const NativeEntry& entry = search.entry;
    if (entry.data_offset > size || entry.data_length > size - entry.data_offset)
        __builtin_trap();
    const std::string base = native_base_name(entry.name);
    if (base.find_first_of("/\\") != std::string::npos || base == "." || base == "..")
        __builtin_trap();
    return 0;
}
