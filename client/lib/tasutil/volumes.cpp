#include "client/lib/tasutil/volumes.h"

#include "base/formatter.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

constexpr std::size_t field_limit = 14;
constexpr std::string_view index_prefix = "CABARCH";
constexpr std::string_view duplicate_mark = "(dup)";

KelDate date_field(const std::string& text)
{
    return text == "NEVER" ? 0 : KelStrToDate(text);
}

} // namespace

int IuGetVolInfo(const abva_t& record, VolumeInfo& info)
{
    info = VolumeInfo {};
    info.name = record.abva_key.str().substr(0, field_limit);
    info.description = record.abva_value.str();
    int first = 0;
    int second = 0;
    std::string archived;
    std::string duplicated;
    const std::string values = record.abva_value2.str();
    const int fields = zun_sscanf(values.c_str(), "%ld %ld %s %s", &first, &second, &archived, &duplicated);
    if (fields == 1) {
        info.space_left = first;
    } else if (fields >= 2) {
        info.images = first;
        info.space_left = second;
    }
    if (fields >= 3)
        info.archived = date_field(archived);
    if (fields >= 4)
        info.duplicated = date_field(duplicated);
    return 0;
}

int IuValidVol(const char* name, std::string* prefix, std::string* part)
{
    if (prefix)
        prefix->clear();
    if (part)
        part->clear();
    const std::string_view text = name ? name : "";
    if (text.size() <= 3)
        return 0;
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos || dash >= 15)
        return 0;
    const std::string_view before = text.substr(0, std::min(dash, field_limit));
    const std::string_view rest = text.substr(dash + 1, std::min(text.size(), std::size_t {15}) - std::min(dash + 1, std::size_t {15}));
    if (prefix)
        *prefix = before;
    if (part)
        *part = rest.substr(0, field_limit);
    if (rest.empty())
        return 0;
    if (rest.substr(0, 4) == "COPY")
        return 1;
    const bool digits = std::all_of(rest.begin(), rest.end() - 1, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    return digits && (rest.back() == 'A' || rest.back() == 'B') ? 1 : 0;
}

int IuValidImageVol(const char* name, std::string* prefix, std::string* part)
{
    std::string own_prefix;
    std::string& p = prefix ? *prefix : own_prefix;
    return IuValidVol(name, &p, part) && p != index_prefix ? 1 : 0;
}

int IuValidIndexVol(const char* name, std::string* prefix, std::string* part)
{
    std::string own_prefix;
    std::string& p = prefix ? *prefix : own_prefix;
    return IuValidVol(name, &p, part) && p == index_prefix ? 1 : 0;
}

int IuValidVolPrefix(const char* prefix)
{
    const std::string_view text = prefix ? prefix : "";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    }) ? 1 : 0;
}

std::optional<std::string> IuVolBrk(std::string& text, int& duplicate)
{
    duplicate = 0;
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) {
        text.clear();
        return std::nullopt;
    }
    const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
    std::string word = text.substr(start, end - start);
    text.erase(0, end == text.size() ? end : end + 1);
    if (word.size() >= duplicate_mark.size() && word.ends_with(duplicate_mark)) {
        word.erase(word.size() - duplicate_mark.size());
        duplicate = 1;
    }
    return word;
}
