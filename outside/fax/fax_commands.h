// The command lines of faxdial and faxsweep, read into what the programs do. Both take
// their values as separate words (an argument vector); an absent value is an absent
// argument.
//
//   faxdial -create | -update | -delete [-host <name>] [-i <settings>] [-user <u>]
//           [-group <g>] [-name <n>] [-keyword <k>] [-phone <p>] [-alt_phone <a>]
//           [-email <e>] [-password -] <phone id>
//   faxsweep [-host <name>] -in|-out [-content] [-from MM/DD/YYYY] [-to MM/DD/YYYY]
//            [-request <n>] [-i <settings>]
#pragma once

#include "api/core/services/dates.h"
#include "platform/fax/phone_book.h"

#include <optional>
#include <string>
#include <vector>

namespace faxdispatch {

struct DialCommand {
    enum class Action { create, update, remove };
    Action action = Action::create;
    fax::PhoneBookEntry entry; // the phone id and, for an update, the fields given
    bool password_from_input = false; // -password -
    std::optional<std::string> host;
    std::string settings_file;
};

struct DialParse {
    std::optional<DialCommand> command;
    // Why the line was refused (a password given as a value has its own text).
    std::string refusal;
};

DialParse parse_faxdial(const std::vector<std::string>& arguments);

struct SweepCommand {
    bool inbound = false; // -in, else -out
    bool content = false; // only the pages go, the log lines stay
    std::optional<KelDate> from;
    std::optional<KelDate> to;
    std::optional<int> request;
    std::optional<std::string> host;
    std::string settings_file;
};

// nullopt for a usage error: no -in or -out, both, an unknown word, a missing value, a date
// that is not a real MM/DD/YYYY date, a request that is not a job id.
std::optional<SweepCommand> parse_faxsweep(const std::vector<std::string>& arguments);

// A date written exactly as MM/DD/YYYY that names a real day; nullopt otherwise.
std::optional<KelDate> parse_sweep_date(std::string_view text);

// Whether the host names this machine: its computer name (either case), or that name's
// first 15 characters, or "localhost".
bool is_this_machine(const std::string& host);

} // namespace faxdispatch
