/*
 * Builds a mutex between processes from flock on an open lock file. The constructor opens the file
 * and keeps any error instead of throwing, so a failed open shows up as a failed wait. Both waits
 * set the owned flag, which unlocking clears; a move carries the descriptor and the flag to the
 * new object and leaves the old one without either.
 */
#include "platform/sys/named_mutex.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace sys {

namespace {

// A timed wait tries the lock this often; flock itself has no time limit.
constexpr auto retry_interval = std::chrono::milliseconds(5);

std::string lock_file_name(std::string_view name)
{
    std::string file = "kelora-";
    // The name must stay a single path component: "a/b" becomes "kelora-a_b.lock", and so shares
    // its lock with "a_b".
    for (const char c : name)
        file.push_back(c == '/' || c == '\\' || c == '\0' ? '_' : c);
    file += ".lock";
    return file;
}

// Opens (or creates) the lock file without following a link planted in its place. A file
// created here is made readable for everyone, since other users' processes take the same
// lock and flock needs no more than read access.
int open_lock_file(const std::filesystem::path& path)
{
    constexpr int common = O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | common, 0644);
    // A file that may be read but not written still serves, since flock works on a read-only
    // descriptor.
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info { };
    // The umask may have taken read bits from the 0644 given to open, so the owner sets them
    // again; other users skip this, as they may not change the mode.
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid())
        ::fchmod(fd, 0644);
    return fd;
}

} // namespace

std::filesystem::path default_lock_folder()
{
    const std::filesystem::path system_locks = "/run/lock";
    if (::access(system_locks.c_str(), W_OK | X_OK) == 0)
        return system_locks;
    return "/tmp";
}

// Members are initialised in the order of their declaration: the path must exist before the open,
// and errno is taken right after it.
NamedMutex::NamedMutex(std::string_view name, const std::filesystem::path& folder)
    : path_(folder / lock_file_name(name))
    , fd_(open_lock_file(path_))
    , error_(fd_ < 0 ? errno : 0)
{
}

NamedMutex::~NamedMutex()
{
    if (fd_ >= 0)
        ::close(fd_); // closing the last descriptor releases the lock
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : path_(std::move(other.path_))
    , fd_(std::exchange(other.fd_, -1))
    , error_(other.error_)
    , owned_(std::exchange(other.owned_, false))
{
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept
{
    if (this != &other) {
        // Closing the old descriptor also gives up a lock held through it.
        if (fd_ >= 0)
            ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

MutexWait NamedMutex::lock()
{
    if (fd_ < 0)
        return MutexWait::failed;
    // An object that already holds the lock answers at once, and a single unlock() still releases
    // it.
    if (owned_)
        return MutexWait::acquired;
    int answer;
    do {
        answer = ::flock(fd_, LOCK_EX);
    } while (answer < 0 && errno == EINTR);
    if (answer < 0) {
        error_ = errno;
        return MutexWait::failed;
    }
    owned_ = true;
    return MutexWait::acquired;
}

MutexWait NamedMutex::lock_for(std::chrono::milliseconds limit)
{
    if (fd_ < 0)
        return MutexWait::failed;
    if (owned_)
        return MutexWait::acquired;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            owned_ = true;
            return MutexWait::acquired;
        }
        // EWOULDBLOCK means that someone else holds the lock and EINTR that a signal came; both
        // lead to another try.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error_ = errno;
            return MutexWait::failed;
        }
        const auto now = std::chrono::steady_clock::now();
        // The deadline is checked after a try, so a limit of 0 still tries once.
        if (now >= deadline)
            return MutexWait::timed_out;
        // The last sleep is cut to the time left: a limit of 12 ms sleeps about 5, 5 and 2 ms,
        // then tries a final time.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(retry_interval, deadline - now));
    }
}

void NamedMutex::unlock()
{
    if (!owned_)
        return;
    ::flock(fd_, LOCK_UN);
    // The descriptor stays open, so the same object can lock again.
    owned_ = false;
}

} // namespace sys
