/*
 * Puts together the code part of a result entry and reads numbers from text fields, without shared
 * state or errors: odd text simply gives 0 or the digits read so far.
 */
#include "spi/ocr/result_entries.h"

#include <climits>

namespace ocr_entries {

bool is_folder_code(std::string_view code)
{
    return code == "FD" || code == "FI";
}

std::string result_entry_code(std::string_view code, int folder)
{
    std::string entry(code);
    if (is_folder_code(code))
        entry += ':' + std::to_string(folder);
    return entry;
}

long long leading_number(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        ++at;
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int digit = text[at] - '0';
        // Tested before the multiplication, so value * 10 + digit cannot overflow; a longer run of
        // digits ends at LLONG_MAX, or LLONG_MIN after a minus.
        if (value > (LLONG_MAX - digit) / 10)
            return negative ? LLONG_MIN : LLONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace ocr_entries
