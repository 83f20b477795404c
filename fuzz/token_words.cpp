// Word splitting, stop words and word keys of the token index over any text: every word lies
// inside the text, holds no delimiter, and keys have their width.
#include "dbs/word_keys.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string& delimiters = token_delimiters();
    for (std::string_view word : split_words(text)) {
        if (word.empty() || word.data() < text.data()
            || word.data() + word.size() > text.data() + text.size())
            __builtin_trap();
        if (word.find_first_of(delimiters) != std::string_view::npos)
            __builtin_trap();
        (void)is_stop_word(word);
        if (word_key(word, static_cast<int>(size), 4).size() != 4
            || word_key(word, 1, 8).size() != 8)
            __builtin_trap();
    }
    return 0;
}
