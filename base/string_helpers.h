// Text helpers shared by the whole system: trimming blanks the ways fixed-width record fields
// and settings values need, tokenizers that keep empty fields, case-insensitive search,
// octal escaping of control characters, and decimal rounding. Trims work in place on the
// caller's string and return the new length.
//
//   zun_strtok("a,,b", ",");   // "a"; then zun_strtok(nullptr, ",") gives "", "b", nullopt
//   std::string field = "  ab  ";
//   stripblanks_begend(field, 6);   // field == "ab", returns 2
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// Cuts the text at n when n is not 0 (a cut at or past the end changes nothing, a negative n
// is ignored), then removes trailing blanks. Returns the new length.
int stripblanks_end(std::string& text, int n);

// As stripblanks_end, removing trailing blanks, carriage returns and line feeds.
int stripblanks_endcrnl(std::string& text, int n);

// n is normally the text's length (it is held within 0 .. length). When the character before
// n is not a blank and the text goes on past n, the text is only cut at n and n is returned.
// Otherwise trailing blanks from n - 1 down are removed (an all-blank text becomes empty) and
// so are leading blanks. Returns the new length.
int stripblanks_begend(std::string& text, int n);

// stripblanks_begend, then every blank inside the text is removed too. Returns the new length.
int stripblanks_any(std::string& text, int n);

// Removes leading blanks and tabs, turns every inner run of blanks and tabs into one blank and
// drops trailing ones; n is not used. Returns the new length minus the old (0 or negative).
int stripblanks_begendmult(std::string& text, int n);

// Removes every character of set from the text. Returns the text.
std::string& strip_chars(std::string& text, std::string_view set);

// Position of the first occurrence of part; nullopt when there is none or the text is empty.
std::optional<std::size_t> zun_strstr(std::string_view text, std::string_view part);

// As zun_strstr, ignoring the case of ASCII letters.
std::optional<std::size_t> zun_stristr(std::string_view text, std::string_view part);

// Position of the first word (a run of letters, digits and '_') that begins with word,
// ignoring case: "CABINET" is found for "cab", "xfrom" is not found for "from".
std::optional<std::size_t> stritok(std::string_view text, std::string_view word);

// The next field of the text cut at every single delimiter character, so that the empty
// field between two delimiters comes back as "". A text starts a new pass (the tokenizer
// keeps its own copy); null continues the current one. nullopt after the last field.
// One pass at a time per process.
std::optional<std::string> zun_strtok(const char* text, std::string_view delimiters);

// As zun_strtok with a separator of several characters ("--", "@&@!"). An empty separator
// never matches, so the rest of the text is one field.
std::optional<std::string> zun_strfld(const char* text, std::string_view separator);

// Line breaking: the next piece of the text (null continues the current one) no longer than
// width characters when the rest is longer than width. The piece ends at the last blank at
// or before position width (the blank is dropped), else before the last newline in that
// range (the newline starts the next piece), else at width. A width below 1 counts as 1.
// The piece's length is the line's length; "" when the text is used up.
std::string zun_strbrk(const char* text, int width);

// Appends the text to target and returns the position after the last copied character.
std::size_t zun_strdub(std::string& target, std::string_view text);

// The text with every character outside printable ASCII (32-126), and every '|' and '\',
// written as '\' and three octal digits: "a|b\n" becomes "a\174b\012".
std::string escape_control(std::string_view text);

// As escape_control, writing the escaped text to stream (nothing when stream is null).
// Returns 0.
int escape_control(std::string_view text, std::FILE* stream);

// value rounded to n decimals, halves away from zero on the side of the integer part (a
// value between -1 and 0 rounds as a positive one: -0.25 to 1 decimal gives -0.2). n is
// meant up to 8; a value or n too large to scale comes back unchanged.
double dround(double value, int n);

// The integer part of value (towards zero).
double dtrunc(double value);

// Forgets the positions of the three tokenizers (program start state).
void string_helpers_reset();
