// Whole numbers written out in upper-case English words, as cheques and forms print amounts:
// no "AND", no hyphens, words separated by single blanks.
//
//   spellno(2147483647);   // "TWO BILLION ONE HUNDRED FORTY SEVEN MILLION ..."
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The words of number; "ZERO" for 0; nullopt for a negative number.
std::optional<std::string> spellno(int number);

// The word of the tens digit that digits begins with ("" for '0'): a '1' gives the teen
// word of the digit after it. Returns the digit's value (0 for no digit).
int spell_tens(std::string_view digits, std::string& word);

// The word of the ones digit that digits begins with ("" for '0'). Returns the digit's value
// (0 for no digit).
int spell_ones(std::string_view digits, std::string& word);
