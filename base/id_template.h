// Rewriting identifiers read from documents: rounding their number down to a block, and a
// short command template that trims, cleans, pads and decorates a value before it is filed.
//
//   std::string id = "INV00137";
//   round_down_id(id, 25);            // "INV00125"
//   std::string date = "mar";
//   fill_with_id("M", date, 0);       // "03"
#pragma once

#include <string>
#include <string_view>

// Rounds the number formed by the identifier's trailing digits down to a multiple of n,
// keeping their count with leading zeros; nothing when n is 0 or there are no trailing
// digits. Returns 1.
int round_down_id(std::string& identifier, int n);

// Widths that the 'Z' command pads to are held at this many characters.
constexpr int fill_with_id_max_width = 1023;

// Rewrites value by the commands of the template, in order; unknown characters (and '-')
// are skipped:
//   '<' text   puts text in front; width becomes the text's length
//   '>' text   appends text
//              (text: to the end of the template, or "quoted" with the rest going on after
//              the closing quote; \n is LF, \r is CR, '\' before any other character is
//              that character)
//   'M'        a value beginning with a month abbreviation (JAN..DEC, any case) becomes
//              its number "01".."12"
//   'R' c      removes every character c
//   'S'        keeps only letters, digits, '-' and '_'
//   'T'        collapses blanks and tabs (stripblanks_begendmult)
//   'U'        upper-cases
//   'Y+' 'Y-'  adds / takes 1 from the value as a number, keeping its length n: the last n
//              characters of value + 10001 (value + 9999) printed in width n ("99" + 1 is
//              "00", "00" - 1 is "99"); width becomes n
//   'Z'        exactly width characters: the value's letters, digits, '-' and '_'
//              right-aligned, padded on the left with '0', a longer value keeping its last
//              width characters
void fill_with_id(std::string_view command_template, std::string& value, int width);
