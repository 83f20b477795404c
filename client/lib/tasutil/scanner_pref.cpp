// Reading the words of a stored scanner preference by position.
#include "client/lib/tasutil/scanner_pref.h"

#include <cstdlib>
#include <vector>

// Splits a stored preference into blank-separated words and turns those words, by position, into
// settings. Both readers start from the same split. parse_scanner_pref picks words by index and
// leaves a setting empty when its word is absent, while load_server_scanner_pref walks the words
// in order over a set of defaults and returns at the first missing one. The word "unix" in fifth
// place decides which index table the first reader uses.
std::vector<std::string> scanner_pref_words(std::string_view text)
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

namespace {

// Text that does not start with a number gives 0, and trailing characters are ignored, so "12x"
// gives 12.
int number(const std::string& word)
{
    return static_cast<int>(std::strtol(word.c_str(), nullptr, 10));
}

} // namespace

bool is_server_scanner_pref(std::string_view value)
{
    const std::vector<std::string> words = scanner_pref_words(value);
    return words.size() >= 5 && words[4] == "unix";
}

ScannerPref parse_scanner_pref(std::string_view value)
{
    const std::vector<std::string> words = scanner_pref_words(value);
    ScannerPref pref;
    pref.server_layout = words.size() >= 5 && words[4] == "unix";
    // 0-based word indexes: the first option word, DiscardBackIfBlank and BlankLimit.
    const std::size_t first_option = pref.server_layout ? 5 : 2;
    const std::size_t discard = pref.server_layout ? 15 : 12;
    const std::size_t blank_limit = pref.server_layout ? 16 : 13;
    if (words.size() > 1)
        pref.display_on_scan = number(words[1]) == 1;
    // For "S 1 2 0 3" the options start at word index 2, so the first three become 2, 0 and 3 and
    // the rest stay empty.
    for (std::size_t i = 0; i < pref.options.size(); ++i)
        if (first_option + i < words.size())
            pref.options[i] = number(words[first_option + i]);
    if (discard < words.size())
        pref.discard_back_if_blank = number(words[discard]) == 1;
    if (blank_limit < words.size())
        pref.blank_limit = words[blank_limit];
    return pref;
}

ServerScannerPrefValues load_server_scanner_pref(std::string_view value)
{
    const std::vector<std::string> words = scanner_pref_words(value);
    ServerScannerPrefValues values;
    std::size_t at = 0;
    auto next = [&]() -> const std::string* { return at < words.size() ? &words[at++] : nullptr; };
    // front() needs a non-empty word, which the split guarantees by adding a word only when end >
    // at.
    auto on = [](const std::string* word, char mark) { return word && word->front() == mark; };
    const std::string* word = next();
    if (!word)
        return values;
    values.secured = on(word, 'S');
    if (!(word = next()))
        return values;
    values.display_on_scan = on(word, '1');
    if (!(word = next()))
        return values;
    values.discard_back_if_blank = on(word, '1');
    if (!(word = next()))
        return values;
    values.retain_binding = on(word, '1');
    std::size_t option = 0;
    if (!(word = next()))
        return values;
    // "unix" (or any longer word) is passed over; a one-character word is the first option.
    if (word->size() == 1)
        values.options[option++] = number(*word);
    // After "unix" the loop starts at option 0; after a one-character word it starts at 1. "S 1 0
    // 0 3 2" thus gives options 3 and 2, and the rest stay 0.
    for (; option < values.options.size(); ++option) {
        if (!(word = next()))
            return values;
        values.options[option] = number(*word);
    }
    if (!(word = next()))
        return values;
    // Replaces the flag read from the third word; a value that ends before this point keeps that
    // earlier one.
    values.discard_back_if_blank = on(word, '1');
    if ((word = next()))
        values.blank_limit = *word;
    return values;
}
