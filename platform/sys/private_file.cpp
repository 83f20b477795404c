/*
 * Reads a small secret file after checking its type, owner, mode and size. The file is opened
 * first and examined through the descriptor, so the checks apply to the very file that is read,
 * even if the path is renamed meanwhile. Each failed check returns with a reason and no text.
 */
#include "platform/sys/private_file.h"

#include "platform/sys/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

namespace {

constexpr std::size_t largest_secret_file = 64 * 1024;

} // namespace

PrivateFileText read_private_file(const std::string& path)
{
    PrivateFileText result;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, which the type check then
    // refuses; O_NOCTTY keeps a terminal from becoming the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        result.refusal = std::string("cannot be opened: ") + std::strerror(errno);
        return result;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        result.refusal = std::string("cannot be examined: ") + std::strerror(errno);
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        result.refusal = "not a regular file";
        return result;
    }
    if (status.st_uid != ::geteuid()) {
        result.refusal = "not owned by this user";
        return result;
    }
    // Any group or other bit refuses the file: 0600 passes, 0640 does not.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        result.refusal = "other users have access to it";
        return result;
    }
    if (static_cast<std::size_t>(status.st_size) > largest_secret_file) {
        result.refusal = "too large";
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.text.clear();
            result.refusal = std::string("cannot be read: ") + std::strerror(errno);
            return result;
        }
        if (got == 0)
            break;
        result.text.append(buffer, static_cast<std::size_t>(got));
        // Counted again while reading, because the file can grow after fstat gave its size.
        if (result.text.size() > largest_secret_file) {
            result.text.clear();
            result.refusal = "too large";
            return result;
        }
    }
    return result;
}

} // namespace sys
