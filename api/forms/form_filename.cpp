#include "api/forms/form_filename.h"

#include "base/env_overlay.h"

#include <algorithm>

namespace {

// A path from the root, or with a drive letter as a Windows peer writes it.
bool is_full_path(std::string_view path)
{
    return (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        || (path.size() >= 2 && path[1] == ':');
}

std::string native_separators(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

} // namespace

std::string KelFormFilename(std::string_view group, std::string_view name)
{
    if (!name.empty() && name.front() == '~')
        name.remove_prefix(std::min<std::size_t>(2, name.size()));
    if (is_full_path(name))
        return native_separators(std::string(name));
    if (!group.empty() && is_full_path(group))
        return native_separators(std::string(group) + "/" + std::string(name));
    // An installation without either variable has its folders at the root.
    const std::string root = zun_getenv("ROZIRERU").value_or(zun_getenv("OMRA").value_or(""));
    const std::string_view folder = group.empty() ? std::string_view("g_form") : group;
    return native_separators(root + "/coldform/" + std::string(folder) + "/" + std::string(name));
}
