/*
 * Turns faxamend's arguments into one AmendOptions, or into log lines that say why the line is
 * refused. parse_amend_arguments goes through the arguments once from left to right, finds the
 * option by its prefix and lets it consume a following value by moving the shared index on. The
 * options are collected in a local and handed over only at the end, so a refused line carries no
 * half-filled options.
 */
#include "fax/faxamend/amend_options.h"

#include "platform/fax/fax_folder.h"
#include "platform/fax/fax_settings.h"

#include <array>
#include <string_view>

namespace {

// The lengths this program keeps: a longer value is refused, never cut (a cut phone number
// dials someone else).
constexpr std::size_t longest_number = 12; // job id and priority
constexpr std::size_t longest_value = 31; // phone values, retry, send time

// The order matters twice: the values index the prefixes table for the message about a long value,
// and the first four index the words of the "no job number" message. A new option must go into the
// same place in both lists.
enum class Option { cancel, suspend, resend, resubmit, phone, alternate_phone, retry, save, host, send_time,
    priority, force, settings };

constexpr std::array<std::pair<std::string_view, Option>, 13> prefixes = {{
    {"-cancel", Option::cancel},
    {"-suspend", Option::suspend},
    {"-re_send", Option::resend},
    {"-re_submit", Option::resubmit},
    {"-phone", Option::phone},
    {"-alt_phone", Option::alternate_phone},
    {"-retry", Option::retry},
    {"-save", Option::save},
    {"-host", Option::host},
    {"-sendtime", Option::send_time},
    {"-priority", Option::priority},
    {"-force", Option::force},
    {"-i", Option::settings},
}};

// Only the beginning is compared, so "-phonebook" counts as -phone. A prefix that begins with
// another one must stand before it in the table, or the shorter one would win.
std::optional<Option> option_of(std::string_view argument)
{
    for (const auto& [prefix, option] : prefixes)
        if (argument.starts_with(prefix))
            return option;
    return std::nullopt;
}

// What the log shows of a refused value: printable and short.
std::string shown(std::string_view value)
{
    std::string text;
    // Without the cast, bytes from 128 up would be negative where char is signed and would be
    // shown as '?'.
    for (const char c : value.substr(0, 40))
        text.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    return text;
}

// Takes digits only, with no sign or blank. The limit of 12 digits keeps the sum far inside long
// long, so the range test can wait until after the loop: 2147483647 passes and 2147483648 does
// not.
std::optional<int> decimal(std::string_view text)
{
    if (text.empty() || text.size() > longest_number)
        return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 0x7fffffff)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

std::optional<int> amend_clock_seconds(const std::string& text)
{
    const auto clock = fax::parse_clock_time(text);
    if (!clock)
        return std::nullopt;
    return clock->seconds();
}

AmendParse parse_amend_arguments(const std::vector<std::string>& arguments)
{
    AmendParse parse;
    if (arguments.empty()) {
        parse.usage = true;
        return parse;
    }
    AmendOptions options;
    // Replaces the log lines and asks for the usage text; parse.options stays empty, which tells
    // the caller that the line was refused.
    const auto refuse = [&](std::string line) {
        parse.log_lines = {std::move(line)};
        parse.usage = true;
        return parse;
    };
    // Moves the index on only when it takes a value. In "-phone -5" the "-5" is left for the next
    // round, where it is no option and no job number, and the line is refused.
    const auto next_value = [&](std::size_t& at) -> std::optional<std::string> {
        if (at + 1 < arguments.size() && !arguments[at + 1].starts_with("-"))
            return arguments[++at];
        return std::nullopt;
    };
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        const auto option = option_of(argument);
        if (!option) {
            const auto id = decimal(argument);
            if (!id || *id == 0)
                return refuse("faxamend: " + shown(argument) + " is not a fax job number");
            options.job_id = *id;
            options.modify = true;
            continue;
        }
        switch (*option) {
        case Option::cancel:
        case Option::suspend:
        case Option::resend:
        case Option::resubmit: {
            static constexpr const char* words[] = {"cancel", "pause", "re_send", "re_submit"};
            const auto value = next_value(at);
            // Unlike the other refusals, this one leaves the usage text out.
            if (!value) {
                parse.log_lines = {std::string("no job number specified to ") + words[static_cast<int>(*option)]};
                return parse;
            }
            const auto id = decimal(*value);
            if (!id || *id == 0)
                return refuse("faxamend: " + shown(*value) + " is not a fax job number");
            // The job id is consumed here and does not reach the branch for plain arguments, so
            // "-cancel 12" sets no modify, while "-cancel 12 14" asks for both on job 14.
            options.job_id = *id;
            (*option == Option::cancel        ? options.cancel
                    : *option == Option::suspend ? options.suspend
                    : *option == Option::resend  ? options.resend
                                                 : options.resubmit)
                = true;
            break;
        }
        case Option::phone:
        case Option::alternate_phone:
        case Option::retry:
        case Option::send_time: {
            const auto value = next_value(at);
            // A change without a value is passed over and its field stays empty, which is not an
            // error.
            if (!value)
                break;
            // The length is tested on the value as typed, before clean_field is applied to a phone
            // number.
            if (value->size() > longest_value)
                return refuse("faxamend: the value of " + std::string(prefixes[static_cast<int>(*option)].first)
                    + " is longer than " + std::to_string(longest_value) + " characters");
            if (*option == Option::phone)
                options.phone = fax::clean_field(*value);
            else if (*option == Option::alternate_phone)
                options.alternate_phone = fax::clean_field(*value);
            else if (*option == Option::retry)
                options.retry = *value;
            else if (*value != "ASAP" && *value != "Optimal" && !amend_clock_seconds(*value))
                return refuse("faxamend: " + shown(*value) + " is no send time");
            else
                options.send_time = *value;
            break;
        }
        case Option::priority: {
            const auto value = next_value(at);
            if (!value)
                break;
            const auto priority = decimal(*value);
            if (!priority)
                return refuse("faxamend: " + shown(*value) + " is not a priority");
            options.priority = *priority;
            break;
        }
        case Option::save:
        case Option::host:
            // The skipped argument is not looked at, so it may begin with '-'; as the last
            // argument the option stands alone.
            if (at + 1 < arguments.size())
                ++at;
            break;
        case Option::force:
            break;
        case Option::settings:
            if (const auto value = next_value(at))
                options.settings_file = *value;
            break;
        }
    }
    // An id of 0 is refused wherever one is read, so 0 here means that none was given, as in
    // "-priority 3" alone.
    if (options.job_id == 0)
        return refuse("faxamend: no fax job number");
    parse.options = std::move(options);
    return parse;
}
