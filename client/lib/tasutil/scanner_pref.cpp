// Reading the words of a stored scanner preference by position.
#include "client/lib/tasutil/scanner_pref.h"

#include <cstdlib>
#include <vector>

namespace {

std::vector<std::string> words_of(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            ++end;
        if (end > at)
            words.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

int number(const std::string& word)
{
    return static_cast<int>(std::strtol(word.c_str(), nullptr, 10));
}

} // namespace

bool is_server_scanner_pref(std::string_view value)
{
    const std::vector<std::string> words = words_of(value);
    return words.size() >= 5 && words[4] == "unix";
}

ScannerPref parse_scanner_pref(std::string_view value)
{
    const std::vector<std::string> words = words_of(value);
    ScannerPref pref;
    pref.server_layout = words.size() >= 5 && words[4] == "unix";
    // 0-based word indexes: the first option word, DiscardBackIfBlank and BlankLimit.
    const std::size_t first_option = pref.server_layout ? 5 : 2;
    const std::size_t discard = pref.server_layout ? 15 : 12;
    const std::size_t blank_limit = pref.server_layout ? 16 : 13;
    if (words.size() > 1)
        pref.display_on_scan = number(words[1]) == 1;
    for (std::size_t i = 0; i < pref.options.size(); ++i)
        if (first_option + i < words.size())
            pref.options[i] = number(words[first_option + i]);
    if (discard < words.size())
        pref.discard_back_if_blank = number(words[discard]) == 1;
    if (blank_limit < words.size())
        pref.blank_limit = words[blank_limit];
    return pref;
}
