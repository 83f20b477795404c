/*
 * Wraps the system calls for creating, sizing, mapping, writing and renaming files. Creation tries
 * random suffixes until an exclusive open succeeds, and the descriptor it returns can go on to the
 * stream, size, mapping and write helpers.
 */
#include "platform/sys/file_system.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace sys {

namespace {

std::string random_suffix()
{
    static constexpr std::string_view letters
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator {std::random_device {}()};
    // Both bounds are inclusive, hence the size less one.
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    std::string suffix(6, ' ');
    for (char& c : suffix)
        c = letters[pick(generator)];
    return suffix;
}

} // namespace

std::optional<UniqueFile> create_unique_file(
    std::string_view folder, std::string_view prefix, mode_t mode)
{
    std::string base(folder);
    if (base.empty())
        base = ".";
    if (base.back() != '/')
        base += '/';
    base += prefix;
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string path = base + random_suffix();
        // O_EXCL makes the check for the name and its creation one step: an existing entry, even a
        // dangling link, fails with EEXIST and leads to another suffix.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return UniqueFile {UniqueFd(fd), std::move(path)};
        // Other errors, such as a missing folder, would meet any suffix alike, so they end the
        // search at once.
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

std::FILE* stream_from_descriptor(UniqueFd& fd, const char* mode)
{
    std::FILE* stream = ::fdopen(fd.get(), mode);
    // Ownership moves only once the stream exists; released earlier, a failed fdopen would leave
    // the descriptor with nobody to close it.
    if (stream)
        fd.release();
    return stream;
}

bool set_file_size(int fd, std::size_t size)
{
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

void* map_shared(int fd, std::size_t size)
{
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // mmap reports failure with MAP_FAILED, which is not null.
    return view == MAP_FAILED ? nullptr : view;
}

void unmap(void* view, std::size_t size)
{
    if (view)
        ::munmap(view, size);
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // After 3 of 10 bytes are written, the next round starts at the fourth with 7 left.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool rename_no_replace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // These two mean that the flag or the call is not supported; any other error, EEXIST included,
    // is the final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the flag: a hard link fails when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    return ::unlink(from.c_str()) == 0;
}

unsigned long current_thread_id()
{
    return static_cast<unsigned long>(::gettid());
}

} // namespace sys
