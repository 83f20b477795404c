/*
 * Path and whole-file operations that turn system failures into recorded ErrorWord values.
 * KelParentDir and KelRename work directly on the file system; KelRename falls back on KelFileCopy
 * when the two names lie on different file systems. KelFileCopy asks is_same_file before it lets
 * copy_file write anything.
 */
#include "api/core/services/file_helpers.h"

#include "base/files.h"
#include "base/paths.h"
#include "platform/sys/file_system.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Where the walk over the path's separators starts: past a network path's server and share,
// a drive, and one separator after them.
std::size_t root_length(std::string_view path)
{
    std::size_t at = 0;
    if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) {
        int separators = 0;
        for (; at < path.size(); ++at) {
            // The fourth separator ends the share: "\\server\share\dir" has them at 0, 1, 8 and
            // 14, so the result is 15. With fewer than four the whole path counts as root and
            // KelParentDir has nothing to walk.
            if (is_path_separator(path[at]) && ++separators == 4) {
                ++at;
                return at;
            }
        }
        return at;
    }
    if (path.size() >= 2 && path[1] == ':')
        at = 2;
    if (at < path.size() && is_path_separator(path[at]))
        ++at;
    return at;
}

} // namespace

ErrorWord KelParentDir(std::string_view path)
{
    for (std::size_t at = root_length(path); at < path.size(); ++at) {
        if (!is_path_separator(path[at]))
            continue;
        const std::string_view prefix = path.substr(0, at);
        const fs::path folder(native_path(prefix));
        std::error_code error;
        const fs::file_status status = fs::status(folder, error);
        if (status.type() == fs::file_type::not_found) {
            if (prefix.find_first_of("\\/") == std::string_view::npos)
                continue;
            std::error_code made;
            // create_directory returns false without an error when the folder has appeared since
            // the status call, so only false together with an error is a failure.
            if (!fs::create_directory(folder, made) && made)
                return kel_fail(ERR_MKDIR);
            continue;
        }
        if (!error && status.type() != fs::file_type::directory)
            return kel_fail(ERR_NOT_A_FOLDER);
    }
    return 0;
}

ErrorWord KelRename(std::string_view old_path, std::string_view new_path)
{
    const std::string from = native_path(old_path);
    const std::string to = native_path(new_path);
    if (sys::rename_no_replace(from, to))
        return 0;
    // errno must be read before another call can change it; EXDEV alone leads to the copy.
    if (errno != EXDEV)
        return kel_fail(ERR_RENAME);
    if (ErrorWord error = KelFileCopy(from, to))
        return error;
    std::error_code ignored;
    fs::remove(from, ignored);
    return 0;
}

bool is_same_file(std::string_view first, std::string_view second)
{
    std::error_code error;
    // A missing file makes this false, so KelFileCopy goes on when the target does not exist yet.
    return fs::equivalent(fs::path(native_path(first)), fs::path(native_path(second)), error)
        && !error;
}

ErrorWord KelFileCopy(std::string_view source, std::string_view target)
{
    {
        std::ifstream readable(native_path(source), std::ios::binary);
        if (!readable)
            return kel_fail(ERR_FILE_OPEN, source);
    }
    // Copying a file over itself would leave nothing to copy from.
    if (is_same_file(source, target))
        return kel_fail(ERR_FILE_OPEN, target);
    if (copy_file(source, target) != 0)
        return kel_fail(ERR_FILE_OPEN, target);
    return 0;
}
