// Test support: a private temporary folder that is removed with everything in it when the
// test ends, and small helpers to write and read whole files in it.
//
//   TempDir dir;
//   write_file(dir.path() / "a.ini", "[x]\nk=v\n");
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder (or a file below it) as text, for the path-taking interfaces.
    std::string str(std::string_view below = {}) const;

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view contents);
std::string read_file(const std::filesystem::path& path);

// Sets (or with no value unsets) a variable of the process environment for one scope.
class ScopedProcessEnv {
public:
    ScopedProcessEnv(const char* name, const char* value);
    ~ScopedProcessEnv();
    ScopedProcessEnv(const ScopedProcessEnv&) = delete;
    ScopedProcessEnv& operator=(const ScopedProcessEnv&) = delete;

private:
    std::string name_;
    std::string old_value_;
    bool had_value_ = false;
};
