// The settings-file parser over any text: every lookup and list must work, and each edit
// must read back as it was meant: a written value is found, a removed key or section is
// gone, a replaced section body holds exactly its new keys. Lists packed into any size
// must stay within it.
#include "base/ini_file.h"

#include "base/ini_document.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    const IniDocument doc(text);
    check(doc.text() == text);

    const auto sections = doc.section_names();
    for (const auto& section : sections) {
        check(doc.has_section(section));
        for (const auto& key : doc.key_names(section))
            check(doc.value(section, key).has_value());
        doc.section_entries(section);
    }
    const int limit = size > 0 ? data[0] : 0;
    std::string packed;
    const int count = pack_ini_list(sections, limit, packed);
    check(count >= 0 && (limit <= 0 || static_cast<int>(packed.size()) < limit));
    split_ini_list(packed);

    const std::string section = sections.empty() ? "Fuzz" : sections.front();
    const std::string key = "Key";
    if (const auto written = doc.with_value(section, key, "a value")) {
        check(IniDocument(*written).value(section, "KEY") == "a value");
    } else {
        check(doc.value(section, key) == "a value");
    }
    const IniDocument without_key(doc.without_key(section, key).value_or(text));
    check(!without_key.value(section, key));
    const IniDocument without_section(doc.without_section(section).value_or(text));
    check(!without_section.has_section(section));
    const std::vector<std::string> body = {"a=1", "b = 2"};
    const IniDocument replaced(doc.with_section_body(section, body).value_or(text));
    check(replaced.key_names(section) == std::vector<std::string> {"a", "b"});
    return 0;
}
