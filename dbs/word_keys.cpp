/*
 * Cuts text into words and hashes a word into a short index key. split_words and token_delimiters
 * share one test of what belongs to a word, so the delimiter text agrees with the actual
 * splitting. split_words leaves stop words in; dropping them is up to the caller. A change to the
 * splitting or the hash would put keys already filed out of reach.
 */
#include "dbs/word_keys.h"

#include <cctype>

namespace {

bool is_word_character(unsigned char c)
{
    return c == 0 || c >= 128 || std::isalnum(c);
}

bool is_list_character(unsigned char c)
{
    return std::isalnum(c) || c == '_';
}

unsigned char lower(char c)
{
    return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

} // namespace

const std::string& token_delimiters()
{
    static const std::string delimiters = [] {
        std::string text;
        for (int c = 1; c < 128; ++c)
            if (!is_word_character(static_cast<unsigned char>(c)))
                text.push_back(static_cast<char>(c));
        return text;
    }();
    return delimiters;
}

std::vector<std::string_view> split_words(std::string_view text)
{
    text = text.substr(0, text.find('\0')); // the text ends at its first NUL
    std::vector<std::string_view> words;
    std::size_t start = 0;
    // The loop runs one step past the last character so that a word at the very end is closed too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool ends
            = i == text.size() || !is_word_character(static_cast<unsigned char>(text[i]));
        if (!ends)
            continue;
        if (i > start)
            words.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return words;
}

bool is_stop_word(std::string_view word)
{
    if (word.empty())
        return false;
    const std::string_view list = token_stop_words;
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && !is_list_character(static_cast<unsigned char>(list[i])))
            ++i;
        const std::size_t start = i;
        while (i < list.size() && is_list_character(static_cast<unsigned char>(list[i])))
            ++i;
        const std::string_view entry = list.substr(start, i - start);
        if (entry.size() < word.size())
            continue;
        bool begins = true;
        for (std::size_t k = 0; k < word.size() && begins; ++k)
            begins = lower(entry[k]) == lower(word[k]);
        if (begins)
            return entry.size() == word.size();
    }
    return false;
}

// The low five bits of each character, equal for both cases of a letter, are added four bits
// apart, so neighbours overlap. With width 4 and field 3, "the" gives 20 + (8 << 4) + (5 << 8) =
// 0x594, the value 0x59403 and the bytes 03 94 05 00.
std::string word_key(std::string_view word, int field_number, int width)
{
    const int last_shift = width == 8 ? 28 : 20;
    std::uint32_t hash = 0;
    int shift = 0;
    for (char c : word) {
        hash += static_cast<std::uint32_t>(static_cast<unsigned char>(c) & 0x1f) << shift;
        // At width 4 the shift runs from 0 to 20 and starts over, so a seventh character is added
        // onto the first.
        shift = shift >= last_shift ? 0 : shift + 4;
    }
    if (width != 8)
        hash &= 0xffffff;
    const std::uint32_t value = (hash << 8) + (static_cast<std::uint32_t>(field_number) & 0xff);
    std::string key(width == 8 ? 8 : 4, '\0');
    for (int i = 0; i < 4; ++i)
        key[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    return key;
}
