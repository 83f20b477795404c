// The phone book's file lines over any bytes: every line reads as one entry whose values
// fit their widths and hold no tab, CR or LF, and the entry written again is one line of
// exactly its fields that reads back as the same entry.
#include "platform/fax/phone_book.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        const fax::PhoneBookEntry entry = fax::parse_phone_book_line(line);
        const std::string written = fax::format_phone_book_line(entry);
        if (std::count(written.begin(), written.end(), '\t') != 12 || written.find_first_of("\r\n") != std::string::npos)
            std::abort();
        if (fax::parse_phone_book_line(written) != entry || fax::fitted_entry(entry) != entry)
            std::abort();
        if (entry.phone_id.size() > 15 || entry.keywords.size() > 79 || entry.password.size() > 20)
            std::abort();
    }
    return 0;
}
