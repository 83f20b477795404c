#include "platform/sys/atomic_file.h"

#include "platform/sys/file_system.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sys {

namespace {

// Where the name finally points when it is a link; the name itself otherwise.
std::string link_target(const std::string& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return path;
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

} // namespace

bool write_file_atomically(const std::string& path, std::string_view bytes, ExistingFile existing, unsigned permissions)
{
    struct stat status { };
    if (existing == ExistingFile::keep && ::lstat(path.c_str(), &status) == 0) {
        errno = EEXIST;
        return false;
    }
    const std::string target = existing == ExistingFile::replace ? link_target(path) : path;
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const bool replacing = ::stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode);

    constexpr std::size_t longest_prefix = 200;
    const std::string prefix = name.size() <= longest_prefix ? ".~" + name + "." : ".~";
    const bool chosen = permissions != 0;
    auto temporary = create_unique_file(folder, prefix, chosen || replacing ? 0600 : 0666);
    if (!temporary)
        return false;
    const int fd = temporary->fd.get();
    const bool moded = chosen ? ::fchmod(fd, permissions & 07777) == 0
                              : (!replacing || ::fchmod(fd, status.st_mode & 07777) == 0);
    bool ok = moded && write_all(fd, bytes) && ::fsync(fd) == 0;
    const int closed = ::close(temporary->fd.release());
    ok = ok && closed == 0;
    if (ok) {
        ok = existing == ExistingFile::replace
            ? ::rename(temporary->path.c_str(), target.c_str()) == 0
            : rename_no_replace(temporary->path, target);
    }
    if (!ok) {
        const int error = errno;
        ::unlink(temporary->path.c_str());
        errno = error;
    }
    return ok;
}

FileReplacement::FileReplacement(std::string path, ReplaceOver over)
    : path_(std::move(path))
    , over_(over)
{
}

FileReplacement::~FileReplacement() { discard(); }

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : path_(std::move(other.path_))
    , over_(other.over_)
    , temporary_(std::exchange(other.temporary_, {}))
    , fd_(std::exchange(other.fd_, -1))
{
}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept
{
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        over_ = other.over_;
        temporary_ = std::exchange(other.temporary_, {});
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool FileReplacement::final_name_allowed() const
{
    struct stat status { };
    if (::lstat(path_.c_str(), &status) != 0)
        return errno == ENOENT;
    if (over_ == ReplaceOver::any_entry)
        return !S_ISDIR(status.st_mode);
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

bool FileReplacement::create(mode_t mode)
{
    discard();
    const auto slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    constexpr std::size_t longest_prefix = 200;
    const std::string prefix = name.size() <= longest_prefix ? ".~" + name + "." : ".~";
    auto created = create_unique_file(folder, prefix, mode);
    if (!created)
        return false;
    temporary_ = std::move(created->path);
    fd_ = created->fd.release();
    return true;
}

int FileReplacement::fd() const { return fd_; }

int FileReplacement::release_fd() { return std::exchange(fd_, -1); }

bool FileReplacement::commit()
{
    if (temporary_.empty()) {
        errno = EINVAL;
        return false;
    }
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!final_name_allowed()) {
        discard();
        errno = EEXIST;
        return false;
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    temporary_.clear();
    return true;
}

void FileReplacement::discard()
{
    const int error = errno;
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
    errno = error;
}

} // namespace sys
