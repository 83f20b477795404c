// faxamend's command line: faxamend [options] [job id]. Each argument is compared, in this
// order, with the prefixes "-cancel", "-suspend", "-re_send", "-re_submit", "-phone",
// "-alt_phone", "-retry", "-save", "-host", "-sendtime", "-priority", "-force" and "-i"
// (any argument beginning with "-i" is -i); any other argument is a job id and asks for a
// modify. The four operations take the next argument as their job id; the changes of a
// modify take the next argument only when it does not begin with '-'; -save and -host skip
// one argument; -force is ignored. The last job id given counts for every operation.
//
//   AmendParse parse = parse_amend_arguments({"-priority", "3", "12", "14"});
//   // a modify of job 14 with priority 3
#pragma once

#include <optional>
#include <string>
#include <vector>

// The exit codes (multiples of 256, encoded by the shared rule).
inline constexpr int amend_exit_failed = 768; // an operation failed
inline constexpr int amend_exit_no_fax = 1024;
inline constexpr int amend_exit_busy = 512; // "faxamend" is held by another
inline constexpr int amend_exit_usage = 2816;

inline constexpr const char* amend_usage = "Usage: faxamend [-cancel] [-suspend] [-re_submit] <fax id>\n\n";

struct AmendOptions {
    bool cancel = false;
    bool suspend = false;
    bool resend = false;
    bool resubmit = false;
    bool modify = false;
    int job_id = 0;
    std::optional<std::string> phone; // without ':', CR and LF
    std::optional<std::string> alternate_phone;
    std::optional<std::string> retry; // "count" or "count:interval"
    std::optional<std::string> send_time; // "ASAP", "Optimal" or a time
    std::optional<int> priority;
    std::optional<std::string> settings_file; // -i
};

struct AmendParse {
    std::optional<AmendOptions> options;
    // For a refused line: the lines to log, and whether the usage text goes to standard
    // output.
    std::vector<std::string> log_lines;
    bool usage = false;
};

AmendParse parse_amend_arguments(const std::vector<std::string>& arguments);

// The time of day a -sendtime text names, for a text other than "ASAP" and "Optimal": a
// time as "HHMM", "HH:MM" or "H:MM"; nullopt otherwise.
std::optional<int> amend_clock_seconds(const std::string& text);
