// The description and content-search texts that a page's result file gives, over arbitrary
// result files: each description holds at most 2047 characters and is the start of what its
// entries say, the content-search text holds every CS entry, and no entry starts with white
// space.
#include "spi/ocr/result_file.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string page, document, content;
    for (const std::string_view entry : result_file_entries(text)) {
        if (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front())))
            __builtin_trap();
        if (entry.find("@&@!") != std::string_view::npos)
            __builtin_trap();
        if (entry.starts_with("PD:"))
            (page += entry.substr(3)) += ' ';
        else if (entry.starts_with("DD:"))
            (document += entry.substr(3)) += ' ';
        else if (entry.starts_with("CS:"))
            (content += entry.substr(3)) += '\n';
    }
    const ResultDescriptions found = result_descriptions(text);
    if (found.page.size() > result_description_limit || found.document.size() > result_description_limit)
        __builtin_trap();
    if (!page.starts_with(found.page) || !document.starts_with(found.document) || found.content != content)
        __builtin_trap();
    return 0;
}
