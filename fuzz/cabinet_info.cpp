// The cabinet information file and tagged descriptions over any text: the version, at most
// 100 field tags and the field-map line are read without running past the text, and every
// item of a description is a tag and a value taken from it.
#include "spi/search/cabinet_info.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CabinetInfo info = parse_cabinet_info(text);
    check(info.tags.size() <= cabinet_info_max_tags);
    for (const std::string& entry : info.tags) {
        check(!entry.empty() && entry.front() != ';');
        check(text.find(entry) != std::string::npos);
        check(tag_entry_tag(entry).size() <= entry.size());
        check(tag_entry_label(entry).size() <= tag_entry_rest(entry).size());
        check(tag_entry_type(entry).size() <= tag_entry_rest(entry).size());
    }
    check(info.field_map.empty() || text.find("FieldMap=" + info.field_map) != std::string::npos);
    for (const auto& [tag, value] : description_items(text)) {
        check(tag.find(' ') == std::string::npos && tag.find('_') == std::string::npos);
        check(value.empty() || value.back() != ' ');
        check(tag.size() + value.size() < text.size());
    }
    return 0;
}
