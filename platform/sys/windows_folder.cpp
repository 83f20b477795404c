/*
 * Picks the folder from WINDIR, then from the place of the running program, then falls back to
 * ".", and builds file paths on it. The choice is made anew at each call, so a changed environment
 * takes effect at once.
 */
#include "platform/sys/windows_folder.h"

#include "platform/sys/program_image.h"

#include <cstdlib>
#include <sys/stat.h>

namespace sys {

namespace {

std::string without_trailing_slash(std::string folder)
{
    // The size check keeps the root: "/a//" becomes "/a", but "/" stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

std::string windows_folder()
{
    if (const char* named = std::getenv("WINDIR"); named && *named)
        return without_trailing_slash(named);
    if (auto program = program_path()) {
        const auto slash = program->rfind('/');
        if (slash != std::string::npos) {
            // A program at /opt/x/bin/prog gives /opt/x/bin/../lib, which is used only if it is an
            // existing folder.
            std::string library = program->substr(0, slash) + "/../lib";
            struct stat info { };
            if (::stat(library.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                return library;
        }
    }
    return ".";
}

std::string windows_folder_path(const std::string& file)
{
    // A backslash counts as a separator too: "a\b.ini" becomes "a/b.ini" and is not looked for in
    // the Windows folder.
    if (file.find_first_of("/\\") == std::string::npos)
        return windows_folder() + "/" + file;
    std::string path = file;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

} // namespace sys
