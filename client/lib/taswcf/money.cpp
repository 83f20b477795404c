/*
 * Turns typed money texts into numbers and numbers into display texts or cheque words, steered by
 * a mask. Reading first strips the text to sign, digits and point; the whole-number reader then
 * splits it at the point and scales it by the mask's decimals. Writing prints the amount first and
 * then works on its digits as text, so decimals are cut without arithmetic. An amount printed
 * without a point counts in smallest units, one with a point in whole units, and both the display
 * and the spelling code rely on that difference. No state is kept between calls.
 */
#include "client/lib/taswcf/money.h"

#include "base/formatter.h"
#include "base/number_words.h"

#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>
#include <algorithm>

namespace {

constexpr std::size_t number_limit = 24;

// The initial values are the fallback for a bad mask. Decimals come from a single digit and so
// stay within 0 to 9, which bounds every scaling done with them.
struct MoneyMask {
    int decimals = 2;
    bool dollar = false;
    bool separators = false;
    bool blank_zero = false;
    // Zero stands for no style, and a negative amount then gets a leading minus.
    char style = 0;
};

// A null text counts as empty, so a missing mask leads parse_mask to the defaults.
std::string_view money_trimmed(const char* text)
{
    std::string_view view = text ? text : "";
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front())))
        view.remove_prefix(1);
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.back())))
        view.remove_suffix(1);
    return view;
}

// Every rejection returns a fresh mask rather than the half-filled one, so options read before the
// bad character do not stick: "MD0$x" gives 2 decimals and no dollar sign.
MoneyMask parse_mask(const char* text)
{
    const std::string_view mask = money_trimmed(text);
    MoneyMask parsed;
    if (mask.substr(0, 2) != "MD")
        return {};
    for (const char c : mask.substr(2)) {
        bool repeated = false;
        if (c >= '0' && c <= '9') {
            parsed.decimals = c - '0';
        } else if (c == '$') {
            // exchange hands back the old value, which is true from the second "$" on and so marks
            // a repeat.
            repeated = std::exchange(parsed.dollar, true);
        } else if (c == ',') {
            repeated = std::exchange(parsed.separators, true);
        } else if (c == 'Z' || c == 'z') {
            repeated = std::exchange(parsed.blank_zero, true);
        } else if (std::string_view("-CDcd").find(c) != std::string_view::npos) {
            // The styles share one field, so two different ones, as in "MD-C", also count as a
            // repeat.
            repeated = parsed.style != 0;
            parsed.style = c;
        } else {
            return {};
        }
        if (repeated)
            return {};
    }
    return parsed;
}

bool is_spell_mask(const char* mask)
{
    return money_trimmed(mask).substr(0, 5) == "SPELL";
}

