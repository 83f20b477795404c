/*
 * Reads a fax folder's ini document into a FaxSettings, and holds the clock and phone number rules
 * that go with those settings. Each key is fetched as text or as an integer, checked, and stored
 * only in a usable form, so bad times and negative counts fall back to the struct's defaults.
 * Listed numbers pass through dialled_digits, and a number to be compared with them must be
 * reduced the same way first.
 */
#include "platform/fax/fax_settings.h"

#include "base/ini_file.h"

#include <algorithm>
#include <cctype>

namespace fax {

namespace {

constexpr int value_size = 4096;

std::string value_of(const IniDocument* settings, const char* section, const char* key)
{
    std::string value;
    ini_get_string(settings, section, key, "", value, value_size);
    return value;
}

std::vector<std::string> number_list(const std::string& text)
{
    // The loop runs one step past the last character so that the end of the text closes the final
    // number like a separator. "555 0100, ;555 0101" gives "5550100" and "5550101"; the empty
    // piece between the separators is dropped.
    std::vector<std::string> numbers;
    std::string current;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == ',' || text[at] == ';') {
            if (std::string digits = dialled_digits(current); !digits.empty())
                numbers.push_back(std::move(digits));
            current.clear();
            continue;
        }
        current.push_back(text[at]);
    }
    return numbers;
}

int count_or(const IniDocument* settings, const char* section, const char* key, int fallback)
{
    // Zero is kept as a real setting; only a negative number gives the fallback.
    const int value = ini_get_int(settings, section, key, fallback);
    return value < 0 ? fallback : value;
}

bool yes(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text == "yes" || text == "y" || text == "1" || text == "true" || text == "on";
}

} // namespace

std::optional<ClockTime> parse_clock_time(std::string_view text)
{
    // Without a colon only four characters are taken, so "705" leaves both views empty and is
    // refused below. "7:05" passes, but "7:5" fails because minutes need two digits.
    std::string_view hours;
    std::string_view minutes;
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        hours = text.substr(0, colon);
        minutes = text.substr(colon + 1);
    } else if (text.size() == 4) {
        hours = text.substr(0, 2);
        minutes = text.substr(2);
    }
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (hours.empty() || hours.size() > 2 || minutes.size() != 2 || !digits(hours) || !digits(minutes))
        return std::nullopt;
    ClockTime time {hours.size() == 1 ? hours[0] - '0' : (hours[0] - '0') * 10 + (hours[1] - '0'),
        (minutes[0] - '0') * 10 + (minutes[1] - '0')};
    if (time.hour > 23 || time.minute > 59)
        return std::nullopt;
    return time;
}

bool inside_period(int seconds, ClockTime start, ClockTime stop)
{
    // With 20:00 to 07:00, from is 72000 and to is 25200, so 23:00 (82800) is inside and 12:00
    // (43200) is not. Equal times make everything but that one second inside.
    const int from = start.seconds();
    const int to = stop.seconds();
    if (from < to)
        return seconds > from && seconds < to;
    return seconds > from || seconds < to;
}

std::string dialled_digits(std::string_view number)
{
    std::string digits;
    for (const char c : number)
        if ((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#')
            digits.push_back(c);
    return digits;
}

FaxSettings read_fax_settings(const FaxFolder& folder)
{
    FaxSettings settings;
    const auto document = load_ini_file(folder.settings_file());
    const IniDocument* ini = document.get();
    settings.tsid = value_of(ini, "Station", "Tsid");
    settings.busy_numbers = number_list(value_of(ini, "Line", "Busy"));
    settings.no_answer_numbers = number_list(value_of(ini, "Line", "NoAnswer"));
    if (const auto start = parse_clock_time(value_of(ini, "Configuration", "DiscountStart")))
        settings.discount_start = *start;
    if (const auto stop = parse_clock_time(value_of(ini, "Configuration", "DiscountStop")))
        settings.discount_stop = *stop;
    // The field still holds its default here, which makes it the fallback for its own key.
    settings.retries = count_or(ini, "Configuration", "Retries", settings.retries);
    settings.retry_delay = count_or(ini, "Configuration", "RetryDelay", settings.retry_delay);
    settings.dirty_days = count_or(ini, "Configuration", "DirtyDays", settings.dirty_days);
    settings.stay_running = yes(value_of(ini, "Dispatch", "StayRunning"));
    return settings;
}

} // namespace fax
