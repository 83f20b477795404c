// A shared library loaded at run time and the addresses of its functions. The library is
// unloaded when its owner goes away.
//
//   sys::SharedLibrary client("libmariadb.so.3");
//   if (client.loaded()) auto init = client.function<void* (*)(void*)>("mysql_init");
#pragma once

#include <string>
#include <string_view>

namespace sys {

class SharedLibrary {
public:
    // Loads the library by file name (searched as the dynamic loader searches) or by path,
    // binding all its symbols at once.
    explicit SharedLibrary(const std::string& file_name);
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // The loader's explanation of the last failure (loading or a missing symbol).
    const std::string& error() const { return error_; }

    // The address of the exported symbol, or null when the library has none of that name.
    void* symbol(const std::string& name);

    template <class Function> Function function(const std::string& name)
    {
        return reinterpret_cast<Function>(symbol(name));
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// Why a library named by a setting may not be loaded from that path: empty when the path is
// absolute and names a regular file (links followed) that belongs to this process's user or
// to root and that neither its group nor others may write, so that nobody else can put
// code of their own there.
std::string untrusted_library_reason(const std::string& path);

} // namespace sys
