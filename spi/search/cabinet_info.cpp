// The cabinet information file's version, field tags and field-map line, and the tagged
// items of descriptions.
#include "spi/search/cabinet_info.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// The lines are views into the text, which must outlive them. A carriage return before the newline
// is dropped, and a newline at the very end does not produce an extra empty line.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool is_blank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

CabinetInfo parse_cabinet_info(std::string_view text)
{
    CabinetInfo info;
    const std::vector<std::string_view> lines = lines_of(text);
    // Taken as a version when the second character is a point: "4.60" becomes "460" and then 460.
    // Otherwise the default of CabinetInfo stays.
    if (!lines.empty() && lines[0].size() > 1 && lines[0][1] == '.') {
        std::string digits;
        for (char c : lines[0])
            if (c != '.')
                digits.push_back(c);
        info.version = static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
    }
    bool in_tags = false;
    for (std::string_view line : lines) {
        if (!in_tags) {
            in_tags = line.starts_with("[FieldTags]");
            continue;
        }
        // The section ends at its first empty line. Lines starting with ";" are skipped, and
        // entries beyond cabinet_info_max_tags are dropped silently.
        if (line.empty())
            break;
        if (line.front() == ';')
            continue;
        if (info.tags.size() < cabinet_info_max_tags)
            info.tags.emplace_back(line);
    }
    // Searched from the top again, so the line may stand before or after the tags. The first one
    // found decides, even if it is too short to be used.
    for (std::string_view line : lines) {
        if (line.starts_with("FieldMap=")) {
            // A line too short to name a file counts as missing.
            if (line.size() >= 10)
                info.field_map = std::string(line.substr(9));
            break;
        }
    }
    return info;
}

std::string_view tag_entry_tag(std::string_view entry)
{
    // Without "=" find gives npos, and the whole entry is the tag; tag_entry_rest is then empty.
    return entry.substr(0, entry.find('='));
}

std::string_view tag_entry_rest(std::string_view entry)
{
    const std::size_t equals = entry.find('=');
    return equals == std::string_view::npos ? std::string_view() : entry.substr(equals + 1);
}

std::string_view tag_entry_label(std::string_view entry)
{
    const std::string_view rest = tag_entry_rest(entry);
    return rest.substr(0, rest.find(','));
}

std::string_view tag_entry_type(std::string_view entry)
{
    const std::string_view rest = tag_entry_rest(entry);
    const std::size_t comma = rest.find(',');
    // Cut at the first comma, so later commas stay part of the type.
    return comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
}

std::vector<std::pair<std::string, std::string>> description_items(std::string_view text)
{
    std::string t(text);
    // Newlines and tabs become blanks, so the loops below need to test for one character only.
    std::replace_if(t.begin(), t.end(), is_blank, ' ');
    std::vector<std::pair<std::string, std::string>> items;
    // The start of each word that holds an underscore (after the text's first character).
    std::vector<std::size_t> tagged;
    for (std::size_t start = 0; start < t.size();) {
        while (start < t.size() && t[start] == ' ')
            ++start;
        std::size_t end = start;
        while (end < t.size() && t[end] != ' ')
            ++end;
        const std::string_view word(t.data() + start, end - start);
        const std::size_t underscore = word.find('_');
        if (underscore != std::string_view::npos && start + underscore > 0)
            tagged.push_back(start);
        start = end;
    }
    // In "NAME_John Smith CUSTNO_12345" the tagged words start at 0 and 16. The first value runs
    // from 5 to 16 and loses its trailing blank: "John Smith". Words before the first tagged one
    // are left out.
    for (std::size_t i = 0; i < tagged.size(); ++i) {
        const std::size_t start = tagged[i];
        std::size_t underscore = t.find('_', start);
        if (underscore == 0)
            underscore = t.find('_', 1);
        std::size_t value_end = i + 1 < tagged.size() ? tagged[i + 1] : t.size();
        // Starts after the word's first underscore, so "A_B_C" gives tag "A" and value "B_C".
        std::string value = t.substr(underscore + 1, value_end - underscore - 1);
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        items.emplace_back(t.substr(start, underscore - start), std::move(value));
    }
    return items;
}
