/*
 * Opens a store's data and lock files relative to a descriptor of their parent folder, then gives
 * LMDB a name that leads to those open descriptors. The order is open, open_lock if a lock file is
 * wanted, name_for_lmdb, then forget_name once LMDB has opened the name. Each step relies on the
 * descriptors left by the earlier ones, and a failed step leaves them for the destructor to close.
 */
#include "platform/isam/store_files.h"

#include "platform/isam/codes.h"
#include "platform/sys/beneath.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace isam {

namespace {

namespace fs = std::filesystem;

constexpr const char* lock_suffix = "-lock";

void close_descriptor(int& descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
    // The reset lets close_descriptors run before the destructor without closing a number that may
    // by then belong to another file.
    descriptor = -1;
}

} // namespace

StoreFiles::~StoreFiles()
{
    // The links go first because they name descriptor numbers, which the system may reuse once
    // closed.
    forget_name();
    close_descriptor(lock_);
    close_descriptor(data_);
    close_descriptor(folder_);
}

int StoreFiles::open(const std::string& path, const std::string& root, bool create)
{
    folder_ = sys::open_parent_beneath(root, path, base_).release();
    if (folder_ < 0) {
        if (errno == EMFILE || errno == ENFILE)
            return code::out_of_descriptors;
        return create ? code::cannot_create : code::file_not_found;
    }
    // Created files are the owner's alone; an existing name, a link included, is refused.
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    data_ = ::openat(folder_, base_.c_str(), flags, 0600);
    if (data_ < 0) {
        if (errno == EMFILE || errno == ENFILE)
            return code::out_of_descriptors;
        if (create)
            return errno == EEXIST ? code::file_exists : code::cannot_create;
        // O_NOFOLLOW makes a link at the final name fail with ELOOP, so it is reported as a
        // missing file.
        return errno == ENOENT || errno == ELOOP ? code::file_not_found : code::io_error;
    }
    // Set only after O_EXCL has succeeded, so open_lock never deletes a data file that existed
    // before.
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
        // Worked out before unlinkat, which may overwrite errno.
        const bool out = lock_ < 0 && (errno == EMFILE || errno == ENFILE);
        // Takes back the new data file; left behind, it would make the next create fail with
        // file_exists.
        if (created_)
            ::unlinkat(folder_, base_.c_str(), 0);
        if (out)
            return code::out_of_descriptors;
        return created_ ? code::cannot_create : code::io_error;
    }
    return code::ok;
}

const std::string& StoreFiles::name_for_lmdb()
{
    if (!link_name_.empty() || data_ < 0)
        return link_name_;
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "kelora-store.XXXXXX").string();
    if (error || !::mkdtemp(pattern.data()))
        return link_name_;
    // Recorded before the links are made, so forget_name removes the folder even if a symlink
    // fails.
    link_folder_ = pattern;
    const std::string name = link_folder_ + "/store";
    const std::string data_target = "/proc/self/fd/" + std::to_string(data_);
    const std::string lock_target = "/proc/self/fd/" + std::to_string(lock_);
    // Without a lock file (a store kept for one process) only the data file is linked.
    if (::symlink(data_target.c_str(), name.c_str()) == 0
        && (lock_ < 0 || ::symlink(lock_target.c_str(), (name + lock_suffix).c_str()) == 0))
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

void StoreFiles::close_descriptors()
{
    forget_name();
    close_descriptor(lock_);
    close_descriptor(data_);
    close_descriptor(folder_);
}

int StoreFiles::remove(const std::string& path, const std::string& root)
{
    std::string base;
    const sys::UniqueFd folder = sys::open_parent_beneath(root, path, base);
    if (!folder)
        return code::file_not_found;
    // The data file alone decides the result; a store without a lock file is still removed
    // successfully.
    if (::unlinkat(folder.get(), base.c_str(), 0) != 0)
        return errno == ENOENT ? code::file_not_found : code::io_error;
    ::unlinkat(folder.get(), (base + lock_suffix).c_str(), 0);
    return code::ok;
}

} // namespace isam
