/*
 * Spells an int digit by digit from the left. spellno turns the number into decimal text, and a
 * digit's distance from the right end decides whether it is read as the hundreds, tens or ones of
 * its group of three. spell_tens and spell_ones give the word for one digit, add_word joins the
 * words and group_word closes a group. Two flags in spellno carry state between digits: one for a
 * teen that has used up the next digit, one for a group that has produced a word.
 */
#include "base/number_words.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<const char*, 10> ones_words
    = {"", "ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT", "NINE"};
constexpr std::array<const char*, 10> teen_words = {"TEN", "ELEVEN", "TWELVE", "THIRTEEN",
    "FOURTEEN", "FIFTEEN", "SIXTEEN", "SEVENTEEN", "EIGHTEEN", "NINETEEN"};
constexpr std::array<const char*, 10> tens_words
    = {"", "", "TWENTY", "THIRTY", "FORTY", "FIFTY", "SIXTY", "SEVENTY", "EIGHTY", "NINETY"};

// Group words by the place of a group's ones digit, counted from the right.
const char* group_word(std::size_t place)
{
    switch (place) {
    case 10:
        return "BILLION";
    case 7:
        return "MILLION";
    case 4:
        return "THOUSAND";
    default:
        return "";
    }
}

int digit_value(std::string_view digits, std::size_t at = 0)
{
    if (digits.size() <= at || digits[at] < '0' || digits[at] > '9')
        return -1;
    return digits[at] - '0';
}

void add_word(std::string& words, std::string_view word)
{
    // Zeros and the last group yield an empty word; dropping it here keeps doubled or trailing
    // blanks out of the result.
    if (word.empty())
        return;
    if (!words.empty())
        words += ' ';
    words += word;
}

} // namespace

int spell_tens(std::string_view digits, std::string& word)
{
    word.clear();
    const int tens = digit_value(digits);
    if (tens < 0)
        return 0;
    // A teen takes the next digit as its index, so "13" gives teen_words[3], THIRTEEN; with no
    // digit after the 1 the index falls back to 0, TEN.
    if (tens == 1)
        word = teen_words[static_cast<std::size_t>(std::max(digit_value(digits, 1), 0))];
    else
        word = tens_words[static_cast<std::size_t>(tens)];
    return tens;
}

int spell_ones(std::string_view digits, std::string& word)
{
    word.clear();
    const int ones = digit_value(digits);
    if (ones < 0)
        return 0;
    word = ones_words[static_cast<std::size_t>(ones)];
    return ones;
}

std::optional<std::string> spellno(int number)
{
    if (number < 0)
        return std::nullopt;
    if (number == 0)
        return "ZERO";
    const std::string digits = std::to_string(number);
    std::string words;
    std::string word;
    bool group_written = false;
    bool skip_ones = false;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const std::size_t place = digits.size() - i;
        const std::string_view rest = std::string_view(digits).substr(i);
        switch (place % 3) {
        case 2: // tens
            if (spell_tens(rest, word) == 1)
                skip_ones = true;
            break;
        case 0: // hundreds
            if (spell_ones(rest, word) != 0)
                word += " HUNDRED";
            break;
        default: // ones
            if (skip_ones)
                word.clear();
            else
                spell_ones(rest, word);
            skip_ones = false;
            break;
        }
        add_word(words, word);
        group_written = group_written || !word.empty();
        if (place % 3 == 1) {
            // In 1000005 the thousands digits are all 0, so no THOUSAND is added and the result is
            // ONE MILLION FIVE.
            if (group_written)
                add_word(words, group_word(place));
            group_written = false;
        }
    }
    return words;
}
