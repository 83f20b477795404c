/*
 * Turns the argument vectors of faxdial and faxsweep into command structs, without running
 * anything. Each parser makes one pass from left to right, counts the action or direction words as
 * it goes, and checks that count only after the last word. The faxdial parser hands back a text
 * with each refusal, while the faxsweep parser gives a bare nullopt. The host is stored as
 * written; is_this_machine is the separate test for whether it means this computer.
 */
#include "outside/fax/fax_commands.h"

#include "platform/sys/system_info.h"

#include <map>
#include <strings.h>

namespace faxdispatch {

namespace {

using Member = std::string fax::PhoneBookEntry::*;

const std::map<std::string, Member, std::less<>>& entry_options()
{
    // Pointers to members let one branch of parse_faxdial store each of these values; a further
    // text field of the entry needs only a row here.
    static const std::map<std::string, Member, std::less<>> options = {
        {"-user", &fax::PhoneBookEntry::user},
        {"-group", &fax::PhoneBookEntry::group},
        {"-name", &fax::PhoneBookEntry::name},
        {"-keyword", &fax::PhoneBookEntry::keywords},
        {"-phone", &fax::PhoneBookEntry::fax_number},
        {"-alt_phone", &fax::PhoneBookEntry::alternate_fax},
        {"-email", &fax::PhoneBookEntry::email},
    };
    return options;
}

} // namespace

bool is_this_machine(const std::string& host)
{
    // Tested before the computer name is asked for, so "localhost" still matches when that name
    // cannot be had.
    if (strcasecmp(host.c_str(), "localhost") == 0)
        return true;
    const auto computer = sys::computer_name();
    if (!computer)
        return false;
    // The output library names this computer by its first 15 characters, as the fax
    // programs' callers have always named it.
    constexpr std::size_t short_name = 15;
    // For a computer called "accounting-server-2" both the full name and "accounting-serv" match,
    // but "accounting-serve" does not.
    return strcasecmp(host.c_str(), computer->c_str()) == 0
        || (computer->size() > short_name && strcasecmp(host.c_str(), computer->substr(0, short_name).c_str()) == 0);
}

DialParse parse_faxdial(const std::vector<std::string>& arguments)
{
    DialParse parse;
    DialCommand command;
    // Counts words, not distinct actions, so "-create -create" is refused just like "-create
    // -delete".
    int actions = 0;
    std::optional<std::string> phone_id;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& word = arguments[at];
        const bool has_value = at + 1 < arguments.size();
        if (word == "-create" || word == "-update" || word == "-delete") {
            ++actions;
            command.action = word == "-create" ? DialCommand::Action::create
                : word == "-update"            ? DialCommand::Action::update
                                               : DialCommand::Action::remove;
        } else if (word == "-password") {
            // Any other user of this machine can read a program's arguments.
            if (!has_value || arguments[at + 1] != "-") {
                parse.refusal = "faxdial: give the password on standard input";
                return parse;
            }
            ++at;
            command.password_from_input = true;
        } else if (const auto option = entry_options().find(word); option != entry_options().end()) {
            if (!has_value) {
                parse.refusal = "faxdial: " + word + " needs a value";
                return parse;
            }
            // The next word is taken whatever it looks like: "-name -user" stores "-user" as the
            // name. When an option is repeated, the last value wins.
            command.entry.*(option->second) = arguments[++at];
        } else if (word == "-host" || word == "-i") {
            if (!has_value) {
                parse.refusal = "faxdial: " + word + " needs a value";
                return parse;
            }
            (word == "-host" ? command.host.emplace() : command.settings_file) = arguments[++at];
        } else if (!word.empty() && word[0] == '-') {
            parse.refusal = "faxdial: unknown option " + word;
            return parse;
        } else {
            // An empty word also lands here, which is why the phone id is tested for emptiness as
            // well as presence below.
            phone_id = word;
        }
    }
    if (actions != 1) {
        parse.refusal = "faxdial: give one of -create, -update and -delete";
        return parse;
    }
    if (command.action != DialCommand::Action::create) {
        if (!phone_id || phone_id->empty()) {
            parse.refusal = "faxdial: no phone id";
            return parse;
        }
        command.entry.phone_id = *phone_id;
    }
    parse.command = std::move(command);
    return parse;
}

std::optional<KelDate> parse_sweep_date(std::string_view text)
{
    if (text.size() != 10 || text[2] != '/' || text[5] != '/')
        return std::nullopt;
    for (const std::size_t at : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 9u})
        if (text[at] < '0' || text[at] > '9')
            return std::nullopt;
    const KelDate date = KelStrToDate(text, "MM/DD/YYYY");
    // Formatting the date back must give the same text, so a day such as 02/30/2024 cannot pass by
    // being rolled over into March.
    if (date <= 0 || KelDateToStr(date, "MM/DD/YYYY") != text)
        return std::nullopt;
    return date;
}

std::optional<SweepCommand> parse_faxsweep(const std::vector<std::string>& arguments)
{
    SweepCommand command;
    int directions = 0;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& word = arguments[at];
        const bool has_value = at + 1 < arguments.size();
        if (word == "-in" || word == "-out") {
            ++directions;
            command.inbound = word == "-in";
        } else if (word == "-content") {
            // The value options below test has_value in their conditions, so one standing last
            // without its value falls through to the final else and is a usage error.
            command.content = true;
        } else if ((word == "-from" || word == "-to") && has_value) {
            const auto date = parse_sweep_date(arguments[++at]);
            if (!date)
                return std::nullopt;
            (word == "-from" ? command.from : command.to) = date;
        } else if (word == "-request" && has_value) {
            command.request = fax::parse_job_id(arguments[++at]);
            if (!command.request)
                return std::nullopt;
        } else if (word == "-host" && has_value) {
            command.host = arguments[++at];
        } else if (word == "-i" && has_value) {
            command.settings_file = arguments[++at];
        } else {
            return std::nullopt;
        }
    }
    if (directions != 1)
        return std::nullopt;
    return command;
}

} // namespace faxdispatch
