// The host setup's argument reader over arbitrary argument vectors (the bytes split at NUL):
// refused exactly beyond 63 arguments or 253 characters, a settings file always named, a root
// within the argument limit.
#include "client/app/setup/host_setup.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty())
        arguments.push_back(current);
    const SetupArguments parsed = parse_setup_arguments(arguments);
    bool too_long = arguments.size() > setup_argument_limit;
    for (const std::string& argument : arguments)
        too_long = too_long || argument.size() > setup_argument_length;
    if (too_long != !parsed.refusal.empty())
        std::abort();
    if (parsed.settings_file.empty())
        std::abort();
    if (parsed.root && parsed.root->size() > setup_argument_length)
        std::abort();
    return 0;
}
