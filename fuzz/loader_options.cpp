// The loader's option parser over any text: every value stays within its key's width and
// holds no blank, and the form location it gives never fails.
#include "cold/load_options.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const loader::LoadOptions o = loader::parse_load_options(text);
    const std::pair<const std::string*, std::size_t> widths[] = {{&o.version, 512}, {&o.site, 128},
        {&o.form, 256}, {&o.ply, 256}, {&o.type, 32}, {&o.cabinet, 256}, {&o.tag, 256}};
    for (const auto& [value, width] : widths) {
        if (value->size() > width || value->find(' ') != std::string::npos)
            __builtin_trap();
    }
    if (o.version_null && !o.version.empty())
        __builtin_trap();
    const loader::FormLocation at = loader::form_location(o);
    if (o.version_null != at.file.empty())
        __builtin_trap();
    return 0;
}
