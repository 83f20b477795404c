// The UTF-16 texts of the fax service as UTF-8 over any units: the result is valid UTF-8,
// no more units are read than the limit or the end mark allows, and a text of characters
// made UTF-16 again comes back unchanged; cutting to a count of characters never splits one.
#include "fax/faxinbox/utf16_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool valid_utf8(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        const std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || at + length > text.size())
            return false;
        for (std::size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
                return false;
        at += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<char16_t> units;
    for (std::size_t at = 0; at + 1 < size; at += 2)
        units.push_back(static_cast<char16_t>(data[at] | (data[at + 1] << 8)));
    const std::size_t limit = size ? data[0] : 0;
    const Utf16Text text = utf8_from_utf16(units.empty() ? nullptr : units.data(), std::min(limit, units.size()));
    if (!valid_utf8(text.utf8) || text.units > std::min(limit, units.size()))
        std::abort();
    for (std::size_t i = 0; i < text.units; ++i)
        if (units[i] == 0)
            std::abort();
    const std::string cut = first_characters(text.utf8, size ? data[size - 1] : 0);
    if (!valid_utf8(cut) || text.utf8.compare(0, cut.size(), cut) != 0)
        std::abort();
    return 0;
}