// Reads digits into a count held below 10^18, so that no text overflows it.
std::int64_t digits_value(std::string_view digits)
{
    std::int64_t value = 0;
    for (const char c : digits) {
        // A value below 10^17 can take one more digit and stay below 10^18. Digits after that are
        // ignored, but the value is then far above 32 bits, so callers still see it as too large.
        if (value >= 100'000'000'000'000'000)
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::int64_t power_of_ten(int exponent)
{
    std::int64_t value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

// The amount's digits as "%ld" or "%lf" wrote them, shown through the mask.
std::string format_amount(std::string_view text, bool zero, const MoneyMask& mask)
{
    // Goes by the amount itself, not by the digits shown: 0.001 with 2 decimals is not zero here
    // and appears as 0.00 even with "Z".
    if (mask.blank_zero && zero)
        return {};
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    std::string digits;
    // Brings a text with a point to the same form as one without: "12.345678" with 2 decimals
    // becomes "1234", the amount in smallest units.
    if (const std::size_t point = text.find('.'); point != std::string_view::npos) {
        // Cut (not rounded) after the mask's decimals; a shorter fraction is padded.
        std::string fraction(text.substr(point + 1, static_cast<std::size_t>(mask.decimals)));
        fraction.resize(static_cast<std::size_t>(mask.decimals), '0');
        digits = std::string(text.substr(0, point)) + fraction;
    } else {
        digits = text;
    }
    const std::size_t decimals = static_cast<std::size_t>(mask.decimals);
    // Makes sure there are enough digits to split off the decimals: 5 with 2 decimals becomes
    // "05", which ends up as 0.05.
    if (digits.size() < decimals)
        digits.insert(0, decimals - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - decimals);
    const std::string fraction = digits.substr(digits.size() - decimals);
    // For nothing but zeros the search gives npos, and the minimum turns that into erasing the
    // whole part completely. An empty whole part is therefore normal below.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));

    std::string shown;
    if (mask.separators) {
        // Every whole digit, grouped by three from the right.
        for (std::size_t i = 0; i < whole.size(); ++i) {
            // A comma goes before a digit when the digits left, this one included, are a multiple
            // of three: in 1234 that is so at index 1, giving 1,234.
            if (i > 0 && (whole.size() - i) % 3 == 0)
                shown += ',';
            shown += whole[i];
        }
        // No leading zero except before a decimal point: zero without decimals is empty.
        if (shown.empty() && decimals > 0)
            shown = "0";
    } else {
        shown = whole.empty() ? "0" : whole;
    }
    if (decimals > 0)
        shown += "." + fraction;

    if (negative) {
        switch (mask.style) {
        case '-': shown += "-"; break;
        case 'C': shown += "CR"; break;
        case 'D': shown += "DB"; break;
        case 'c': shown += "cr"; break;
        case 'd': shown += "db"; break;
        default: shown.insert(0, "-"); break;
        }
    }
    // Added last, so it stands before a leading minus as well: "$-12.50".
    if (mask.dollar)
        shown.insert(0, "$");
    return shown;
}

} // namespace

// The sign is looked for anywhere in the text, so "1,234.50CR" becomes "-1234.50"; commas, blanks
// and letters are skipped.
std::string clean_number(const char* text)
{
    const std::string_view view = text ? text : "";
    std::string cleaned;
    const bool negative = view.find('-') != std::string_view::npos || view.find("CR") != std::string_view::npos
        || view.find("cr") != std::string_view::npos || view.find("DB") != std::string_view::npos
        || view.find("db") != std::string_view::npos;
    if (negative)
        cleaned = "-";
    bool point = false;
    for (const char c : view) {
        if (c == '.') {
            if (point)
                return {};
            point = true;
        } else if (!std::isdigit(static_cast<unsigned char>(c))) {
            continue;
        }
        // Sign and point count towards the limit. The scan goes on after the limit is reached, so
        // a late second point still empties the result.
        if (cleaned.size() < number_limit)
            cleaned += c;
    }
    return cleaned;
}

// "$1,234.567" with 2 decimals is cleaned to "1234.567", giving whole 1234 and fraction 56, and
// 1234 * 100 + 56 = 123456.
std::int32_t TasStrToLongDollar(const char* text, const char* mask)
{
    std::string_view cleaned;
    const std::string number = clean_number(text);
    cleaned = number;
    const bool negative = !cleaned.empty() && cleaned.front() == '-';
    if (negative)
        cleaned.remove_prefix(1);
    // Catches an empty text, a second point and a lone minus sign alike.
    if (cleaned.empty())
        return 0;
    const int decimals = parse_mask(mask).decimals;
    const std::size_t point = cleaned.find('.');
    const std::int64_t whole = digits_value(cleaned.substr(0, point));
    std::int64_t fraction = 0;
    int fraction_digits = 0;
    if (point != std::string_view::npos) {
        const std::string_view digits = cleaned.substr(point + 1, static_cast<std::size_t>(decimals));
        fraction = digits_value(digits);
        fraction_digits = static_cast<int>(digits.size());
    }
    // The whole part is held just above 32 bits before it is scaled (by at most 10^9), so
    // the sum stays within 64 bits; the result is then held at the 32-bit limits.
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    std::int64_t amount = std::min(whole, limit + 1) * power_of_ten(decimals);
    // A short fraction is scaled up by the decimals it lacks: "12.5" with 2 decimals has one
    // digit, so 5 * 10 = 50 and the amount is 1250.
    amount += fraction * power_of_ten(decimals - fraction_digits);
    if (negative)
        amount = -amount;
    if (amount > limit)
        return std::numeric_limits<std::int32_t>::max();
    if (amount < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(amount);
}

double TasStrToDoubleDollar(const char* text)
{
    const std::string number = clean_number(text);
    return number.empty() ? 0.0 : std::atof(number.c_str());
}

// The printed amount has no point, so the mask's decimals are split off its end. A negative amount
// with a "SPELL" mask gives an empty text, because its first character is no digit.
std::string TasLongDollarToStr(std::int32_t amount, const char* mask)
{
    std::string text;
    zun_sprintf(nullptr, text, "%ld", static_cast<long>(amount));
    if (is_spell_mask(mask))
        return TasSpellNumber(text.c_str(), mask);
    return format_amount(text, amount == 0, parse_mask(mask));
}

std::string TasDoubleDollarToStr(double amount, const char* mask)
{
    std::string text;
    if (!std::isfinite(amount))
        return {};
    // Fixed notation with six decimals; the foundation's formatter has no floating point.
    text.resize(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%f", amount)) + 1);
    text.resize(static_cast<std::size_t>(std::snprintf(text.data(), text.size(), "%f", amount)));
    if (is_spell_mask(mask))
        return TasSpellNumber(text.c_str(), mask);
    return format_amount(text, amount == 0.0, parse_mask(mask));
}

// "1050" has no point, so with unit 100 it splits into 1050 / 100 = 10 and 1050 % 100 = 50. "10.5"
// takes the other branch, where the fraction "5" is padded to "50" and gives the same words.
std::string TasSpellNumber(const char* text, const char* mask)
{
    const std::string_view amount = text ? text : "";
    if (amount.empty() || !std::isdigit(static_cast<unsigned char>(amount.front())))
        return {};
    const std::string_view spell = money_trimmed(mask);
    int decimals = 2;
    if (spell.size() > 5 && std::isdigit(static_cast<unsigned char>(spell[5])))
        decimals = spell[5] - '0';
    const bool cents_in_words = !spell.empty() && (spell.back() == 'A' || spell.back() == 'a');

    std::size_t end = 0;
    while (end < amount.size() && std::isdigit(static_cast<unsigned char>(amount[end])))
        ++end;
    const std::int64_t unit = power_of_ten(decimals);
    std::int64_t whole = 0;
    std::int64_t fraction = 0;
    if (end < amount.size() && amount[end] == '.') {
        whole = digits_value(amount.substr(0, end));
        std::size_t fraction_end = end + 1;
        while (fraction_end < amount.size() && std::isdigit(static_cast<unsigned char>(amount[fraction_end])))
            ++fraction_end;
        // Cut to the decimals; a shorter fraction counts in tenths, hundredths ... as written.
        std::string digits(amount.substr(end + 1, std::min<std::size_t>(fraction_end - end - 1,
            static_cast<std::size_t>(decimals))));
        digits.resize(static_cast<std::size_t>(decimals), '0');
        fraction = digits_value(digits);
    } else {
        const std::int64_t smallest = digits_value(amount.substr(0, end));
        whole = smallest / unit;
        fraction = smallest % unit;
    }
    // spellno takes an int, so a larger whole part gives an empty text instead of a wrapped
    // number. The fraction has at most nine digits and fits.
    if (whole > std::numeric_limits<int>::max())
        return {};
    std::string words = spellno(static_cast<int>(whole)).value_or("");
    if (decimals == 0)
        return words;
    std::string result;
    if (cents_in_words)
        zun_sprintf(nullptr, result, "%s AND %s", words, spellno(static_cast<int>(fraction)).value_or(""));
    else if (fraction == 0)
        zun_sprintf(nullptr, result, "%s AND NO/%ld", words, static_cast<long>(unit));
    else
        zun_sprintf(nullptr, result, "%s AND %ld/%ld", words, static_cast<long>(fraction), static_cast<long>(unit));
    return result;
}
