/*
 * Keeps one process-wide state, the server handle and the computer name, each fetched at first use
 * and reused until output_library_reset. The step log stands beside it and looks at DEBUG on each
 * call, so a change of the variable takes effect at the next step.
 */
#include "spi/output/keloutput/output_library.h"

#include "base/env_overlay.h"
#include "base/log.h"
#include "platform/sys/system_info.h"

#include <cstdarg>
#include <cstdio>
#include <optional>

namespace {

// The longest computer name the fax programs take.
constexpr std::size_t computer_name_limit = 15;

struct LibraryState {
    ServerHandle* server = nullptr;
    std::optional<std::string> computer_name;
};

LibraryState& library()
{
    static LibraryState state;
    return state;
}

} // namespace

ServerHandle* keloutput_server()
{
    LibraryState& state = library();
    if (!state.server)
        state.server = KelGetServerKel();
    return state.server;
}

const std::string& keloutput_computer_name()
{
    LibraryState& state = library();
    // An empty optional means not yet read. A failed read stores an empty string, so the failure
    // is logged once and not tried again before a reset.
    if (!state.computer_name) {
        std::optional<std::string> name = sys::computer_name();
        if (!name) {
            zun_logerr("Couldn't Retrieve Computer Name");
            name.emplace();
        }
        if (name->size() > computer_name_limit)
            name->resize(computer_name_limit);
        state.computer_name = std::move(name);
    }
    return *state.computer_name;
}

void output_library_computer_name(std::string name)
{
    library().computer_name = std::move(name);
}

bool keloutput_debug()
{
    return zun_getenv("DEBUG").has_value();
}

void keloutput_log(const char* format, ...)
{
    if (!keloutput_debug())
        return;
    // vsnprintf cuts longer text to 4095 characters.
    char text[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    zun_logerr("keloutput: %s", text);
}

void output_library_reset()
{
    library() = LibraryState {};
}
