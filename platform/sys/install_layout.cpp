#include "platform/sys/install_layout.h"

#include "platform/sys/program_image.h"

#include <sys/stat.h>
#include <utility>

namespace sys {

namespace {

// The entry at below + leaf relative to the running program's folder, when it exists and is
// a folder (folder_wanted) or a regular file.
std::optional<std::string> sibling_folder(const char* below, bool folder_wanted,
    const std::string& leaf = {})
{
    auto program = program_path();
    if (!program)
        return std::nullopt;
    std::string found = std::move(*program);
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
