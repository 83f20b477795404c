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

} // namespace sys
