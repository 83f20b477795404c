/*
 * Asks the kernel for the running program's path through the /proc/self/exe link and cuts the file
 * name from it.
 */
#include "platform/sys/program_image.h"

#include <climits>
#include <unistd.h>

namespace sys {

std::optional<std::string> program_path()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::nullopt;
    // readlink writes no terminating null, so the string is built from the returned length.
    return std::string(path, static_cast<std::size_t>(length));
}

std::optional<std::string> program_file_name()
{
    const auto program = program_path();
    if (!program)
        return std::nullopt;
    const std::string& full = *program;
    const auto slash = full.rfind('/');
    std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    if (name.empty())
        return std::nullopt;
    return name;
}

} // namespace sys
