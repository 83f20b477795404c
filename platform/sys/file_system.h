// The few operating-system calls the file helpers need beyond the standard library:
// creating a file under a fresh name that the file itself reserves, mapping a file into
// memory, renaming without replacing, and the thread id that temporary names carry.
// Failures come back as return values with errno set; callers decide what to report.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/sys/unique_fd.h"

namespace sys {

struct UniqueFile {
    UniqueFd fd;
    std::string path;
};

// Creates "<folder>/<prefix><six random characters>" exclusively (read-write), so that the
// name is never handed out while nothing holds it. mode is reduced by the process umask.
// nullopt when no name could be created (errno tells why).
std::optional<UniqueFile> create_unique_file(
    std::string_view folder, std::string_view prefix, mode_t mode);

// A stdio stream over fd, which it then owns; null on failure (fd is then still the caller's).
std::FILE* stream_from_descriptor(UniqueFd& fd, const char* mode);

// Grows or cuts the file to size bytes.
bool set_file_size(int fd, std::size_t size);

// The first size bytes of the file, shared and writable; null on failure.
void* map_shared(int fd, std::size_t size);
void unmap(void* view, std::size_t size);

// Writes all the bytes to fd, going on after short writes and interruptions. false on failure
// (errno set).
bool write_all(int fd, std::string_view bytes);

// Renames from to to unless to exists. false when to exists (EEXIST) or the rename failed.
bool rename_no_replace(const std::string& from, const std::string& to);

// The kernel's id of the calling thread.
unsigned long current_thread_id();

} // namespace sys
