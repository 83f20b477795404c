// Small text helpers of the window layer (private to platform/win).
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace win {

inline char lower_ascii(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

inline bool equal_no_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return lower_ascii(x) == lower_ascii(y);
    });
}

inline bool starts_with_no_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equal_no_case(text.substr(0, prefix.size()), prefix);
}

// <0, 0, >0 as the texts compare without case (the order of sorted lists).
inline int compare_no_case(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int x = static_cast<unsigned char>(lower_ascii(a[i]));
        const int y = static_cast<unsigned char>(lower_ascii(b[i]));
        if (x != y)
            return x - y;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// What a caller's buffer of max_count characters would receive (the terminator takes one);
// a negative count means no limit.
inline std::string truncate_to_buffer(std::string text, int max_count)
{
    if (max_count < 0)
        return text;
    if (max_count == 0)
        return {};
    if (text.size() > static_cast<std::size_t>(max_count - 1))
        text.resize(static_cast<std::size_t>(max_count - 1));
    return text;
}

} // namespace win
