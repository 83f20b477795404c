#include "platform/sys/atomic_file.h"

#include "platform/sys/file_system.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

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

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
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

} // namespace sys
