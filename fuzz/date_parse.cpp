// Date and time texts read with and without a pattern, and the patterns used for formatting.
// The first byte splits the rest into text and pattern. A date that reads back must format and
// read back to itself.
#include "api/core/services/dates.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        dates_fix_clock(2026020, 12 * 3600);
        return true;
    }();
    (void)ready;
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = data[0] % (rest.size() + 1);
    const std::string_view text = rest.substr(0, cut);
    const std::string_view pattern = rest.substr(cut);

    const KelDate date = KelStrToDate(text, pattern);
    const KelDate guessed = KelStrToDate(rest);
    (void)KelDateToStr(date, pattern);
    (void)KelDateToStr(guessed, text);
    (void)KelAddMonthsToDate(date, static_cast<std::int8_t>(data[0]), pattern);
    (void)KelStrToTime(rest);
    const KelTime time = KelStrToTime(text, pattern);
    (void)KelTimeToStr(time, pattern);

    for (const KelDate read : {date, guessed}) {
        const int year = KelYear(read);
        const int day = KelDayOfYear(read);
        if (year < 100 || year > 9999 || day < 1 || day > KelDaysInYear(year))
            continue;
        if (KelStrToDate(KelDateToStr(read, "YYYY-MM-DD"), "YYYY-MM-DD") != read)
            __builtin_trap();
    }
    return 0;
}
