// Word files given to a recognition engine: words separated by white space, or lines
// "word<TAB>n" of a merged lexicon file, which give their word (n is the number of the
// lexicon it came from). Only words an engine can take are kept.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

inline constexpr std::size_t word_length_limit = 64; // bytes

// The words in file order, each once. A word is kept when it is at most 64 bytes of
// printable ASCII or whole UTF-8 sequences (no control characters).
std::vector<std::string> read_word_file(std::istream& in);
