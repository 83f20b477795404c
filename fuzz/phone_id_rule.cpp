// Phone-ID rules over any bytes: the first line is the rule, the second the document id, the
// others folder ids. A rule reads or gives 256; the ids it builds hold no NUL, each at most
// 511 characters, and a rule of folder places gives each folder an id ended by ':'. A quoted
// text and DOC(0,n) over the whole document id give those characters back.
#include "spi/output/phone_id_rule/phone_id_rule.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    while (!input.empty() && lines.size() < 40) {
        const std::size_t end = input.find('\n');
        lines.emplace_back(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }
    if (lines.empty())
        return 0;
    std::string document = lines.size() > 1 ? lines[1].substr(0, 14) : std::string();
    document.erase(std::remove(document.begin(), document.end(), '\0'), document.end());
    std::vector<std::string> folders;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        std::string folder = lines[i].substr(0, 14);
        folder.erase(std::remove(folder.begin(), folder.end(), '\0'), folder.end());
        folders.push_back(folder);
    }

    PhoneIdRule rule;
    const ErrorWord error = PhoneIdRule::parse(lines[0], rule);
    if (error) {
        if (KelErrNo(error) != phone_id_rule_error)
            std::abort();
    } else {
        const std::string ids = rule.phone_ids(document, folders);
        if (ids.find('\0') != std::string::npos || ids != rule.phone_ids(document, folders))
            std::abort();
        if (!rule.uses_folders() && ids.size() > phone_id_text_limit)
            std::abort();
        if (rule.uses_folders()) {
            if (ids.size() > folders.size() * (phone_id_text_limit + 1) || (!folders.empty() && ids.back() != ':')
                || (folders.empty() && !ids.empty()))
                std::abort();
            if (std::count(ids.begin(), ids.end(), ':') < static_cast<std::ptrdiff_t>(folders.size()))
                std::abort();
        }
    }

    std::string text = lines[0];
    text = text.substr(0, text.find('\0'));
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    PhoneIdRule quoted;
    if (PhoneIdRule::parse("\"" + text + "\"+DOC(0," + std::to_string(document.size()) + ")", quoted) != 0)
        std::abort();
    const std::string whole = (text + document).substr(0, phone_id_text_limit);
    if (quoted.phone_ids(document, folders) != whole)
        std::abort();
    return 0;
}
