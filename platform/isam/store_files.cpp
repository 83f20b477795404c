#include "platform/isam/store_files.h"

#include "platform/isam/codes.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace isam {

namespace {

namespace fs = std::filesystem;

constexpr const char* lock_suffix = "-lock";

void close_descriptor(int& descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

// Opens a folder beneath the root's descriptor: by openat2 where the kernel has it (links
// that stay beneath the root are followed), else one component at a time, following no
// link at all.
int open_folder_beneath(int root, const fs::path& relative)
{
    if (relative.empty())
        return ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long opened
        = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (opened >= 0 || (errno != ENOSYS && errno != EPERM))
        return static_cast<int>(opened);
    int folder = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (const fs::path& part : relative) {
        if (folder < 0)
            return -1;
        if (part == "." || part.empty())
            continue;
        if (part == "..") {
            ::close(folder);
            errno = EXDEV;
            return -1;
        }
        const int next = ::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    return folder;
}

// The folder that holds path, and the file's own name in it. With a root, path must lie
// below it (by its words, ".." resolved), and the folder is opened beneath the root.
int open_parent(const std::string& path, const std::string& root, std::string& base)
{
    std::error_code error;
    const fs::path file = fs::absolute(fs::path(path), error).lexically_normal();
    if (error || !file.has_filename()) {
        errno = EINVAL;
        return -1;
    }
    base = file.filename().string();
    if (root.empty())
        return ::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const fs::path top = fs::absolute(fs::path(root), error).lexically_normal();
    if (error) {
        errno = EINVAL;
        return -1;
    }
    const fs::path relative = file.parent_path().lexically_relative(top);
    if (relative.empty() || *relative.begin() == "..") {
        errno = EXDEV;
        return -1;
    }
    const int root_folder = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_folder < 0)
        return -1;
    const int folder
        = open_folder_beneath(root_folder, relative == "." ? fs::path() : relative);
    const int saved = errno;
    ::close(root_folder);
    errno = saved;
    return folder;
}

} // namespace

StoreFiles::~StoreFiles()
{
    forget_name();
    close_descriptor(lock_);
    close_descriptor(data_);
    close_descriptor(folder_);
}

int StoreFiles::open(const std::string& path, const std::string& root, bool create)
{
    folder_ = open_parent(path, root, base_);
    if (folder_ < 0)
        return create ? code::cannot_create : code::file_not_found;
    // Created files are the owner's alone; an existing name, a link included, is refused.
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    data_ = ::openat(folder_, base_.c_str(), flags, 0600);
    if (data_ < 0) {
        if (create)
            return errno == EEXIST ? code::file_exists : code::cannot_create;
        return errno == ENOENT || errno == ELOOP ? code::file_not_found : code::io_error;
    }
    created_ = create;
    struct stat info { };
    if (::fstat(data_, &info) != 0 || !S_ISREG(info.st_mode))
        return code::file_not_found;
    return code::ok;
}

int StoreFiles::open_lock()
{
    struct stat info { };
    const std::string lock_name = base_ + lock_suffix;
    lock_ = ::openat(
        folder_, lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ < 0 || ::fstat(lock_, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (created_)
            ::unlinkat(folder_, base_.c_str(), 0);
        return created_ ? code::cannot_create : code::io_error;
    }
    return code::ok;
}

const std::string& StoreFiles::name_for_lmdb()
{
    if (!link_name_.empty() || data_ < 0 || lock_ < 0)
        return link_name_;
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "kelora-store.XXXXXX").string();
    if (error || !::mkdtemp(pattern.data()))
        return link_name_;
    link_folder_ = pattern;
    const std::string name = link_folder_ + "/store";
    const std::string data_target = "/proc/self/fd/" + std::to_string(data_);
    const std::string lock_target = "/proc/self/fd/" + std::to_string(lock_);
    if (::symlink(data_target.c_str(), name.c_str()) == 0
        && ::symlink(lock_target.c_str(), (name + lock_suffix).c_str()) == 0)
        link_name_ = name;
    return link_name_;
}

void StoreFiles::forget_name()
{
    if (link_folder_.empty())
        return;
    const std::string name = link_folder_ + "/store";
    ::unlink(name.c_str());
    ::unlink((name + lock_suffix).c_str());
    ::rmdir(link_folder_.c_str());
    link_folder_.clear();
    link_name_.clear();
}

int StoreFiles::remove(const std::string& path, const std::string& root)
{
    std::string base;
    const int folder = open_parent(path, root, base);
    if (folder < 0)
        return code::file_not_found;
    int rc = code::ok;
    if (::unlinkat(folder, base.c_str(), 0) != 0)
        rc = errno == ENOENT ? code::file_not_found : code::io_error;
    else
        ::unlinkat(folder, (base + lock_suffix).c_str(), 0);
    ::close(folder);
    return rc;
}

} // namespace isam
