/*
 * Keeps a date as one integer, year * 1000 + day of the year (2024060 is 29 February 2024), and a
 * time as seconds since midnight, and converts both to and from text by patterns. Moves by days or
 * months split the date, work in 64 bits and go back through make_date, with 0 standing for no
 * date. Parsing chooses or builds a pattern when none is given, walks pattern and text side by
 * side, and fills a missing year from today's date. The clock and the window for two-digit years
 * share one static state without locking, which dates_fix_clock and dates_reset change.
 */
#include "api/core/services/dates.h"

#include "api/core/services/c_number_text.h"
#include "base/env_overlay.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

namespace {

constexpr std::string_view default_date_pattern = "MM/DD/YYYY";
constexpr std::string_view default_time_pattern = "HH:MM";
// Compared with the whole pattern, not searched for inside one.
constexpr std::string_view pick_date_pattern = "_PickDate_";
constexpr int default_years_ahead = 5;
// Any 400 consecutive years hold the same number of days; long moves skip whole cycles.
constexpr std::int64_t days_in_400_years = 146097;
// The day number 0 of the multi-value database is 31 December 1967.
constexpr std::int64_t pick_day_zero = 2439856;
// The first Julian day number of the Gregorian calendar (15 October 1582).
constexpr std::int64_t first_gregorian_day = 2299161;

constexpr std::array<std::string_view, 12> month_names = {"January", "February", "March",
    "April", "May", "June", "July", "August", "September", "October", "November", "December"};
constexpr std::array<std::string_view, 12> month_abbreviations
    = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> weekday_abbreviations
    = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Days 1 to 9 carry a leading blank so that DDDD fills exactly four characters for every day.
constexpr std::array<std::string_view, 31> ordinal_days = {" 1st", " 2nd", " 3rd", " 4th",
    " 5th", " 6th", " 7th", " 8th", " 9th", "10th", "11th", "12th", "13th", "14th", "15th",
    "16th", "17th", "18th", "19th", "20th", "21st", "22nd", "23rd", "24th", "25th", "26th",
    "27th", "28th", "29th", "30th", "31st"};

// An empty member means that the setting has not been read yet, or that the real clock is used.
struct DatesState {
    std::optional<int> years_ahead;
    std::optional<KelDate> fixed_today;
    std::optional<KelTime> fixed_now;
};

DatesState& state()
{
    static DatesState dates;
    return dates;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    // C++ division rounds towards zero, so a remainder with mixed signs needs one step down: -1 by
    // 12 gives -1, not 0.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b)
{
    // For a positive b the result lies in 0 to b - 1, also for a negative a: -1 by 12 leaves 11.
    // Month and weekday sums rely on this.
    return a - floor_div(a, b) * b;
}

// year * 1000 + day as a KelDate, or 0 when the year is negative or the value does not fit.
KelDate make_date(std::int64_t year, std::int64_t day)
{
    if (year < 0)
        return 0;
    const std::int64_t value = year * 1000 + day;
    if (value > INT_MAX || value < INT_MIN)
        return 0;
    return static_cast<KelDate>(value);
}

int days_in_year(std::int64_t year)
{
    // 2000 is a leap year, 1900 is not.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return leap ? 366 : 365;
}

int days_in_month(std::int64_t month, std::int64_t year)
{
    if (month == 2)
        return days_in_year(year) == 366 ? 29 : 28;
    const bool even = month % 2 == 0;
    // Up to July the even months have 30 days, from August on the odd ones: April gives true ==
    // true, so 30; August gives false == true, so 31.
    return (month < 8) == even ? 30 : 31;
}

// Days of months 1 to month (0 for a month below 1); months above 12 go on alternating 30, 31.
std::int64_t days_through_month(std::int64_t month, std::int64_t year)
{
    std::int64_t total = 0;
    for (std::int64_t m = 1; m <= month && m <= 12; ++m)
        total += days_in_month(m, year);
    if (month > 12) {
        const std::int64_t extra = month - 12;
        // Each pair of extra months adds 30 + 31 days: month 15 is three extra, 61 + 30 = 91 days
        // on top of the year.
        total += extra / 2 * 61 + extra % 2 * 30;
    }
    return total;
}

struct MonthDay {
    int month;
    int day;
};

MonthDay split_day_of_year(std::int64_t year, int day_of_year)
{
    // Takes off whole months until the rest fits: day 60 becomes 29 after January, which is 29
    // February in 2024 but 1 March in 2023. A day past the year's end runs on into month 13, so
    // callers that index by month must check the date first.
    MonthDay result {1, day_of_year};
    while (result.day > days_in_month(result.month, year)) {
        result.day -= days_in_month(result.month, year);
        ++result.month;
    }
    return result;
}

std::int64_t day_count(KelDate date)
{
    const std::int64_t year = date / 1000;
    // The rounded-up divisions count the leap years before this year, year 0 included. The final 2
    // is chosen so that a Sunday leaves remainder 0 by seven: 2024001 gives 739250, remainder 1, a
    // Monday.
    return year * 365 + (year + 3) / 4 - (year + 99) / 100 + (year + 399) / 400 + date % 1000 - 2;
}

// Declared early because the two moves hand negative counts to each other.
KelDate add_days(KelDate date, std::int64_t days);

KelDate subtract_days(KelDate date, std::int64_t days)
{
    // The public functions pass an int widened to 64 bits, so even the smallest int can be negated
    // here.
    if (days < 0)
        return add_days(date, -days);
    std::int64_t year = date / 1000;
    std::int64_t day = date % 1000;
    // A day number beyond its year, such as 2023366, is no date to count from.
    if (day > days_in_year(year))
        return 0;
    if (day >= 1) {
        // Whole cycles bring the loop below down to about 400 steps at most, however far the move
        // goes.
        const std::int64_t cycles = days / days_in_400_years;
        days -= cycles * days_in_400_years;
        year -= cycles * 400;
    }
    // Equality also steps back a year, because day 0 does not exist: 2024010 less 10 days uses up
    // the 10 and ends at 2023365, while less 9 days stays at 2024001.
    while (days >= day) {
        days -= day;
        --year;
        day = days_in_year(year);
    }
    return make_date(year, day - days);
}

KelDate add_days(KelDate date, std::int64_t days)
{
    if (days < 0)
        return subtract_days(date, -days);
    std::int64_t year = date / 1000;
    std::int64_t day = date % 1000;
    if (day > days_in_year(year))
        return 0;
    day += days;
    if (day > days_in_400_years + 366) {
        // Holding back 366 leaves day at 366 or more, so it never drops to 0 and the loop below
        // finishes the move.
        const std::int64_t cycles = (day - 366) / days_in_400_years;
        day -= cycles * days_in_400_years;
        year += cycles * 400;
    }
    // 2024366 plus 1 gives day 367, which becomes day 1 of 2025.
    while (day > days_in_year(year)) {
        day -= days_in_year(year);
        ++year;
    }
    return make_date(year, day);
}

bool date_is_shown(KelDate date)
{
    const int day = date % 1000;
    // 2024366 is shown and 2023366 is not. A negative date has no positive remainder and is hidden
    // too.
    return date != 0 && day >= 1 && day <= days_in_year(date / 1000);
}

std::string two_digits(int value)
{
    std::array<char, 16> text {};
    std::snprintf(text.data(), text.size(), "%02d", value);
    return text.data();
}

std::string fixed_digits(int value, int width)
{
    std::array<char, 16> text {};
    // Any width but 3 is treated as 4. The width is a minimum, so a year above 9999 keeps all its
    // digits.
    if (width == 3)
        std::snprintf(text.data(), text.size(), "%03d", value);
    else
        std::snprintf(text.data(), text.size(), "%04d", value);
    return text.data();
}

// Two-digit fields of a time: at least two digits, a minus sign before them when negative
// (a precision of two, where a zero-padded width would count the sign as one of the two).
std::string time_field(int value)
{
    std::array<char, 16> text {};
    std::snprintf(text.data(), text.size(), "%.2d", value);
    return text.data();
}

char seven_bit(char c)
{
    // Goes through unsigned char so that a negative char is masked by its bits: 0xC1 becomes 'A'.
    return static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// At most count characters of text from position at (fewer near its end, none past it).
std::string_view window(std::string_view text, std::size_t at, std::size_t count)
{
    // substr throws when the position is past the end. An empty view instead lets leading_int read
    // a missing field as 0.
    if (at >= text.size())
        return {};
    return text.substr(at, count);
}

int years_ahead()
{
    auto& window_setting = state().years_ahead;
    // The environment is read once and the result kept until dates_reset. A value that is set but
    // does not start with a number counts as 0, not as the default.
    if (!window_setting) {
        const auto value = zun_getenv("Y2K_YEARS_AHEAD");
        window_setting = value ? leading_int(*value) : default_years_ahead;
    }
    return *window_setting;
}

// The year of a two-digit year: the one in the 100 years that end years_ahead() after this one.
std::int64_t widen_year(std::int64_t two_digits_year)
{
    const std::int64_t current = KelYear(KelSysDate());
    const std::int64_t ahead = years_ahead();
    // Starts in the current century and moves by 100 at most once. With 2024 and 5 years ahead the
    // window is 1930 to 2029: 29 stays 2029, while 30 gives 2030, which is too late and becomes
    // 1930.
    const std::int64_t year = current / 100 * 100 + two_digits_year;
    if (year < current - (99 - ahead))
        return year + 100;
    if (year > current + ahead)
        return year - 100;
    return year;
}

bool is_separator(char c)
{
    return c == '/' || c == '-' || c == '.';
}

// A pattern made from the text's own shape: a word of three letters or more is the month, the
// first number of one or two digits the day, four digits a year, further pairs of digits a year.
std::string pattern_from_text(std::string_view text)
{
    // One place more than the text: the day of a last single digit spans past it.
    std::string pattern(text.size() + 1, ' ');
    bool month_seen = false;
    bool day_seen = false;
    std::size_t at = 0;
    // Both helpers answer false past the end, so the branches below may look ahead freely.
    const auto digit_at = [&](std::size_t i) { return i < text.size() && is_digit(text[i]); };
    const auto letter_at = [&](std::size_t i) { return i < text.size() && is_letter(text[i]); };
    while (at < text.size()) {
        if (!month_seen && letter_at(at) && letter_at(at + 1) && letter_at(at + 2)) {
            // Pattern letters stand at the same places as the text they describe. "5 January 2024"
            // gets DD at 0, MMM at 2 and YYYY at 10; the rest of the month's name stays blank and
            // is stepped over when parsing.
            pattern.replace(at, 3, "MMM");
            while (letter_at(at))
                ++at;
            month_seen = true;
        } else if (digit_at(at) && digit_at(at + 1) && digit_at(at + 2) && digit_at(at + 3)
            && !digit_at(at + 4)) {
            pattern.replace(at, 4, "YYYY");
            at += 4;
        } else if (!day_seen && digit_at(at) && digit_at(at + 1)) {
            pattern.replace(at, 2, "DD");
            at += 2;
            day_seen = true;
        } else if (!day_seen && digit_at(at)) {
            // The pattern needs two letters for DD even when the text has one digit; the character
            // after it is then read along, and leading_int stops there.
            pattern.replace(at, 2, "DD");
            at += 1;
            day_seen = true;
        } else if (digit_at(at) && digit_at(at + 1)) {
            pattern.replace(at, 2, "YY");
            at += 2;
        } else {
            ++at;
        }
    }
    return pattern;
}

// The pattern for a text given without one, chosen by its length; empty for the built
// pattern's lengths.
std::string_view pattern_by_length(std::string_view text)
{
    // Unlike the helpers above, this one does not check its position, so each case may ask only
    // for places below its own length.
    const auto separator_at = [&](std::size_t i) { return is_separator(text[i]); };
    switch (text.size()) {
    case 4:
        return "MMDD";
    case 5:
        return separator_at(2) ? "MM/DD" : "YYJJJ";
    case 6:
        return "MMDDYY";
    case 7:
        if (separator_at(2))
            return "MM/DDYY";
        // Must come before the digit test: "0102/24" also has a digit at place 2 and would
        // otherwise be taken for YYYYJJJ.
        if (separator_at(4))
            return "MMDD/YY";
        if (is_digit(text[2]))
            return "YYYYJJJ";
        return "DDMMMYY";
    case 8:
        return separator_at(2) && separator_at(5) ? "MM/DD/YY" : "MMDDYYYY";
    case 9:
        // The comma tells "Jan 05,24" from the other shapes of nine characters.
        if (text[6] == ',')
            return "MMM DD,YY";
        if (separator_at(2))
            return "MM/DDYYYY";
        if (separator_at(4))
            return "MMDD/YYYY";
        return "DD MMM YY";
    case 10:
        return text[6] == ',' ? "MMM DD, YY" : "MM/DD/YYYY";
    default:
        return {};
    }
}

struct CalendarDate {
    std::int64_t year;
    int month;
    int day;
};

// The calendar date of a Julian day number: Gregorian from 15 October 1582 on, Julian before.
CalendarDate calendar_date(std::int64_t julian_day)
{
    // Day 2439856 shows the steps: the Gregorian correction adds 13, f is 2441270, e is 9765083, g
    // is 305 and h is 1527, which gives day 31, month 12, year 1967. Floor divisions keep the sums
    // right for negative day numbers.
    std::int64_t f = julian_day + 1401;
    if (julian_day >= first_gregorian_day)
        f += floor_div(floor_div(4 * julian_day + 274277, 146097) * 3, 4) - 38;
    const std::int64_t e = 4 * f + 3;
    const std::int64_t g = floor_div(floor_mod(e, 1461), 4);
    const std::int64_t h = 5 * g + 2;
    CalendarDate result {};
    result.day = static_cast<int>(floor_div(floor_mod(h, 153), 5) + 1);
    result.month = static_cast<int>(floor_mod(floor_div(h, 153) + 2, 12) + 1);
    // The years counted here begin in March, so January and February need one more: (14 - month) /
    // 12 is 1 for months 1 and 2, and 0 for the others.
    result.year = floor_div(e, 1461) - 4716 + (12 + 2 - result.month) / 12;
    return result;
}

void trim_trailing_blanks(std::string_view& text)
{
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
}

void replace_first(std::string& text, std::string_view token, std::string_view by)
{
    // Only the first occurrence is replaced; a pattern without the token stays as it is.
    const auto at = text.find(token);
    if (at != std::string::npos)
        text.replace(at, token.size(), by);
}

KelDate today()
{
    if (state().fixed_today)
        return *state().fixed_today;
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_yday from 0, hence the 1900 and the 1.
    return (local.tm_year + 1900) * 1000 + local.tm_yday + 1;
}

} // namespace

KelDate KelSysDate()
{
    return today();
}

KelTime KelSysTime()
{
    if (state().fixed_now)
        return *state().fixed_now;
    // Date and time read the clock separately, so a caller that asks for both around midnight can
    // get a pair from two different days.
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

int KelYear(KelDate date)
{
    return date / 1000;
}

int KelDayOfYear(KelDate date)
{
    return date % 1000;
}

int KelMonthOfYear(KelDate date)
{
    return split_day_of_year(date / 1000, date % 1000).month;
}

int KelDayOfMonth(KelDate date)
{
    return split_day_of_year(date / 1000, date % 1000).day;
}

// 1 is Sunday and 7 is Saturday, the order of weekday_abbreviations.
int KelDayOfWeek(KelDate date)
{
    // A floor remainder: a day count before the epoch still gives a weekday of 1-7.
    return static_cast<int>(floor_mod(day_count(date), 7)) + 1;
}

int KelIsLeapYear(int year)
{
    return days_in_year(year) == 366 ? 1 : 0;
}

int KelDaysInYear(int year)
{
    return days_in_year(year);
}

int KelDaysInMonth(int month, int year)
{
    return days_in_month(month, year);
}

// Counts on the scale of day_count, which is not the Julian day number that calendar_date takes.
// Results of the two must not be mixed.
int KelJulianDate(KelDate date)
{
    return static_cast<int>(day_count(date));
}

// The order of the arguments does not matter, as the distance is never negative.
int KelDateDiff(KelDate first, KelDate second)
{
    const std::int64_t difference = day_count(first) - day_count(second);
    return static_cast<int>(difference < 0 ? -difference : difference);
}

// The last day of a month is the sum of the days up to it: month 2 of 2024 gives 31 + 29, so
// 2024060.
KelDate KelLastDateOfMonth(int month, int year)
{
    return static_cast<KelDate>(
        static_cast<std::int64_t>(year) * 1000 + days_through_month(month, year));
}

KelDate KelAddToDate(KelDate date, int days)
{
    return add_days(date, days);
}

KelDate KelSubtractFromDate(KelDate date, int days)
{
    return subtract_days(date, days);
}

KelDate KelAddMonthsToDate(KelDate date, int months, std::string_view mode)
{
    if (date == 0)
        return 0;
    std::int64_t year = date / 1000;
    const MonthDay start = split_day_of_year(year, date % 1000);
    // Months count from 0 here so that floor_div and floor_mod carry the year: January 2024 less
    // one month has index -1, which gives year 2023 and month 12.
    const std::int64_t month_index = static_cast<std::int64_t>(start.month) - 1 + months;
    year += floor_div(month_index, 12);
    const int month = static_cast<int>(floor_mod(month_index, 12)) + 1;
    int day = start.day;
    // A day the target month lacks falls back to its last one: 31 January 2024 plus one month is
    // 29 February.
    if (day > days_in_month(month, year))
        day = days_in_month(month, year);
    // Only the first character of the mode counts, and in upper case: F takes the first day of the
    // month, L the last. Anything else keeps the day.
    if (!mode.empty() && mode[0] == 'F')
        day = 1;
    else if (!mode.empty() && mode[0] == 'L')
        day = days_in_month(month, year);
    return make_date(year, days_through_month(month - 1, year) + day);
}

std::string KelDateToStr(KelDate date, std::string_view pattern)
{
    if (pattern.empty())
        pattern = default_date_pattern;
    std::string out;
    out.reserve(pattern.size() + 8);
    // A date that cannot be shown keeps its separators and gets blanks for day, month and year, so
    // columns stay aligned. Returning here also guarantees a month of 1 to 12 and a day of 1 to 31
    // for the table lookups below.
    if (!date_is_shown(date)) {
        for (char c : pattern)
            out += (c == 'D' || c == 'M' || c == 'Y') ? ' ' : seven_bit(c);
        return out;
    }
    const int year = date / 1000;
    const int day_of_year = date % 1000;
    const MonthDay when = split_day_of_year(year, day_of_year);
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::string_view rest = pattern.substr(at);
        // Longer tokens are tested before their own beginnings; with DD first, DDDD would print
        // the day twice. The pattern "MMM DD, YY" turns 2024060 into "Feb 29, 24".
        if (rest.starts_with("JJJ")) {
            out += fixed_digits(day_of_year, 3);
            at += 3;
        } else if (rest.starts_with("DDDD")) {
            out += ordinal_days[when.day - 1];
            at += 4;
        } else if (rest.starts_with("DDD")) {
            out += weekday_abbreviations[KelDayOfWeek(date) - 1];
            at += 3;
        } else if (rest.starts_with("DD")) {
            out += two_digits(when.day);
            at += 2;
        } else if (rest.starts_with("MMMM")) {
            // A full name may be longer or shorter than its four letters, so the output need not
            // be as long as the pattern.
            out += month_names[when.month - 1];
            at += 4;
        } else if (rest.starts_with("MMM")) {
            out += month_abbreviations[when.month - 1];
            at += 3;
        } else if (rest.starts_with("MM")) {
            out += two_digits(when.month);
            at += 2;
        } else if (rest.starts_with("YYYY")) {
            out += fixed_digits(year, 4);
            at += 4;
        } else if (rest.starts_with("YY")) {
            out += two_digits(year % 100);
            at += 2;
        } else {
            out += seven_bit(pattern[at]);
            ++at;
        }
    }
    return out;
}

KelDate KelStrToDate(std::string_view text, std::string_view pattern)
{
    if (text.empty())
        return 0;
    char direction = 0;
    // The sign only steers the choice of a missing year further down. A pattern of the sign alone
    // is empty after this and is then chosen from the text.
    if (!pattern.empty() && (pattern[0] == '+' || pattern[0] == '-')) {
        direction = pattern[0];
        pattern.remove_prefix(1);
    }
    // Declared out here because pattern may become a view of it and is used until the loop ends.
    std::string built;
    if (pattern.empty()) {
        trim_trailing_blanks(text);
        if (text.empty())
            return 0;
        pattern = pattern_by_length(text);
        if (pattern.empty()) {
            built = pattern_from_text(text);
            pattern = built;
        }
    }

    // Fields that the pattern lacks keep these values, so "MM/YYYY" gives the first of the month.
    // An empty year and a day_of_year of 0 mean not given.
    int day = 1;
    int month = 1;
    std::optional<std::int64_t> year;
    int day_of_year = 0;
    if (pattern == pick_date_pattern) {
        // The text is a count of days: "0" is 31 December 1967 and "1" is 1 January 1968. The sum
        // is made in 64 bits, so the largest int cannot overflow it.
        const CalendarDate when = calendar_date(leading_int(text) + pick_day_zero);
        day = when.day;
        month = when.month;
        year = when.year;
    } else {
        // Pattern and text have a position each, because a full month name seldom takes as many
        // characters as MMMM.
        std::size_t p = 0;
        std::size_t t = 0;
        while (p < pattern.size() && p < text.size()) {
            const std::string_view rest = pattern.substr(p);
            if (rest.starts_with("DDD")) {
                // A weekday's name is stepped over without being checked against the date.
                p += 3;
                t += 3;
            } else if (rest.starts_with("DD")) {
                day = leading_int(window(text, t, 2));
                p += 2;
                t += 2;
            } else if (rest.starts_with("JJJ")) {
                day_of_year = leading_int(window(text, t, 3));
                p += 3;
                t += 3;
            } else if (rest.starts_with("MMMM")) {
                // The whole rest of the text is offered, since the length to compare depends on
                // the name being tried; t then moves on by the length of the name found.
                const std::string_view here = window(text, t, text.size());
                std::size_t found = 0;
                while (found < month_names.size()
                    && !equal_ignoring_case(here.substr(0, month_names[found].size()),
                        month_names[found]))
                    ++found;
                if (found == month_names.size())
                    return 0;
                month = static_cast<int>(found) + 1;
                p += 4;
                t += month_names[found].size();
            } else if (rest.starts_with("MMM")) {
                const std::string_view here = window(text, t, 3);
                std::size_t found = 0;
                while (found < month_abbreviations.size()
                    && !equal_ignoring_case(here, month_abbreviations[found]))
                    ++found;
                if (found == month_abbreviations.size())
                    return 0;
                month = static_cast<int>(found) + 1;
                p += 3;
                t += 3;
            } else if (rest.starts_with("MM")) {
                month = leading_int(window(text, t, 2));
                p += 2;
                t += 2;
            } else if (rest.starts_with("YYYY") || rest.starts_with("YY")) {
                const std::size_t width = rest.starts_with("YYYY") ? 4 : 2;
                const std::string_view digits = window(text, t, width);
                // A year field of blanks counts as not given, so the year is chosen from today's
                // date below instead of being read as 0.
                const bool blank = digits.size() == width
                    && digits.find_first_not_of(' ') == std::string_view::npos;
                if (!blank) {
                    const std::int64_t value = leading_int(digits);
                    // A year below 100 is widened even under YYYY, so "24" there also means a year
                    // near today.
                    year = (width == 2 || value < 100) ? widen_year(value) : value;
                }
                p += width;
                t += width;
            } else {
                ++p;
                ++t;
            }
        }
    }

    if (year && *year == 0)
        return 0;
    if (!year) {
        const KelDate now = KelSysDate();
        const MonthDay current = split_day_of_year(now / 1000, now % 1000);
        year = now / 1000;
        // With '-' the date is the latest one up to today, with '+' the next one from today on,
        // and today itself suits both. On 10 March 2024, "12/25" gives 2023 with '-' and 2024 with
        // '+'; without a sign it is always this year.
        if (direction == '-') {
            const bool this_year
                = month < current.month || (month == current.month && day <= current.day);
            if (!this_year)
                --*year;
        } else if (direction == '+') {
            const bool this_year
                = month > current.month || (month == current.month && day >= current.day);
            if (!this_year)
                ++*year;
        }
    }
    if (*year < 0)
        return 0;
    // A day of the year takes precedence over any month and day.
    if (day_of_year != 0)
        return make_date(*year, day_of_year);
    // The month is checked before days_in_month is asked. 29 February 2023 ends here with 0.
    if (day < 1 || month < 1 || month > 12 || day > days_in_month(month, *year))
        return 0;
    return make_date(*year, days_through_month(month - 1, *year) + day);
}

std::string KelTimeToStr(KelTime time, std::string_view pattern)
{
    std::string out(pattern.empty() ? default_time_pattern : pattern);
    // The fields put in hold only digits and a minus sign, so no replacement can create a token
    // for a later one.
    replace_first(out, "SS", time_field(time % 60));
    replace_first(out, "MM", time_field((time / 60) % 60));
    int hours = time / 3600;
    // Handled before HH is filled in, because the marker changes the hour: 47100 seconds with
    // "HH:MM am" is hour 13, which becomes "01:05 pm". Midnight shows as 12 am and noon as 12 pm.
    const auto marker = out.find("am");
    if (marker != std::string::npos) {
        if (hours >= 12)
            out[marker] = 'p';
        if (hours == 0)
            hours = 12;
        else if (hours > 12)
            hours -= 12;
    }
    replace_first(out, "HH", time_field(hours));
    for (char& c : out)
        c = seven_bit(c);
    return out;
}

KelTime KelStrToTime(std::string_view text, std::string_view pattern)
{
    // An empty text is midnight, whereas a time out of range gives -1.
    if (text.empty())
        return 0;
    if (pattern.empty()) {
        trim_trailing_blanks(text);
        // The length of four also serves "9:05": HH reads "9:" as 9 and MM reads "05".
        pattern = text.size() == 4 ? "HHMM" : text.size() == 5 ? "HH:MM" : "HH:MM am";
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    char marker = 0;
    // Each field is read at the place its token has in the pattern, so text and pattern must line
    // up character by character. Fields past the end of the text read as 0.
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        const std::string_view rest = pattern.substr(at);
        if (rest.starts_with("HH"))
            hour = leading_int(window(text, at, 2));
        else if (rest.starts_with("MM"))
            minute = leading_int(window(text, at, 2));
        else if (rest.starts_with("SS"))
            second = leading_int(window(text, at, 2));
        else if (rest.starts_with("am") && at < text.size())
            marker = text[at];
    }
    // 12 am is hour 0 and 12 pm stays 12. An hour such as 13 with a 'p' becomes 25 and is refused
    // below.
    if (marker == 'a' && hour == 12)
        hour = 0;
    else if (marker == 'p' && hour != 12)
        hour += 12;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return -1;
    return hour * 3600 + minute * 60 + second;
}

void dates_fix_clock(KelDate today_date, KelTime now)
{
    // Both values hold until dates_reset. They also steer two-digit and missing years in
    // KelStrToDate, which asks KelSysDate for today.
    state().fixed_today = today_date;
    state().fixed_now = now;
}

void dates_reset()
{
    // Besides freeing the clock this drops the remembered Y2K_YEARS_AHEAD, so the next two-digit
    // year reads the environment again.
    state() = DatesState {};
}
