#include "platform/sys/install_layout.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

namespace {

// The folder beside the running program's folder named below, if it exists.
std::optional<std::string> sibling_folder(const char* below, bool folder_wanted,
    const std::string& leaf = {})
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::nullopt;
    std::string found(path, static_cast<std::size_t>(length));
    const auto slash = found.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    found.resize(slash);
    found += below;
    found += leaf;
    struct stat info { };
    if (::stat(found.c_str(), &info) != 0)
        return std::nullopt;
    if (folder_wanted ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return std::nullopt;
    return found;
}

} // namespace

std::optional<std::string> installed_data_folder()
{
    return sibling_folder("/../share/kelora", true);
}

std::string installed_library(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return name;
    return sibling_folder("/../lib/", false, name).value_or(name);
}

} // namespace sys
