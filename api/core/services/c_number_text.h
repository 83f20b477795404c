// Numbers read from the front of a text the way the C library's atoi, atol, _atoi64 and atof
// read them: leading white space, an optional sign, then digits; the first other character
// ends the number ("5," is 5, "x" is 0). Used wherever stored texts and typed fields are turned
// into numbers, so that every reader agrees. Only the text's own characters are read, and an
// integer too large for its type stops at the type's limit instead of overflowing.
#pragma once

#include <cstdint>
#include <string_view>

std::int64_t leading_int64(std::string_view text);
int leading_int(std::string_view text);
double leading_double(std::string_view text);
