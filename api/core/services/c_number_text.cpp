/*
 * Scans integers by hand so that they stop at the type's limits, and leaves floating point to
 * strtod. leading_int narrows the result of leading_int64, so both follow one rule for blanks and
 * signs.
 */
#include "api/core/services/c_number_text.h"

#include <climits>
#include <cstdlib>
#include <string>

namespace {

bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::int64_t leading_int64(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && is_c_space(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    // Accumulate on the negative side, which holds one more value than the positive one.
    std::int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int digit = text[at] - '0';
        // The division rounds towards zero: after 922337203685477580 a digit 8 still fits and
        // gives INT64_MIN, while a 9 stops at the limit.
        if (value < (INT64_MIN + digit) / 10)
            return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // Negating INT64_MIN would overflow.
    return value == INT64_MIN ? INT64_MAX : -value;
}

int leading_int(std::string_view text)
{
    const std::int64_t value = leading_int64(text);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

double leading_double(std::string_view text)
{
    // strtod needs a terminating zero, which a string_view need not have.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}
