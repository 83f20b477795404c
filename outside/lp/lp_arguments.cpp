/*
 * Turns the argument list into an LpCommand in one pass from left to right: option words set
 * fields, the others are collected as file names. A bad option or value ends the pass at once with
 * an empty command and a reason. The checks for the printer and the single file wait until the
 * pass is over, so options may also follow the file.
 */
#include "outside/lp/lp_arguments.h"

#include <charconv>

namespace {

constexpr int most_copies = 999;

} // namespace

LpParse parse_lp_command(const std::vector<std::string>& arguments)
{
    LpParse parsed;
    LpCommand& c = parsed.command;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word.size() < 2 || word[0] != '-') {
            files.push_back(word);
            continue;
        }
        const char option = word[1];
        if (option == 's' || option == 'c') {
            if (word.size() != 2)
                return {{}, "unknown option " + word};
            (option == 's' ? c.silent : c.copy_first) = true;
            continue;
        }
        if (option != 'n' && option != 'd')
            return {{}, "unknown option " + word};
        std::string value = word.substr(2);
        if (value.empty()) {
            if (i + 1 >= arguments.size())
                return {{}, std::string("option -") + option + " needs a value"};
            value = arguments[++i];
        }
        if (option == 'd') {
            c.printer = value;
            continue;
        }
        int copies = 0;
        // from_chars stops at the first character that is no digit and still reports success, so
        // end is compared too: 2x yields 2 with the x left over and is refused.
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), copies);
        if (error != std::errc() || end != value.data() + value.size() || copies < 0 || copies > most_copies)
            return {{}, "copies must be a number from 0 to 999: " + value};
        c.copies = copies == 0 ? 1 : copies;
    }
    if (c.printer.empty())
        return {{}, "no printer (-d)"};
    if (files.size() != 1)
        return {{}, "one file to print is needed"};
    c.file = files.front();
    return parsed;
}
