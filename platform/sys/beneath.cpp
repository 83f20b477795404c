/*
 * Opens the folder that holds a path as an O_PATH descriptor and, given a root, refuses paths
 * outside it. open_parent_beneath compares the paths by their words, then open_folder_beneath
 * resolves the relative rest from the root's descriptor.
 */
#include "platform/sys/beneath.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sys {

namespace {

namespace fs = std::filesystem;

UniqueFd open_folder_beneath(int root, const fs::path& relative)
{
    // The root itself is wanted; a duplicate gives the caller a descriptor of its own to close.
    if (relative.empty())
        return UniqueFd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long opened = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    // ENOSYS means a kernel without openat2, and a sandbox filter can answer EPERM; just these two
    // lead to the walk below.
    if (opened >= 0 || (errno != ENOSYS && errno != EPERM))
        return UniqueFd(static_cast<int>(opened));
    UniqueFd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const fs::path& part : relative) {
        if (!folder)
            return folder;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            errno = EXDEV;
            return UniqueFd();
        }
        // The next folder is opened before the assignment closes the previous one.
        folder = UniqueFd(
            ::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
}

} // namespace

UniqueFd open_parent_beneath(const std::string& root, const std::string& path, std::string& name)
{
    std::error_code error;
    const fs::path file = fs::absolute(fs::path(path), error).lexically_normal();
    if (error || !file.has_filename()) {
        errno = EINVAL;
        return UniqueFd();
    }
    name = file.filename().string();
    if (root.empty())
        return UniqueFd(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const fs::path top = fs::absolute(fs::path(root), error).lexically_normal();
    if (error) {
        errno = EINVAL;
        return UniqueFd();
    }
    // Under "/srv/data", "/srv/data/a" gives "a", "/srv/other" gives "../other" and is refused,
    // and the root itself gives ".".
    const fs::path relative = file.parent_path().lexically_relative(top);
    if (relative.empty() || *relative.begin() == "..") {
        errno = EXDEV;
        return UniqueFd();
    }
    const UniqueFd root_folder(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_folder)
        return UniqueFd();
    return open_folder_beneath(root_folder.get(), relative == "." ? fs::path() : relative);
}

} // namespace sys
