/*
 * Decides whether a path may be deleted by comparing its resolved folder with each resolved
 * temporary folder, and removes the file only on a match. The candidate folders are read from the
 * environment on each call, so nothing is cached here. Refusals because of file type or place are
 * logged; a path that lstat cannot find just gives false.
 */
#include "api/core/services/temporary_copy.h"

#include "base/env_overlay.h"
#include "base/log.h"
#include "platform/sys/private_folder.h"

#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> canonical_folder(const fs::path& folder)
{
    std::error_code error;
    fs::path resolved = fs::canonical(folder, error);
    if (error || !fs::is_directory(resolved, error))
        return std::nullopt;
    return resolved;
}

bool lies_below(const fs::path& folder, const fs::path& root)
{
    // Comparing whole components keeps "/tmp/ab" from passing as below "/tmp/a", which a string
    // prefix test would allow. The root itself counts as below.
    auto f = folder.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (f == folder.end() || *f != *r)
            return false;
    }
    return true;
}

} // namespace

std::vector<std::string> temporary_folders()
{
    std::vector<std::string> folders;
    for (const char* name : {"KELTMP", "KELSVR_TMP"}) {
        if (auto value = zun_getenv(name); value && !value->empty())
            folders.push_back(*value);
    }
    // KelTemp makes its names here when KELTMP is no private folder of this user.
    if (auto fallback = sys::user_private_folder("tmp"))
        folders.push_back(*fallback);
    return folders;
}

bool delete_temporary_copy(std::string_view path)
{
    const std::string file(path);
    struct stat info { };
    if (file.empty() || lstat(file.c_str(), &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode)) {
        zun_logerr("%s is not a regular file; it is not deleted as a temporary copy", file.c_str());
        return false;
    }
    // A bare name such as "page.tif" has an empty parent and is looked for in the current
    // directory. Resolving links and ".." first keeps "/tmp/../home" from matching "/tmp".
    const auto folder = canonical_folder(
        fs::path(file).parent_path().empty() ? fs::path(".") : fs::path(file).parent_path());
    bool temporary = false;
    for (const std::string& candidate : temporary_folders()) {
        const auto root = canonical_folder(candidate);
        if (folder && root && lies_below(*folder, *root)) {
            temporary = true;
            break;
        }
    }
    if (!temporary) {
        zun_logerr("%s is outside the temporary folders; it is not deleted", file.c_str());
        return false;
    }
    std::error_code error;
    return fs::remove(file, error) && !error;
}
