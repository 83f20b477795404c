#include "platform/sys/install_layout.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

std::optional<std::string> installed_data_folder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::nullopt;
    std::string folder(path, static_cast<std::size_t>(length));
    const auto slash = folder.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    folder.resize(slash);
    folder += "/../share/kelora";
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return folder;
}

} // namespace sys
