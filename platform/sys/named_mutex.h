// A mutex shared by every process of the machine under one name, as lock file and flock:
// the lock file "kelora-<name>.lock" in a lock folder, taken exclusively. Taking it waits
// without limit or at most a given time; the owner's end (even a crash) releases it. It is
// not recursive: a second NamedMutex of the same name, even in the same thread, waits like
// any other process would.
//
//   sys::NamedMutex queue("faxqueue");
//   if (queue.lock_for(std::chrono::milliseconds(2500)) != sys::MutexWait::acquired)
//       return busy;
//   ...                                     // released by unlock() or when queue goes away
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace sys {

enum class MutexWait {
    acquired,
    timed_out,
    failed, // the lock file could not be opened or locked; error() says why
};

// /run/lock when this process may create files there, else /tmp.
std::filesystem::path default_lock_folder();

class NamedMutex {
public:
    explicit NamedMutex(
        std::string_view name, const std::filesystem::path& folder = default_lock_folder());
    ~NamedMutex();
    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits without limit.
    MutexWait lock();
    // Waits at most limit (0: only tries).
    MutexWait lock_for(std::chrono::milliseconds limit);
    void unlock();

    bool owned() const { return owned_; }
    // errno of the last failure, 0 when there was none.
    int error() const { return error_; }
    const std::filesystem::path& lock_file() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    int error_ = 0;
    bool owned_ = false;
};

} // namespace sys
