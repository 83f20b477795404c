// Words of a text as the word-token index sees them, and the keys it files them under. A
// text splits at every character from 1 to 127 that is not an ASCII letter or digit
// (characters from 128 up belong to words); a few short words are stop words, which are
// neither filed nor looked for; a word's key is a hash of its letters without regard to
// case, with the record table's field number in its lowest byte, so that different words
// may share a key.
//
//   for (std::string_view word : split_words("Meet the Smiths"))
//       if (!is_stop_word(word)) add(word_key(word, field, 4));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The delimiter characters in ascending order.
const std::string& token_delimiters();
// The stop-word list as the index keeps it.
inline constexpr std::string_view token_stop_words = "Mr Mrs Ms Miss the an a of";

// The words of the text in order (empty runs between delimiters give no word).
std::vector<std::string_view> split_words(std::string_view text);

// A word is a stop word when the first word of the list that begins with it (ignoring
// case) is exactly it; "a" therefore meets "an" first and is not one.
bool is_stop_word(std::string_view word);

// The word's key, width 4 or 8 bytes, lowest byte first.
std::string word_key(std::string_view word, int field_number, int width);
