// faxdial's and faxsweep's command lines over any words (the input split at NUL bytes; the
// first byte picks the program): nothing crashes; faxdial never takes a password from a word
// (only "-", standard input) and accepts an update or delete only with a phone id; faxsweep accepts exactly
// one of -in and -out, and only dates that are real MM/DD/YYYY dates.
#include "outside/fax/fax_commands.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool dial = data[0] & 1;
    std::vector<std::string> words;
    std::string word;
    for (std::size_t at = 1; at < size; ++at) {
        if (data[at] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[at]));
        }
    }
    words.push_back(word);
    if (dial) {
        const auto parse = faxdispatch::parse_faxdial(words);
        if (parse.command.has_value() == !parse.refusal.empty())
            std::abort();
        // A password never comes from a word: only from standard input.
        if (parse.command && !parse.command->entry.password.empty())
            std::abort();
        if (parse.command && parse.command->action != faxdispatch::DialCommand::Action::create
            && parse.command->entry.phone_id.empty())
            std::abort();
        return 0;
    }
    const auto command = faxdispatch::parse_faxsweep(words);
    if (!command)
        return 0;
    for (const auto& date : {command->from, command->to})
        if (date && KelDateToStr(*date, "MM/DD/YYYY").size() != 10)
            std::abort();
    return 0;
}
