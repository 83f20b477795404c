// The word files given to the real recognition engine: plain word lists or merged lexicon
// files. Whatever the bytes, every word kept is non-empty, within its length, free of blanks
// and control characters, and kept once.
#include "platform/ocr/text/word_file.h"

#include <cstdint>
#include <set>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const std::vector<std::string> words = read_word_file(in);
    std::set<std::string> seen;
    for (const std::string& word : words) {
        if (word.empty() || word.size() > word_length_limit || !seen.insert(word).second)
            __builtin_trap();
        for (char c : word)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
                __builtin_trap();
    }
    return 0;
}
