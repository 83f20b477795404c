// The form-file scrambler: turns the letters of a form definition text into other letters
// (and back) so that the file is not plain to read. Blanks, digits, punctuation, line ends
// and bytes outside ASCII stay as they are, so the text keeps its lines. Every call starts
// afresh; the key is public, so this hides nothing from anyone who has a program of ours.
//
//   scramble_form_text(body);     // writer, everything after the form line
//   unscramble_form_text(body);   // reader
#pragma once

#include <span>

void scramble_form_text(std::span<char> text);
void unscramble_form_text(std::span<char> text);
