/*
 * Tests the name first, then the group, then falls back to a root from the environment, and
 * normalises separators last so that all three cases get it.
 */
#include "api/forms/model/form_filename.h"

#include "base/env_overlay.h"
#include "base/paths.h"

#include <algorithm>

std::string KelFormFilename(std::string_view group, std::string_view name)
{
    // "~/x" becomes "x"; the min covers a lone "~", since remove_prefix past the end is undefined.
    if (!name.empty() && name.front() == '~')
        name.remove_prefix(std::min<std::size_t>(2, name.size()));
    std::string path;
    if (is_fullpath(name)) {
        path = name;
    } else if (!group.empty() && is_fullpath(group)) {
        path = std::string(group) + "/" + std::string(name);
    } else {
        // An installation without either variable has its folders at the root.
        const std::string root = zun_getenv("ROZIRERU").value_or(zun_getenv("OMRA").value_or(""));
        const std::string_view folder = group.empty() ? std::string_view("g_form") : group;
        path = root + "/coldform/" + std::string(folder) + "/" + std::string(name);
    }
    fix_dir_slash(path);
    return path;
}
