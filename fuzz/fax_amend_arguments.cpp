// faxamend's command line over any words (the input split at NUL bytes): nothing crashes,
// and a line that is taken names a job id above 0, phone values without ':', CR or LF and
// within 31 characters, and a send time that is ASAP, Optimal or a time of day.
#include "fax/faxamend/amend_options.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words;
    std::string word;
    for (std::size_t at = 0; at < size; ++at) {
        if (data[at] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[at]));
        }
    }
    if (size)
        words.push_back(word);
    const AmendParse parse = parse_amend_arguments(words);
    if (!parse.options)
        return 0;
    const AmendOptions& options = *parse.options;
    if (options.job_id <= 0)
        std::abort();
    for (const auto& phone : {options.phone, options.alternate_phone})
        if (phone && (phone->size() > 31 || phone->find_first_of(":\r\n") != std::string::npos))
            std::abort();
    if (options.send_time && *options.send_time != "ASAP" && *options.send_time != "Optimal"
        && !amend_clock_seconds(*options.send_time))
        std::abort();
    if (options.priority && *options.priority < 0)
        std::abort();
    return 0;
}
