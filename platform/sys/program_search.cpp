/*
 * Looks a program name up in the PATH folders in order and returns the first match that is a
 * regular file this process may execute; a name with a slash skips the search.
 */
#include "platform/sys/program_search.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

namespace {

bool is_executable_file(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
        && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<std::string> find_program(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        if (is_executable_file(path))
            return path;
        return std::nullopt;
    }
    const char* value = std::getenv("PATH");
    const std::string_view folders = value ? value : "/bin:/usr/bin";
    std::size_t at = 0;
    // at may equal the size, so a trailing colon still yields one last empty entry: "/bin:" gives
    // "/bin" and then ".".
    while (at <= folders.size()) {
        auto colon = folders.find(':', at);
        if (colon == std::string_view::npos)
            colon = folders.size();
        std::string folder(folders.substr(at, colon - at));
        if (folder.empty())
            folder = ".";
        std::string path = folder + "/";
        path += name;
        if (is_executable_file(path))
            return path;
        at = colon + 1;
    }
    return std::nullopt;
}

} // namespace sys
