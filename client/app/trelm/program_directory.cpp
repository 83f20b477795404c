/*
 * Keeps one folder name for the whole process: it is worked out from the running program's path on
 * the first request and then reused, unless a caller has set another. A reset makes the next
 * request work it out again.
 */
#include "client/app/trelm/program_directory.h"

#include "platform/sys/program_image.h"

#include <optional>

namespace {

std::optional<std::string>& directory_slot()
{
    static std::optional<std::string> directory;
    return directory;
}

std::string running_program_folder()
{
    const std::optional<std::string> path = sys::program_path();
    if (!path)
        return {};
    const std::size_t slash = path->rfind('/');
    return slash == std::string::npos ? std::string() : path->substr(0, slash);
}

} // namespace

const std::string& client_program_directory()
{
    std::optional<std::string>& directory = directory_slot();
    if (!directory)
        directory = running_program_folder();
    return *directory;
}

void set_client_program_directory(std::string folder)
{
    directory_slot() = std::move(folder);
}

void client_program_directory_reset()
{
    directory_slot().reset();
}
