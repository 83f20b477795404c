/*
 * Builds the printed line in two passes over a template. The first replaces runs of field letters
 * with right-aligned field texts; the second turns each character into the caller's symbol
 * letters, so field contents are mapped as well. Defaults must be set before the fields are
 * filled, because setting them replaces the whole record. The check digit is computed separately
 * and is not inserted into the line.
 */
#include "base/micr_line.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view default_symbols = "ABCD ";

const std::string* field_of_letter(const MicrLine& micr, char letter)
{
    switch (letter) {
    case '$':
        return &micr.dollar;
    case 'o':
        return &micr.on_us;
    case 't':
        return &micr.transit;
    case 'e':
        return &micr.e_field;
    case 'a':
        return &micr.amount;
    // Null marks a literal. Capitals such as 'A' and 'C' come here, and so are copied and mapped
    // to symbols later.
    default:
        return nullptr;
    }
}

// symbols must hold at least five characters; MICR_BuildLine_E13B ensures this by overwriting a
// five-letter default in place.
char symbol_for(char c, std::string_view symbols)
{
    if (c >= '0' && c <= '9')
        return c;
    switch (c) {
    case 'A':
        return symbols[0];
    case 'B':
        return symbols[1];
    case 'C':
        return symbols[2];
    case 'D':
    case '-':
        return symbols[3];
    default:
        return symbols[4];
    }
}

// The field right-aligned in width characters, cut to its first width characters.
std::string right_aligned(std::string_view field, std::size_t width)
{
    // The cut keeps width - field.size() from wrapping below zero. "1500" in width 6 gets two
    // leading spaces; "12345" in width 3 becomes "123".
    field = field.substr(0, width);
    return std::string(width - field.size(), ' ') + std::string(field);
}

} // namespace

int MICR_SetDefaults_E13B(MicrLine* micr)
{
    if (!micr)
        return 1;
    *micr = MicrLine {};
    return 0;
}

int MICR_DecodeFormat_E13B(const char* layout, MicrLine* micr)
{
    // This clears fields and a built line already in the record, so callers fill in the fields
    // afterwards.
    const int result = MICR_SetDefaults_E13B(micr);
    if (micr && layout && *layout)
        micr->layout = std::string_view(layout).substr(0, micr_max_text);
    return result;
}

std::optional<std::string> MICR_BuildLine_E13B(MicrLine* micr, const char* symbols_given)
{
    if (!micr)
        return std::nullopt;
    std::string symbols(default_symbols);
    if (symbols_given) {
        const std::string_view given(symbols_given);
        // Equal lengths are replaced, so the result stays five letters: "WX" gives "WXCD ", and
        // letters after the fifth are ignored.
        symbols.replace(0, std::min(given.size(), symbols.size()),
            given.substr(0, std::min(given.size(), symbols.size())));
    }
    const std::string_view layout = std::string_view(micr->layout).substr(0, micr_max_text);
    std::string line;
    line.reserve(layout.size());
    for (std::size_t i = 0; i < layout.size();) {
        const char letter = layout[i];
        const std::string* field = field_of_letter(*micr, letter);
        if (!field) {
            line += letter;
            ++i;
            continue;
        }
        std::size_t run = 1;
        // The run's length is the field's width, so "aaaa" reserves four characters. Two runs of
        // one letter parted by another character each receive the whole field.
        while (i + run < layout.size() && layout[i + run] == letter)
            ++run;
        line += right_aligned(*field, run);
        i += run;
    }
    for (char& c : line)
        c = symbol_for(c, symbols);
    // A line of blanks only makes the search return npos; the smaller value, the line's size, then
    // erases everything.
    line.erase(0, std::min(line.find_first_not_of(symbols[4]), line.size()));
    micr->line = line;
    return line;
}

int MICR_CalculateChecksum(const char* routing)
{
    if (!routing)
        return -1;
    const std::string_view text(routing);
    if (text.size() < 8)
        return -1;
    int d[8];
    for (std::size_t i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        d[i] = text[i] - '0';
    }
    // The weights 3, 7, 1 repeat over the digits. For "11111111" the sum is 9 + 21 + 2 = 32,
    // giving 8.
    const int sum = 3 * (d[0] + d[3] + d[6]) + 7 * (d[1] + d[4] + d[7]) + (d[2] + d[5]);
    // The outer remainder turns 10 into 0: "12345678" sums to 150 and gives 0.
    return (10 - sum % 10) % 10;
}
