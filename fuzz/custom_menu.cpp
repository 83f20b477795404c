// The custom menu file reader over arbitrary bytes: sections, the pop-up's title, separators
// and entries. Every line is read within its 259 characters, and the entries are numbered
// 1001, 1002 ... without a gap however many there are.
#include "client/app/trelm/custom_menu.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (!file)
        return 0;
    const CustomMenuFile menu = read_custom_menu(file);
    std::fclose(file);
    if (!menu.has_popup && (!menu.entries.empty() || !menu.title.empty()))
        std::abort();
    int next = custom_menu_first_command;
    for (const CustomMenuEntry& entry : menu.entries) {
        if (entry.label.size() > 259 || entry.export_name.size() > 259)
            std::abort();
        if (entry.separator ? entry.command != 0 : entry.command != next++)
            std::abort();
    }
    return 0;
}
