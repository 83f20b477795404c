// The settings of a fax service, from fax.ini in its folder; every value has a default, so a
// missing file or key gives the service's defaults.
//
//   [Station]        Tsid=+49 30 901820       the id this station sends (none when empty)
//   [Line]           Busy=555 0100, 555 0101  numbers whose calls find the line busy
//                    NoAnswer=555 0199        numbers that never answer
//   [Configuration]  DiscountStart=20:00  DiscountStop=07:00  Retries=3  RetryDelay=10
//                    DirtyDays=30
//   [Dispatch]       StayRunning=no           the dispatcher ends when nothing is due
#pragma once

#include "platform/fax/fax_folder.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fax {

struct ClockTime {
    int hour = 0;
    int minute = 0;
    int seconds() const { return hour * 3600 + minute * 60; }
    bool operator==(const ClockTime&) const = default;
};

struct FaxSettings {
    std::string tsid;
    std::vector<std::string> busy_numbers;
    std::vector<std::string> no_answer_numbers;
    ClockTime discount_start {20, 0};
    ClockTime discount_stop {7, 0};
    int retries = 3;
    int retry_delay = 10; // minutes
    int dirty_days = 30;
    bool stay_running = false;
};

FaxSettings read_fax_settings(const FaxFolder& folder);

// "HH:MM" (or "HHMM") with hour 0-23 and minute 0-59; nullopt otherwise.
std::optional<ClockTime> parse_clock_time(std::string_view text);

// Whether the clock time (seconds since midnight) lies strictly inside the period from
// start to stop, which passes midnight when stop is not after start.
bool inside_period(int seconds, ClockTime start, ClockTime stop);

// A phone number as the line compares it: only its digits, '+', '*' and '#'.
std::string dialled_digits(std::string_view number);

} // namespace fax
