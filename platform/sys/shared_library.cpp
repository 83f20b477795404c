/*
 * Owns one dlopen handle: the constructor loads, a move leaves the source without a handle, and
 * the destructor unloads, after which addresses obtained from symbol are invalid. A separate
 * function judges a library path by its file's type, owner and mode.
 */
#include "platform/sys/shared_library.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sys {

namespace {

std::string loader_error()
{
    const char* text = ::dlerror();
    return text ? text : "";
}

} // namespace

SharedLibrary::SharedLibrary(const std::string& file_name)
{
    handle_ = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        error_ = loader_error();
}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        ::dlclose(handle_);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr))
    , error_(std::move(other.error_))
{
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    if (this != &other) {
        // The library held so far is unloaded before its handle is overwritten, which would
        // otherwise leak it.
        if (handle_)
            ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

void* SharedLibrary::symbol(const std::string& name)
{
    if (!handle_)
        return nullptr;
    ::dlerror();
    // The dlerror call above drops any stale message, so the text kept after a failure belongs to
    // this lookup.
    void* address = ::dlsym(handle_, name.c_str());
    if (!address)
        error_ = loader_error();
    return address;
}

std::string untrusted_library_reason(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return "not an absolute path";
    char resolved[PATH_MAX];
    struct stat status { };
    // Links are resolved first, so the checks below describe the file itself.
    if (!::realpath(path.c_str(), resolved) || ::stat(resolved, &status) != 0)
        return "no such file";
    if (!S_ISREG(status.st_mode))
        return "not a regular file";
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return "owned by another user";
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return "writable by other users";
    return {};
}

} // namespace sys
