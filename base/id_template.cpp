/*
 * Rounds the trailing number of an identifier down to a multiple, and rewrites a value by a string
 * of one-letter commands. fill_with_id walks the commands once and each works on the result of the
 * one before, so their order matters. '<' and 'Y' also leave a width behind, which a later 'Z'
 * pads to.
 */
#include "base/id_template.h"

#include "base/string_helpers.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

namespace {

// Each name takes four characters with its comma, so a position divided by 4 is the month's index:
// "MAR" at 8 gives 8 / 4 + 1 = 3. The last comma is needed too, as the search loop would otherwise
// stop before "DEC".
constexpr std::string_view months = "JAN,FEB,MAR,APR,MAY,JUN,JUL,AUG,SEP,OCT,NOV,DEC,";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_id_char(char c)
{
    // The cast matters because isalnum is undefined for negative values, which a plain char above
    // 127 may have.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// A template text argument: "quoted" or the rest of the template. Moves at past the text.
std::string read_text(std::string_view command_template, std::size_t& at)
{
    const bool quoted = at < command_template.size() && command_template[at] == '"';
    if (quoted)
        ++at;
    std::string text;
    while (at < command_template.size()) {
        char c = command_template[at++];
        if (quoted && c == '"')
            break;
        // The escaped character skips the quote test above, so \" puts a quote into the text
        // without ending it. A lone backslash at the end is dropped.
        if (c == '\\') {
            if (at == command_template.size())
                break;
            c = command_template[at++];
            if (c == 'n')
                c = '\n';
            else if (c == 'r')
                c = '\r';
        }
        text += c;
    }
    return text;
}

// Only the first three letters are compared, and a match replaces the whole value: "march 5"
// becomes "03". Without a match the value stays as it is.
void month_number(std::string& value)
{
    if (value.size() < 3)
        return;
    std::string prefix = value.substr(0, 3);
    for (char& c : prefix)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::size_t at = 0; at + 3 < months.size(); at += 4) {
        if (months.substr(at, 3) == prefix) {
            char number[3];
            std::snprintf(number, sizeof number, "%02d", static_cast<int>(at / 4 + 1));
            value = number;
            return;
        }
    }
}

// The value as atoi reads it, held within the range of a long long.
long long leading_number(std::string_view value)
{
    std::size_t at = 0;
    while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at])))
        ++at;
    bool negative = false;
    if (at < value.size() && (value[at] == '+' || value[at] == '-'))
        negative = value[at++] == '-';
    long long number = 0;
    // Held at a twentieth of the range, so that neither the next digit nor the number step_year
    // adds can overflow.
    for (; at < value.size() && is_digit(value[at]); ++at)
        number = std::min(number * 10 + (value[at] - '0'), LLONG_MAX / 20);
    return negative ? -number : number;
}

void step_year(std::string& value, char direction, int& width)
{
    const std::size_t n = value.size();
    // The extra 10000 supplies leading zeros for the digits kept below: "1999" + 10001 is 12000
    // and gives "2000", while "00" + 9999 gives "99".
    const long long stepped = leading_number(value) + (direction == '+' ? 10001 : 9999);
    std::string printed = std::to_string(stepped);
    // The substr below needs at least n characters, so a short sum gets blanks in front.
    if (printed.size() < n)
        printed.insert(0, n - printed.size(), ' ');
    value = printed.substr(printed.size() - n);
    width = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
}

void zero_fill(std::string& value, int width)
{
    // Clamped before the cast, since a negative width would turn into a huge size. A width of 0 or
    // less empties the value.
    const auto wanted = static_cast<std::size_t>(std::clamp(width, 0, fill_with_id_max_width));
    std::string kept;
    std::copy_if(value.begin(), value.end(), std::back_inserter(kept), is_id_char);
    if (kept.size() > wanted)
        kept.erase(0, kept.size() - wanted);
    value = std::string(wanted - kept.size(), '0') + kept;
}

} // namespace

int round_down_id(std::string& identifier, int n)
{
    if (n == 0)
        return 1;
    std::size_t first = identifier.size();
    while (first > 0 && is_digit(identifier[first - 1]))
        --first;
    if (first == identifier.size())
        return 1;
    // The remainder digit by digit, so that any number of digits is exact.
    const long long divisor = n < 0 ? -static_cast<long long>(n) : n;
    // Stays below the divisor, which is at most 2^31, so times ten plus a digit always fits.
    long long remainder = 0;
    for (std::size_t i = first; i < identifier.size(); ++i)
        remainder = (remainder * 10 + (identifier[i] - '0')) % divisor;
    // Subtracts the remainder from the right, as on paper. "137" by 25 leaves 12: 7 - 2 = 5, then
    // 3 - 1 = 2, giving "125". When a digit falls below zero, ten is borrowed and the loan is
    // added to what is still to be taken from the next digit: "130" leaves 5, so 0 becomes 5 and 3
    // becomes 2.
    for (std::size_t i = identifier.size(); remainder > 0 && i > first; --i) {
        int digit = identifier[i - 1] - '0' - static_cast<int>(remainder % 10);
        remainder /= 10;
        if (digit < 0) {
            digit += 10;
            ++remainder;
        }
        identifier[i - 1] = static_cast<char>('0' + digit);
    }
    return 1;
}

void fill_with_id(std::string_view command_template, std::string& value, int width)
{
    std::size_t at = 0;
    while (at < command_template.size()) {
        const char command = command_template[at++];
        switch (command) {
        case '<': {
            const std::string text = read_text(command_template, at);
            value.insert(0, text);
            width = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
            break;
        }
        case '>':
            value += read_text(command_template, at);
            break;
        case 'M':
            month_number(value);
            break;
        // The next template character is the operand, not a command; an 'R' at the very end does
        // nothing.
        case 'R':
            if (at < command_template.size())
                std::erase(value, command_template[at++]);
            break;
        case 'S':
            std::erase_if(value, [](char c) { return !is_id_char(c); });
            break;
        case 'T':
            stripblanks_begendmult(value, static_cast<int>(value.size()));
            break;
        case 'U':
            for (char& c : value)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            break;
        // Without a sign after it the 'Y' does nothing, and the next character is read as a
        // command of its own.
        case 'Y':
            if (at < command_template.size()
                && (command_template[at] == '+' || command_template[at] == '-'))
                step_year(value, command_template[at++], width);
            break;
        case 'Z':
            zero_fill(value, width);
            break;
        default:
            break;
        }
    }
}
